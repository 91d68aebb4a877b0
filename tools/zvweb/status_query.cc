/*
 * Starts the router program with its output on a pipe, and gathers that output through
 * asynchronous reads while a timer runs. Whichever comes first, the end of the output or the
 * timeout, finishes the query and calls the callback, once. The pending read and timer handlers
 * hold the query object alive, so nobody else has to own it.
 */
#include "tools/zvweb/status_query.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tools/common/signal_watch.h"

namespace zv::zvweb {
namespace {

constexpr size_t kMaxStatus = 64 * 1024;
constexpr auto kStatusWait = std::chrono::seconds(3);

struct Query : std::enable_shared_from_this<Query> {
    Query(boost::asio::io_context& io, ChildProcesses& processes, int fd, pid_t child,
          std::function<void(bool, const std::string&)> callback)
        : pipe(io, fd), timer(io), children(processes), pid(child), done(std::move(callback)) {}

    void read() {
        pipe.async_read_some(
            boost::asio::buffer(chunk),
            [self = shared_from_this()](boost::system::error_code error, size_t got) {
                // The size is tested before appending, so text can pass the limit by up to one
                // chunk; finish() cuts it.
                if (!error && got > 0 && self->text.size() < kMaxStatus) {
                    self->text.append(self->chunk, got);
                    self->read();
                    return;
                }
                // End of file arrives here as an error. Whatever ended the reading, only text that
                // begins with "system " counts as an answer.
                self->finish(self->text.rfind("system ", 0) == 0);
            });
    }
    void finish(bool answered) {
        // An empty done marks a finished query. Closing the pipe makes a pending read complete
        // with an error and call finish() again, which returns here.
        if (!done) {
            return;
        }
        timer.cancel();
        boost::system::error_code ignored;
        pipe.close(ignored);
        if (!answered) {
            children.signal(pid, SIGKILL);  // it hung, or broke off
        }
        // Taken out and cleared before the call, so nothing that runs later can call it twice.
        auto callback = std::move(done);
        done = nullptr;
        if (text.size() > kMaxStatus) {
            text.resize(kMaxStatus);
        }
        callback(answered, text);
    }

    boost::asio::posix::stream_descriptor pipe;
    boost::asio::steady_timer timer;
    ChildProcesses& children;
    pid_t pid;
    std::function<void(bool, const std::string&)> done;
    std::string text;
    char chunk[4096];
};

}  // namespace

void queryRouterStatus(boost::asio::io_context& io, ChildProcesses& children,
                       const std::string& router,
                       std::function<void(bool answered, const std::string& text)> done) {
    int fds[2];
    // On this and the fork failure, done runs before queryRouterStatus returns.
    if (router.empty() || ::pipe2(fds, O_CLOEXEC) != 0) {
        done(false, {});
        return;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        done(false, {});
        return;
    }
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        // The pipe ends are close-on-exec, but the copies made by dup2 are not, so 0 to 2 stay
        // open in the router.
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(fds[1], 1) < 0 || ::dup2(null, 2) < 0) {
            _exit(127);
        }
        ::syscall(SYS_close_range, 3, ~0U, 0);
        tools::resetSignalsForChild();
        char* const argv[] = {const_cast<char*>(router.c_str()), const_cast<char*>("--status"),
                              nullptr};
        ::execv(router.c_str(), argv);
        // _exit skips the exit handlers and stdio buffers copied from the parent. The parent then
        // reads an empty output, which is no answer.
        _exit(127);
    }
    ::close(fds[1]);
    children.add(child);
    // The shared_ptr has to exist before read(), which calls shared_from_this().
    auto query = std::make_shared<Query>(io, children, fds[0], child, std::move(done));
    query->timer.expires_after(kStatusWait);
    query->timer.async_wait([query](boost::system::error_code error) {
        if (!error) {
            query->finish(false);
        }
    });
    query->read();
}

}  // namespace zv::zvweb
