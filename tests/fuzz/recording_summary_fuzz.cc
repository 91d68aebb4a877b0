// The recorder reads the header, names and item table of every buffer it
// passes on; whatever the bytes, it must stay inside them. The input is one
// buffer; its first byte also picks how many item bytes are shown. The text
// after the buffer's first NUL-free line, if any, is a list of drop rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/recording_ipc/record_format.h"
#include "tests/recording_ipc/recording_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the end is caught.
    const std::vector<uint8_t> buffer(data, data + size);
    const size_t hexBytes = size > 0 ? data[0] % 80 : 16;
    const zv::recording::BufferSummary summary =
        zv::recording::summarizeBuffer(buffer.data(), buffer.size(), hexBytes);
    const std::string line = zv::recording::formatRecord("in", "node", summary, "accepted");
    if (line.empty() || line.back() != '\n') {
        __builtin_trap();
    }
    std::vector<zv::recording::DropRule> rules;
    std::string why;
    zv::recording::parseDropRules(std::string(data, data + size), &rules, &why);
    return 0;
}
