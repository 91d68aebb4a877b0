// Fuzzes the judgement of who may answer a request: two arbitrary names (the
// input split at its first NUL) and a system name taken from the first byte.
// The judgement must be symmetric, agree with byte equality, and never pass
// two names whose node parts differ.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipc/reply_origin.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string systemName;

std::string localSystem() {
    return systemName;
}

std::string_view nodePart(std::string_view name) {
    const size_t separator = name.find("::");
    return separator == std::string_view::npos ? name : name.substr(separator + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const char* const kSystems[] = {"", "alpha", "Alpha", "a", "::"};
    systemName = kSystems[data[0] % 5];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = text.find('\0');
    const std::string_view a = text.substr(0, split);
    const std::string_view b =
        split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
    const bool ab = zv::ipc::isReplyFromAddressee(a, b, &localSystem);
    const bool ba = zv::ipc::isReplyFromAddressee(b, a, &localSystem);
    check(ab == ba);
    if (a == b) {
        check(ab);
    }
    if (ab && a != b) {
        check(nodePart(a) == nodePart(b) && !nodePart(a).empty());
    }
    return 0;
}
