// Starting a console process (console_worker.h) with its channel.
#pragma once

#include <sys/types.h>

#include <string>

namespace zv::zvweb {

// Starts `program console-worker` with one end of a new SOCK_SEQPACKET
// pair as its descriptor 3 and no other descriptor of ours but 0 to 2, in a
// process group of its own; it gets SIGTERM should zvweb die first. *parentFd (close-on-exec, ours
// to close) is the other end. False with *why when no process could be made.
bool startWorker(const std::string& program, pid_t* pid, int* parentFd, std::string* why);

// The path of the running program (/proc/self/exe), for startWorker.
std::string ownProgramPath();

}  // namespace zv::zvweb
