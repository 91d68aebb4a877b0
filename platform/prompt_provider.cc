// The ZV_PROMPT setting, the test override, the text filter of the box and the
// script provider.
#include "platform/prompt_provider.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/message_box.h"
#include "platform/plain_mutex.h"

namespace zv::platform {
namespace {

constexpr const char* kSettingName = "ZV_PROMPT";

// Accepts digits only, so a sign, a space or an empty text is refused, and *value is written only
// on success.
bool parseDecimalMs(const char* text, uint32_t* value) {
    if (*text == '\0') {
        return false;
    }
    uint64_t result = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        result = result * 10 + static_cast<uint64_t>(*p - '0');
        // Checking after every digit keeps result within 32 bits before the next multiplication,
        // so the 64-bit arithmetic cannot overflow. 4294967295 passes and 4294967296 is refused.
        if (result > UINT32_MAX) {
            return false;
        }
    }
    *value = static_cast<uint32_t>(result);
    return true;
}

PromptSetting readConfiguredSetting() {
    PromptSetting setting;
    const char* value = std::getenv(kSettingName);
    // A failed parse leaves setting at its defaults, which is what makes a malformed value act as
    // auto.
    if (value != nullptr && !parsePromptSetting(value, &setting)) {
        std::fprintf(stderr, "%s: ignoring malformed value \"%s\"; using auto\n", kSettingName,
                     value);
    }
    return setting;
}

// The local static is initialised exactly once, even when several threads arrive together, and it
// also serves a caller that runs during static initialisation before kReadAtLoad.
const PromptSetting& configuredSetting() {
    static const PromptSetting setting = readConfiguredSetting();
    return setting;
}

// Read when the platform library is loaded, so that a malformed value is
// reported at start and not in the middle of a session.
[[maybe_unused]] const bool kReadAtLoad = (configuredSetting(), true);

PlainMutex overrideLock;
std::optional<PromptSetting> overrideSetting ZV_GUARDED_BY(overrideLock);

// Length of the valid UTF-8 sequence at p (at most `left` bytes), or 0 when it
// is malformed, overlong, a surrogate or beyond U+10FFFF.
size_t utf8SequenceLength(const unsigned char* p, size_t left) {
    unsigned char lead = p[0];
    size_t length;
    uint32_t minimum;
    uint32_t codePoint;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is never read past its end.
    if (left < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (p[i] & 0x3F);
    }
    // The minimum catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and should
    // have been a single byte.
    if (codePoint < minimum || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    // C1 controls (U+0080 to U+009F) act on terminals like ESC sequences.
    if (codePoint >= 0x80 && codePoint <= 0x9F) {
        return 0;
    }
    return length;
}

// Answers without a user. With no delay the answer is posted from show; otherwise show starts a
// timer and onMessage answers when it fires. timerSet_ is true exactly while a timer is owed a
// killWindowTimer call.
class ScriptProvider : public PromptProvider {
  public:
    ScriptProvider(PromptSetting::Answer answer, uint32_t delayMs)
        : answer_(answer), delayMs_(delayMs) {}

    bool show(const PromptQuestion&, PromptAnswerSink& sink) override {
        // Counts as shown although nothing will ever answer, so the box stays up until something
        // else closes it.
        if (answer_ == PromptSetting::Answer::kNever) {
            return true;
        }
        int button = answer_ == PromptSetting::Answer::kYes ? kIdYes : kIdNo;
        // The answer arrives as the command a user's click would send, so it
        // takes the same path through the box as every other command.
        if (delayMs_ == 0) {
            return postMessage(sink.window(), kMsgCommand, static_cast<uintptr_t>(button), 0);
        }
        button_ = button;
        timerSet_ = setWindowTimer(sink.window(), kTimerId, delayMs_);
        window_ = sink.window();
        // If the timer could not be set, timerSet_ stays false and there is nothing to release, as
        // a failed show requires.
        return timerSet_;
    }

    void onMessage(uint32_t id, uintptr_t wParam, PromptAnswerSink& sink) override {
        if (id == kMsgTimer && wParam == kTimerId && timerSet_) {
            // The timer is stopped and the flag cleared before answering, so a close that follows
            // finds nothing left to undo and a further timer message is ignored.
            killWindowTimer(sink.window(), kTimerId);
            timerSet_ = false;
            sink.answer(button_);
        }
    }

    // Needed when the box closes before the delay is over. There is no sink here, so the window
    // remembered by show is used.
    void close(int) override {
        if (timerSet_) {
            killWindowTimer(window_, kTimerId);
            timerSet_ = false;
        }
    }

  private:
    static constexpr uintptr_t kTimerId = 1;
    PromptSetting::Answer answer_;
    uint32_t delayMs_;
    int button_ = 0;
    bool timerSet_ = false;
    WindowHandle window_ = kNoWindow;
};

}  // namespace

bool parsePromptSetting(const char* text, PromptSetting* setting) {
    if (text == nullptr) {
        return false;
    }
    // Everything is collected in a local copy, so a failure halfway, such as a good delay with an
    // unknown answer, leaves *setting untouched. Words are matched exactly, including case.
    PromptSetting parsed;
    if (std::strcmp(text, "auto") == 0) {
        parsed.kind = PromptSetting::Kind::kAuto;
    } else if (std::strcmp(text, "tty") == 0) {
        parsed.kind = PromptSetting::Kind::kTty;
    } else if (std::strcmp(text, "desktop") == 0) {
        parsed.kind = PromptSetting::Kind::kDesktop;
    } else if (std::strcmp(text, "none") == 0) {
        parsed.kind = PromptSetting::Kind::kNone;
    } else if (std::strncmp(text, "script:", 7) == 0) {
        parsed.kind = PromptSetting::Kind::kScript;
        std::string answer(text + 7);
        size_t at = answer.find('@');
        if (at != std::string::npos) {
            // For script:yes@250, answer is "yes@250" and at is 3: the delay is parsed from "250",
            // then the text is cut to "yes". The delay must be read before the cut. A bare "yes@"
            // or a second '@' fails in parseDecimalMs.
            if (!parseDecimalMs(answer.c_str() + at + 1, &parsed.scriptDelayMs)) {
                return false;
            }
            answer.resize(at);
        }
        if (answer == "yes") {
            parsed.scriptAnswer = PromptSetting::Answer::kYes;
        } else if (answer == "no") {
            parsed.scriptAnswer = PromptSetting::Answer::kNo;
        } else if (answer == "never") {
            parsed.scriptAnswer = PromptSetting::Answer::kNever;
        } else {
            return false;
        }
    } else {
        return false;
    }
    *setting = parsed;
    return true;
}

PromptSetting currentPromptSetting() {
    {
        // The override is copied while the lock is held, so a concurrent change cannot tear it.
        // The configured setting never changes after its initialisation and needs no lock.
        PlainLock lock(overrideLock);
        if (overrideSetting) {
            return *overrideSetting;
        }
    }
    return configuredSetting();
}

// Null removes the override, so ZV_PROMPT applies again. A malformed text returns false and keeps
// the override that was there before.
bool setPromptProviderForTesting(const char* setting) {
    PlainLock lock(overrideLock);
    if (setting == nullptr) {
        overrideSetting.reset();
        return true;
    }
    PromptSetting parsed;
    if (!parsePromptSetting(setting, &parsed)) {
        return false;
    }
    overrideSetting = parsed;
    return true;
}

std::string displayableText(const char* text) {
    std::string shown;
    if (text == nullptr) {
        return shown;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t left = std::strlen(text);
    // Enough for the whole result, since a replaced byte yields one '?' and anything else is
    // copied at its own length.
    shown.reserve(left);
    while (left > 0) {
        unsigned char c = *p;
        if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
            shown.push_back(static_cast<char>(c));
            ++p;
            --left;
            continue;
        }
        // ASCII bytes that get here are control characters. They must bypass utf8SequenceLength,
        // which would accept them as valid one-byte sequences.
        size_t length = c < 0x80 ? 0 : utf8SequenceLength(p, left);
        if (length == 0) {
            shown.push_back('?');
            ++p;
            --left;
            continue;
        }
        shown.append(reinterpret_cast<const char*>(p), length);
        p += length;
        left -= length;
    }
    return shown;
}

std::unique_ptr<PromptProvider> makeScriptProvider(PromptSetting::Answer answer, uint32_t delayMs) {
    return std::make_unique<ScriptProvider>(answer, delayMs);
}

}  // namespace zv::platform
