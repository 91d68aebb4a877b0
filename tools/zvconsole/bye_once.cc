/*
 * Gives the right to post the BYE to one caller.
 */
#include "tools/zvconsole/bye_once.h"

namespace zv::zvconsole {

bool ByeOnce::claim() {
    tools::ToolLock lock(mutex_);
    const bool first = !posted_;
    posted_ = true;
    return first;
}

}  // namespace zv::zvconsole
