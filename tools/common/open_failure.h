// What a tool tells its user when ZVOpen fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::tools {

// The lines (without the tool's "NAME: " prefix) that explain a failed
// ZVOpen of node: the status first; for TRANSP_ERROR_ZORVIK then what most
// often causes it (the node name is held by another process or user, since a
// name is registered once per system by whoever comes first; on the calling
// side a node named GLTService; the messaging library missing) and how to
// see who holds the name. node is shown through printable().
std::vector<std::string> openFailureLines(const std::string& node, bool calling, int32_t status);

// A shell command that lists the process holding node's name (root sees
// every user's), with node quoted for the shell. The name goes into the
// command as it is (bytes the terminal should not see included); the caller
// shows the command through printable().
std::string nameHolderCommand(const std::string& node);

}  // namespace zv::tools
