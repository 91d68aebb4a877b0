// zvipcd: the router that carries message buffers between systems.
//   zvipcd --config FILE   run in the foreground, logging on standard error
//   zvipcd --status        print the carrier, peers and counters of this system's router
//   zvipcd --help          print the usage
// Exit status: 0 done, 1 failed at start or while running, 2 usage or
// configuration error.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "messaging/zvipcd/config.h"
#include "messaging/zvipcd/log.h"
#include "messaging/zvipcd/router.h"
#include "messaging/zvipcd/status_client.h"

namespace {

constexpr char kUsage[] =
    "usage: zvipcd --config FILE   run the router of this system\n"
    "       zvipcd --status        show the running router's carrier, peers and counters\n"
    "       zvipcd --help          show this text\n"
    "The configuration is described in share/kadzv32/zvipcd.conf.sample.\n";

// Asked for: on standard output, success. A mistake: on standard error.
int usage(bool asked) {
    std::fputs(kUsage, asked ? stdout : stderr);
    return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--status") == 0) {
        return zv::zvipcd::printRouterStatus();
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        return usage(true);
    }
    if (argc != 3 || std::strcmp(argv[1], "--config") != 0) {
        return usage(false);
    }
    // Writes to a link whose peer went away fail with EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);

    zv::zvipcd::RouterConfig config;
    std::string error;
    if (!zv::zvipcd::loadConfig(argv[2], &config, &error)) {
        zv::zvipcd::logLine("configuration: " + zv::zvipcd::printable(error));
        return 2;
    }
    zv::zvipcd::Router router(std::move(config));
    if (!router.start(&error)) {
        zv::zvipcd::logLine("cannot start: " + zv::zvipcd::printable(error));
        return 1;
    }
    return router.run();
}
