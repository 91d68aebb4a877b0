// The takeover consent prompt: the step of the request handler that asks the
// local user of the answering side whether a remote manager may take over the
// console, together with its dismiss thread.
//
// runConsentPrompt runs on the service thread, inside the request handler.
// It blocks that thread for the pause before the box (1000 ms) and for as long
// as the box is up (at most about 15 s: the dismiss thread closes it then).
// While the box is up the box's modal loop dispatches the thread's messages,
// so node callbacks (and a nested request handler) run inside this call; they
// see promptShowing == 1.
//
// Fields of TransportState used: moduleHandle (set by the first prompt, kept),
// promptShowing (1 from just before the pause until the box has closed),
// promptTimedOut (set to 1 when a dismissal fired; never cleared: every later
// answer of the process counts as no response).
//
// The dismiss thread of a prompt acts on that prompt's box only: it ends as
// soon as its prompt is over, and when the time runs out first it sends the
// box kMsgCommand with IDOK, IDCLOSE and IDYES in turn, each only while the box
// is still a window. The box closes on the first (result IDOK), so a box that
// timed out never comes back with Yes from the dismissal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/message_queue.h"
#include "transport/transport_state.h"

namespace zv::transport {

// What the prompt yields. The values are the reply statuses the request
// handler stores: REPLY_OK (go on), REPLY_REFUSED, REPLY_NO_RESPONSE.
enum class ConsentOutcome : uint32_t {
    Accepted = 0,
    Refused = 55,
    NoResponse = 56,
};

inline constexpr size_t CONSENT_CAPTION_CAPACITY = 256;
inline constexpr size_t CONSENT_FORMAT_CAPACITY = 512;
inline constexpr size_t CONSENT_TEXT_CAPACITY = 1024;
inline constexpr int CONSENT_TIMEOUT_SECONDS = 15;
inline constexpr uint32_t CONSENT_PAUSE_MS = 1000;
inline constexpr uint32_t CONSENT_DISMISS_MS = 15000;
// MB_YESNO | MB_SYSTEMMODAL | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY
inline constexpr uint32_t CONSENT_BOX_STYLE = 0x31004;

// Asks the user about the takeover by senderName (the request's remoteName;
// nullptr is taken as empty). Never fails in any other way than by an outcome:
// the library's module or its strings missing, the box that cannot be shown,
// or a dismiss thread that cannot be started all give NoResponse.
// Runs on the service thread; takes no lock.
ConsentOutcome runConsentPrompt(TransportState& state, const char* senderName);

// The box result and promptTimedOut -> the outcome.
ConsentOutcome consentOutcomeOf(int boxResult, int32_t promptTimedOut);

// The part of a sender's name shown to the user: the name cut at the start of
// its last "::" (the search goes on from the character after each "::" found,
// so "A:::B" gives "A:"); the whole name when it has none.
size_t consentNameLength(const char* senderName);

// Composes the prompt's text into text (capacity bytes, capacity > 0): the
// shown part of senderName with every character of the categories Cc, Cf, Zl
// and Zp (controls and line breaks, bidi and other format characters) and
// every byte that starts no valid UTF-8 character shown as "?"
// (text/shown_text.h), ": ", then bodyFormat with its one "%d" filled
// with seconds ("%%" gives "%"; any other "%" sequence, and a "%d" after the
// first, is copied as it stands). Always terminated. When the whole does not
// fit, the name is shortened to what leaves room for the body and a "..." mark
// (cut between UTF-8 characters); when even the body does not fit, the name is
// left out and the body is cut between UTF-8 characters. Returns the length of
// the text.
size_t composeConsentText(const char* senderName, const char* bodyFormat, int seconds, char* text,
                          size_t capacity);

// Test seams ---------------------------------------------------------------------

// The pause before the box and the time after which the dismissal fires.
struct ConsentDelays {
    uint32_t pauseMs = CONSENT_PAUSE_MS;
    uint32_t dismissMs = CONSENT_DISMISS_MS;
};

// Replaces the delays for prompts started after the call; nullptr restores
// 1000 ms and 15000 ms. Not for production code.
void setConsentDelaysForTesting(const ConsentDelays* delays);

// Called on the dismiss thread after it has decided that its prompt timed out
// and before it sends the first command, with the prompt's box (kNoWindow when
// the box was not up yet). Lets a test act as a user who answers just then.
// nullptr removes it. Not for production code.
using DismissHook = std::function<void(platform::WindowHandle box)>;
void setDismissHookForTesting(DismissHook hook);

}  // namespace zv::transport
