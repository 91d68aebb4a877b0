// The recording messaging library's controls (tests/recording_ipc/
// recording_wzvipc32.h), reached through the library that WZVIPC32_LIBRARY
// names, which is the one the transport binds.
#pragma once

#include <string>

#include "tests/recording_ipc/recording_wzvipc32.h"

namespace zv::testhost {

struct RecorderControls {
    RecordingHoldRepliesFn holdReplies = nullptr;
    RecordingWaitArrivedFn waitArrived = nullptr;
    RecordingWaitItemArrivedFn waitItemArrived = nullptr;
    RecordingWaitDeliveredFn waitDelivered = nullptr;
};

// Resolved on first use; false, with *error set, when WZVIPC32_LIBRARY is
// not set or the library it names is not the recorder.
bool recorderControls(RecorderControls* controls, std::string* error);

}  // namespace zv::testhost
