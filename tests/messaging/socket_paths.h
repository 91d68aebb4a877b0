// Where the library puts a node's sockets, found with the library's own
// rules (messaging/socket_directory.h, node_socket.h), for tests that reach
// or inspect them without the library.
#pragma once

#include <string>

namespace zv::messaging::test {

// The 32 hex digits that name a node's sockets.
std::string tokenOf(const std::string& name);
// The data socket's path in this process's socket directory.
std::string dataPath(const std::string& name);
// The claim's abstract address, with its leading NUL.
std::string claimPath(const std::string& name);

}  // namespace zv::messaging::test
