/*
 * Turns the command line into Options in one pass and then judges the combination. The first word
 * picks the mode; the remaining words are read as name and value pairs in any order, and whether
 * the mode allows or needs them is decided after the loop. Results gather in a local copy that is
 * handed over only on success or help, so a false return leaves the caller's Options untouched.
 */
#include "tools/zvconsole/zvconsole_options.h"

#include <cstdlib>

#include "tools/common/node_name_check.h"
#include "tools/common/printable.h"

namespace zv::zvconsole {

const char* usageText() {
    return "usage: zvconsole serve --node NODE [--wait SECONDS]\n"
           "       zvconsole connect --node NODE --to PARTNER\n"
           "serve waits for a managing console and, once this system's user has agreed,\n"
           "runs $SHELL (or /bin/sh) for it; connect takes over the partner's console.\n"
           "In a session, Ctrl-] then q leaves.\n";
}

bool parseOptions(const std::vector<std::string>& arguments, Options* options, std::string* why) {
    Options parsed;
    if (arguments.empty()) {
        *why = "give serve or connect";
        return false;
    }
    if (arguments[0] == "--help" || arguments[0] == "-h") {
        parsed.help = true;
        *options = parsed;
        return true;
    }
    if (arguments[0] == "serve") {
        parsed.mode = Options::Mode::kServe;
    } else if (arguments[0] == "connect") {
        parsed.mode = Options::Mode::kConnect;
    } else {
        *why = "unknown command \"" + tools::printable(arguments[0]) + "\": give serve or connect";
        return false;
    }
    // Kept apart from the values so that an option given with an empty value still counts as
    // given.
    bool haveNode = false;
    bool haveTo = false;
    bool haveWait = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Help wins only if the loop reaches it: an earlier bad word fails first, and in "--node
        // --help" the second word is taken as the node's value.
        if (word == "--help" || word == "-h") {
            parsed.help = true;
            *options = parsed;
            return true;
        }
        if (word != "--node" && word != "--to" && word != "--wait") {
            *why = "unknown argument \"" + tools::printable(word) + "\"";
            return false;
        }
        if (i + 1 >= arguments.size()) {
            *why = word + " needs a value";
            return false;
        }
        const std::string& value = arguments[++i];
        // The check above leaves --wait as the last case here and in the chain below; a new option
        // must be added in all three places.
        bool& seen = word == "--node" ? haveNode : word == "--to" ? haveTo : haveWait;
        if (seen) {
            *why = word + " given twice";
            return false;
        }
        seen = true;
        if (word == "--node") {
            parsed.node = value;
        } else if (word == "--to") {
            parsed.partner = value;
        } else {
            // strtoul alone would accept spaces, a sign or trailing text, so only digits pass.
            // Eight of them give at most 99999999, which fits a 32-bit unsigned; nine are refused
            // even with leading zeros.
            if (value.empty() || value.size() > 8 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                *why = "--wait takes a number of seconds";
                return false;
            }
            // Base 10 is explicit, so "010" means ten and not eight.
            parsed.waitSeconds = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        }
    }
    const bool serving = parsed.mode == Options::Mode::kServe;
    if (!haveNode) {
        *why = "--node NODE is needed";
        return false;
    }
    if (serving && haveTo) {
        *why = "--to is for connect";
        return false;
    }
    if (!serving && !haveTo) {
        *why = "connect needs --to PARTNER";
        return false;
    }
    if (!serving && haveWait) {
        *why = "--wait is for serve";
        return false;
    }
    // The partner is checked only when --to was given, which by now means connect.
    if (!tools::checkNodeName(parsed.node, why) ||
        (haveTo && !tools::checkNodeName(parsed.partner, why))) {
        return false;
    }
    *options = parsed;
    return true;
}

}  // namespace zv::zvconsole
