/*
 * Looks up four functions in the shared library named by an environment variable, once per
 * process, and hands each caller a copy of the pointers. The outcome, a full set or a failure
 * text, stays in function statics, so later calls repeat the first answer even if the environment
 * has changed since.
 */
#include "tests/host/recorder_access.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace zv::testhost {

bool recorderControls(RecorderControls* controls, std::string* error) {
    static std::once_flag once;
    static RecorderControls found;
    static std::string failure;
    std::call_once(once, [] {
        const char* path = std::getenv("WZVIPC32_LIBRARY");
        if (path == nullptr || *path == 0) {
            failure = "WZVIPC32_LIBRARY is not set";
            return;
        }
        // The same file the transport binds, so the same loaded instance.
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror may return null, and a std::string must not be assigned from a null pointer.
            const char* why = dlerror();
            failure = why != nullptr ? why : "dlopen failed";
            return;
        }
        // Filled locally and copied to found only when all four pointers are present, so
        // holdReplies alone can tell success from failure below.
        RecorderControls resolved;
        resolved.holdReplies =
            reinterpret_cast<RecordingHoldRepliesFn>(dlsym(handle, "RecordingHoldReplies"));
        resolved.waitArrived =
            reinterpret_cast<RecordingWaitArrivedFn>(dlsym(handle, "RecordingWaitArrived"));
        resolved.waitItemArrived =
            reinterpret_cast<RecordingWaitItemArrivedFn>(dlsym(handle, "RecordingWaitItemArrived"));
        resolved.waitDelivered =
            reinterpret_cast<RecordingWaitDeliveredFn>(dlsym(handle, "RecordingWaitDelivered"));
        if (resolved.holdReplies == nullptr || resolved.waitArrived == nullptr ||
            resolved.waitItemArrived == nullptr || resolved.waitDelivered == nullptr) {
            failure = std::string(path) + " is not the recording library";
            return;
        }
        found = resolved;
    });
    if (found.holdReplies == nullptr) {
        *error = failure;
        return false;
    }
    *controls = found;
    return true;
}

}  // namespace zv::testhost
