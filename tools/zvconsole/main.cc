// zvconsole: the remote console. `zvconsole serve --node NODE` waits for a
// managing console and runs the user's shell for it once this system's user
// has consented; `zvconsole connect --node NODE --to PARTNER` takes over
// the partner's console from this terminal.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/open_connection.h"
#include "tools/common/open_failure.h"
#include "tools/common/printable.h"
#include "tools/common/session_end.h"
#include "tools/common/signal_watch.h"
#include "tools/common/status_name.h"
#include "tools/common/transport_library.h"
#include "tools/zvconsole/console_session.h"
#include "tools/zvconsole/pty_shell.h"
#include "tools/zvconsole/serve_session.h"
#include "tools/zvconsole/zvconsole_options.h"

using namespace zv;

namespace {

// Both lines go to standard error, and the return value becomes the process's exit status. An
// empty how means the session gave no reason, so only the end's description is printed.
int finish(const tools::SessionEnd& end, const std::string& how) {
    if (!how.empty()) {
        std::fprintf(stderr, "zvconsole: %s\n", how.c_str());
    }
    std::fprintf(stderr, "zvconsole: %s\n", tools::describeEnd(end).c_str());
    return tools::exitCode(end);
}

}  // namespace

int main(int argc, char** argv) {
    zvconsole::Options options;
    std::string why;
    if (!zvconsole::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &why)) {
        std::fprintf(stderr, "zvconsole: %s\n%s", why.c_str(), zvconsole::usageText());
        return tools::kExitUsage;
    }
    // Tested before any other option is used, because the parser returns on help without checking
    // that the rest is complete.
    if (options.help) {
        std::fputs(zvconsole::usageText(), stdout);
        return tools::kExitOk;
    }
    const bool serving = options.mode == zvconsole::Options::Mode::kServe;
    // A write to a closed pipe then fails with EPIPE instead of killing the process before the
    // session can end in order.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts, so that every thread inherits the mask.
    tools::SignalWatch signals({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCHLD});
    if (!signals.ok()) {
        std::perror("zvconsole: signalfd");
        return tools::kExitLocalError;
    }
    // Declared after signals and before either session: locals are destroyed in reverse order, and
    // a session needs both for its whole life.
    tools::TransportLibrary library;
    if (!library.load(&why)) {
        std::fprintf(stderr, "zvconsole: cannot load the transport library: %s\n", why.c_str());
        return tools::kExitLocalError;
    }
    // Only connect has a partner to pass on; parseOptions refuses --to for serve.
    const tools::OpenOutcome opened = tools::openWatchingSignals(
        library, options.node, serving ? std::string() : options.partner, signals);
    if (opened.signal != 0) {
        std::fprintf(stderr, "zvconsole: %s\n",
                     tools::describeEnd(tools::SessionEnd::interrupted(opened.signal)).c_str());
        // The status follows the shell convention for a death by signal: SIGINT (2) gives 130.
        // _exit runs no destructors, so neither library nor signals is torn down on this path.
        _exit(128 + opened.signal);
    }
    if (opened.status != 0) {
        for (const std::string& line :
             tools::openFailureLines(options.node, !serving, opened.status)) {
            std::fprintf(stderr, "zvconsole: %s\n", line.c_str());
        }
        library.close();
        return tools::exitCode(tools::SessionEnd::transport(opened.status));
    }

    std::string how;
    if (serving) {
        zvconsole::ServeConfig config;
        // A SHELL that is unset or not an absolute path, such as "bash", gives /bin/sh.
        config.shell = zvconsole::chooseShell(std::getenv("SHELL"));
        // Without --wait this stays 0, which the serving session takes as no limit on the wait for
        // a console.
        config.waitSeconds = options.waitSeconds;
        std::fprintf(stderr, "zvconsole: waiting for a console as %s\n",
                     tools::printable(options.node).c_str());
        zvconsole::ServeSession session(library, config, signals);
        const tools::SessionEnd end = session.run(&how);
        return finish(end, how);
    }
    // inputFd and outputFd keep their defaults, so the session uses standard input and standard
    // output.
    zvconsole::ConsoleConfig config;
    config.partner = options.partner;
    zvconsole::ConsoleSession session(library, config, signals);
    const tools::SessionEnd end = session.run(&how);
    // run() has already put the terminal back, so the closing messages are not printed in raw
    // mode, where a newline would not return to the first column.
    return finish(end, how);
}
