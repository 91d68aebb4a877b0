// CommandLine::onOption: the options the transport knows.
#include "hostenv/command_line.h"
#include "hostenv/ipx_address.h"

namespace zv::hostenv {
namespace {

// Only name is folded to capitals, so known must be given in capitals. Both texts must end
// together: "n2" matches "N2" but not "N".
bool sameName(const char* name, const char* known) {
    for (; *name != '\0' && *known != '\0'; ++name, ++known) {
        char c = *name;
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != *known) {
            return false;
        }
    }
    return *name == '\0' && *known == '\0';
}

}  // namespace

void CommandLine::onOption(const char* optionName, const char* optionValue) {
    const char* name = optionName != nullptr ? optionName : "";
    if (optionValue != nullptr) {
        if (sameName(name, "N")) {
            remoteMode = 1;
            optionN = optionValue;
            applyIpxRule(&*optionN);
        } else if (sameName(name, "N2") || sameName(name, "N3")) {
            // Step 1 stays in the option itself; a rewritten address goes to N.
            Text& option = sameName(name, "N2") ? optionN2 : optionN3;
            remoteMode = 1;
            option = optionValue;
            applyIpxSeparatorStep(&*option);
            // Without a rewrite optionN keeps what it had. With one, it replaces the value of an
            // earlier N, and a later N replaces it in turn.
            if (qualifiesForIpxRewrite(*option)) {
                optionN = rewriteIpxAddress(*option);
            }
        } else if (sameName(name, "L")) {
            optionL = optionValue;
        } else if (sameName(name, "R")) {
            optionR = optionValue;
        } else if (sameName(name, "S")) {
            optionS = optionValue;
        } else if (sameName(name, "UID")) {
            optionUID = optionValue;
        } else if (sameName(name, "MN")) {
            optionMN = optionValue;
        } else if (sameName(name, "GN")) {
            optionGN = optionValue;
        } else if (sameName(name, "NDP")) {
            // Stored as given: no slash is added and the directory is not tried here, so
            // dataDirectoryOk still speaks of the earlier one.
            dataDirectory = optionValue;
        }
    }
    // Outside the test for a value, so "/INIT" and "/INIT:x" both count. Other names, and words
    // with their empty name, match nothing and are ignored.
    if (sameName(name, "INIT")) {
        initFlag = 1;
    } else if (sameName(name, "MANAGER")) {
        managerFlag = 1;
    }
}

}  // namespace zv::hostenv
