// What the parts of one running zvweb share. Used on the I/O thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "tools/zvweb/child_processes.h"

namespace zv::zvweb {

class ConsoleBridge;

// Bounds on what one zvweb takes on at once.
inline constexpr size_t kMaxConnections = 64;
inline constexpr size_t kMaxConsoles = 16;

struct ServerState {
    explicit ServerState(boost::asio::io_context& context) : io(context) {}

    boost::asio::io_context& io;
    std::string token;                         // never logged
    std::string workerProgram;                 // this program, run as a console process
    std::string routerProgram;                 // zvipcd, for --status; empty when not found
    boost::asio::ssl::context* tls = nullptr;  // null: plain HTTP
    ChildProcesses children;
    std::map<uint64_t, std::shared_ptr<ConsoleBridge>> consoles;
    uint64_t nextConsole = 1;
    std::function<void()> consoleClosed;  // called after a console left the list
    size_t connections = 0;
    bool stopping = false;
};

}  // namespace zv::zvweb
