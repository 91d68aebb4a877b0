// The buffer pool and the token cache from many threads at once: a buffer is
// never handed to two owners (each owner's pattern survives until it releases
// the buffer), sizes are stated right, and every thread's cached tokens are
// the digest's. Run under ThreadSanitizer with the concurrency label. The
// sizes and the order come from a seed drawn per run and printed on failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "messaging/buffer_memory.h"
#include "messaging/node_token.h"

namespace zv::messaging {
namespace {

struct Held {
    OwnedBuffer buffer;
    size_t size = 0;
    uint8_t mark = 0;
};

TEST(PoolThreads, NoBufferHasTwoOwnersAndEveryTokenIsTheDigests) {
    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, seed, &faults] {
            std::mt19937_64 random(seed + static_cast<uint64_t>(t));
            std::vector<Held> held;
            for (int round = 0; round < kRounds; ++round) {
                // Mostly small buffers, now and then one of each larger class.
                const size_t sizeClass = random() % 4 == 0 ? random() % kPoolClasses : 0;
                const size_t capacity = kSmallestPooledBuffer << sizeClass;
                Held next;
                next.size = 1 + random() % capacity;
                next.mark = static_cast<uint8_t>(t * 31 + round);
                next.buffer.reset(allocateBuffer(next.size));
                if (!next.buffer || allocatedSize(next.buffer.get()) != next.size) {
                    ++faults;
                    continue;
                }
                // The first and last bytes carry the owner's mark.
                next.buffer.get()[0] = next.mark;
                next.buffer.get()[next.size - 1] = next.mark;
                held.push_back(std::move(next));
                // Release a random one of those held, keeping up to 16.
                while (held.size() > random() % 16) {
                    const size_t at = random() % held.size();
                    const Held& h = held[at];
                    if (h.buffer.get()[0] != h.mark || h.buffer.get()[h.size - 1] != h.mark ||
                        allocatedSize(h.buffer.get()) != h.size) {
                        ++faults;
                    }
                    held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
                }
                const std::string name = "node-" + std::to_string(random() % 24);
                if (cachedNodeToken(name) != computeNodeToken(name)) {
                    ++faults;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace zv::messaging
