/*
 * Hands out the current wait and doubles the next, capped without overflow.
 */
#include "messaging/zvipcd/backoff.h"

namespace zv::zvipcd {

uint32_t Backoff::next() {
    const uint32_t now = nextMs_;
    nextMs_ = now > maxMs_ / 2 ? maxMs_ : now * 2;
    return now;
}

}  // namespace zv::zvipcd
