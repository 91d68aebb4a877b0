/*
 * Filters typed bytes one at a time; pending_ is the only state kept between calls, so an escape
 * key that ends one read is held back until the next key arrives.
 */
#include "tools/zvconsole/escape_filter.h"

namespace zv::zvconsole {

bool EscapeFilter::feed(const uint8_t* keys, size_t length, std::vector<uint8_t>* out) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t key = keys[i];
        if (!pending_) {
            if (key == kEscapeKey) {
                pending_ = true;
            } else {
                out->push_back(key);
            }
            continue;
        }
        // Cleared before the key is judged, so the second of two escape keys opens no new
        // sequence: 0x1D 0x1D q sends 0x1D q and stays in the session.
        pending_ = false;
        if (key == 'q' || key == '.') {
            return true;
        }
        if (key != kEscapeKey) {
            out->push_back(kEscapeKey);
        }
        out->push_back(key);
    }
    return false;
}

}  // namespace zv::zvconsole
