// A compressed packet whose header states another length than its code
// stream expands to, sent by a partner between processes: the receiving host
// gets TRANSP_ERROR_ZORVIK, never a packet whose tail is whatever its buffer
// held before. The sender's host hands the packet over as it is: it begins
// 00 00 FF FF, which the sender never takes for one to compress (its first
// two bytes read 0), and the receiver expands it as a compressed packet.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "compression/compressed_packet.h"
#include "compression/lzw_codec.h"
#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"

namespace zv::e2e {
namespace {

std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// The code stream of `packet` from a codec in its load state, as the
// receiver's decoder is before its first compressed packet.
std::vector<uint8_t> codeStream(const std::vector<uint8_t>& packet) {
    compression::LzwCodec encoder;
    std::vector<uint8_t> codes(
        compression::LzwCodec::maxEncodedLength(static_cast<uint32_t>(packet.size())));
    uint32_t length = 0;
    EXPECT_EQ(encoder.encode(packet.data(), static_cast<uint32_t>(packet.size()), codes.data(),
                             static_cast<uint32_t>(codes.size()), &length),
              compression::LZW_OK);
    codes.resize(length);
    encoder.release();
    return codes;
}

struct StatedCase {
    const char* name;
    int32_t statedDelta;  // stated length minus the real one
};

// Tests are named by the case.
void PrintTo(const StatedCase& c, std::ostream* out) {
    *out << c.name;
}

class E2eCompressedLength : public HostPairTest,
                            public ::testing::WithParamInterface<StatedCase> {};

TEST_P(E2eCompressedLength, IsAnErrorAndLeavesNoStaleBytes) {
    const StatedCase& param = GetParam();
    std::string text;
    while (text.size() < 120) {
        text += "stated length ";
    }
    const std::vector<uint8_t> packet(text.begin(), text.end());
    const uint32_t stated = static_cast<uint32_t>(packet.size()) + param.statedDelta;
    std::vector<uint8_t> item(compression::COMPRESSED_PACKET_HEADER);
    compression::writeCompressedPacketHeader(item.data(), stated);
    const std::vector<uint8_t> codes = codeStream(packet);
    item.insert(item.end(), codes.begin(), codes.end());

    nameHosts("clA", "clC");
    const int aOpen = openA();
    const int aTake = a.step("take=300!TRANSP_ERROR_ZORVIK");
    const int aDone = a.step("wait");
    a.step("close");
    openC();
    c.step("send=hex:" + hexOf(item));
    const int cDone = c.step("wait");
    c.step("close");

    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen));
    std::string line;
    ASSERT_TRUE(hostA.expectLine("data step=" + std::to_string(aTake), &line))
        << hostA.transcript();
    EXPECT_TRUE(hostA.expectStepOk(aTake)) << hostA.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));
    // The buffer (filled with A5 by the host) holds the expansion, then zeros
    // up to the stated length: nothing of what it held before.
    const size_t at = line.find("data=");
    ASSERT_NE(at, std::string::npos) << line;
    std::string expected = hexOf(packet);
    while (expected.size() < 2 * static_cast<size_t>(stated)) {
        expected += "00";
    }
    EXPECT_EQ(line.substr(at + 5), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, E2eCompressedLength,
                         ::testing::Values(StatedCase{"StatesOneByteMore", 1},
                                           StatedCase{"StatesFortyBytesMore", 40},
                                           StatedCase{"StatesOneByteLess", -1}),
                         [](const ::testing::TestParamInfo<StatedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zv::e2e
