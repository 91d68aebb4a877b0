// A node callback that records what it is given, and a message pump that
// dispatches the calling thread's messages until a condition holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "messaging/wzvipc32.h"
#include "platform/thread.h"
#include "tests/messaging/test_buffers.h"

namespace zv::messaging::test {

struct Recorder {
    platform::ThreadId owner = platform::currentThreadId();
    std::vector<BufferLayout> buffers;
    std::vector<uint32_t> ticks;
    int wrongThread = 0;      // callbacks on a thread other than owner
    int outsideDispatch = 0;  // callbacks while the owner was not in pumpUntil
    int unreadable = 0;       // buffers that readBuffer could not read
    // Runs after a buffer has been recorded (on the callback's thread).
    std::function<void(Recorder&)> afterBuffer;
    std::function<void(Recorder&)> afterTick;
};

// The callback to register with CreateSvcNode, with a Recorder as context.
int32_t recordingCallback(void* context, void* buffer, uint32_t number);

// Dispatches the calling thread's messages until done() is true; false when
// limitMs passed first (a safety net against a hang, not a measurement).
bool pumpUntil(const std::function<bool()>& done, uint32_t limitMs = 20000);

// base with this process's id appended: node names are system-wide, and the
// test cases run as parallel processes.
std::string unique(const std::string& base);

// The entry points that take a name, for names held in strings (the names in
// these tests are made by unique()). Calls with a null name use the global
// entry points directly.
inline int32_t SvcNodeExists(const std::string& name) {
    return ::SvcNodeExists(name.c_str());
}
inline int32_t DeleteSvcNode(const std::string& name) {
    return ::DeleteSvcNode(name.c_str());
}
inline uintptr_t CreateSvcNode(const std::string& name, void* context, WzvNodeCallback callback) {
    return ::CreateSvcNode(name.c_str(), context, callback);
}

// Copies bytes into a new library buffer (AllocateMessage).
void* libraryBuffer(const std::vector<uint8_t>& bytes);

// Builds and enqueues a buffer with one numbered item; EnqueueMessage's result.
int32_t sendNumbered(const std::string& from, const std::string& to, uint32_t number,
                     size_t size = 4, uint16_t kind = 0);

// Sends bytes lent (EnqueueLentMessage) from a heap copy cut at the given
// offsets into parts, then overwrites and frees that copy, so that any byte
// the library kept a pointer to shows up as garbage (or as a use after free
// under ASan). EnqueueLentMessage's result.
int32_t sendLent(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts);

// sendNumbered through sendLent, the item in a part of its own.
int32_t sendNumberedLent(const std::string& from, const std::string& to, uint32_t number,
                         size_t size = 4);

}  // namespace zv::messaging::test
