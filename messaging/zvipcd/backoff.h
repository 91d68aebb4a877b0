// The wait before dialling a peer again: it starts at the minimum, doubles
// after every failed attempt up to the maximum, and starts over once a link
// has come up.
#pragma once

#include <cstdint>

namespace zv::zvipcd {

class Backoff {
  public:
    Backoff(uint32_t minMs, uint32_t maxMs) : minMs_(minMs), maxMs_(maxMs), nextMs_(minMs) {}

    // The wait to use now; the following one is twice as long (up to the max).
    uint32_t next();
    void reset() { nextMs_ = minMs_; }

  private:
    uint32_t minMs_;
    uint32_t maxMs_;
    uint32_t nextMs_;
};

}  // namespace zv::zvipcd
