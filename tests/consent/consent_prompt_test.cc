// The consent prompt run in one process with the script provider and short
// delays: module and strings, promptShowing, the dismiss thread and the
// outcome with promptTimedOut.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/message_box.h"
#include "platform/message_queue.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "tests/consent/case_name.h"
#include "tests/consent/test_paths.h"
#include "transport/consent_prompt.h"
#include "transport/transport_state.h"

namespace {

using consent_test::caseName;

using namespace zv::platform;
using zv::transport::ConsentDelays;
using zv::transport::ConsentOutcome;
using zv::transport::runConsentPrompt;
using zv::transport::TransportState;

class ConsentPrompt : public ::testing::Test {
  protected:
    void SetUp() override {
        // The prompt's strings are those of the loaded libkadzv32.so.
        ASSERT_NE(consent_test::loadTransportLibrary(), nullptr) << lastLoadError();
        setDelays(0, 60000);
    }

    void TearDown() override {
        setPromptProviderForTesting(nullptr);
        zv::transport::setConsentDelaysForTesting(nullptr);
        zv::transport::setDismissHookForTesting(nullptr);
    }

    static void setDelays(uint32_t pauseMs, uint32_t dismissMs) {
        ConsentDelays delays;
        delays.pauseMs = pauseMs;
        delays.dismissMs = dismissMs;
        zv::transport::setConsentDelaysForTesting(&delays);
    }

    TransportState state_;
};

struct AnswerCase {
    const char* setting;
    ConsentOutcome outcome;
};

// Listed by its case, not by its bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.setting;
}

class ConsentAnswer : public ConsentPrompt, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ConsentAnswer, GivesTheOutcome) {
    ASSERT_TRUE(setPromptProviderForTesting(GetParam().setting));
    EXPECT_EQ(runConsentPrompt(state_, "HOST1::NODE1"), GetParam().outcome);
    EXPECT_EQ(state_.promptShowing.load(), 0);
    EXPECT_EQ(state_.promptTimedOut.load(), 0);
    EXPECT_EQ(state_.moduleHandle.load(), moduleHandle("KADZV32"));
}

INSTANTIATE_TEST_SUITE_P(Answers, ConsentAnswer,
                         ::testing::Values(AnswerCase{"script:yes", ConsentOutcome::Accepted},
                                           AnswerCase{"script:no", ConsentOutcome::Refused},
                                           AnswerCase{"script:yes@20", ConsentOutcome::Accepted},
                                           AnswerCase{"none", ConsentOutcome::NoResponse}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                             return caseName(info.param.setting);
                         });

// While the box is up (and the node's callbacks run inside its modal loop),
// promptShowing is 1 and the box is the foreground window.
TEST_F(ConsentPrompt, ShowsWhileTheBoxIsUp) {
    ASSERT_TRUE(setPromptProviderForTesting("script:never"));
    int32_t showingInside = -1;
    WindowHandle foregroundInside = kNoWindow;
    WindowHandle callback = createWindow([&](WindowHandle, uint32_t id, uintptr_t, intptr_t) {
        if (id == kMsgUser + 1) {
            showingInside = state_.promptShowing.load();
            foregroundInside = foregroundWindow();
            sendMessage(foregroundInside, kMsgCommand, kIdYes, 0);
        }
        return static_cast<intptr_t>(0);
    });
    ASSERT_NE(callback, kNoWindow);
    // Posted before the prompt: dispatched by the box's modal loop.
    ASSERT_TRUE(postMessage(callback, kMsgUser + 1, 0, 0));
    EXPECT_EQ(runConsentPrompt(state_, "HOST1::NODE1"), ConsentOutcome::Accepted);
    destroyWindow(callback);
    EXPECT_EQ(showingInside, 1);
    EXPECT_NE(foregroundInside, kNoWindow);
    EXPECT_FALSE(isWindow(foregroundInside));
    EXPECT_EQ(state_.promptShowing.load(), 0);
}

// Nobody answers: the dismissal closes the box and the outcome is no response.
TEST_F(ConsentPrompt, UnansweredBoxIsDismissed) {
    ASSERT_TRUE(setPromptProviderForTesting("script:never"));
    setDelays(0, 50);
    EXPECT_EQ(runConsentPrompt(state_, "HOST1::NODE1"), ConsentOutcome::NoResponse);
    EXPECT_EQ(state_.promptTimedOut.load(), 1);
    EXPECT_EQ(state_.promptShowing.load(), 0);
}

// The user presses Yes after the dismissal fired but before the box closed:
// no response.
TEST_F(ConsentPrompt, YesAfterTheDismissalFiredIsNoResponse) {
    ASSERT_TRUE(setPromptProviderForTesting("script:never"));
    setDelays(0, 50);
    std::atomic<bool> hookRan{false};
    zv::transport::setDismissHookForTesting([&](WindowHandle box) {
        hookRan.store(true);
        sendMessage(box, kMsgCommand, kIdYes, 0);
    });
    EXPECT_EQ(runConsentPrompt(state_, "HOST1::NODE1"), ConsentOutcome::NoResponse);
    EXPECT_TRUE(hookRan.load());
    EXPECT_EQ(state_.promptTimedOut.load(), 1);
}

// A dismissal due at once may fire before the box is up, or just after: the
// box is closed either way and the outcome is no response.
TEST_F(ConsentPrompt, DismissalDueAtOnceStillClosesTheBox) {
    ASSERT_TRUE(setPromptProviderForTesting("script:never"));
    Event fired;
    zv::transport::setDismissHookForTesting([&](WindowHandle) { fired.set(); });
    setDelays(0, 0);
    EXPECT_EQ(runConsentPrompt(state_, "HOST1::NODE1"), ConsentOutcome::NoResponse);
    EXPECT_TRUE(fired.waitFor(20000));
    EXPECT_EQ(state_.promptTimedOut.load(), 1);
}

// Once a box of the process has timed out, every later answer counts as no
// response.
TEST_F(ConsentPrompt, TimedOutStaysForLaterPrompts) {
    state_.promptTimedOut.store(1);
    for (const char* setting : {"script:yes", "script:no"}) {
        SCOPED_TRACE(setting);
        ASSERT_TRUE(setPromptProviderForTesting(setting));
        EXPECT_EQ(runConsentPrompt(state_, "HOST1::NODE1"), ConsentOutcome::NoResponse);
        EXPECT_EQ(state_.promptTimedOut.load(), 1);
    }
}

// The dismiss thread of a prompt answered in time does nothing to a later
// prompt: the later box is answered Yes well after the earlier dismissal was
// due and is accepted.
TEST_F(ConsentPrompt, EarlierDismissThreadLeavesALaterBoxAlone) {
    std::atomic<int> dismissals{0};
    zv::transport::setDismissHookForTesting([&](WindowHandle) { dismissals.fetch_add(1); });
    ASSERT_TRUE(setPromptProviderForTesting("script:yes"));
    setDelays(0, 100);
    ASSERT_EQ(runConsentPrompt(state_, "HOST1::NODE1"), ConsentOutcome::Accepted);

    setDelays(0, 60000);
    ASSERT_TRUE(setPromptProviderForTesting("script:yes@400"));
    EXPECT_EQ(runConsentPrompt(state_, "HOST1::NODE1"), ConsentOutcome::Accepted);
    EXPECT_EQ(dismissals.load(), 0);
    EXPECT_EQ(state_.promptTimedOut.load(), 0);
}

// Another window brought to the front while the box is up receives none of the
// dismissal's commands; the box is still dismissed.
TEST_F(ConsentPrompt, DismissalGoesToItsOwnBoxOnly) {
    ASSERT_TRUE(setPromptProviderForTesting("script:never"));
    setDelays(0, 100);
    int commandsToOther = 0;
    WindowHandle box = kNoWindow;
    WindowHandle other = createWindow([&](WindowHandle self, uint32_t id, uintptr_t, intptr_t) {
        if (id == kMsgUser + 2) {
            box = foregroundWindow();
            setForegroundWindow(self);
        } else if (id == kMsgCommand && ++commandsToOther == 1) {
            // Misdirected: end the box rather than leave it up.
            postMessage(box, kMsgCommand, kIdNo, 0);
        }
        return static_cast<intptr_t>(0);
    });
    ASSERT_NE(other, kNoWindow);
    ASSERT_TRUE(postMessage(other, kMsgUser + 2, 0, 0));
    EXPECT_EQ(runConsentPrompt(state_, "HOST1::NODE1"), ConsentOutcome::NoResponse);
    EXPECT_NE(box, kNoWindow);
    EXPECT_NE(box, other);
    EXPECT_EQ(commandsToOther, 0);
    EXPECT_EQ(foregroundWindow(), other);
    destroyWindow(other);
}

// The module is looked up once and kept; without the library's strings there
// is no box (a box would have said Yes here).
TEST_F(ConsentPrompt, NoStringsNoBox) {
    ASSERT_TRUE(setPromptProviderForTesting("script:yes"));
    static const int anchor = 0;
    ModuleHandle self = moduleHandleContaining(&anchor);
    ASSERT_NE(self, nullptr);
    ASSERT_NE(self, moduleHandle("KADZV32"));
    state_.moduleHandle.store(self);
    EXPECT_EQ(runConsentPrompt(state_, "HOST1::NODE1"), ConsentOutcome::NoResponse);
    EXPECT_EQ(state_.moduleHandle.load(), self);
    EXPECT_EQ(state_.promptShowing.load(), 0);
}

TEST_F(ConsentPrompt, KeepsTheModuleFoundFirst) {
    ASSERT_TRUE(setPromptProviderForTesting("script:yes"));
    ASSERT_EQ(state_.moduleHandle.load(), nullptr);
    ASSERT_EQ(runConsentPrompt(state_, "A"), ConsentOutcome::Accepted);
    ModuleHandle first = state_.moduleHandle.load();
    EXPECT_EQ(first, moduleHandle("KADZV32"));
    ASSERT_EQ(runConsentPrompt(state_, "B"), ConsentOutcome::Accepted);
    EXPECT_EQ(state_.moduleHandle.load(), first);
}

}  // namespace
