// zvweb: the managing console in a browser. `zvweb [--listen ADDR:PORT]
// [--token-file FILE] [--certificate F --key F]` serves the page and a
// WebSocket per console; each console runs in a console process of its
// own, `zvweb console-worker`, started by zvweb (the library holds one
// connection per process).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/session_end.h"
#include "tools/zvweb/console_worker.h"
#include "tools/zvweb/web_server.h"
#include "tools/zvweb/zvweb_options.h"

using namespace zv;

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], zvweb::kWorkerCommand) == 0) {
        return zvweb::runConsoleWorker(zvweb::kWorkerChannelFd);
    }
    zvweb::Options options;
    std::string why;
    if (!zvweb::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &why)) {
        std::fprintf(stderr, "zvweb: %s\n%s", why.c_str(), zvweb::usageText());
        return tools::kExitUsage;
    }
    if (options.help) {
        std::fputs(zvweb::usageText(), stdout);
        return tools::kExitOk;
    }
    return zvweb::runServer(options);
}
