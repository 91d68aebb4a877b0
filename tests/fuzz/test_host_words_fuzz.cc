// The test host's command line: each line of the input is one word. Parsing
// must accept or refuse it cleanly, and a packet series it accepts must be
// made without fault (lengths bounded so that a run stays quick).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_script.h"
#include "tests/host/packet_series.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> words;
    std::string word;
    while (std::getline(lines, word)) {
        words.push_back(word);
    }
    zv::testhost::HostOptions options;
    std::string why;
    if (!zv::testhost::parseHostArguments(words, &options, &why)) {
        return 0;
    }
    for (const zv::testhost::Step& step : options.steps) {
        if (step.kind != zv::testhost::Step::Kind::kSend &&
            step.kind != zv::testhost::Step::Kind::kReceive) {
            continue;
        }
        zv::testhost::PacketSeries series = step.packets;
        if (series.maxLength > 100000)
            series.maxLength = series.minLength = 100000;
        if (series.count > 8)
            series.count = 8;
        zv::testhost::PacketGenerator generator(series);
        std::vector<uint8_t> packet;
        for (uint32_t i = 0; i < series.count; ++i) {
            generator.next(&packet);
            if (series.kind == zv::testhost::PacketSeries::Kind::kDollar &&
                !zv::testhost::qualifiesForCompression(packet)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
