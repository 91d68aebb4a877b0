// Compression between two hosts: qualifying packets travel as CompressedPacket
// once the options are on and come out unchanged, a packet that could not fit
// the code buffer travels plain, packets that do not qualify travel as they
// are, and a plain packet that begins 00 00 FF FF is taken for a compressed
// one by the receiver.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/packet_series.h"
#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/log_expectations.h"
#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {
namespace {

std::string hexOf(const std::vector<uint8_t>& bytes, size_t limit) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// The packets of one host word, in order.
std::vector<std::vector<uint8_t>> packetsOf(const std::string& series) {
    testhost::PacketSeries parsed;
    std::string why;
    EXPECT_TRUE(testhost::parsePacketSeries(series, &parsed, &why)) << why;
    testhost::PacketGenerator generator(parsed);
    std::vector<std::vector<uint8_t>> packets(parsed.count);
    for (auto& packet : packets) {
        generator.next(&packet);
    }
    return packets;
}

// The items C handed to the library, by packet number (the request's number
// plus the item's index); items 1 and up of request 1 are not packets.
std::vector<LoggedItem> itemsByNumber(const std::vector<LoggedBuffer>& requests, uint32_t last) {
    std::vector<LoggedItem> items(last + 1);
    for (const LoggedBuffer& request : requests) {
        for (size_t i = 0; i < request.items.size(); ++i) {
            if (request.sequenceOrStatus == 1 && i > 0) {
                continue;
            }
            const uint32_t number = request.sequenceOrStatus + static_cast<uint32_t>(i);
            if (number <= last) {
                items[number] = request.items[i];
            }
        }
    }
    return items;
}

class E2eCompression : public HostPairTest {};

TEST_F(E2eCompression, QualifyingPacketsTravelCompressedAndArriveUnchanged) {
    nameHosts("czA", "czC");
    // After the first packet: "$" packets of every size up to 9000 bytes,
    // one of 60000 bytes, and packets that do not qualify (first two bytes
    // below 6, byte 5 not '$', shorter than 6 bytes).
    const std::string first = "dollar:40:1";
    const std::string stream = "dollar:6-9000:5*300";
    const std::string big = "dollar:60000:8";
    const std::vector<std::string> plain = {"hex:05000102032400", "hex:0600010203252627",
                                            "hex:0600010224", "hex:"};
    a.option("clock=virtual");
    const int aOpen = openA();
    a.step("recv=" + first);
    a.step("recv=" + stream);
    a.step("recv=" + big);
    for (const std::string& packet : plain)
        a.step("recv=" + packet);
    const int aDone = a.step("wait");
    a.step("close");
    c.option("clock=virtual");
    openC();
    c.step("send=" + first);
    c.step("send=" + stream);
    c.step("send=" + big);
    for (const std::string& packet : plain)
        c.step("send=" + packet);
    const int cDone = c.step("wait");
    c.step("close");

    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen));
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));

    std::vector<std::vector<uint8_t>> packets = packetsOf(first);
    for (auto* more : {&stream, &big}) {
        for (auto& packet : packetsOf(*more))
            packets.push_back(packet);
    }
    for (const std::string& word : plain)
        packets.push_back(packetsOf(word)[0]);
    const uint32_t last = static_cast<uint32_t>(packets.size());
    const std::vector<LoggedBuffer> requests =
        select(readRecordLog(scratch.file("C.log")), "out", {kRequest});
    const std::vector<LoggedItem> items = itemsByNumber(requests, last);
    // Batches: at most 32 packets, and within the largest window unless a
    // packet went alone.
    size_t batched = 0;
    for (const LoggedBuffer& request : requests) {
        if (request.sequenceOrStatus == 1)
            continue;
        EXPECT_LE(request.items.size(), 32u) << request.line;
        uint64_t total = 0;
        for (const LoggedItem& item : request.items)
            total += item.length;
        if (request.items.size() > 1) {
            ++batched;
            EXPECT_LE(total, 65536u) << request.line;
        }
    }
    EXPECT_GT(batched, 0u);
    // Packet 1 goes before the options are on: plain.
    EXPECT_EQ(items[1].hex, hexOf(packets[0], 64));
    size_t compressedCount = 0;
    for (uint32_t number = 2; number <= last; ++number) {
        const std::vector<uint8_t>& packet = packets[number - 1];
        const LoggedItem& item = items[number];
        const bool isCompressed = item.hex.compare(0, 8, "0000FFFF") == 0;
        if (!testhost::qualifiesForCompression(packet)) {
            EXPECT_FALSE(isCompressed) << "packet " << number;
            EXPECT_EQ(item.length, packet.size()) << "packet " << number;
            EXPECT_EQ(item.hex, hexOf(packet, 64)) << "packet " << number;
            continue;
        }
        if (packet.size() <= 4096) {
            // Fits the 12280 code bytes even at 15 bits a byte: it must go compressed.
            EXPECT_TRUE(isCompressed) << "packet " << number << " of " << packet.size();
        }
        if (isCompressed) {
            ++compressedCount;
            EXPECT_EQ(item.hex.substr(0, 16), compressedPrefix(packet.size())) << number;
            EXPECT_LE(item.length, 12288u) << number;
        } else {
            EXPECT_EQ(item.length, packet.size()) << number;
            EXPECT_EQ(item.hex, hexOf(packet, 64)) << number;
        }
    }
    EXPECT_GT(compressedCount, 100u);
    // The 60000-byte packet cannot fit: plain, and the stream stays in step.
    EXPECT_EQ(items[302].length, 60000u);
}

TEST_F(E2eCompression, PlainPacketStartingLikeACompressedOneIsExpandedByTheReceiver) {
    nameHosts("cmA", "cmC");
    // 16 bytes: the compressed mark, an uncompressed length of 256, then
    // eight bytes that are no LZW code stream. Plain to the sender, since its
    // first two bytes read 0.
    const std::string marked = "0000FFFF00010000FFFFFFFFFFFFFFFF";
    a.option("clock=virtual");
    const int aOpen = openA();
    // As a plain packet it would fit 16 bytes; as a compressed one it needs 256.
    const int aSmall = a.step("recv=hex:" + marked + "@16!TRANSP_ERROR_BUFFER");
    // With room, the receiver expands it, and the code stream fails.
    const int aExpand = a.step("take=300!TRANSP_ERROR_ZORVIK");
    const int aDone = a.step("wait");
    a.step("close");
    c.option("clock=virtual");
    openC();
    c.step("send=hex:" + marked);
    const int cDone = c.step("wait");
    c.step("close");

    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen));
    EXPECT_TRUE(hostA.expectStepOk(aSmall)) << hostA.transcript();
    EXPECT_TRUE(hostA.expectStepOk(aExpand)) << hostA.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));
    EXPECT_EQ(compareSeries(select(readRecordLog(scratch.file("C.log")), "out", {kRequest}),
                            {{kRequest, 1, {exact(marked), exact("03000000")}}}),
              "");
}

}  // namespace
}  // namespace zv::e2e
