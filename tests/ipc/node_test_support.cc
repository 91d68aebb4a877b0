/*
 * Lets a test play the part of the messaging library towards a service node. The fixture binds the
 * fake library and then calls the callback of the node registered last, with a null buffer for a
 * tick and a real one for a delivery, while messages and nodes write what happens to them into one
 * log whose order the tests compare. SetUp has to bind the library before a node is made. The
 * fake's mutex is held just long enough to copy its state, never across a callback, since the node
 * may call back into the fake from there.
 */
#include "tests/ipc/node_test_support.h"

#include "ipc/message_buffer.h"
#include "ipc/messaging_binding.h"

namespace zv::ipc::testing {

void EventLog::add(std::string entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.push_back(std::move(entry));
}

// Gives a copy taken under the lock, so a test can compare it while other threads go on adding.
std::vector<std::string> EventLog::entries() {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_;
}

void EventLog::clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.clear();
}

std::string statusText(int32_t status) {
    if (status == STATUS_NOT_SENT) {
        return "NOT_SENT";
    }
    if (status == STATUS_TIMED_OUT) {
        return "TIMED_OUT";
    }
    return std::to_string(status);
}

RecordingMessage::RecordingMessage(EventLog* log, std::string tag, uint32_t sequence)
    : IpcMessage(sequence), log_(log), tag_(std::move(tag)) {
    setRemoteName("PEER");
}

RecordingMessage::~RecordingMessage() {
    log_->add("delete:" + tag_);
}

// The entry goes in before the extra action runs, so whatever the action logs stands between
// "complete" and "delete".
void RecordingMessage::onComplete() {
    log_->add("complete:" + tag_ + ":" + statusText(status));
    if (whileCompleting) {
        whileCompleting();
    }
}

bool LentRecordingMessage::buildRequestParts(RequestParts* out) {
    return buildRequestPartsOf(MSG_REQUEST, out);
}

RecordingNode::RecordingNode(const char* name, EventLog* log) : ServiceNode(name), log_(log) {}

int RecordingNode::onRequest(IpcMessage& request) {
    log_->add(std::string("request:") + (request.remoteName() ? request.remoteName() : "(none)"));
    return handler ? handler(request) : ServiceNode::onRequest(request);
}

int RecordingNode::onTimer() {
    log_->add("timer");
    return 1;
}

void RecordingNode::onStart() {
    log_->add("start");
}

void RecordingNode::onStop() {
    log_->add("stop");
}

// Counts before passing on, which lets a test tell whether a wait ran its message loop at all.
void RecordingNode::dispatch(const platform::Message& message) {
    ++dispatched;
    ServiceNode::dispatch(message);
}

// Parsing the request makes its sender the remote name and its addressee the local one and keeps
// the id, so buildReply answers in the opposite direction.
MessageBufferPtr replyTo(const Bytes& request, int32_t status, const std::vector<Bytes>& items) {
    IpcMessage message(0);
    if (message.parseRequest(request.data(), request.size()) == 0) {
        // An echo request: take the id and names from it, so that the reply
        // comes from its addressee as a node's own echo reply does.
        BufferLayout layout;
        const bool readable = checkLayout(request.data(), request.size(), &layout);
        const Bytes seed = makeBuffer(MSG_REQUEST, readable ? layout.senderName : "",
                                      readable ? layout.addresseeName : "", 0,
                                      decodeHeader(request.data()).correlationId, {});
        message.parseRequest(seed.data(), seed.size());
    }
    message.status = status;
    for (const Bytes& item : items) {
        message.addReplyItem(item.data(), static_cast<uint32_t>(item.size()));
    }
    return message.buildReply();
}

void FakeNodeTest::SetUp() {
    const std::string path = testLibraryPath(library());
    selectLibrary(path);
    ASSERT_EQ(bindMessagingLibrary(), 1);
    fake_ = loadedFakeControl(path);
    ASSERT_NE(fake_, nullptr);
    fake_->reset();
}

// The null check is for a SetUp that stopped at a failed assertion before it had found the fake's
// state.
void FakeNodeTest::TearDown() {
    if (fake_ != nullptr) {
        fake_->reset();
    }
    unselectLibrary();
}

FakeNode FakeNodeTest::lastNode() {
    std::lock_guard<std::mutex> hold(fake_->mutex);
    return fake_->nodes.empty() ? FakeNode{} : fake_->nodes.back();
}

void FakeNodeTest::tick(uint32_t elapsedMs) {
    const FakeNode node = lastNode();
    ASSERT_NE(node.callback, nullptr);
    node.callback(node.context, nullptr, elapsedMs);
}

void FakeNodeTest::deliver(MessageBufferPtr buffer) {
    const FakeNode node = lastNode();
    ASSERT_NE(node.callback, nullptr);
    ASSERT_TRUE(buffer);
    // From here on the buffer belongs to the callback, as release gives it up.
    node.callback(node.context, buffer.release(), 0);
}

void FakeNodeTest::deliver(const Bytes& bytes) {
    deliver(libraryCopy(bytes));
}

std::vector<Bytes> FakeNodeTest::sent() {
    std::lock_guard<std::mutex> hold(fake_->mutex);
    return fake_->sent;
}

void FakeNodeTest::setEnqueueHook(std::function<int32_t(const uint8_t*)> hook) {
    std::lock_guard<std::mutex> hold(fake_->mutex);
    fake_->enqueueHook = std::move(hook);
}

}  // namespace zv::ipc::testing
