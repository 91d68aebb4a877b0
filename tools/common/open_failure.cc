#include "tools/common/open_failure.h"

#include "kadzv32.h"
#include "tools/common/printable.h"
#include "tools/common/status_name.h"

namespace zv::tools {
namespace {

// node in single quotes, each ' inside written as '\''.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

std::string nameHolderCommand(const std::string& node) {
    // A node's name is claimed by a socket at the abstract address
    // "@wzvipc/TOKEN", TOKEN being the first 32 hex digits of the SHA-256 of
    // the name; ss shows the process of each socket it may see.
    return "ss -xap | grep -F \"@wzvipc/$(printf %s " + shellQuoted(node) +
           " | sha256sum | cut -c1-32)\"";
}

std::vector<std::string> openFailureLines(const std::string& node, bool calling, int32_t status) {
    const std::string shown = printable(node);
    std::vector<std::string> lines = {"cannot open " + shown + ": " + transportStatusName(status)};
    if (status != TRANSP_ERROR_ZORVIK) {
        return lines;
    }
    lines.push_back("the node name " + shown +
                    " may be held by another process or by another user: a name is "
                    "registered once on this system, by whoever comes first");
    lines.push_back("to see who holds it: " + printable(nameHolderCommand(node)) +
                    " (as root to see other users' processes)");
    if (calling) {
        lines.push_back("a caller also fails while a node named GLTService exists on this system");
    }
    lines.push_back("else the messaging library (libwzvipc32.so) could not be loaded");
    return lines;
}

}  // namespace zv::tools
