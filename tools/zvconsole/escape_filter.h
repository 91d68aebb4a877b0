// The console's escape: Ctrl-] followed by q (or '.') leaves the session.
// Ctrl-] twice sends one Ctrl-]; Ctrl-] followed by any other key sends both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::zvconsole {

inline constexpr uint8_t kEscapeKey = 0x1D;  // Ctrl-]

class EscapeFilter {
  public:
    // Appends the keys to send to *out. True when the leave sequence was
    // typed; keys after it are not looked at. The state carries over from
    // one call to the next, so the two keys may come in separate reads.
    bool feed(const uint8_t* keys, size_t length, std::vector<uint8_t>* out);

    // True while an escape key waits for the key after it.
    bool pending() const { return pending_; }

  private:
    bool pending_ = false;
};

}  // namespace zv::zvconsole
