// Checks the ZV_PROMPT parser against an independent reading: a value is
// accepted exactly when it is one of the fixed words or script:ANSWER with an
// optional @ and a decimal number of milliseconds that fits 32 bits, and the
// parsed setting says the same as the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/prompt_provider.h"

namespace {

using zv::platform::PromptSetting;

// Fills the setting as it goes, so a false return can leave kind and scriptDelayMs already
// written; the caller reads it only after both parsers accept.
bool referenceParse(const std::string& text, PromptSetting* setting) {
    static const struct {
        const char* word;
        PromptSetting::Kind kind;
    } kWords[] = {{"auto", PromptSetting::Kind::kAuto},
                  {"tty", PromptSetting::Kind::kTty},
                  {"desktop", PromptSetting::Kind::kDesktop},
                  {"none", PromptSetting::Kind::kNone}};
    for (const auto& word : kWords) {
        // The whole text must match, case included: "auto " falls through and then fails the
        // prefix test.
        if (text == word.word) {
            setting->kind = word.kind;
            return true;
        }
    }
    const std::string prefix = "script:";
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::string rest = text.substr(prefix.size());
    // Without an @, find gives npos and the answer is all of rest, so equal sizes below mean no
    // delay was given. "yes@" has a shorter answer and empty digits, and is refused; in "yes@1@2"
    // the second @ lands among the digits.
    std::string answer = rest.substr(0, rest.find('@'));
    uint64_t delay = 0;
    if (answer.size() < rest.size()) {
        std::string digits = rest.substr(answer.size() + 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        // Leading zeros don't count towards the length limit: "000000000005" becomes "5", and all
        // zeros become "0".
        size_t first = digits.find_first_not_of('0');
        std::string significant = first == std::string::npos ? "0" : digits.substr(first);
        // UINT32_MAX, 4294967295, has ten digits. Testing the length first keeps std::stoull from
        // throwing on a huge number; 4294967296 passes it but fails the comparison.
        if (significant.size() > 10 || std::stoull(significant) > UINT32_MAX) {
            return false;
        }
        delay = std::stoull(significant);
    }
    setting->kind = PromptSetting::Kind::kScript;
    setting->scriptDelayMs = static_cast<uint32_t>(delay);
    if (answer == "yes") {
        setting->scriptAnswer = PromptSetting::Answer::kYes;
    } else if (answer == "no") {
        setting->scriptAnswer = PromptSetting::Answer::kNo;
    } else if (answer == "never") {
        setting->scriptAnswer = PromptSetting::Answer::kNever;
    } else {
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The parser gets a C string and stops at the first NUL, so the reference must see the same
    // bytes.
    text = text.substr(0, text.find('\0'));
    PromptSetting parsed;
    PromptSetting expected;
    bool accepted = zv::platform::parsePromptSetting(text.c_str(), &parsed);
    if (accepted != referenceParse(text, &expected)) {
        std::abort();
    }
    // The script fields count only for kScript, as referenceParse leaves them untouched for the
    // fixed words.
    if (accepted &&
        (parsed.kind != expected.kind || (parsed.kind == PromptSetting::Kind::kScript &&
                                          (parsed.scriptAnswer != expected.scriptAnswer ||
                                           parsed.scriptDelayMs != expected.scriptDelayMs)))) {
        std::abort();
    }
    return 0;
}
