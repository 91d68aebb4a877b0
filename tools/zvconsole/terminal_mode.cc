#include "tools/zvconsole/terminal_mode.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zv::zvconsole {

TerminalMode::TerminalMode(int fd) : fd_(fd) {
    saved_ = tcgetattr(fd_, &settings_) == 0;
}

TerminalMode::~TerminalMode() {
    restore();
}

bool TerminalMode::makeRaw() {
    if (!saved_) {
        return false;
    }
    termios raw = settings_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW: keys typed meanwhile are kept, and nothing waits for output
    // to drain (a stopped terminal would otherwise hold us here).
    if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
        return false;
    }
    raw_ = true;
    return true;
}

bool TerminalMode::restore() {
    if (!raw_) {
        return true;
    }
    raw_ = false;
    return tcsetattr(fd_, TCSANOW, &settings_) == 0;
}

bool readWindowSize(int fd, TerminalSize* size) {
    winsize window{};
    if (ioctl(fd, TIOCGWINSZ, &window) != 0) {
        return false;
    }
    size->rows = window.ws_row;
    size->columns = window.ws_col;
    return true;
}

}  // namespace zv::zvconsole
