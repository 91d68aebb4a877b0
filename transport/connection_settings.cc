// Reading the connection's settings.
#include "transport/connection_settings.h"

#include <cstdio>

#include "platform/process_env.h"

namespace zv::transport {
namespace {

// True with *value when the setting is set and well-formed; a malformed one
// is reported. An empty value counts as not set.
bool readNumber(const trace::SettingLookup& lookup, const char* name, uint32_t* value,
                std::string* problems) {
    std::string text;
    // Unset and empty both leave quietly: no problem line is added, and the caller keeps its
    // default.
    if (!lookup(name, &text) || text.empty()) {
        return false;
    }
    if (trace::parseSettingNumber(text.c_str(), value)) {
        return true;
    }
    if (problems != nullptr) {
        *problems += std::string(name) + ": not a number; ignored\n";
    }
    return false;
}

}  // namespace

ConnectionSettings readConnectionSettings(const trace::SettingLookup& lookup,
                                          std::string* problems) {
    ConnectionSettings settings;
    uint32_t budget = 0;
    if (readNumber(lookup, RING_BUDGET_SETTING, &budget, problems)) {
        // The number is parsed into a local first, so a rejected budget never overwrites the
        // default already in settings. A budget equal to the minimum is accepted.
        if (budget >= MIN_RING_BYTE_BUDGET) {
            settings.ringByteBudget = budget;
        } else if (problems != nullptr) {
            *problems += std::string(RING_BUDGET_SETTING) + ": below " +
                         std::to_string(MIN_RING_BYTE_BUDGET) + "; ignored\n";
        }
    }
    uint32_t start = 0;
    if (readNumber(lookup, SEQUENCE_START_SETTING, &start, problems)) {
        // Unlike the budget, this has no range check: whatever parses is taken. With a start of
        // 4294967295, the next 32-bit number wraps to 0.
        settings.sequenceStart = start;
    }
    return settings;
}

ConnectionSettings readConnectionSettingsFromEnvironment() {
    std::string problems;
    const ConnectionSettings settings = readConnectionSettings(
        [](const char* name, std::string* value) {
            return platform::environmentVariable(name, value);
        },
        &problems);
    if (!problems.empty()) {
        // Each problem already ends in a newline and fputs adds none, so they come out one per
        // line, gathered into a single write.
        std::fputs(problems.c_str(), stderr);
    }
    return settings;
}

}  // namespace zv::transport
