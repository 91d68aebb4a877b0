#include "tools/common/node_name_check.h"

#include "text/shown_text.h"

namespace zv::tools {

bool checkNodeName(const std::string& name, std::string* why) {
    if (name.empty() || name.size() > 255) {
        *why = "a node name has 1 to 255 bytes";
        return false;
    }
    if (name[0] == '-' || name[0] == '/' || name[0] == '@') {
        *why = std::string("a node name may not begin with '") + name[0] +
               "': the transport would read it as one of its own options";
        return false;
    }
    // The name reaches the partner's consent question and our own messages:
    // nothing in it may break them into lines, reorder or hide them. Bytes
    // that are not UTF-8 are the library's business and stay allowed.
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t i = 0; i < name.size();) {
        uint32_t codePoint = 0;
        const size_t length = text::decodeUtf8(p + i, name.size() - i, &codePoint);
        if (length == 0) {
            ++i;
            continue;
        }
        if (text::isHiddenCodePoint(codePoint)) {
            *why = "a node name may not hold control or format characters or line breaks";
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace zv::tools
