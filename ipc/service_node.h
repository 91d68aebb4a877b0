// ServiceNode: one named endpoint registered with the messaging library. It
// sends requests (sendAsync returns at once, sendSync waits on the calling
// thread), matches replies to them by correlation id, hands incoming requests
// to onRequest and sends back the reply the handler filled in, answers echo
// requests itself, counts down request time-outs and its node timer on the
// library's ticks, and runs its thread's message loop. A reply completes its
// request only when it carries the request's correlation id and comes from the
// node the request was addressed to (reply_origin.h); any other is dropped and
// counted (strangeReplies), and the request still waits for its own.
//
// Threads. The thread that constructs the node owns it: the library calls
// nodeCallback only there, while that thread dispatches messages (run, a modal
// loop, or a sendSync wait on that thread). onRequest, onTimer and the
// completions of replies and time-outs therefore run on the owner thread. Any
// thread may call sendAsync and sendSync; a request that fails inside a send
// is completed on the sending thread before the call returns.
//
// Locks. pendingLock guards the pending list and the countdowns; it is held
// only for that list and timer work, never while the messaging library, a
// builder, a parser, onComplete, onRequest or onTimer runs, so handlers may
// take their own locks and send. requestLock is held by the owner thread
// around onRequest and the building of its reply, so that requests are handled
// one at a time; it is re-entrant, since a handler may run a modal loop in
// which further callbacks (and requests) arrive on the same thread. Both are
// re-entrant platform Mutexes. Lock order: a caller's locks, then pendingLock.
//
// Lifetime. Destroying the node (or calling shutdown first) unregisters it,
// completes every request still pending with STATUS_NOT_SENT on the
// destroying thread, wakes every sendSync caller and waits until callers on
// other threads have left sendSync. The owner must not destroy the node while
// another thread is inside sendAsync or nodeCallback, nor from inside a
// sendSync wait of the node itself; callbackDepth() tells whether the owner
// thread is inside nodeCallback. While other threads may be waiting in
// sendSync, call shutdown() before destroying a derived node, so that they are
// released while the whole object still exists.
//
// Lent sends. A request whose message gives buildRequestParts (DataMessage)
// goes to the library's EnqueueLentMessage when the bound library has it: the
// head is written on the sending thread's stack and the items go on the wire
// from the message's own store, so nothing is copied into a library buffer.
// The library reads them only during that call; the node keeps them valid for
// it: the record is linked before the call (a reply may complete the request
// while the call still runs), onComplete must not change the request items,
// and the delete of an owned message that completes during the call is left
// to the sending thread, which deletes it when the call has returned. A sendSync
// caller's message is the caller's, who cannot drop it before send returns.
// Without the entry point, or for any other message, the request is built into
// a buffer that the library takes over (buildRequest), as before.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/ipc_message.h"
#include "ipc/messaging_binding.h"
#include "ipc/pending_request.h"
#include "platform/message_queue.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace zv::ipc {

// Statuses the node sets into a message's `status`.
inline constexpr int32_t STATUS_NOT_SENT = static_cast<int32_t>(0xFFFF0000u);   // -65536
inline constexpr int32_t STATUS_TIMED_OUT = static_cast<int32_t>(0xFFFF0002u);  // -65534

// Posted (both parameters 0) to a sendSync caller's thread when its request
// has completed, to wake its wait loop. It carries nothing.
inline constexpr uint32_t WM_REQUEST_DONE = platform::kMsgUser + 234;  // 1258

// What onRequest gives besides 1 (reply, go on) and 0 (reply, then quit): no
// reply at all, for a request the handler could not take whole, so that its
// sender times out and sends it again.
inline constexpr int REQUEST_NO_REPLY = 2;

class ServiceNode {
  public:
    // Binds the messaging library (bindMessagingLibrary); on failure the node
    // has no name and is not registered. Otherwise copies the name and
    // registers the node with CreateSvcNode (this node as context,
    // nodeCallback as callback); a refusal leaves it unregistered. Registration
    // is not retried. The calling thread becomes the owner thread.
    explicit ServiceNode(const char* name);

    // Virtual operations, in slot order.

    // shutdown(), then the locks are closed.
    virtual ~ServiceNode();
    // The parsed request; fill its status and reply items. 0 asks the owner
    // thread to quit once the reply is on its way; REQUEST_NO_REPLY sends no
    // reply. Base: gives 1.
    // Runs on the owner thread with requestLock held.
    virtual int onRequest(IpcMessage& request);
    // Called by run before and after its loop. Base: nothing.
    virtual void onStart();
    virtual void onStop();
    // Base: releases the buffer. Nothing in the node calls it.
    virtual void onRawMessage(void* buffer, uint32_t number);
    // The node timer ran out. Runs on the owner thread with no node lock held.
    // Base: gives 1; the result is not used.
    virtual int onTimer();
    // One message of a sendSync wait loop. Base: translate, then dispatch.
    virtual void dispatch(const platform::Message& message);
    // After each request given to onRequest, once its reply (if any) has been
    // handed to the messaging library; on the owner thread, with no node lock
    // held. Base: nothing.
    virtual void onRequestDone();

    // Registered: nodeHandle is not 0.
    bool isValid() const { return nodeHandle_.load(std::memory_order_acquire) != 0; }
    // The node's name, or nullptr when binding failed.
    const char* name() const { return name_ ? name_->c_str() : nullptr; }

    // The owner thread's message loop: onStart, then retrieve and dispatch
    // until the quit request (or a failure of the queue), then onStop.
    void run();

    // Sends the request and returns at once; gives 1. The node owns the message
    // from the call on, also when sending fails; it runs onComplete exactly
    // once (before this returns when the request cannot be handed to the
    // library: STATUS_NOT_SENT) and then deletes it. nullptr is ignored.
    int sendAsync(std::unique_ptr<IpcMessage> message);

    // Sends the request and waits by running the calling thread's message loop
    // (each message through the virtual dispatch) until it has completed.
    // Gives 1 when it has completed (`status` tells how; onComplete has run
    // and nothing of the node touches the message afterwards), 0 when the
    // calling thread's quit request ended the wait first: the request is then
    // withdrawn without a completion, and the quit request is consumed. A
    // completion already under way on another thread when the quit arrives is
    // waited for, and the call gives 1. The caller keeps the message, which
    // must outlive the call. The caller must hold no lock that a completion or
    // handler of this node takes.
    int sendSync(IpcMessage& message);

    // Sets the node timer's period and the time left to `milliseconds`; 0 stops
    // it. Any thread.
    void setTimer(uint32_t milliseconds);

    // Unregisters the node (DeleteSvcNode), completes every pending request
    // with STATUS_NOT_SENT on the calling thread, releases sendSync callers and
    // waits until those on other threads have left. Afterwards every send
    // fails with STATUS_NOT_SENT. Idempotent; the destructor calls it. Lets an
    // owner wind the node down while its derived part still exists.
    void shutdown();

    // Registered with the library; the system never calls it itself. context
    // is the node; buffer null is a tick of `number` elapsed milliseconds,
    // otherwise a received buffer that the node now owns. Gives 0.
    static int32_t nodeCallback(void* context, void* buffer, uint32_t number);

    // How many nodeCallback calls are running now (nested ones included).
    // Written on the owner thread; readable from any thread.
    int callbackDepth() const { return callbackDepth_.load(std::memory_order_acquire); }

    // Observers for tests and diagnostics.
    size_t pendingCount();
    // Replies that carried the id of a pending request but came from another
    // node than its addressee, dropped since the node was made.
    uint64_t strangeReplies() const { return strangeReplies_.load(std::memory_order_relaxed); }
    uint32_t timerPeriod();
    uint32_t timerRemaining();

  private:
    // How a send ended: completed inside the call (STATUS_NOT_SENT), or handed
    // over (the completion comes later, or is under way elsewhere).
    enum class SendOutcome { kCompletedHere, kHandedOver };

    SendOutcome send(std::unique_ptr<IpcMessage> owned, IpcMessage* message,
                     std::atomic<uint16_t>* doneFlag, uint64_t* ticket);
    // The lent send of a linked request and its end (see send's contract
    // above): deletes the message when the node dropped it during the send.
    SendOutcome sendLent(EnqueueLentMessageFn lentSend, const RequestParts& parts,
                         IpcMessage* message, uint64_t ticket);
    // STATUS_NOT_SENT, onComplete, then the owned message (if any) goes.
    static void failRequest(IpcMessage* message, std::unique_ptr<IpcMessage> owned);
    // Completes an unlinked record: onComplete, done flag, wake-up, delete.
    static void completeRecord(std::unique_ptr<PendingRequest> record);
    // Unlinks the record with this ticket; nullptr when it is not linked.
    std::unique_ptr<PendingRequest> unlinkTicket(uint64_t ticket) ZV_REQUIRES(pendingLock_);
    // The wait of sendSync after a request was handed over; gives its result.
    int waitForReply(const std::atomic<uint16_t>& done, uint64_t ticket);
    void enterSync() ZV_EXCLUDES(pendingLock_);
    void leaveSync() ZV_EXCLUDES(pendingLock_);

    void onTick(uint32_t elapsed);
    void onRequestBuffer(uint8_t* buffer);
    void onReplyBuffer(uint8_t* buffer, uint32_t correlationId);
    void onEchoRequestBuffer(uint8_t* buffer);

    std::optional<std::string> name_;
    std::atomic<uintptr_t> nodeHandle_{0};
    platform::Mutex pendingLock_;
    platform::Mutex requestLock_;
    std::unique_ptr<PendingRequest> pending_ ZV_GUARDED_BY(pendingLock_);
    uint32_t timerPeriod_ ZV_GUARDED_BY(pendingLock_) = 0;
    uint32_t timerRemaining_ ZV_GUARDED_BY(pendingLock_) = 0;
    // Threads inside sendSync (one entry per call), and the event that a
    // shutdown waits on while some are on other threads.
    std::vector<platform::ThreadId> syncCallers_ ZV_GUARDED_BY(pendingLock_);
    platform::Event syncCallerLeft_;
    bool shutDown_ ZV_GUARDED_BY(pendingLock_) = false;
    uint64_t nextTicket_ ZV_GUARDED_BY(pendingLock_) = 1;
    std::atomic<int> callbackDepth_{0};
    std::atomic<uint64_t> strangeReplies_{0};
};

}  // namespace zv::ipc
