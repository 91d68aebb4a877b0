/*
 * Builds a byte buffer by appending randomly chosen chunks of terminal output, prose or binary
 * records until the requested size is reached, then cuts it to exactly that size. One generator
 * with a fixed seed is passed by reference through everything, so each draw shifts all that
 * follow: adding, removing or reordering a draw changes the rest of the corpus. The chunk writers
 * treat their size as a minimum and finish the piece they are on.
 */
#include "bench/compression/bench_corpus.h"

#include <cstdio>
#include <string>

namespace zv::bench {
namespace {

// A small fixed generator, so that the corpus is the same everywhere.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        // A linear congruential step; the unsigned product wraps modulo 2^64, which is its
        // intended modulus.
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 31 bits, since the low bits of such a generator repeat with short periods.
        return static_cast<uint32_t>(state_ >> 33);
    }
    // Gives 0 to bound - 1; bound must not be zero.
    uint32_t below(uint32_t bound) { return next() % bound; }

  private:
    uint64_t state_;
};

// Every word must start with a lowercase ASCII letter, because proseChunk capitalizes by
// arithmetic. Changing the list also changes the corpus.
const char* const kWords[] = {
    "the",      "of",         "and",        "to",        "in",       "is",      "that",
    "for",      "it",         "as",         "with",      "was",      "on",      "be",
    "by",       "this",       "are",        "from",      "or",       "have",    "an",
    "they",     "which",      "one",        "system",    "console",  "session", "remote",
    "partner",  "packet",     "window",     "status",    "request",  "reply",   "user",
    "screen",   "line",       "file",       "open",      "close",    "error",   "network",
    "service",  "message",    "library",    "transport", "sequence", "number",  "workstation",
    "managing", "managed",    "takeover",   "consent",   "prompt",   "timeout", "resend",
    "buffer",   "queue",      "thread",     "node",      "reliable", "order",   "delivery",
    "ring",     "compressed", "dictionary", "entry",     "table",    "width",   "code",
    "stream",   "byte"};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

const char* const kNames[] = {"config.sys", "autoexec.bat", "report.txt", "payroll.dat", "backup",
                              "system32",   "drivers",      "users",      "temp",        "logs"};
constexpr uint32_t kNameCount = sizeof kNames / sizeof kNames[0];

void put(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

// Arguments the format does not use are ignored by snprintf. Output beyond 63 characters would be
// cut; the status line, the longest here, takes 51.
std::string format(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

// A full screen (clear, a framed title bar, a directory listing, a status
// line) or a partial update (a few cursor moves and short strings).
void terminalChunk(Random& rng, std::vector<uint8_t>& out, size_t bytes) {
    // Tested only between whole screens or updates, so the chunk may run past it.
    const size_t end = out.size() + bytes;
    while (out.size() < end) {
        if (rng.below(4) == 0) {
            // ESC ( 0 selects the line-drawing set, in which l, q and k draw a corner, a line and
            // a corner; ESC ( B returns to ASCII.
            put(out,
                "\x1b[0m\x1b[2J\x1b[H\x1b[44;37m\x1b(0lqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqk\x1b("
                "B");
            put(out, format("\x1b[1;3H Remote console - session %u \x1b[0m", rng.below(9)));
            for (unsigned row = 2; row < 24; ++row) {
                put(out, format("\x1b[%u;1H", row));
                put(out, rng.below(3) == 0 ? "\x1b[1;33m" : "\x1b[0;37m");
                put(out, format("%02u/%02u/%u  ", 1 + rng.below(12), 1 + rng.below(28),
                                1990 + rng.below(10)));
                put(out, format("%8u  ", rng.below(200000)));
                put(out, kNames[rng.below(kNameCount)]);
                put(out, "\x1b[K");
            }
            put(out, format("\x1b[25;1H\x1b[7m F1 Help  F2 Save  F10 Quit   %02u:%02u \x1b[0m",
                            rng.below(24), rng.below(60)));
        } else {
            const unsigned moves = 1 + rng.below(6);
            for (unsigned m = 0; m < moves; ++m) {
                put(out, format("\x1b[%u;%uH", 1 + rng.below(25), 1 + rng.below(80)));
                if (rng.below(2) == 0) {
                    // 30-37 set the foreground colour and 40-47 the background.
                    put(out, format("\x1b[%u;%um", 30 + rng.below(8), 40 + rng.below(8)));
                }
                put(out, kWords[rng.below(kWordCount)]);
            }
        }
    }
}

void proseChunk(Random& rng, std::vector<uint8_t>& out, size_t bytes) {
    const size_t end = out.size() + bytes;
    bool capital = true;
    while (out.size() < end) {
        std::string w = kWords[rng.below(kWordCount)];
        if (capital) {
            w[0] = static_cast<char>(w[0] - 'a' + 'A');
            capital = false;
        }
        put(out, w);
        // Of 20 values, 0 ends a paragraph, 1 and 2 a sentence, 3 adds a comma, and the other 16 a
        // plain space.
        const uint32_t r = rng.below(20);
        if (r == 0) {
            put(out, ".\r\n\r\n");
            capital = true;
        } else if (r < 3) {
            put(out, ". ");
            capital = true;
        } else if (r < 4) {
            put(out, ", ");
        } else {
            put(out, " ");
        }
    }
}

// Little-endian records (a counter, a rising time stamp, small flags and
// sizes), now and then a run of incompressible bytes.
void binaryChunk(Random& rng, std::vector<uint8_t>& out, size_t bytes, uint32_t& clock) {
    const size_t end = out.size() + bytes;
    // Ids restart in each chunk, while clock belongs to the caller and keeps rising from one
    // binary chunk to the next.
    uint32_t id = rng.below(1000);
    while (out.size() < end) {
        if (rng.below(16) == 0) {
            // n is drawn once, before the loop, and gives 64 to 575 bytes.
            for (unsigned i = 0, n = 64 + rng.below(512); i < n; ++i) {
                out.push_back(static_cast<uint8_t>(rng.next()));
            }
            continue;
        }
        clock += 1 + rng.below(50);
        // Six fields make a 24-byte record.
        const uint32_t fields[] = {0xFFFF0000u, id++, clock, rng.below(8), rng.below(4096), 0};
        for (uint32_t f : fields) {
            for (int b = 0; b < 4; ++b) {
                // Shifting fixes the byte order whatever the host's: 0xFFFF0000 comes out as 00 00
                // FF FF.
                out.push_back(static_cast<uint8_t>(f >> (8 * b)));
            }
        }
    }
}

}  // namespace

std::vector<uint8_t> makeBenchCorpus(size_t totalBytes) {
    Random rng(20261222);
    std::vector<uint8_t> out;
    // The slack covers the last chunk's overshoot (at most 18431 bytes plus one unfinished piece),
    // so the buffer never reallocates while growing.
    out.reserve(totalBytes + 65536);
    uint32_t clock = 1000000;
    while (out.size() < totalBytes) {
        const size_t chunk = 2048 + rng.below(16384);
        // Half of the chunks are terminal output, three tenths prose and two tenths binary, on
        // average.
        const uint32_t kind = rng.below(10);
        if (kind < 5) {
            terminalChunk(rng, out, chunk);
        } else if (kind < 8) {
            proseChunk(rng, out, chunk);
        } else {
            binaryChunk(rng, out, chunk, clock);
        }
    }
    // May cut the last chunk in mid-record or mid-escape sequence.
    out.resize(totalBytes);
    return out;
}

}  // namespace zv::bench
