// The takeover consent prompt and its dismiss thread.
#include "transport/consent_prompt.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "platform/message_box.h"
#include "platform/module.h"
#include "platform/string_table.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/thread_annotations.h"
#include "resources/string_table.h"
#include "text/shown_text.h"

namespace zv::transport {
namespace {

constexpr const char* kLibraryModuleName = "KADZV32";
constexpr size_t kDismissStackSize = 64 * 1024;
constexpr const char kNameSeparator[] = ": ";
constexpr const char kCutMark[] = "...";

std::atomic<uint32_t> pauseMs{CONSENT_PAUSE_MS};
std::atomic<uint32_t> dismissMs{CONSENT_DISMISS_MS};

// The test hook, set by tests and read by dismiss threads.
struct DismissHookSlot {
    platform::Mutex lock;
    DismissHook hook ZV_GUARDED_BY(lock);
};

DismissHookSlot& dismissHookSlot() {
    static DismissHookSlot slot;
    return slot;
}

// What one prompt shares with its dismiss thread. Whichever side moves phase
// away from kShowing first decides: the prompt (the box closed in time) or the
// dismiss thread (the time ran out), so the two can never both win.
struct DismissRecord {
    static constexpr int kShowing = 0;
    static constexpr int kAnswered = 1;
    static constexpr int kTimedOut = 2;

    std::atomic<int> phase{kShowing};
    std::atomic<platform::WindowHandle> box{platform::kNoWindow};
    platform::Event finished;  // set when the prompt is over
};

void closeBox(platform::WindowHandle box) {
    for (int command : {platform::kIdOk, platform::kIdClose, platform::kIdYes}) {
        if (box != platform::kNoWindow && platform::isWindow(box)) {
            platform::sendMessage(box, platform::kMsgCommand, static_cast<uintptr_t>(command), 0);
        }
    }
}

// The dismiss thread's body. It touches nothing but its record, so it may
// outlive the prompt (and the state) by the moment it takes to end.
void dismissWhenDue(const std::shared_ptr<DismissRecord>& record, uint32_t afterMs) {
    if (record->finished.waitFor(afterMs)) {
        return;  // answered in time
    }
    int expected = DismissRecord::kShowing;
    if (!record->phase.compare_exchange_strong(expected, DismissRecord::kTimedOut)) {
        return;
    }
    platform::WindowHandle box = record->box.load();
    DismissHook hook;
    {
        DismissHookSlot& slot = dismissHookSlot();
        platform::MutexLock lock(slot.lock);
        hook = slot.hook;
    }
    if (hook) {
        hook(box);
    }
    closeBox(box);
}

// The largest length <= limit at which s can be cut without splitting a UTF-8
// character.
size_t utf8CutLength(const std::string& s, size_t limit) {
    if (limit >= s.size()) {
        return s.size();
    }
    size_t cut = limit;
    for (int step = 0; step < 3 && cut > 0; ++step) {
        if ((static_cast<unsigned char>(s[cut]) & 0xC0) != 0x80) {
            break;
        }
        --cut;
    }
    if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) {
        return limit;  // not UTF-8 here: no character to keep whole
    }
    return cut;
}

// The body format with its first "%d" filled. Nothing in the format can make
// this read an argument it was not given.
std::string fillBody(const char* format, int seconds) {
    std::string body;
    if (format == nullptr) {
        return body;
    }
    bool filled = false;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            body.push_back('%');
            ++p;
        } else if (p[0] == '%' && p[1] == 'd' && !filled) {
            body += std::to_string(seconds);
            filled = true;
            ++p;
        } else {
            body.push_back(*p);
        }
    }
    return body;
}

}  // namespace

size_t consentNameLength(const char* senderName) {
    if (senderName == nullptr) {
        return 0;
    }
    size_t length = std::strlen(senderName);
    const char* cut = nullptr;
    for (const char* found = std::strstr(senderName, "::"); found != nullptr;
         found = std::strstr(found + 1, "::")) {
        cut = found;
    }
    return cut == nullptr ? length : static_cast<size_t>(cut - senderName);
}

size_t composeConsentText(const char* senderName, const char* bodyFormat, int seconds, char* text,
                          size_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    // The name comes from the partner: nothing in it may break the question
    // into lines, reorder it or hide part of it. Replacing never lengthens it,
    // so the cut below still fits.
    std::string name = senderName == nullptr
                           ? std::string()
                           : zv::text::shownText(senderName, consentNameLength(senderName));
    std::string body = fillBody(bodyFormat, seconds);
    const size_t room = capacity - 1;
    const size_t separator = sizeof kNameSeparator - 1;
    const size_t mark = sizeof kCutMark - 1;

    std::string composed;
    if (name.size() + separator + body.size() <= room) {
        composed = name + kNameSeparator + body;
    } else if (mark + separator + body.size() <= room) {
        // Shorten the name, keeping its start (the system) and the body whole.
        size_t keep = utf8CutLength(name, room - mark - separator - body.size());
        composed = name.substr(0, keep) + kCutMark + kNameSeparator + body;
    } else {
        composed = std::string(kNameSeparator) + body;
        composed.resize(utf8CutLength(composed, room));
    }
    std::memcpy(text, composed.data(), composed.size());
    text[composed.size()] = '\0';
    return composed.size();
}

ConsentOutcome consentOutcomeOf(int boxResult, int32_t promptTimedOut) {
    switch (boxResult) {
        case platform::kIdYes:
            return promptTimedOut != 0 ? ConsentOutcome::NoResponse : ConsentOutcome::Accepted;
        case platform::kIdNo:
        case platform::kIdCancel:
            return promptTimedOut != 0 ? ConsentOutcome::NoResponse : ConsentOutcome::Refused;
        default:
            return ConsentOutcome::NoResponse;
    }
}

ConsentOutcome runConsentPrompt(TransportState& state, const char* senderName) {
    platform::ModuleHandle module = state.moduleHandle.load();
    if (module == nullptr) {
        module = platform::moduleHandle(kLibraryModuleName);
        if (module == nullptr) {
            return ConsentOutcome::NoResponse;
        }
        state.moduleHandle.store(module);
    }

    char caption[CONSENT_CAPTION_CAPACITY];
    char bodyFormat[CONSENT_FORMAT_CAPACITY];
    int captionLength = platform::loadString(module, resources::kStringConsentCaption, caption,
                                             static_cast<int>(sizeof caption));
    int formatLength = platform::loadString(module, resources::kStringConsentBody, bodyFormat,
                                            static_cast<int>(sizeof bodyFormat));
    if (captionLength <= 0 || formatLength <= 0) {
        return ConsentOutcome::NoResponse;
    }

    char text[CONSENT_TEXT_CAPACITY];
    composeConsentText(senderName, bodyFormat, CONSENT_TIMEOUT_SECONDS, text, sizeof text);

    state.promptShowing.store(1);
    platform::sleepMs(pauseMs.load());

    // Without its dismiss thread the box could stay up for good: no box then.
    auto record = std::make_shared<DismissRecord>();
    uint32_t afterMs = dismissMs.load();
    if (!record->finished.hasHandle() ||
        !platform::startThread([record, afterMs] { dismissWhenDue(record, afterMs); },
                               kDismissStackSize)) {
        state.promptShowing.store(0);
        return ConsentOutcome::NoResponse;
    }

    int result = platform::messageBox(
        text, caption, CONSENT_BOX_STYLE, [&record](platform::WindowHandle box) {
            record->box.store(box);
            // The time ran out before the box was up: close it at once.
            if (record->phase.load() == DismissRecord::kTimedOut) {
                platform::postMessage(box, platform::kMsgCommand, platform::kIdOk, 0);
            }
        });

    int expected = DismissRecord::kShowing;
    bool timedOut = !record->phase.compare_exchange_strong(expected, DismissRecord::kAnswered);
    record->finished.set();
    state.promptShowing.store(0);
    if (timedOut) {
        state.promptTimedOut.store(1);
    }
    return consentOutcomeOf(result, state.promptTimedOut.load());
}

void setConsentDelaysForTesting(const ConsentDelays* delays) {
    ConsentDelays chosen = delays != nullptr ? *delays : ConsentDelays{};
    pauseMs.store(chosen.pauseMs);
    dismissMs.store(chosen.dismissMs);
}

void setDismissHookForTesting(DismissHook hook) {
    DismissHookSlot& slot = dismissHookSlot();
    platform::MutexLock lock(slot.lock);
    slot.hook = std::move(hook);
}

}  // namespace zv::transport
