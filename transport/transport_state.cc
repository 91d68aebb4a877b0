// The process-wide connection record and its load and unload.
#include "transport/transport_state.h"

#include <cstdlib>
#include <cstring>

#include "transport/zv_open_close.h"

namespace zv::transport {

namespace {

std::atomic<LifecycleObserver> g_lifecycleObserver{nullptr};

}  // namespace

void setLifecycleObserverForTesting(LifecycleObserver observer) {
    g_lifecycleObserver.store(observer);
}

void noteLifecycle(LifecycleStep step, LifecyclePhase phase) {
    LifecycleObserver observer = g_lifecycleObserver.load();
    if (observer != nullptr) {
        observer(step, phase);
    }
}

// --- FixedText -------------------------------------------------------------

namespace {

// Locks a TextLock for one FixedText call.
class ZV_SCOPED_CAPABILITY TextGuard {
  public:
    explicit TextGuard(TextLock& lock) ZV_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~TextGuard() ZV_RELEASE() { lock_.unlock(); }
    TextGuard(const TextGuard&) = delete;
    TextGuard& operator=(const TextGuard&) = delete;

  private:
    TextLock& lock_;
};

}  // namespace

template <size_t Capacity>
bool FixedText<Capacity>::assign(const char* text) {
    if (text == nullptr) {
        return false;
    }
    size_t length = strnlen(text, Capacity);
    if (length >= Capacity) {
        return false;
    }
    TextGuard guard(lock_);
    std::memcpy(text_, text, length);
    text_[length] = '\0';
    return true;
}

template <size_t Capacity>
bool FixedText<Capacity>::assignTruncated(const char* text) {
    size_t length = text == nullptr ? 0 : strnlen(text, Capacity);
    bool whole = length < Capacity;
    if (!whole) {
        length = Capacity - 1;
    }
    TextGuard guard(lock_);
    if (length > 0) {
        std::memcpy(text_, text, length);
    }
    text_[length] = '\0';
    return whole;
}

template <size_t Capacity>
void FixedText<Capacity>::clear() {
    TextGuard guard(lock_);
    text_[0] = '\0';
}

template <size_t Capacity>
bool FixedText<Capacity>::empty() const {
    TextGuard guard(lock_);
    return text_[0] == '\0';
}

template <size_t Capacity>
size_t FixedText<Capacity>::length() const {
    TextGuard guard(lock_);
    return strnlen(text_, Capacity);
}

template <size_t Capacity>
bool FixedText<Capacity>::equals(const char* text) const {
    if (text == nullptr) {
        return false;
    }
    TextGuard guard(lock_);
    size_t length = strnlen(text_, Capacity);
    return std::strncmp(text_, text, length + 1) == 0;
}

template <size_t Capacity>
std::string FixedText<Capacity>::value() const {
    TextGuard guard(lock_);
    return std::string(text_, strnlen(text_, Capacity));
}

template <size_t Capacity>
size_t FixedText<Capacity>::copyTo(char* out, size_t capacity) const {
    if (out == nullptr || capacity == 0) {
        return 0;
    }
    TextGuard guard(lock_);
    size_t length = strnlen(text_, Capacity);
    if (length > capacity - 1) {
        length = capacity - 1;
    }
    std::memcpy(out, text_, length);
    out[length] = '\0';
    return length;
}

template class FixedText<NAME_CAPACITY>;
template class FixedText<LONG_TEXT_CAPACITY>;

// --- TransportState --------------------------------------------------------

TransportState::TransportState(const trace::TraceSettings& settings,
                               const ConnectionSettings& connection) {
    // The handles and codecs are members, created in their declaration order
    // before this body runs; the settings come last.
    sendSequence.store(connection.sequenceStart);
    receiveSequence.store(connection.sequenceStart);
    receiveStart.store(connection.sequenceStart);
    ringByteBudget.store(connection.ringByteBudget);
    traceEnabled.store(settings.enabled);
    traceDumpLimit.store(settings.dumpLimit);
    noteLifecycle(LifecycleStep::TraceSettings, LifecyclePhase::Created);
}

// The members close in reverse declaration order: sendCallMutex first, then
// the codecs' tables, then the handles from sendLock back to ringSpaceEvent.
// A node or pending batch still held here belongs to a connection the host
// never closed; neither type is complete in this library part, and destroying
// them from an unload would run their code on a thread they do not expect, so
// they are left to the process's end.
TransportState::~TransportState() = default;

platform::Mutex& TransportState::sendCallMutexOnce() {
    std::call_once(sendCallMutexCreation, [this] {
        sendCallMutex.emplace();
        sendCallMutexCreated.store(1);
    });
    return *sendCallMutex;
}

void TransportState::trace(trace::TraceKind kind, const char* message, const void* data,
                           uint32_t length, uint32_t id) const {
    if (traceEnabled.load() == 0) {
        return;
    }
    trace::writeTrace(kind, message, data, length, id, traceDumpLimit.load());
}

TransportState& state() {
    static TransportState instance(trace::readTraceSettingsFromEnvironment(),
                                   readConnectionSettingsFromEnvironment());
    [[maybe_unused]] static const bool lingerRead =
        (instance.lingerOnClose.store(
             closeLingersFromEnvironment(
                 [](const char* name) -> const char* { return std::getenv(name); })
                 ? 1
                 : 0),
         true);
    return instance;
}

namespace {

// Creates the record while the library loads rather than at its first use.
[[maybe_unused]] const bool g_createdAtLoad = (state(), true);

}  // namespace

}  // namespace zv::transport
