// Reading the tracing settings.
#include "trace/trace_settings.h"

#include <cstdio>

#include "platform/process_env.h"

namespace zv::trace {

namespace {

// Gives -1 for a character that is no digit in this base: 'b' is 11 in base 16 but refused in base
// 10.
int digitValue(char c, uint32_t base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value;
}

// The value as it can be shown safely on a terminal.
std::string printable(const std::string& text) {
    std::string shown;
    // As unsigned char, a byte such as 0xE9 stays positive and prints as \xE9, not sign-extended.
    // The backslash and the quote are escaped too, which keeps the quoted value in the message
    // unambiguous.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

// Reads one setting into *value; a malformed value is noted in *problems.
void readSetting(const SettingLookup& lookup, const char* name, uint32_t* value,
                 std::string* problems) {
    std::string text;
    // An empty std::function would throw when called, so it is tested first.
    if (!lookup || !lookup(name, &text) || text.empty()) {
        return;
    }
    // *value is written only on success, so a malformed setting leaves the caller's 0 in place.
    if (parseSettingNumber(text.c_str(), value)) {
        return;
    }
    if (problems != nullptr) {
        *problems += "kadzv32: ignoring ";
        *problems += name;
        *problems += "=\"";
        *problems += printable(text);
        *problems += "\": not a decimal or 0x hexadecimal number of at most 32 bits\n";
    }
}

}  // namespace

bool parseSettingNumber(const char* text, uint32_t* value) {
    if (text == nullptr || value == nullptr) {
        return false;
    }
    uint32_t base = 10;
    const char* digits = text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text + 2;
    }
    if (*digits == '\0') {
        return false;
    }
    uint64_t result = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        int digit = digitValue(*p, base);
        if (digit < 0) {
            return false;
        }
        // result is at most UINT32_MAX before each step, so the 64-bit product cannot wrap. For
        // 4294967296 the first nine digits give 429496729, and the tenth makes it one more than
        // UINT32_MAX, which is refused.
        result = result * base + static_cast<uint32_t>(digit);
        if (result > UINT32_MAX) {
            return false;
        }
    }
    *value = static_cast<uint32_t>(result);
    return true;
}

TraceSettings readTraceSettings(const SettingLookup& lookup, std::string* problems) {
    uint32_t enabled = 0;
    uint32_t dumpLimit = 0;
    readSetting(lookup, TRACE_SETTING, &enabled, problems);
    readSetting(lookup, TRACE_DUMP_SETTING, &dumpLimit, problems);
    TraceSettings settings;
    settings.enabled = enabled != 0 ? 1 : 0;
    // 0xFFFFFFFF becomes -1 here; formatTraceRecord() casts it back and keeps the low 16 bits,
    // 65535.
    settings.dumpLimit = static_cast<int32_t>(dumpLimit);
    return settings;
}

TraceSettings readTraceSettingsFromEnvironment() {
    std::string problems;
    TraceSettings settings = readTraceSettings(
        [](const char* name, std::string* value) {
            return platform::environmentVariable(name, value);
        },
        &problems);
    // Both settings have been read by now, so two malformed values go out as two lines in one
    // call.
    if (!problems.empty()) {
        std::fputs(problems.c_str(), stderr);
    }
    return settings;
}

}  // namespace zv::trace
