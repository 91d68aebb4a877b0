/*
 * Turns the WZVIPC_ environment variables into a Settings value. readSettings asks the lookup for
 * one variable after another; an unset one leaves its field's default without a complaint, and a
 * malformed one adds a line built by complain and quoted. Numbers are parsed into a local first,
 * so a rejected value never reaches its field.
 */
#include "messaging/settings.h"

#include "platform/number_text.h"

namespace zv::messaging {
namespace {

// The value as it may appear in a complaint: quoted, control bytes escaped and
// cut short, so a hostile environment cannot write arbitrary bytes to a log.
std::string quoted(const char* value) {
    constexpr size_t kShown = 64;
    std::string out = "\"";
    size_t i = 0;
    // The limit counts input bytes, not output: an escaped byte takes four characters, so 64 bytes
    // can become 256.
    for (; value[i] != '\0' && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // The backslash is escaped too, so that a newline, shown as \x0a, differs from those four
        // characters typed literally, shown as \x5cx0a.
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    // A value of exactly 64 bytes stops at its terminator and gets no dots; one of 65 does.
    out += value[i] != '\0' ? "\"..." : "\"";
    return out;
}

void complain(std::vector<std::string>* complaints, const char* name, const char* value,
              const std::string& what) {
    complaints->push_back(std::string("wzvipc32: ignoring ") + name + "=" + quoted(value) + ": " +
                          what);
}

}  // namespace

bool isUsableSystemName(const std::string& name) {
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (char c : name) {
        // Bytes from 0x80 up are refused either way: negative where char is signed, above 0x7e
        // where it is not.
        if (c <= ' ' || c >= 0x7f || c == ':') {
            return false;
        }
    }
    return true;
}

Settings readSettings(const EnvironmentLookup& lookup, std::vector<std::string>* complaints) {
    Settings settings;
    if (const char* value = lookup("WZVIPC_FEATURES")) {
        uint32_t flags = 0;
        if (platform::parseUnsigned32(value, &flags)) {
            settings.featureFlags = flags;
        } else {
            complain(complaints, "WZVIPC_FEATURES", value,
                     "not a 32-bit number (decimal or 0x hex); using 0x10");
        }
    }
    if (const char* value = lookup("WZVIPC_TIMEOUT_MS")) {
        uint32_t timeout = 0;
        if (platform::parseUnsigned32(value, &timeout)) {
            // Zero is stored as well, and stays distinct from an unset variable, which leaves the
            // optional empty.
            settings.timeoutMs = timeout;
        } else {
            complain(complaints, "WZVIPC_TIMEOUT_MS", value,
                     "not a 32-bit number of milliseconds; requests keep their own time-out");
        }
    }
    if (const char* value = lookup("WZVIPC_TICK_MS")) {
        uint32_t tick = 0;
        // Zero parses but is refused here; 60000 is the last value taken.
        if (platform::parseUnsigned32(value, &tick) && tick >= 1 && tick <= kMaxTickMs) {
            settings.tickMs = tick;
        } else {
            complain(complaints, "WZVIPC_TICK_MS", value,
                     "not a number of milliseconds from 1 to 60000; using 100");
        }
    }
    if (const char* value = lookup("WZVIPC_FAULTS")) {
        std::string why;
        if (!parseFaultPlan(value, &settings.faults, &why)) {
            complain(complaints, "WZVIPC_FAULTS", value, why + "; no faults are injected");
        }
    }
    if (const char* value = lookup("WZVIPC_SYSTEM_NAME")) {
        // A variable that is set but empty is refused with a complaint, unlike one that is not
        // set.
        if (isUsableSystemName(value)) {
            settings.systemName = value;
        } else {
            complain(complaints, "WZVIPC_SYSTEM_NAME", value,
                     "not 1 to 255 printable characters without ':' or spaces; using the host "
                     "name");
        }
    }
    return settings;
}

}  // namespace zv::messaging
