/*
 * Sender and receiver threads work one transport at the same time. A sender draws a length, builds
 * a tagged packet and sends it; a receiver takes a packet, rebuilds it from its tag and compares
 * the two. Good tags go into a shared ledger, which is checked once the threads have been joined,
 * and the first failure noted decides the outcome. A traffic run ends after a planned number of
 * packets, a stress run when the transport is closed under the working threads. Receivers left
 * blocked must be started before the close and joined after it.
 */
#include "tests/host/host_traffic.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "kadzv32.h"

namespace zv::testhost {
namespace {

// Four letters and four u32 fields: 4 + 4 * 4 = 20 bytes.
constexpr uint32_t kTagLength = 20;
// Marks the bytes a receive did not touch, so that classify can see where the written part of the
// buffer ends.
constexpr uint8_t kFiller = 0xA5;

void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The bytes depend on nothing but side, thread and index, which lets the receiving process build
// them again. Changing the seed or the mixing breaks the check between two hosts built from
// different sources.
void fillBody(uint8_t* packet, uint32_t length, uint32_t side, uint32_t thread, uint32_t index) {
    uint64_t state = mix((static_cast<uint64_t>(side) << 32) ^ (uint64_t{thread} << 20) ^ index);
    for (uint32_t i = kTagLength; i < length; ++i) {
        // A new state is drawn for every eight bytes of body. A 30-byte packet has ten body bytes,
        // so it draws at offsets 20 and 28 and uses two bytes of the second draw.
        if ((i - kTagLength) % 8 == 0) {
            state = mix(state + 0x9E3779B97F4A7C15ull);
        }
        packet[i] = static_cast<uint8_t>(state >> (8 * ((i - kTagLength) % 8)));
    }
}

// The length must be at least kTagLength, because the tag is written without a check. A packet of
// exactly 20 bytes has no body.
void makeTagged(std::vector<uint8_t>* packet, uint32_t length, uint32_t side, uint32_t thread,
                uint32_t index) {
    packet->resize(length);
    uint8_t* p = packet->data();
    std::memcpy(p, "ZVTG", 4);
    putU32(p + 4, length);
    putU32(p + 8, side);
    putU32(p + 12, thread);
    putU32(p + 16, index);
    fillBody(p, length, side, thread, index);
}

struct Tag {
    uint32_t side;
    uint32_t thread;
    uint32_t index;
};

enum class Received { kTagged, kKeepAlive, kBad };

// Looks at what one successful ZVReceive left in buffer (filled with kFiller
// before the call, capacity bytes of room followed by 16 more filler bytes).
Received classify(const std::vector<uint8_t>& buffer, uint32_t capacity, Tag* tag,
                  std::string* reason) {
    const uint8_t* p = buffer.data();
    // A keep-alive shows as two zero bytes with filler untouched behind them. It is tested before
    // the tag, since it carries none and would otherwise count as a bad packet.
    if (capacity >= 2 && p[0] == 0 && p[1] == 0 &&
        std::all_of(p + 2, p + capacity + 16, [](uint8_t b) { return b == kFiller; })) {
        return Received::kKeepAlive;
    }
    if (capacity < kTagLength || std::memcmp(p, "ZVTG", 4) != 0) {
        *reason = "untagged packet";
        return Received::kBad;
    }
    const uint32_t length = getU32(p + 4);
    // Both bounds must hold before the packet is rebuilt: makeTagged needs room for the tag, and a
    // length above capacity would take the comparison below past the received data.
    if (length < kTagLength || length > capacity) {
        *reason = "tagged length " + std::to_string(length) + " out of range";
        return Received::kBad;
    }
    *tag = Tag{getU32(p + 8), getU32(p + 12), getU32(p + 16)};
    std::vector<uint8_t> expected;
    makeTagged(&expected, length, tag->side, tag->thread, tag->index);
    if (std::memcmp(p, expected.data(), length) != 0) {
        *reason =
            "corrupt packet " + std::to_string(tag->thread) + "/" + std::to_string(tag->index);
        return Received::kBad;
    }
    // The filler must be intact from the tagged length to the end of the margin. With capacity 100
    // and length 40, bytes 40 to 115 must still be 0xA5, which also catches a write beyond the
    // capacity passed to the call.
    if (!std::all_of(p + length, p + capacity + 16, [](uint8_t b) { return b == kFiller; })) {
        *reason = "packet longer than its tag says";
        return Received::kBad;
    }
    return Received::kTagged;
}

// Everything the receivers of one step took, checked at the end: each packet
// once, each receiver's packets of one sending thread in increasing order,
// and what arrived of each sending thread a gap-free run from index 0.
class Ledger {
  public:
    // Receivers call this at the same time, so entries of different receivers interleave by
    // chance. Those of one receiver stay in the order it took them, which is what check relies on.
    void add(uint32_t receiver, const Tag& tag) {
        std::lock_guard<std::mutex> hold(lock_);
        entries_.push_back({receiver, tag});
    }

    // Stops at the first fault. *total is written on success alone, so a caller's count keeps its
    // earlier value when the check fails.
    bool check(std::string* reason, uint64_t* total) {
        std::lock_guard<std::mutex> hold(lock_);
        std::map<std::pair<uint32_t, uint32_t>, std::set<uint32_t>> bySender;
        std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> lastSeen;
        for (const auto& entry : entries_) {
            const Tag& tag = entry.second;
            // Order is followed separately for each receiver. Two receivers may take packets 4 and
            // 5 of one sender and record them as 5, 4, so an order across receivers would report
            // faults that are not there.
            const auto key = std::make_tuple(entry.first, tag.side, tag.thread);
            const auto last = lastSeen.find(key);
            if (last != lastSeen.end() && tag.index <= last->second) {
                *reason = "out of order: receiver " + std::to_string(entry.first) + " got " +
                          std::to_string(tag.thread) + "/" + std::to_string(tag.index) + " after " +
                          std::to_string(last->second);
                return false;
            }
            lastSeen[key] = tag.index;
            // The insert fails when another receiver has already recorded this index. A repeat
            // within one receiver is caught by the order test above.
            if (!bySender[{tag.side, tag.thread}].insert(tag.index).second) {
                *reason =
                    "duplicate " + std::to_string(tag.thread) + "/" + std::to_string(tag.index);
                return false;
            }
        }
        for (const auto& sender : bySender) {
            const std::set<uint32_t>& indices = sender.second;
            // The indices are distinct, so a run from 0 has a highest index one below its size.
            // For 0, 1, 3 that gives 4 against 3, a gap. Packets missing from the end of a run do
            // not show here.
            if (*indices.rbegin() + 1 != indices.size()) {
                *reason = "gap in the packets of thread " + std::to_string(sender.first.second);
                return false;
            }
        }
        *total = entries_.size();
        return true;
    }

  private:
    std::mutex lock_;
    std::vector<std::pair<uint32_t, Tag>> entries_;
};

// Keeps the first reason and drops later ones, which may just follow from it. The lock covers
// note; reason is read directly once the threads have been joined.
struct Failure {
    std::mutex lock;
    std::string reason;
    void note(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        if (reason.empty()) {
            reason = text;
        }
    }
};

// Gives a length from kTagLength to maxLength and moves the state on. maxLength must be at least
// 20: then the span is 1 and the length is 20, while 19 would make the divisor zero.
uint32_t drawLength(uint64_t* state, uint32_t maxLength) {
    *state = mix(*state + 0x9E3779B97F4A7C15ull);
    return kTagLength + static_cast<uint32_t>(*state % (maxLength - kTagLength + 1));
}

// One ZVReceive of a tagged packet, passing over keep-alives.
int32_t receiveTagged(const TransportApi& api, std::vector<uint8_t>* buffer, uint32_t capacity,
                      Tag* tag, bool* tagged, std::atomic<uint64_t>* keepAlives,
                      std::string* reason) {
    for (;;) {
        // Refilled before every receive, since bytes left from the previous packet would fail the
        // filler checks in classify.
        std::fill(buffer->begin(), buffer->end(), kFiller);
        const int32_t status = api.receive(buffer->data(), capacity);
        if (status != 0) {
            *tagged = false;
            return status;
        }
        switch (classify(*buffer, capacity, tag, reason)) {
            case Received::kKeepAlive:
                ++*keepAlives;
                // Continues the outer loop, so the caller's one call still ends with a tagged
                // packet, a bad one or an error status.
                continue;
            case Received::kTagged:
                *tagged = true;
                return status;
            // A bad packet returns status 0 with *tagged false and *reason set, so callers have to
            // test both values.
            case Received::kBad:
                *tagged = false;
                return status;
        }
    }
}

std::string statusList(const std::vector<int32_t>& statuses) {
    std::string text;
    for (int32_t status : statuses) {
        text += text.empty() ? "" : ",";
        text += statusName(status);
    }
    return text;
}

}  // namespace

// Threads still joinable here must be detached, because destroying a joinable std::thread ends the
// process. After join() the list is empty and nothing happens.
BlockedReceivers::~BlockedReceivers() {
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.detach();  // only on a failed run, where the process exits next
        }
    }
}

void BlockedReceivers::start(const TransportApi& api, uint32_t count, uint32_t maxLength) {
    // Both lists get their full size before a thread starts. The threads write their own slots
    // without a lock, so the lists must not be resized until join() has returned.
    statuses_.assign(count, 0);
    faults_.assign(count, std::string());
    for (uint32_t i = 0; i < count; ++i) {
        // The api is copied into the thread, which goes on running after start has returned and
        // the caller's reference may be gone.
        threads_.emplace_back([this, api, i, maxLength] {
            std::vector<uint8_t> buffer(maxLength + 16);
            std::atomic<uint64_t> keepAlives{0};
            Tag tag{};
            bool tagged = false;
            const int32_t status =
                receiveTagged(api, &buffer, maxLength, &tag, &tagged, &keepAlives, &faults_[i]);
            statuses_[i] = status;
            if (status == 0) {
                // Status 0 means a packet came where none was expected. A tagged one gets this
                // text, a bad one keeps the reason from classify, and join() adds it to the
                // returned status.
                faults_[i] = tagged ? "a packet arrived after the last one" : faults_[i];
            }
        });
    }
}

// All threads are joined before a status is read, since the slots are written without a lock.
// Clearing the list makes empty() true. With no threads started the result is true.
bool BlockedReceivers::join(std::string* reason) {
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
    for (size_t i = 0; i < statuses_.size(); ++i) {
        if (statuses_[i] != TRANSP_ERROR_CLOSED) {
            *reason = "waiting receiver " + std::to_string(i) + " returned " +
                      statusName(statuses_[i]) +
                      (faults_[i].empty() ? "" : " (" + faults_[i] + ")");
            return false;
        }
    }
    return true;
}

TrafficOutcome runTraffic(const TransportApi& api, const TrafficPlan& plan) {
    TrafficOutcome outcome;
    const uint32_t side = static_cast<uint32_t>(getpid());
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> keepAlives{0};
    // Receivers claim a packet before they wait for it, so no more receives are begun than packets
    // are expected. With three packets and two receivers, claims 0 to 2 go ahead and the next two
    // end the loops. Counting after the receive could leave a receiver waiting for a packet
    // another one took.
    std::atomic<uint32_t> claimed{0};
    // Each thread writes its own element, so these need no lock, and they are read after the
    // joins.
    std::vector<int32_t> senderStatus(plan.senders, 0);
    std::vector<int32_t> receiverStatus(plan.receivers, 0);
    Ledger ledger;
    Failure failure;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < plan.senders; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The other
        // captures are references to locals, valid because the threads are joined before the
        // function returns.
        threads.emplace_back([&, t] {
            uint64_t lengths = mix(side ^ (uint64_t{t} << 40));
            std::vector<uint8_t> packet;
            for (uint32_t i = 0; i < plan.packetsPerSender; ++i) {
                makeTagged(&packet, drawLength(&lengths, plan.maxLength), side, t, i);
                const int32_t status =
                    api.send(packet.data(), static_cast<uint32_t>(packet.size()));
                if (status != 0) {
                    senderStatus[t] = status;
                    failure.note("sender " + std::to_string(t) + " got " + statusName(status));
                    // A sender stops at its first error, so the indices it did send remain a run
                    // from 0 without gaps.
                    return;
                }
                ++sent;
            }
        });
    }
    for (uint32_t r = 0; r < plan.receivers; ++r) {
        threads.emplace_back([&, r] {
            std::vector<uint8_t> buffer(plan.maxLength + 16);
            while (claimed.fetch_add(1) < plan.packetsToReceive) {
                Tag tag{};
                bool tagged = false;
                std::string reason;
                const int32_t status = receiveTagged(api, &buffer, plan.maxLength, &tag, &tagged,
                                                     &keepAlives, &reason);
                if (status != 0 || !tagged) {
                    receiverStatus[r] = status;
                    failure.note("receiver " + std::to_string(r) + ": " +
                                 (status != 0 ? std::string(statusName(status)) : reason));
                    return;
                }
                ledger.add(r, tag);
            }
        });
    }
    // Everything below reads the results without locks and so must come after these joins.
    for (std::thread& thread : threads) {
        thread.join();
    }
    outcome.sent = sent.load();
    outcome.keepAlives = keepAlives.load();
    outcome.statuses =
        "senders=" + statusList(senderStatus) + " receivers=" + statusList(receiverStatus);
    std::string reason;
    if (!ledger.check(&reason, &outcome.received)) {
        failure.note(reason);
    } else if (failure.reason.empty() && outcome.received != plan.packetsToReceive) {
        // The ledger accepts a run that is cut short, such as indices 0 to 7 of 10, so the total
        // is compared as well. This is skipped after an earlier failure, which already explains a
        // low count.
        failure.note("received " + std::to_string(outcome.received) + " of " +
                     std::to_string(plan.packetsToReceive));
    }
    outcome.ok = failure.reason.empty();
    outcome.reason = failure.reason;
    return outcome;
}

// Senders have no packet limit here: they and the receivers go on until a call fails or a bad
// packet arrives, and the close from the third kind of thread is what normally brings that about.
TrafficOutcome runStress(const TransportApi& api, const TrafficPlan& plan) {
    TrafficOutcome outcome;
    const uint32_t side = static_cast<uint32_t>(getpid());
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> keepAlives{0};
    // These two let the closer stop waiting when one side has no threads left. A plan with no
    // senders or no receivers therefore closes at once.
    std::atomic<uint32_t> receiversLeft{plan.receivers};
    std::atomic<uint32_t> sendersLeft{plan.senders};
    std::vector<int32_t> senderStatus(plan.senders, 0);
    std::vector<uint32_t> senderTaken(plan.senders, 0);  // packets 0 to n-1 got TRANSP_OK
    std::vector<int32_t> receiverStatus(plan.receivers, 0);
    std::mutex lock;
    std::condition_variable changed;
    Ledger ledger;
    Failure failure;
    // The close falls in the middle of traffic, so a send or receive may end with either of these
    // statuses without failing the run.
    auto allowed = [](int32_t status) {
        return status == TRANSP_ERROR_CLOSED || status == TRANSP_ERROR_DELIVERY;
    };
    // The counters are atomic, yet the lock is needed: without it a change could fall between the
    // closer's test and its sleep, and the wake-up would be lost.
    auto notify = [&] {
        std::lock_guard<std::mutex> hold(lock);
        changed.notify_all();
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < plan.senders; ++t) {
        threads.emplace_back([&, t] {
            uint64_t lengths = mix(side ^ (uint64_t{t} << 40));
            std::vector<uint8_t> packet;
            for (uint32_t i = 0;; ++i) {
                makeTagged(&packet, drawLength(&lengths, plan.maxLength), side, t, i);
                const int32_t status =
                    api.send(packet.data(), static_cast<uint32_t>(packet.size()));
                if (status != 0) {
                    senderStatus[t] = status;
                    // The index of the failed packet is also the number accepted before it: a
                    // failure at index 5 means 0 to 4 were taken.
                    senderTaken[t] = i;
                    if (!allowed(status)) {
                        failure.note("sender " + std::to_string(t) + " got " + statusName(status));
                    }
                    break;
                }
                ++sent;
                notify();
            }
            // The count drops before the notify, so the closer sees the new value when it wakes.
            --sendersLeft;
            notify();
        });
    }
    for (uint32_t r = 0; r < plan.receivers; ++r) {
        threads.emplace_back([&, r] {
            std::vector<uint8_t> buffer(plan.maxLength + 16);
            for (;;) {
                Tag tag{};
                bool tagged = false;
                std::string reason;
                const int32_t status = receiveTagged(api, &buffer, plan.maxLength, &tag, &tagged,
                                                     &keepAlives, &reason);
                if (status != 0) {
                    receiverStatus[r] = status;
                    if (!allowed(status)) {
                        failure.note("receiver " + std::to_string(r) + " got " +
                                     statusName(status));
                    }
                    break;
                }
                // A bad packet comes with status 0, so the receiver's status stays 0 and the
                // reason tells the two cases apart.
                if (!tagged) {
                    failure.note("receiver " + std::to_string(r) + ": " + reason);
                    break;
                }
                ledger.add(r, tag);
                ++received;
                notify();
            }
            --receiversLeft;
            notify();
        });
    }
    int32_t closeStatus = 0;
    std::thread closer([&] {
        {
            std::unique_lock<std::mutex> hold(lock);
            // Traffic in both directions before the close: a first packet
            // goes alone and waits for its reply, which under load may come
            // after the other end's packets have all arrived here.
            changed.wait(hold, [&] {
                // If all receivers or all senders have ended early, the traffic condition may
                // never be met, so the transport is closed anyway to let the others finish.
                return (received.load() >= plan.packetsToReceive && sent.load() > 0) ||
                       receiversLeft.load() == 0 || sendersLeft.load() == 0;
            });
        }
        // The lock has been released by now, so threads that call notify while the close is
        // running are not held up.
        closeStatus = api.close();
    });
    closer.join();
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (closeStatus != 0) {
        failure.note(std::string("ZVClose returned ") + statusName(closeStatus));
    }
    outcome.sent = sent.load();
    outcome.keepAlives = keepAlives.load();
    outcome.statuses =
        "senders=" + statusList(senderStatus) + " receivers=" + statusList(receiverStatus);
    std::string taken;
    for (uint32_t count : senderTaken) {
        taken += (taken.empty() ? "" : ",") + std::to_string(count);
    }
    // Accepted counts in thread order: two senders that stopped at index 12 and index 9 give
    // taken=12,9.
    outcome.statuses += " taken=" + taken;
    std::string reason;
    uint64_t total = 0;
    // The received total is not compared with a planned number, because the close may cut the
    // traffic off anywhere. What did arrive must still be ordered, free of repeats and without
    // gaps.
    if (!ledger.check(&reason, &total)) {
        failure.note(reason);
    }
    outcome.received = total;
    outcome.ok = failure.reason.empty();
    outcome.reason = failure.reason;
    return outcome;
}

}  // namespace zv::testhost
