// The process-wide record of the one connection a process holds, from the
// library's load to its unload, and the status codes it reports.
//
// Every thread of the process shares the record. Fields that threads read and
// write without a lock are atomics; fields guarded by a lock say which one
// (ZV_GUARDED_BY). Lock order: sendCallMutex, then sendLock, then the node's
// own locks; ringLock is never held together with sendLock.
//
// Load creates, in this order, ringSpaceEvent, dataEvent, openedEvent,
// ringLock, windowEvent and sendLock, puts decoder and encoder into their
// initial state and takes the trace settings. Unload runs the other way:
// sendCallMutex (when the first ZVSend created it) is closed first, then the
// codecs' tables are released and the handles closed in reverse. The order is
// that of the members' declarations below; setLifecycleObserverForTesting
// lets a test watch it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "compression/lzw_codec.h"
#include "kadzv32.h"
#include "platform/message_queue.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "trace/trace_settings.h"
#include "trace/trace_writer.h"
#include "transport/connection_settings.h"
#include "transport/receive_ring.h"

namespace zv::ipc {
class DataMessage;
}

namespace zv::transport {

class TransportNode;

// The status codes are those of the public header, the one definition shared
// with host programs; these are the values the exported functions return.
static_assert(TRANSP_OK == 0 && TRANSP_ERROR_BUFFER == -2 && TRANSP_ERROR_ZORVIK == -3 &&
              TRANSP_ERROR_DELIVERY == -4 && TRANSP_ERROR_CLOSED == -6 && TRANSP_ERROR_BUSY == -7 &&
              TRANSP_ERROR_REFUSED == -11 && TRANSP_ERROR_NO_RESPONSE == -12);

// Reply statuses between the two ends (the status of a MSG_REPLY to a data
// request) and the option bits of the option item.
inline constexpr int32_t REPLY_OK = 0;
inline constexpr int32_t REPLY_BUSY = 2;
inline constexpr int32_t REPLY_CLOSED = 3;
inline constexpr int32_t REPLY_REFUSED = 55;
inline constexpr int32_t REPLY_NO_RESPONSE = 56;
inline constexpr uint32_t OPTION_BATCHING = 1;
inline constexpr uint32_t OPTION_COMPRESSION = 2;

inline constexpr size_t NAME_CAPACITY = 256;        // localName, destinationName
inline constexpr size_t LONG_TEXT_CAPACITY = 1024;  // partnerName, connectionInfo
inline constexpr size_t COMPRESSED_PACKET_SIZE = 12288;
inline constexpr size_t WINDOW_SIZE_COUNT = 7;
inline constexpr uint32_t INITIAL_WINDOW_INDEX = 2;

// ---------------------------------------------------------------------------
// Load and unload steps, for tests that check their order.

enum class LifecycleStep {
    RingSpaceEvent,
    DataEvent,
    OpenedEvent,
    RingLock,
    WindowEvent,
    SendLock,
    Decoder,
    Encoder,
    TraceSettings,
    SendCallMutex,  // created by the first ZVSend, not at load
};

enum class LifecyclePhase {
    Created,  // noted right after the step's object was created
    Closing,  // noted right before it is closed (or its tables released)
};

using LifecycleObserver = void (*)(LifecycleStep step, LifecyclePhase phase);

// Tests only: every later step of every TransportState is reported to
// observer (nullptr stops it). Not for use while states are being created or
// destroyed on other threads.
void setLifecycleObserverForTesting(LifecycleObserver observer);
void noteLifecycle(LifecycleStep step, LifecyclePhase phase);

// A T whose creation and closing are reported to the lifecycle observer; it
// is used exactly like a T.
template <class T, LifecycleStep Step>
class Tracked : public T {
  public:
    Tracked() { noteLifecycle(Step, LifecyclePhase::Created); }
    ~Tracked() { noteLifecycle(Step, LifecyclePhase::Closing); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
};

// A codec that releases its tables when closed, after the note.
template <LifecycleStep Step>
class TrackedCodec : public compression::LzwCodec {
  public:
    TrackedCodec() { noteLifecycle(Step, LifecyclePhase::Created); }
    ~TrackedCodec() {
        noteLifecycle(Step, LifecyclePhase::Closing);
        release();
    }
    TrackedCodec(const TrackedCodec&) = delete;
    TrackedCodec& operator=(const TrackedCodec&) = delete;
};

// ---------------------------------------------------------------------------
// Texts of the connection.

// The lock of one FixedText: held only inside a FixedText call, never while
// anything else is locked or called, so it cannot take part in a deadlock.
class ZV_CAPABILITY("mutex") TextLock {
  public:
    void lock() ZV_ACQUIRE() { mutex_.lock(); }
    void unlock() ZV_RELEASE() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

// A zero-terminated text of at most Capacity - 1 bytes in a fixed buffer,
// empty at first. Thread-safe: each call reads or writes the whole text under
// the text's own lock, so a reader never sees half of a write.
template <size_t Capacity>
class FixedText {
  public:
    static constexpr size_t kCapacity = Capacity;

    FixedText() = default;
    FixedText(const FixedText&) = delete;
    FixedText& operator=(const FixedText&) = delete;

    // Stores text when it fits (fewer than Capacity bytes). A longer text or
    // a null pointer leaves the old text in place and returns false.
    bool assign(const char* text);
    // Stores at most the first Capacity - 1 bytes of text (null stores the
    // empty text). True when nothing was cut.
    bool assignTruncated(const char* text);
    void clear();

    bool empty() const;
    size_t length() const;
    // Byte comparison, case-sensitive. A null text equals nothing.
    bool equals(const char* text) const;
    std::string value() const;
    // Copies the text and its terminator into out, which has room for
    // capacity bytes (cut to capacity - 1 bytes when smaller than the text;
    // nothing written when capacity is 0). Returns the bytes copied before the
    // terminator: 0 means an empty text was copied.
    size_t copyTo(char* out, size_t capacity) const;

  private:
    mutable TextLock lock_;
    char text_[Capacity] ZV_GUARDED_BY(lock_) = {};
};

extern template class FixedText<NAME_CAPACITY>;
extern template class FixedText<LONG_TEXT_CAPACITY>;

using NameText = FixedText<NAME_CAPACITY>;
using LongText = FixedText<LONG_TEXT_CAPACITY>;

// ---------------------------------------------------------------------------
// The hand-shake between ZVOpen, ZVClose and the service thread
// (transport/service_thread.h describes its use).

struct ServiceControl {
    // Held by ZVOpen until opening has finished and by ZVClose for its whole
    // call: a ZVClose during opening waits for it, two ZVClose calls follow
    // each other, and two ZVOpen calls never start two threads.
    platform::Mutex openCloseLock;
    // A ZVOpen started a service thread whose connection no ZVClose has
    // closed yet.
    bool started ZV_GUARDED_BY(openCloseLock) = false;
    // Set by ZVClose before it asks the thread to stop: the thread then
    // destroys its node once its loop has ended.
    std::atomic<int32_t> stopRequested{0};
    // The service thread's stop window (a message to it ends the loop);
    // kNoWindow while no thread runs.
    std::atomic<platform::WindowHandle> window{platform::kNoWindow};
    // Set by the service thread as its last act (it touches nothing of the
    // state afterwards); reset by the ZVOpen that starts a thread.
    platform::Event ended;
    // 1 once the service thread's loop has ended (or opening failed), before
    // the node is shut down; 0 again at the next ZVOpen. Nothing of this end
    // completes afterwards but through the shutdown.
    std::atomic<int32_t> loopEnded{0};
    // Set whenever something a lingering ZVClose waits for may have changed:
    // a data request of this end completed, a failure was stored, the loop
    // ended. The lingering ZVClose resets it under sendLock before it looks.
    platform::Event drainEvent;
};

// ---------------------------------------------------------------------------

// The connection's state. The library's one instance is state(); tests may
// build their own instances to look at load values and at load and unload.
// Flags are int32_t 0 or 1.
class TransportState {
  public:
    // Builds the record with every field at its load value; settings give
    // traceEnabled and traceDumpLimit, connection the ring's byte budget and
    // the first number of both sequence counters (receiveStart).
    explicit TransportState(const trace::TraceSettings& settings = trace::TraceSettings{},
                            const ConnectionSettings& connection = ConnectionSettings{});
    ~TransportState();
    TransportState(const TransportState&) = delete;
    TransportState& operator=(const TransportState&) = delete;

    // The mutex that serialises ZVSend calls, created by the first call of
    // this function on this record (exactly once, also when several threads
    // arrive at the same time), which also sets sendCallMutexCreated to 1.
    // The mutex lives until unload. Thread-safe; never blocks after creation.
    platform::Mutex& sendCallMutexOnce();

    // Writes a trace record when traceEnabled is not 0, bounding the dump by
    // traceDumpLimit (trace/trace_writer.h says what data must hold). Takes
    // no lock.
    void trace(trace::TraceKind kind, const char* message, const void* data = nullptr,
               uint32_t length = 0, uint32_t id = 0) const;

    // Not open: 0 once the service thread has opened, 1 again after ZVClose.
    std::atomic<int32_t> closed{1};
    // Send window sizes in bytes, smallest first; never written.
    const std::array<uint32_t, WINDOW_SIZE_COUNT> windowSizes{8192,  12288, 16384, 24576,
                                                              32768, 49152, 65536};
    // Index into windowSizes, 0 to 6; written by the completion without a
    // lock, read by ZVSend under sendLock.
    std::atomic<uint32_t> windowIndex{INITIAL_WINDOW_INDEX};
    // Number the next packet sent will carry; changed under sendLock.
    std::atomic<uint32_t> sendSequence{1};
    // Number of the next packet ZVReceive hands out; changed under ringLock,
    // also read without it (the timer handler, trace records).
    std::atomic<uint32_t> receiveSequence{1};
    // The number receiveSequence started from at load, that of the partner's
    // first request; never written afterwards.
    std::atomic<uint32_t> receiveStart{1};
    // Set under ringLock once receiveSequence has gone 2^31 or more beyond
    // receiveStart: from then on receiveStart is a number like any other.
    std::atomic<int32_t> receiveLapped{0};
    // This end has sent its first data request (the one with the option
    // item); changed under sendLock. Keep-alive requests wait for it.
    std::atomic<int32_t> firstRequestSent{0};

    // The handles created at load, in this order (see the top of the file).
    Tracked<platform::Event, LifecycleStep::RingSpaceEvent> ringSpaceEvent;  // a slot was freed
    Tracked<platform::Event, LifecycleStep::DataEvent> dataEvent;      // item stored or failure
    Tracked<platform::Event, LifecycleStep::OpenedEvent> openedEvent;  // opening finished
    Tracked<platform::Mutex, LifecycleStep::RingLock> ringLock;
    Tracked<platform::Event, LifecycleStep::WindowEvent> windowEvent;  // room again, or failure
    Tracked<platform::Mutex, LifecycleStep::SendLock> sendLock;

    // Expands compressed packets, in delivery order.
    TrackedCodec<LifecycleStep::Decoder> decoder ZV_GUARDED_BY(ringLock);
    // Compresses outgoing packets.
    TrackedCodec<LifecycleStep::Encoder> encoder ZV_GUARDED_BY(sendLock);

    ReceiveRing ring ZV_GUARDED_BY(ringLock);
    int32_t ringCount ZV_GUARDED_BY(ringLock) = 0;  // full slots, 0 to 100
    // Bytes the full slots pin: the lengths of copied items, and each held
    // buffer with items waiting in it once, whole. At most ringByteBudget
    // plus the length of the item numbered receiveSequence.
    uint64_t ringBytes ZV_GUARDED_BY(ringLock) = 0;
    // While a request of several items is stored, dataEvent is held back
    // (holdDataEvent) and set once its reply has gone (releaseDataEvent).
    bool dataEventHeld ZV_GUARDED_BY(ringLock) = false;
    bool dataEventOwed ZV_GUARDED_BY(ringLock) = false;  // a store came while held
    // What the ring may hold beyond the next packet; fixed at load.
    std::atomic<uint32_t> ringByteBudget{DEFAULT_RING_BYTE_BUDGET};

    NameText localName;        // ZVOpen's first argument
    NameText destinationName;  // ZVOpen's second argument; empty: answering side

    std::atomic<int32_t> sendCallMutexCreated{0};

    // The CompressedPacket form of the packet being sent. One user at a time:
    // written under sendLock inside a ZVSend, read until that ZVSend ends,
    // and sendCallMutex keeps the next ZVSend out until then.
    std::array<uint8_t, COMPRESSED_PACKET_SIZE> compressedPacket{};

    std::atomic<int32_t> traceEnabled{0};    // records are written when not 0
    std::atomic<int32_t> traceDumpLimit{0};  // low 16 bits bound each dump

    LongText partnerName;                // the partner's node name; empty until known
    LongText connectionInfo;             // what ZVGetConnectionInfo returns
    std::atomic<int32_t> remoteFlag{0};  // calling side opened in the remote form

    // The library's own module, cached for its string resources.
    std::atomic<platform::ModuleHandle> moduleHandle{nullptr};
    std::atomic<int32_t> promptShowing{0};   // the consent prompt is on the screen
    std::atomic<int32_t> promptTimedOut{0};  // the prompt's dismissal has fired
    std::atomic<int32_t> answering{0};       // opened as the answering side

    // The connection's node. Owned through this pointer from its creation by
    // the service thread until ZVClose destroys it.
    std::atomic<TransportNode*> node{nullptr};
    // The connection status: 0, or the sticky failure. The first failure
    // stands: a later one never replaces it (storeConnectionFailure,
    // data_message_completion.h); only a success clears it.
    std::atomic<int32_t> status{TRANSP_OK};
    std::atomic<int32_t> batching{0};  // the partner accepted option bit 1

    // The pending batch, owned through this pointer until it is handed to the
    // node (which then owns it).
    ipc::DataMessage* pendingMessage ZV_GUARDED_BY(sendLock) = nullptr;
    uint32_t inFlightBytes ZV_GUARDED_BY(sendLock) = 0;   // counted against the window
    int32_t messageInFlight ZV_GUARDED_BY(sendLock) = 0;  // a data request awaits its reply

    std::atomic<int32_t> compression{0};  // the partner accepted option bit 2

    // Echo requests to the partner that timed out in a row; an answered echo
    // sets it back to 0, and ZVOpen does. Reaching ECHO_UNANSWERED_LIMIT
    // (transport_node.h) ends the connection with TRANSP_ERROR_DELIVERY.
    std::atomic<uint32_t> echoesUnanswered{0};
    // 1 (the default): ZVClose lingers until what this end sent is answered
    // (zv_open_close.h); 0: it takes the node down at once. Set from
    // ZORVIK_CLOSE_LINGER when the library is loaded.
    std::atomic<int32_t> lingerOnClose{1};
    // The status a service loop that ended on its own leaves behind, stored
    // by the request handler before it ends the loop (a refused or unanswered
    // takeover on the answering side); TRANSP_OK otherwise. The service
    // thread stores it as the connection's failure once the loop has ended.
    std::atomic<int32_t> loopEndStatus{TRANSP_OK};

    // 1 while the connection's node is being destroyed. The destroyer (the
    // service thread once its loop has ended, or ZVClose when that thread has
    // ended already) sets it, shuts the node down (every request still
    // pending completes with STATUS_NOT_SENT: a completion that sees this
    // flag frees its message and stores no status, so a normal close leaves
    // no sticky error), takes sendCallMutex and then sendLock, drops a pending
    // batch, clears messageInFlight and inFlightBytes and sets node to null,
    // releases both, deletes the node and clears the flag.
    std::atomic<int32_t> nodeClosing{0};
    ServiceControl service;

    // Used by sendCallMutexOnce() only.
    std::once_flag sendCallMutexCreation;
    // Empty until sendCallMutexOnce() creates it; reach it through that call.
    // Declared last so that unload closes it first.
    std::optional<Tracked<platform::Mutex, LifecycleStep::SendCallMutex>> sendCallMutex;
};

// The library's one TransportState, created when the library is loaded (with
// the trace settings of the environment) and destroyed when it is unloaded.
TransportState& state();

}  // namespace zv::transport
