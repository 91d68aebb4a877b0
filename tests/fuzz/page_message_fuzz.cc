// What a page can send zvweb, and what zvweb reads from its console
// processes: every message through the three readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/zvweb/page_protocol.h"

using namespace zv::zvweb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    PageMessage message;
    for (const bool binary : {true, false}) {
        if (parsePageMessage(data, size, binary, &message, &why)) {
            if (!binary) {
                __builtin_trap();  // text is never the protocol
            }
            if (message.kind == kPageKeys &&
                (message.keyCount == 0 || message.keyCount > kMaxKeysPerMessage ||
                 message.keys != data + 1)) {
                __builtin_trap();
            }
            if (message.kind == kPageResize &&
                (message.size.rows == 0 || message.size.rows > kMaxWindowSide ||
                 message.size.columns == 0 || message.size.columns > kMaxWindowSide)) {
                __builtin_trap();
            }
        } else if (why.empty()) {
            __builtin_trap();  // a refusal always says why
        }
        why.clear();
    }
    ConsoleReport report;
    parseConsoleReport(data, size, &report);
    WindowSize windowSize;
    std::string node;
    if (parseOpen(data, size, &windowSize, &node, &why)) {
        const auto rebuilt = buildOpen(windowSize, node);
        if (rebuilt.size() != size) {
            __builtin_trap();
        }
    }
    return 0;
}
