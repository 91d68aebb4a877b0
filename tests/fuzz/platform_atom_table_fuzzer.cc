// Feeds arbitrary bytes to the atom table reader; whatever it accepts must
// write back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/atom_table_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<zv::platform::AtomEntry> entries;
    if (!zv::platform::parseAtomTable(data, size, &entries)) {
        return 0;
    }
    const std::vector<uint8_t> written = zv::platform::serializeAtomTable(entries);
    if (size != 0 &&
        (written.size() != size || !std::equal(written.begin(), written.end(), data))) {
        std::abort();
    }
    return 0;
}
