/*
 * Takes commands from standard input on a detached thread while another thread can block until it
 * is told to go on. The go lines are counted under one mutex and announced through a condition
 * variable; clock advances and arrival queries are carried out on the reading thread itself and
 * answered with a printed line.
 */
#include "tests/host/host_control.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "tests/host/host_clock.h"
#include "tests/host/host_output.h"
#include "tests/host/host_script.h"
#include "tests/host/recorder_access.h"

namespace zv::testhost {
namespace {

std::mutex lock;
std::condition_variable changed;
// Counts rather than a flag: two go lines read before the first wait let two waits through.
uint64_t goLines = 0;
uint64_t goTaken = 0;
bool inputEnded = false;

// "arrived WORD": WORD is an arrived step's value (host_script.h), waited for
// on this thread, so that the main thread may sit in a wait step meanwhile.
void answerArrived(const std::string& line) {
    const std::string value = line.substr(8);
    HostOptions parsed;
    std::string why;
    // The value goes through the host's own argument parser, and must yield exactly one step.
    if (!parseHostArguments({"arrived=" + value}, &parsed, &why) || parsed.steps.size() != 1) {
        printLine("control error bad arrived \"" + line + "\"");
        return;
    }
    const Step& step = parsed.steps.front();
    RecorderControls controls;
    if (!recorderControls(&controls, &why)) {
        printLine("arrived " + value + " result=error " + why);
        return;
    }
    // This blocks the reading thread, so a go or advance line sent behind it is not read until the
    // wait ends.
    const int32_t reached = controls.waitArrived(step.messageKind, step.matchValue ? 1 : 0,
                                                 step.value, step.count, parsed.boundMs);
    printLine("arrived " + value + (reached != 0 ? " result=ok" : " result=timeout"));
}

void readLines() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line == "go") {
            std::lock_guard<std::mutex> hold(lock);
            ++goLines;
            changed.notify_all();
        } else if (line.rfind("advance ", 0) == 0) {
            char* end = nullptr;
            const unsigned long ms = std::strtoul(line.c_str() + 8, &end, 10);
            // "advance 5x" stops at the x and is refused. An empty number leaves end at the
            // terminator, so only the length test catches it.
            if (*end != 0 || ms > 0xFFFFFFFFul || line.size() == 8) {
                printLine("control error bad advance \"" + line + "\"");
                continue;
            }
            advanceClock(static_cast<uint32_t>(ms));
            printLine("advanced ms=" + std::to_string(ms));
        } else if (line.rfind("arrived ", 0) == 0) {
            answerArrived(line);
        } else {
            printLine("control error unknown line \"" + line + "\"");
        }
    }
    // End of input wakes the waiters too; otherwise a wait with no go line left would never
    // return.
    std::lock_guard<std::mutex> hold(lock);
    inputEnded = true;
    changed.notify_all();
}

}  // namespace

void startControlReader() {
    static std::once_flag once;
    std::call_once(once, [] { std::thread(readLines).detach(); });
}

bool waitForGo() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [] { return goLines > goTaken || inputEnded; });
    // Tested before giving up, so go lines read ahead of the end of input still count; false means
    // none is left.
    if (goLines > goTaken) {
        ++goTaken;
        return true;
    }
    return false;
}

}  // namespace zv::testhost
