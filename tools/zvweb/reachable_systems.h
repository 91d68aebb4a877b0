// The systems a page offers: the peers that this system's router
// (`zvipcd --status`) reports as up.
#pragma once

#include <string>
#include <vector>

namespace zv::zvweb {

// The names of the "peer NAME state=up ..." lines of a status answer, in
// their order, each once. Names that the tools would refuse as a node's
// system part (tools/common/node_name_check.h) are left out.
std::vector<std::string> reachableSystems(const std::string& statusText);

// {"router":true,"systems":["BETA","GAMMA"]}: what /api/systems answers.
std::string systemsJson(bool routerAnswered, const std::vector<std::string>& systems);

// text as a JSON string, quotes included. Bytes below 0x20, the quote and
// the backslash are escaped; bytes from 0x7F up as \u00XX of their value,
// so the result is ASCII whatever text holds.
std::string jsonString(const std::string& text);

}  // namespace zv::zvweb
