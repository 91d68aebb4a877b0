// Where a message box's answer comes from: the providers behind messageBox and
// the ZV_PROMPT setting that chooses them. Internal to the platform layer.
//
// A provider lives while one box is up and runs only on the box's owner thread:
// show, onMessage and close are all called from messageBox or from the box's
// window procedure inside its modal loop, never concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/message_queue.h"

namespace zv::platform {

// The value of ZV_PROMPT, parsed.
struct PromptSetting {
    enum class Kind { kAuto, kTty, kDesktop, kNone, kScript };
    enum class Answer { kYes, kNo, kNever };

    Kind kind = Kind::kAuto;
    Answer scriptAnswer = Answer::kNever;  // kScript only
    uint32_t scriptDelayMs = 0;            // kScript only
};

// Parses "auto", "tty", "desktop", "none" or "script:ANSWER[@MS]" with ANSWER
// yes, no or never and MS decimal milliseconds. False for anything else
// (*setting is then unchanged).
bool parsePromptSetting(const char* text, PromptSetting* setting);

// The setting in force: the test override when one is set, else ZV_PROMPT as it
// was when the platform library was loaded (read once; a malformed value is
// reported on standard error and auto is used). Thread-safe.
PromptSetting currentPromptSetting();

// Messages that only the box window receives from its providers.
inline constexpr uint32_t kMsgPromptReadable = kMsgUser + 1;  // wParam: watched descriptor
inline constexpr uint32_t kMsgBoxWake = kMsgUser + 2;         // makes the modal loop look again

// What the box looks like to a provider.
struct PromptQuestion {
    std::string caption;  // displayable (see displayableText)
    std::string text;     // displayable
    int defaultButton;    // kIdYes or kIdNo: the answer Enter gives
};

// The box a provider answers.
class PromptAnswerSink {
  public:
    virtual ~PromptAnswerSink() = default;
    // The box's window: providers watch descriptors and set timers on it.
    virtual WindowHandle window() const = 0;
    // Closes the box with the given result (a button id, or 0 for "not
    // answered"). Only the first call counts.
    virtual void answer(int result) = 0;
};

class PromptProvider {
  public:
    virtual ~PromptProvider() = default;
    // Puts the question up. False when this provider cannot show it here (no
    // terminal, no display, the program missing, a system failure); the
    // provider has then released everything it took.
    virtual bool show(const PromptQuestion& question, PromptAnswerSink& sink) = 0;
    // A message for the box other than a command: a watched descriptor became
    // readable, or a timer fired.
    virtual void onMessage(uint32_t id, uintptr_t wParam, PromptAnswerSink& sink) = 0;
    // The box is closing with result (chosen here or by a command sent to the
    // box): take the question down and release everything. Called once, only
    // after a successful show.
    virtual void close(int result) = 0;
};

std::unique_ptr<PromptProvider> makeScriptProvider(PromptSetting::Answer answer, uint32_t delayMs);
std::unique_ptr<PromptProvider> makeTtyProvider();
std::unique_ptr<PromptProvider> makeDesktopProvider();

// text with every byte sequence that could act on a terminal or that is not
// valid UTF-8 replaced by '?': C0 controls other than newline and tab, DEL, C1
// controls, malformed, overlong or surrogate sequences. The texts of a box may
// come from outside (a sender's name), so nothing in them may drive the
// terminal or the desktop.
std::string displayableText(const char* text);

}  // namespace zv::platform
