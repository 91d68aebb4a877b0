// Throughput and compression ratio of the LZW codec beside zlib, on the same
// fixed corpus in the same run. The corpus is cut into packets of 256 B,
// 1 KiB and 4 KiB; each side compresses the packets one after another on one
// continuing state (LZW: one encoder and one decoder; zlib: one deflate
// stream at level 1 flushed with Z_SYNC_FLUSH after every packet, and one
// inflate stream), as a connection carries them. Every expanded packet is
// checked against the original. Throughput is in MB/s (10^6 bytes of
// uncompressed data per second), the best of several passes.
//
//   lzw_bench [corpus MiB (default 8)] [passes (default 5)]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/compression/bench_corpus.h"
#include "compression/lzw_codec.h"

namespace {

using zv::compression::LZW_OK;
using zv::compression::LzwCodec;
using Clock = std::chrono::steady_clock;

// The room the send path gives the encoder.
constexpr uint32_t kSendRoom = 12280;

struct Packets {
    const std::vector<uint8_t>* corpus;
    size_t size;   // bytes per packet
    size_t count;  // whole packets only
    const uint8_t* packet(size_t i) const { return corpus->data() + i * size; }
    size_t totalBytes() const { return size * count; }
};

// Compressed packets one after another in a preallocated area; each call is
// given room for slot bytes.
struct Streams {
    size_t slot;
    std::vector<uint8_t> area;
    std::vector<size_t> offsets;
    std::vector<uint32_t> lengths;
    Streams(size_t count, size_t slotSize)
        : slot(slotSize), area(count * slotSize), offsets(count + 1), lengths(count) {}
    uint8_t* at(size_t i) { return area.data() + offsets[i]; }
    // Records the length of stream i, which places stream i + 1.
    void setLength(size_t i, uint32_t n) {
        lengths[i] = n;
        offsets[i + 1] = offsets[i] + n;
    }
    uint64_t total() const { return offsets.back(); }
};

[[noreturn]] void fail(const char* what, size_t packet) {
    std::fprintf(stderr, "lzw_bench: %s at packet %zu\n", what, packet);
    std::exit(1);
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double lzwEncode(const Packets& p, Streams& s) {
    LzwCodec encoder;
    const auto start = Clock::now();
    for (size_t i = 0; i < p.count; ++i) {
        uint32_t n = 0;
        if (encoder.encode(p.packet(i), static_cast<uint32_t>(p.size), s.at(i),
                           static_cast<uint32_t>(s.slot), &n) != LZW_OK) {
            fail("encode failed", i);
        }
        s.setLength(i, n);
    }
    return seconds(start, Clock::now());
}

double lzwDecode(const Packets& p, Streams& s, std::vector<uint8_t>& out) {
    LzwCodec decoder;
    const auto start = Clock::now();
    for (size_t i = 0; i < p.count; ++i) {
        uint32_t n = 0;
        if (decoder.decode(s.at(i), s.lengths[i], out.data() + i * p.size,
                           static_cast<uint32_t>(p.size), &n) != LZW_OK ||
            n != p.size) {
            fail("decode failed", i);
        }
    }
    return seconds(start, Clock::now());
}

double zlibDeflate(const Packets& p, Streams& s) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail("deflateInit2", 0);
    }
    const auto start = Clock::now();
    for (size_t i = 0; i < p.count; ++i) {
        z.next_in = const_cast<Bytef*>(p.packet(i));
        z.avail_in = static_cast<uInt>(p.size);
        z.next_out = s.at(i);
        z.avail_out = static_cast<uInt>(s.slot);
        if (deflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_in != 0 || z.avail_out == 0) {
            fail("deflate", i);
        }
        s.setLength(i, static_cast<uint32_t>(s.slot - z.avail_out));
    }
    const double t = seconds(start, Clock::now());
    deflateEnd(&z);
    return t;
}

double zlibInflate(const Packets& p, Streams& s, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) {
        fail("inflateInit2", 0);
    }
    const auto start = Clock::now();
    for (size_t i = 0; i < p.count; ++i) {
        z.next_in = s.at(i);
        z.avail_in = s.lengths[i];
        z.next_out = out.data() + i * p.size;
        z.avail_out = static_cast<uInt>(p.size);
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || z.avail_out != 0 || z.avail_in != 0) {
            fail("inflate", i);
        }
    }
    const double t = seconds(start, Clock::now());
    inflateEnd(&z);
    return t;
}

void verify(const Packets& p, const std::vector<uint8_t>& out, const char* who) {
    if (std::memcmp(out.data(), p.corpus->data(), p.totalBytes()) != 0) {
        std::fprintf(stderr, "lzw_bench: %s gave back different bytes\n", who);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::vector<uint8_t> corpus = zv::bench::makeBenchCorpus(mib << 20);
    std::printf("corpus: %zu bytes (terminal screens, prose, binary records); best of %d passes\n",
                corpus.size(), passes);
    std::printf("%-6s %-7s %9s %10s %10s\n", "packet", "codec", "ratio", "enc MB/s", "dec MB/s");

    bool allMet = true;
    for (size_t size : {size_t{256}, size_t{1024}, size_t{4096}}) {
        const Packets p{&corpus, size, corpus.size() / size};
        const double mb = static_cast<double>(p.totalBytes()) / 1e6;
        // LZW gets the room the send path gives it, or the bound for the
        // packet size when that is smaller (it always suffices).
        Streams lzw(
            p.count,
            std::min<size_t>(kSendRoom, LzwCodec::maxEncodedLength(static_cast<uint32_t>(size))));
        Streams zs(p.count, size + size / 2 + 64);
        std::vector<uint8_t> out(p.totalBytes());
        double lzwEnc = 1e9, lzwDec = 1e9, zEnc = 1e9, zDec = 1e9;
        for (int pass = 0; pass < passes; ++pass) {
            lzwEnc = std::min(lzwEnc, lzwEncode(p, lzw));
            std::memset(out.data(), 0, out.size());
            lzwDec = std::min(lzwDec, lzwDecode(p, lzw, out));
            verify(p, out, "LZW");
            zEnc = std::min(zEnc, zlibDeflate(p, zs));
            std::memset(out.data(), 0, out.size());
            zDec = std::min(zDec, zlibInflate(p, zs, out));
            verify(p, out, "zlib");
        }
        const double lzwRatio =
            static_cast<double>(p.totalBytes()) / static_cast<double>(lzw.total());
        const double zRatio = static_cast<double>(p.totalBytes()) / static_cast<double>(zs.total());
        std::printf("%-6zu %-7s %8.2fx %10.0f %10.0f\n", size, "LZW", lzwRatio, mb / lzwEnc,
                    mb / lzwDec);
        std::printf("%-6zu %-7s %8.2fx %10.0f %10.0f\n", size, "zlib-1", zRatio, mb / zEnc,
                    mb / zDec);
        const double encSpeedup = zEnc / lzwEnc;
        const double decSpeedup = zDec / lzwDec;
        std::printf("%-6zu %-7s %8.2f  %9.2fx %9.2fx   (1.5x target: encode %s, decode %s)\n", size,
                    "LZW/zlib", lzwRatio / zRatio, encSpeedup, decSpeedup,
                    encSpeedup >= 1.5 ? "met" : "NOT met", decSpeedup >= 1.5 ? "met" : "NOT met");
        allMet = allMet && encSpeedup >= 1.5 && decSpeedup >= 1.5;
    }
    std::printf(
        "ratio = uncompressed / compressed bytes (LZW: code stream without the 8-byte packet "
        "header); speed ratios are LZW over zlib\n");
    std::printf("throughput targets: %s\n", allMet ? "met" : "NOT met");
    return 0;
}
