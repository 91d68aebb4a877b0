// `zvipcd --status`, run without blocking zvweb's I/O thread.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "tools/zvweb/child_processes.h"

namespace zv::zvweb {

// Runs `router --status` (no shell; its standard input and error are
// /dev/null) and calls done on the I/O thread with its output, or with
// answered false when it could not be run, said nothing, or took longer
// than 3 s (it is then killed). The output is cut at 64 KiB. children
// must outlive the query.
void queryRouterStatus(boost::asio::io_context& io, ChildProcesses& children,
                       const std::string& router,
                       std::function<void(bool answered, const std::string& text)> done);

}  // namespace zv::zvweb
