// zvcat: a netcat of the transport. `zvcat --listen NODE` answers,
// `zvcat --node NODE --to PARTNER` calls; standard input goes to the
// partner, what the partner sends goes to standard output, and both ends
// exit with a status that says how the connection ended (session_end.h).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/open_connection.h"
#include "tools/common/open_failure.h"
#include "tools/common/printable.h"
#include "tools/common/session_end.h"
#include "tools/common/signal_watch.h"
#include "tools/common/status_name.h"
#include "tools/common/transport_library.h"
#include "tools/zvcat/zvcat_options.h"
#include "tools/zvcat/zvcat_session.h"

using namespace zv;

int main(int argc, char** argv) {
    zvcat::Options options;
    std::string why;
    if (!zvcat::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &why)) {
        std::fprintf(stderr, "zvcat: %s\n%s", why.c_str(), zvcat::usageText());
        return tools::kExitUsage;
    }
    if (options.help) {
        std::fputs(zvcat::usageText(), stdout);
        return tools::kExitOk;
    }
    // A partner that goes away must not kill us through a broken output
    // pipe: writes fail with EPIPE instead and end the session in order.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts, so that every thread inherits the mask.
    tools::SignalWatch signals({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
    if (!signals.ok()) {
        std::perror("zvcat: signalfd");
        return tools::kExitLocalError;
    }

    tools::TransportLibrary library;
    if (!library.load(&why)) {
        std::fprintf(stderr, "zvcat: cannot load the transport library: %s\n", why.c_str());
        return tools::kExitLocalError;
    }
    const tools::OpenOutcome opened = tools::openWatchingSignals(
        library, options.node, options.listen ? std::string() : options.partner, signals);
    if (opened.signal != 0) {
        std::fprintf(stderr, "zvcat: %s\n",
                     tools::describeEnd(tools::SessionEnd::interrupted(opened.signal)).c_str());
        _exit(128 + opened.signal);
    }
    if (opened.status != 0) {
        const tools::SessionEnd end = tools::SessionEnd::transport(opened.status);
        for (const std::string& line :
             tools::openFailureLines(options.node, !options.listen, opened.status)) {
            std::fprintf(stderr, "zvcat: %s\n", line.c_str());
        }
        library.close();
        return tools::exitCode(end);
    }
    if (options.listen) {
        std::fprintf(stderr, "zvcat: listening as %s\n", tools::printable(options.node).c_str());
    }

    zvcat::SessionConfig config;
    config.calling = !options.listen;
    config.compress = options.compress;
    config.compressAlways = options.compressAlways;
    config.packetLength = options.packetLength;
    config.plainPacketLength = options.plainPacketLength;
    config.waitSeconds = options.waitSeconds;
    config.progress = options.progress;
    zvcat::Session session(library, config, signals);
    const tools::SessionEnd end = session.run();
    if (options.compress && (options.verbose || options.progress)) {
        const zvcat::CompressionChoice::Counts counts = session.compressionCounts();
        std::fprintf(stderr,
                     "zvcat: data packets marked for compression: %llu, plain: %llu (%llu tries "
                     "of the other kind, %llu changes)\n",
                     static_cast<unsigned long long>(counts.marked),
                     static_cast<unsigned long long>(counts.plain),
                     static_cast<unsigned long long>(counts.probes),
                     static_cast<unsigned long long>(counts.changes));
    }
    if (end.kind != tools::SessionEnd::Kind::kNormal || options.verbose || options.progress) {
        std::fprintf(stderr, "zvcat: %s\n", tools::describeEnd(end).c_str());
    }
    return tools::exitCode(end);
}
