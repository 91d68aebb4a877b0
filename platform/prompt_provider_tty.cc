// The terminal provider: the question on the controlling terminal, answered
// with one key. The terminal is read through a watched descriptor inside the
// box's modal loop, so the thread goes on dispatching its messages meanwhile.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/message_box.h"
#include "platform/prompt_provider.h"

namespace zv::platform {
namespace {

// One box at a time may own the terminal: its settings are saved and restored
// by that box alone.
std::atomic<bool> terminalInUse{false};

bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

class TtyProvider : public PromptProvider {
  public:
    ~TtyProvider() override { release(); }

    bool show(const PromptQuestion& question, PromptAnswerSink& sink) override {
        bool expected = false;
        if (!terminalInUse.compare_exchange_strong(expected, true)) {
            return false;
        }
        ownsTerminal_ = true;
        fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            release();
            return false;
        }
        // A process outside the terminal's foreground would be stopped by the
        // terminal when it changes the settings or reads: not ours to show.
        if (!::isatty(fd_) || ::tcgetpgrp(fd_) != ::getpgrp() || ::tcgetattr(fd_, &saved_) != 0) {
            release();
            return false;
        }
        // One key answers: no line editing, no echo; signals keep working.
        struct termios keys = saved_;
        keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        if (::tcsetattr(fd_, TCSANOW, &keys) != 0) {
            release();
            return false;
        }
        changedSettings_ = true;
        // Keys typed before the question was up must not answer it.
        ::tcflush(fd_, TCIFLUSH);
        defaultButton_ = question.defaultButton;
        std::string shown = "\n" + question.caption + "\n" + question.text + "\n" +
                            (defaultButton_ == kIdYes ? "[Y/n] " : "[y/N] ");
        window_ = sink.window();
        if (!writeAll(fd_, shown) || !watchDescriptor(window_, fd_, kMsgPromptReadable)) {
            release();
            return false;
        }
        watching_ = true;
        return true;
    }

    void onMessage(uint32_t id, uintptr_t wParam, PromptAnswerSink& sink) override {
        if (id != kMsgPromptReadable || static_cast<int>(wParam) != fd_) {
            return;
        }
        char keys[64];
        ssize_t n = ::read(fd_, keys, sizeof keys);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (n <= 0) {
            // End of file or hang-up (EIO): the terminal is gone, no answer.
            terminalGone_ = true;
            sink.answer(0);
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            int result = resultOfKey(static_cast<unsigned char>(keys[i]));
            if (result >= 0) {
                answeredByKey_ = true;
                if (result != 0) {
                    writeAll(fd_, result == kIdYes ? "yes\n" : "no\n");
                }
                sink.answer(result);
                return;
            }
        }
    }

    void close(int) override {
        if (!answeredByKey_ && !terminalGone_ && fd_ >= 0) {
            // Closed from elsewhere: leave the cursor on a fresh line.
            writeAll(fd_, "\n");
        }
        release();
    }

  private:
    // The box result a key gives: a button, 0 for the end-of-file key (the
    // user closes the input: no answer), or -1 for a key that does not answer.
    int resultOfKey(unsigned char key) const {
        switch (key) {
            case 'y':
            case 'Y':
                return kIdYes;
            case 'n':
            case 'N':
                return kIdNo;
            case '\r':
            case '\n':
                return defaultButton_;
            default:
                return saved_.c_cc[VEOF] != _POSIX_VDISABLE && key == saved_.c_cc[VEOF] ? 0 : -1;
        }
    }

    void release() {
        if (watching_) {
            unwatchDescriptor(window_, fd_);
            watching_ = false;
        }
        if (changedSettings_) {
            ::tcsetattr(fd_, TCSANOW, &saved_);
            changedSettings_ = false;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (ownsTerminal_) {
            terminalInUse.store(false);
            ownsTerminal_ = false;
        }
    }

    int fd_ = -1;
    struct termios saved_ {};
    WindowHandle window_ = kNoWindow;
    int defaultButton_ = kIdYes;
    bool ownsTerminal_ = false;
    bool changedSettings_ = false;
    bool watching_ = false;
    bool answeredByKey_ = false;
    bool terminalGone_ = false;
};

}  // namespace

std::unique_ptr<PromptProvider> makeTtyProvider() {
    return std::make_unique<TtyProvider>();
}

}  // namespace zv::platform
