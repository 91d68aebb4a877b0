// Each side of a zvconsole session sends BYE once, whether it says goodbye
// first or answers the partner's: whoever claims the BYE first posts it.
#pragma once

#include "tools/common/tool_mutex.h"

namespace zv::zvconsole {

// Thread-safe: the control loop and the receiving thread both claim.
class ByeOnce {
  public:
    // True for the first call only: the caller then posts the BYE.
    bool claim() ZV_EXCLUDES(mutex_);

  private:
    tools::ToolMutex mutex_;
    bool posted_ ZV_GUARDED_BY(mutex_) = false;
};

}  // namespace zv::zvconsole
