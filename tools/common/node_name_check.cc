#include "tools/common/node_name_check.h"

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
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            *why = "a node name may not hold control characters";
            return false;
        }
    }
    return true;
}

}  // namespace zv::tools
