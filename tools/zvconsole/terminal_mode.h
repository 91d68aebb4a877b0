// The local terminal's settings, saved when the console starts and put back
// whenever it leaves.
#pragma once

#include <termios.h>

#include "tools/zvconsole/zvconsole_protocol.h"

namespace zv::zvconsole {

// Saves the settings of fd when it is a terminal. makeRaw() switches it to
// raw mode (no line editing, no echo, no signal keys, no output processing:
// every key goes to the remote shell, whose own terminal does all that).
// restore() puts the saved settings back; the destructor does so too, so
// every way out of the scope restores the terminal. Not thread-safe: used
// by the console's main thread only.
class TerminalMode {
  public:
    explicit TerminalMode(int fd);
    ~TerminalMode();
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

    bool isTerminal() const { return saved_; }
    bool raw() const { return raw_; }
    bool makeRaw();
    // Idempotent; true when there was nothing to restore or it succeeded.
    bool restore();

  private:
    const int fd_;
    bool saved_ = false;
    bool raw_ = false;
    termios settings_{};
};

// The window size of the terminal fd, false when it is none.
bool readWindowSize(int fd, TerminalSize* size);

}  // namespace zv::zvconsole
