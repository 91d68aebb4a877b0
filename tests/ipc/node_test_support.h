// Shared pieces of the service node tests: a thread-safe event log, messages
// and a node that write to it, and a fixture that binds the fake messaging
// library and drives the node callback it recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/ipc_message.h"
#include "ipc/service_node.h"
#include "tests/ipc/fake_library.h"
#include "tests/ipc/test_buffers.h"

namespace zv::ipc::testing {

class EventLog {
  public:
    void add(std::string entry);
    std::vector<std::string> entries();
    void clear();

  private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

// "NOT_SENT", "TIMED_OUT" or the number.
std::string statusText(int32_t status);

// Logs "complete:<tag>:<status>" from onComplete and "delete:<tag>" from its
// destructor; runs an extra action in onComplete when one is given.
class RecordingMessage : public IpcMessage {
  public:
    RecordingMessage(EventLog* log, std::string tag, uint32_t sequence = 1);
    ~RecordingMessage() override;
    void onComplete() override;

    std::function<void()> whileCompleting;

  private:
    EventLog* const log_;
    const std::string tag_;
};

// A RecordingMessage that travels lent, as a data request does.
class LentRecordingMessage : public RecordingMessage {
  public:
    using RecordingMessage::RecordingMessage;
    bool buildRequestParts(RequestParts* out) override;
};

// Logs "request:<remote>", "timer", "start", "stop"; onRequest runs the
// handler given (base behaviour without one).
class RecordingNode : public ServiceNode {
  public:
    RecordingNode(const char* name, EventLog* log);
    int onRequest(IpcMessage& request) override;
    int onTimer() override;
    void onStart() override;
    void onStop() override;
    void dispatch(const platform::Message& message) override;

    std::function<int(IpcMessage&)> handler;
    int dispatched = 0;  // messages through the virtual dispatch

  private:
    EventLog* const log_;
};

// A reply to a request buffer: the given status and items, built by the
// request's addressee.
MessageBufferPtr replyTo(const Bytes& request, int32_t status,
                         const std::vector<Bytes>& items = {});

class FakeNodeTest : public ::testing::Test {
  protected:
    // The library to bind; the full fake unless a test suite says otherwise.
    virtual const char* library() const { return kFakeFull; }

    void SetUp() override;
    void TearDown() override;

    // The node the fake registered last.
    FakeNode lastNode();
    // Calls the recorded callback as the library would, on this thread.
    void tick(uint32_t elapsedMs);
    void deliver(MessageBufferPtr buffer);
    void deliver(const Bytes& bytes);
    // What the node handed to EnqueueMessage and the fake accepted.
    std::vector<Bytes> sent();
    void setEnqueueHook(std::function<int32_t(const uint8_t*)> hook);

    FakeMessagingState* fake_ = nullptr;
    EventLog log_;
};

}  // namespace zv::ipc::testing
