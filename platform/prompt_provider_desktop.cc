// The desktop provider: a zenity question dialog. The program is started
// without a shell, caption and text are single arguments taken as plain text,
// and its exit status is the answer. Its end is seen through a pipe (its
// standard output) watched inside the box's modal loop.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/prompt_provider.h"

extern char** environ;

namespace zv::platform {
namespace {

constexpr uintptr_t kReapTimerId = 2;
constexpr uint32_t kReapRetryMs = 20;

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The full path of an executable named `program` in a directory of PATH, or
// empty.
std::string findOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return {};
    }
    std::string dirs(path);
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(start, end - start);
        // An empty entry would mean the current directory: never searched.
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + "/" + program;
            struct stat info;
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

// Exit status of the dialog -> box result. 0 is Yes, 1 is No (also the
// dialog's window closed or Escape); anything else, or a signal, is no answer.
int resultOfStatus(int status) {
    if (!WIFEXITED(status)) {
        return 0;
    }
    switch (WEXITSTATUS(status)) {
        case 0:
            return kIdYes;
        case 1:
            return kIdNo;
        default:
            return 0;
    }
}

// The host's other descriptors (its sockets, files) are none of the
// dialog's business.
bool closeOtherDescriptors(posix_spawn_file_actions_t* actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return posix_spawn_file_actions_addclosefrom_np(actions, 3) == 0;
#else
    (void)actions;
    return true;
#endif
}

class DesktopProvider : public PromptProvider {
  public:
    ~DesktopProvider() override { release(); }

    bool show(const PromptQuestion& question, PromptAnswerSink& sink) override {
        if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
            return false;
        }
        std::string program = findOnPath("zenity");
        if (program.empty()) {
            return false;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        readEnd_ = ends[0];
        bool started = spawn(program, question, ends[1]);
        ::close(ends[1]);
        if (!started) {
            release();
            return false;
        }
        window_ = sink.window();
        if (!watchDescriptor(window_, readEnd_, kMsgPromptReadable)) {
            release();
            return false;
        }
        watching_ = true;
        return true;
    }

    void onMessage(uint32_t id, uintptr_t wParam, PromptAnswerSink& sink) override {
        if (id == kMsgPromptReadable && static_cast<int>(wParam) == readEnd_) {
            char ignored[256];
            ssize_t n = ::read(readEnd_, ignored, sizeof ignored);
            if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) {
                return;  // output of the dialog, or nothing yet
            }
            // End of file: the dialog has ended (or is ending).
            unwatchDescriptor(window_, readEnd_);
            watching_ = false;
            if (!reap(sink)) {
                reapTimer_ = setWindowTimer(window_, kReapTimerId, kReapRetryMs);
                if (!reapTimer_) {
                    sink.answer(0);
                }
            }
        } else if (id == kMsgTimer && wParam == kReapTimerId && reapTimer_) {
            reap(sink);
        }
    }

    void close(int) override { release(); }

  private:
    bool spawn(const std::string& program, const PromptQuestion& question, int writeEnd) {
        std::vector<std::string> arguments = {program, "--question", "--no-markup",
                                              "--title=" + question.caption,
                                              "--text=" + question.text};
        if (question.defaultButton == kIdNo) {
            arguments.push_back("--default-cancel");
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            return false;
        }
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        // The dialog's output is the pipe; it reads nothing and its warnings
        // are not the host's business.
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigfillset(&defaults);
        bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                     posix_spawn_file_actions_adddup2(&actions, writeEnd, 1) == 0 &&
                     posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                     closeOtherDescriptors(&actions) &&
                     posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                     posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
                     posix_spawnattr_setflags(&attributes,
                                              POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
        pid_t pid = -1;
        bool started = ready && posix_spawn(&pid, program.c_str(), &actions, &attributes,
                                            argv.data(), environ) == 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (started) {
            child_ = pid;
        }
        return started;
    }

    // Collects the dialog's exit status if it has ended; answers the box then.
    bool reap(PromptAnswerSink& sink) {
        int status = 0;
        pid_t got = ::waitpid(child_, &status, WNOHANG);
        if (got == 0 || (got < 0 && errno == EINTR)) {
            return false;  // still running, or look again on the next tick
        }
        stopReapTimer();
        child_ = -1;
        // got < 0: someone else collected it (the host reaps its children):
        // the answer is unknown.
        sink.answer(got == static_cast<pid_t>(-1) ? 0 : resultOfStatus(status));
        return true;
    }

    void stopReapTimer() {
        if (reapTimer_) {
            killWindowTimer(window_, kReapTimerId);
            reapTimer_ = false;
        }
    }

    void release() {
        stopReapTimer();
        if (watching_) {
            unwatchDescriptor(window_, readEnd_);
            watching_ = false;
        }
        if (readEnd_ >= 0) {
            ::close(readEnd_);
            readEnd_ = -1;
        }
        if (child_ > 0) {
            // The box was closed from elsewhere: take the dialog down.
            ::kill(child_, SIGKILL);
            while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
            }
            child_ = -1;
        }
    }

    int readEnd_ = -1;
    pid_t child_ = -1;
    WindowHandle window_ = kNoWindow;
    bool watching_ = false;
    bool reapTimer_ = false;
};

}  // namespace

std::unique_ptr<PromptProvider> makeDesktopProvider() {
    return std::make_unique<DesktopProvider>();
}

}  // namespace zv::platform
