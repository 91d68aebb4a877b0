// zv_test_host: a host program for tests. It loads libkadzv32.so with dlopen
// and calls its five functions as a real host does, step by step as its
// command line says (host_script.h), printing one line per step
// (host_runner.h). Exit status: 0 every step succeeded, 1 a step failed,
// 2 the command line was not understood, 3 the library could not be loaded.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/host_clock.h"
#include "tests/host/host_control.h"
#include "tests/host/host_library.h"
#include "tests/host/host_output.h"
#include "tests/host/host_runner.h"
#include "tests/host/host_script.h"

using namespace zv::testhost;

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    HostOptions options;
    std::string why;
    if (!parseHostArguments(words, &options, &why)) {
        std::fprintf(stderr, "zv_test_host: %s\n", why.c_str());
        return 2;
    }
    installClock(options.clock);
    startControlReader();
    printLine("host pid=" + std::to_string(getpid()) + " lib=" + options.libraryPath);

    TransportApi api;
    if (!loadTransport(options.libraryPath, &api, &why)) {
        printLine("host result=fail reason=load " + why);
        return 3;
    }
    HostRunner runner(options, api);
    size_t failedStep = 0;
    if (!runner.run(&failedStep)) {
        printLine("host result=fail step=" + std::to_string(failedStep));
        // The connection may still be running on the library's threads; a
        // failed run ends here without unwinding under them.
        _exit(1);
    }
    printLine("host result=ok");
    return 0;
}
