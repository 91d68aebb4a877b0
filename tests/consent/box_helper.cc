// A small program that shows one message box, or runs one consent prompt, the
// way a process of the service would, so that tests can drive it from outside:
// under a pseudo-terminal, without a terminal, or with a desktop dialog.
//
//   consent_box_helper [options] box CAPTION TEXT
//   consent_box_helper [options] consent SENDER
//
// Options:
//   --result-fd N      write the results there (default: standard output)
//   --go-fd N          read one byte from N before showing anything
//   --ignore-hangup    ignore SIGHUP (a service that outlives its terminal)
//   --background       show the box from a process outside the terminal's
//                      foreground process group
//   --style HEX        the box style (default 0x31004)
//   --close-with ID    once the box is up, another thread sends it the command
//                      (after the byte of --go-fd, when that is given too)
//   --pause-ms N, --dismiss-ms N   the consent prompt's delays
//
// Results, one per line: "result=N" (box) or "outcome=N" (consent), then
// "restored=1" or "restored=0" when the terminal's settings were compared
// before and after ("restored=-" when there is no terminal).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/message_box.h"
#include "platform/module.h"
#include "tests/consent/test_paths.h"
#include "transport/consent_prompt.h"
#include "transport/transport_state.h"

namespace {

struct Options {
    int resultFd = 1;
    int goFd = -1;
    bool ignoreHangup = false;
    bool background = false;
    uint32_t style = zv::transport::CONSENT_BOX_STYLE;
    int closeWith = 0;
    zv::transport::ConsentDelays delays;
    std::string mode;
    std::string first;
    std::string second;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: consent_box_helper [options] box CAPTION TEXT | consent SENDER\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    int i = 1;
    auto value = [&](int& index) -> const char* {
        if (index + 1 >= argc) {
            usage();
        }
        return argv[++index];
    };
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string option = argv[i];
        if (option == "--result-fd") {
            options.resultFd = std::atoi(value(i));
        } else if (option == "--go-fd") {
            options.goFd = std::atoi(value(i));
        } else if (option == "--ignore-hangup") {
            options.ignoreHangup = true;
        } else if (option == "--background") {
            options.background = true;
        } else if (option == "--style") {
            options.style = static_cast<uint32_t>(std::strtoul(value(i), nullptr, 16));
        } else if (option == "--close-with") {
            options.closeWith = std::atoi(value(i));
        } else if (option == "--pause-ms") {
            options.delays.pauseMs = static_cast<uint32_t>(std::atol(value(i)));
        } else if (option == "--dismiss-ms") {
            options.delays.dismissMs = static_cast<uint32_t>(std::atol(value(i)));
        } else {
            usage();
        }
    }
    if (i >= argc) {
        usage();
    }
    options.mode = argv[i++];
    if (options.mode == "box" && i + 2 == argc) {
        options.first = argv[i];
        options.second = argv[i + 1];
    } else if (options.mode == "consent" && i + 1 == argc) {
        options.first = argv[i];
    } else {
        usage();
    }
    return options;
}

void report(int fd, const std::string& line) {
    std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
        std::perror("write");
    }
}

bool terminalSettings(struct termios* settings) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::tcgetattr(fd, settings) == 0;
    ::close(fd);
    return ok;
}

bool sameSettings(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

int showBox(const Options& options) {
    std::thread closer;
    zv::platform::BoxShownCallback onShown;
    if (options.closeWith != 0) {
        onShown = [&closer, &options](zv::platform::WindowHandle box) {
            closer = std::thread([box, &options] {
                char go;
                if (options.goFd >= 0 && ::read(options.goFd, &go, 1) != 1) {
                    return;
                }
                zv::platform::sendMessage(box, zv::platform::kMsgCommand,
                                          static_cast<uintptr_t>(options.closeWith), 0);
            });
        };
    }
    int result = zv::platform::messageBox(options.second.c_str(), options.first.c_str(),
                                          options.style, onShown);
    if (closer.joinable()) {
        closer.join();
    }
    return result;
}

int runConsent(const Options& options) {
    // The strings live in the library: load it as a host would.
    if (consent_test::loadTransportLibrary() == nullptr) {
        std::fprintf(stderr, "cannot load libkadzv32.so: %s\n",
                     zv::platform::lastLoadError().c_str());
        return -1;
    }
    zv::transport::setConsentDelaysForTesting(&options.delays);
    zv::transport::TransportState state;
    return static_cast<int>(zv::transport::runConsentPrompt(state, options.first.c_str()));
}

int run(const Options& options) {
    if (options.goFd >= 0 && options.closeWith == 0) {
        char go;
        if (::read(options.goFd, &go, 1) != 1) {
            return 3;
        }
    }
    struct termios before;
    bool haveTerminal = terminalSettings(&before);
    int value = options.mode == "box" ? showBox(options) : runConsent(options);
    report(options.resultFd,
           (options.mode == "box" ? "result=" : "outcome=") + std::to_string(value));
    struct termios after;
    if (!haveTerminal) {
        report(options.resultFd, "restored=-");
    } else {
        bool restored = terminalSettings(&after) && sameSettings(before, after);
        report(options.resultFd, restored ? "restored=1" : "restored=0");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (options.ignoreHangup) {
        ::signal(SIGHUP, SIG_IGN);
    }
    if (!options.background) {
        return run(options);
    }
    pid_t child = ::fork();
    if (child < 0) {
        return 4;
    }
    if (child == 0) {
        ::setpgid(0, 0);
        ::_exit(run(options));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
}
