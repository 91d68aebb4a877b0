// Runs the host's steps in order on the calling thread and prints one line
// per step (host_output.h):
//   step=N KIND [details] status=NAME code=C result=ok
//   step=N KIND [details] result=fail reason=...
// and "step=N wait" when a wait step begins. The first failed step ends the
// run.
#pragma once

#include "tests/host/host_library.h"
#include "tests/host/host_script.h"
#include "tests/host/host_traffic.h"

namespace zv::testhost {

class HostRunner {
  public:
    HostRunner(const HostOptions& options, TransportApi api);

    // True when every step succeeded; false at the first that did not, with
    // *failedStep its number (from 1).
    bool run(size_t* failedStep);

  private:
    bool runStep(size_t number, const Step& step);
    bool runSend(const std::string& head, const Step& step);
    bool runReceive(const std::string& head, const Step& step);
    bool runTake(const std::string& head, const Step& step);
    bool runRecorder(const std::string& head, const Step& step);
    bool finishCall(const std::string& head, const std::string& details, int32_t status,
                    const Step& step);

    const HostOptions& options_;
    TransportApi api_;
    BlockedReceivers blocked_;
};

}  // namespace zv::testhost
