// The message box in one process, with the script provider: which commands
// close it and with what result, its modal loop, the foreground window, and
// the box that cannot be shown.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_box.h"
#include "platform/message_queue.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/consent/case_name.h"

namespace {

using consent_test::caseName;

using namespace zv::platform;

constexpr uint32_t kStyle = 0x31004;  // the consent prompt's Yes/No style
constexpr uint32_t kGuardMs = 20000;  // only ends a test whose box never closes

// Sets a provider for one test and returns to the configured one after it.
class ScopedProvider {
  public:
    explicit ScopedProvider(const char* setting) { ok_ = setPromptProviderForTesting(setting); }
    ~ScopedProvider() { setPromptProviderForTesting(nullptr); }
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// The box's window as the box reports it, for other threads.
class ShownBox {
  public:
    BoxShownCallback callback() {
        return [this](WindowHandle box) {
            box_.store(box);
            foregroundWhenShown_.store(foregroundWindow());
            shown_.set();
        };
    }
    // Waits until the box is up; kNoWindow if it never came.
    WindowHandle wait() { return shown_.waitFor(kGuardMs) ? box_.load() : kNoWindow; }
    WindowHandle foregroundWhenShown() const { return foregroundWhenShown_.load(); }

  private:
    Event shown_;
    std::atomic<WindowHandle> box_{kNoWindow};
    std::atomic<WindowHandle> foregroundWhenShown_{kNoWindow};
};

// Drains the calling thread's queue of what is ready now, without waiting.
std::vector<Message> readyMessages() {
    std::vector<Message> messages;
    Message message;
    while (getMessageFor(&message, 0) == 1) {
        messages.push_back(message);
    }
    return messages;
}

struct ScriptCase {
    const char* setting;
    int result;
};

// Listed by its case, not by its bytes.
void PrintTo(const ScriptCase& c, std::ostream* out) {
    *out << c.setting;
}

class ScriptAnswers : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptAnswers, BoxClosesWithTheScriptedButton) {
    ScopedProvider provider(GetParam().setting);
    ASSERT_TRUE(provider.ok());
    EXPECT_EQ(messageBox("text", "caption", kStyle), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Script, ScriptAnswers,
    ::testing::Values(ScriptCase{"script:yes", kIdYes}, ScriptCase{"script:no", kIdNo},
                      ScriptCase{"script:yes@0", kIdYes}, ScriptCase{"script:yes@30", kIdYes},
                      ScriptCase{"script:no@30", kIdNo}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return caseName(info.param.setting); });

struct CommandCase {
    const char* name;
    int command;
    int result;
};

// Listed by its case name, not by its bytes.
void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandFromAnotherThread : public ::testing::TestWithParam<CommandCase> {};

// A box that nobody answers closes on a command sent from another thread, with
// the result that command stands for; IDOK, IDCANCEL and IDCLOSE never give Yes.
TEST_P(CommandFromAnotherThread, ClosesTheBox) {
    ScopedProvider provider("script:never");
    ShownBox shown;
    std::atomic<intptr_t> sendResult{-1};
    std::thread other([&] {
        WindowHandle box = shown.wait();
        ASSERT_NE(box, kNoWindow);
        sendResult.store(
            sendMessage(box, kMsgCommand, static_cast<uintptr_t>(GetParam().command), 0));
    });
    int result = messageBox("text", "caption", kStyle, shown.callback());
    other.join();
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(sendResult.load(), 0);
    EXPECT_FALSE(isWindow(shown.wait()));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandFromAnotherThread,
    ::testing::Values(CommandCase{"Yes", kIdYes, kIdYes}, CommandCase{"No", kIdNo, kIdNo},
                      CommandCase{"Ok", kIdOk, kIdOk}, CommandCase{"Cancel", kIdCancel, kIdCancel},
                      CommandCase{"Close", kIdClose, kIdClose},
                      // only the low 16 bits name the command
                      CommandCase{"HighBitsIgnored", 0x10000 | kIdNo, kIdNo}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// Commands that are not the box's are ignored; the box stays until one is.
TEST(MessageBox, IgnoresCommandsItDoesNotKnow) {
    ScopedProvider provider("script:never");
    ShownBox shown;
    std::vector<bool> stillUp;
    std::thread other([&] {
        WindowHandle box = shown.wait();
        ASSERT_NE(box, kNoWindow);
        for (int command : {0, 3, 4, 5, 9, 10, 11, 1000}) {
            sendMessage(box, kMsgCommand, static_cast<uintptr_t>(command), 0);
            stillUp.push_back(isWindow(box));
        }
        // The dismissal sequence of the consent prompt: the first one closes
        // it, the later ones change nothing.
        sendMessage(box, kMsgCommand, kIdOk, 0);
        sendMessage(box, kMsgCommand, kIdClose, 0);
        sendMessage(box, kMsgCommand, kIdYes, 0);
    });
    int result = messageBox("text", "caption", kStyle, shown.callback());
    other.join();
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(stillUp, std::vector<bool>(8, true));
}

TEST(MessageBox, PostedCommandClosesItToo) {
    ScopedProvider provider("script:never");
    ShownBox shown;
    std::thread other([&] {
        WindowHandle box = shown.wait();
        ASSERT_TRUE(postMessage(box, kMsgCommand, kIdNo, 0));
    });
    EXPECT_EQ(messageBox("text", "caption", kStyle, shown.callback()), kIdNo);
    other.join();
}

// While the box is up its thread keeps dispatching: a message posted to one of
// the thread's windows and a message sent to it from another thread both run,
// on the box's thread, before the box closes.
TEST(MessageBox, ModalLoopDispatchesPostedAndSentMessages) {
    ScopedProvider provider("script:never");
    constexpr uint32_t kPosted = kMsgUser + 10;
    constexpr uint32_t kSent = kMsgUser + 11;
    const ThreadId boxThread = currentThreadId();
    Event postedRan;
    std::atomic<int> sentRuns{0};
    std::atomic<bool> ranOnBoxThread{true};
    WindowHandle worker = createWindow([&](WindowHandle, uint32_t id, uintptr_t, intptr_t) {
        if (currentThreadId() != boxThread) {
            ranOnBoxThread.store(false);
        }
        if (id == kPosted) {
            postedRan.set();
        } else if (id == kSent) {
            sentRuns.fetch_add(1);
            return static_cast<intptr_t>(42);
        }
        return static_cast<intptr_t>(0);
    });
    ASSERT_NE(worker, kNoWindow);

    ShownBox shown;
    std::atomic<intptr_t> sentReply{0};
    std::atomic<bool> postedBeforeClose{false};
    std::thread other([&] {
        WindowHandle box = shown.wait();
        ASSERT_NE(box, kNoWindow);
        ASSERT_TRUE(postMessage(worker, kPosted, 0, 0));
        postedBeforeClose.store(postedRan.waitFor(kGuardMs));
        sentReply.store(sendMessage(worker, kSent, 0, 0));
        sendMessage(box, kMsgCommand, kIdYes, 0);
    });
    int result = messageBox("text", "caption", kStyle, shown.callback());
    other.join();
    destroyWindow(worker);

    EXPECT_EQ(result, kIdYes);
    EXPECT_TRUE(postedBeforeClose.load());
    EXPECT_EQ(sentReply.load(), 42);
    EXPECT_EQ(sentRuns.load(), 1);
    EXPECT_TRUE(ranOnBoxThread.load());
}

// Window timers of the thread keep running while the box is up.
TEST(MessageBox, ModalLoopRunsTheThreadsTimers) {
    ScopedProvider provider("script:never");
    int ticks = 0;
    WindowHandle box = kNoWindow;
    WindowHandle ticker = createWindow([&](WindowHandle self, uint32_t id, uintptr_t, intptr_t) {
        if (id == kMsgTimer && ++ticks == 3) {
            killWindowTimer(self, 1);
            sendMessage(box, kMsgCommand, kIdNo, 0);
        }
        return static_cast<intptr_t>(0);
    });
    ASSERT_NE(ticker, kNoWindow);
    int result = messageBox("text", "caption", kStyle, [&](WindowHandle shownBox) {
        box = shownBox;
        setWindowTimer(ticker, 1, 5);
    });
    destroyWindow(ticker);
    EXPECT_EQ(result, kIdNo);
    EXPECT_EQ(ticks, 3);
}

// The box is the foreground window while it is up; the window that was in the
// foreground before comes back when it closes.
TEST(MessageBox, IsTheForegroundWindowWhileUp) {
    ScopedProvider provider("script:never");
    WindowHandle before = createWindow(
        [](WindowHandle, uint32_t, uintptr_t, intptr_t) { return static_cast<intptr_t>(0); });
    ASSERT_NE(before, kNoWindow);
    ASSERT_TRUE(setForegroundWindow(before));

    ShownBox shown;
    std::atomic<WindowHandle> seenByOther{kNoWindow};
    std::thread other([&] {
        WindowHandle box = shown.wait();
        ASSERT_NE(box, kNoWindow);
        seenByOther.store(foregroundWindow());
        sendMessage(box, kMsgCommand, kIdYes, 0);
    });
    EXPECT_EQ(messageBox("text", "caption", kStyle, shown.callback()), kIdYes);
    other.join();

    WindowHandle box = shown.wait();
    EXPECT_NE(box, before);
    EXPECT_EQ(shown.foregroundWhenShown(), box);
    EXPECT_EQ(seenByOther.load(), box);
    EXPECT_EQ(foregroundWindow(), before);
    destroyWindow(before);
}

// A window the user brought to the front while the box was up stays there.
TEST(MessageBox, LeavesAWindowActivatedMeanwhileInFront) {
    ScopedProvider provider("script:never");
    WindowHandle box = kNoWindow;
    WindowHandle activated = createWindow([&](WindowHandle self, uint32_t id, uintptr_t, intptr_t) {
        if (id == kMsgUser + 1) {
            setForegroundWindow(self);
            sendMessage(box, kMsgCommand, kIdNo, 0);
        }
        return static_cast<intptr_t>(0);
    });
    ASSERT_NE(activated, kNoWindow);
    int result = messageBox("text", "caption", kStyle, [&](WindowHandle shownBox) {
        box = shownBox;
        postMessage(activated, kMsgUser + 1, 0, 0);
    });
    EXPECT_EQ(result, kIdNo);
    EXPECT_EQ(foregroundWindow(), activated);
    destroyWindow(activated);
}

// Thread messages that arrive while the box is up are not lost: the thread's
// own loop gets them, in order, after the box.
TEST(MessageBox, KeepsThreadMessagesForTheThreadsOwnLoop) {
    ScopedProvider provider("script:never");
    readyMessages();
    const ThreadId boxThread = currentThreadId();
    WindowHandle box = kNoWindow;
    WindowHandle closer = createWindow([&](WindowHandle, uint32_t id, uintptr_t, intptr_t) {
        if (id == kMsgUser + 2) {
            sendMessage(box, kMsgCommand, kIdYes, 0);
        }
        return static_cast<intptr_t>(0);
    });
    ASSERT_NE(closer, kNoWindow);
    ShownBox shown;
    std::thread other([&] {
        ASSERT_NE(shown.wait(), kNoWindow);
        ASSERT_TRUE(postThreadMessage(boxThread, kMsgUser + 20, 1, 10));
        ASSERT_TRUE(postThreadMessage(boxThread, kMsgUser + 21, 2, 20));
        // Posted after the two, so the modal loop has taken them when it runs.
        ASSERT_TRUE(postMessage(closer, kMsgUser + 2, 0, 0));
    });
    BoxShownCallback record = shown.callback();
    int result = messageBox("text", "caption", kStyle, [&](WindowHandle shownBox) {
        box = shownBox;
        record(shownBox);
    });
    other.join();
    destroyWindow(closer);
    EXPECT_EQ(result, kIdYes);

    std::vector<Message> after = readyMessages();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].window, kNoWindow);
    EXPECT_EQ(after[0].id, kMsgUser + 20);
    EXPECT_EQ(after[0].wParam, 1u);
    EXPECT_EQ(after[0].lParam, 10);
    EXPECT_EQ(after[1].id, kMsgUser + 21);
    EXPECT_EQ(after[1].wParam, 2u);
    EXPECT_EQ(after[1].lParam, 20);
}

// A quit request reaching the modal loop closes the box without an answer and
// still ends the thread's own loop.
TEST(MessageBox, QuitClosesItWithoutAnAnswerAndIsKept) {
    ScopedProvider provider("script:never");
    readyMessages();
    WindowHandle quitter = createWindow([](WindowHandle, uint32_t id, uintptr_t, intptr_t) {
        if (id == kMsgUser + 3) {
            postQuitMessage(5);
        }
        return static_cast<intptr_t>(0);
    });
    ASSERT_NE(quitter, kNoWindow);
    int result = messageBox("text", "caption", kStyle,
                            [&](WindowHandle) { postMessage(quitter, kMsgUser + 3, 0, 0); });
    EXPECT_EQ(result, 0);
    Message message;
    EXPECT_EQ(getMessageFor(&message, 0), 0);
    EXPECT_EQ(message.id, kMsgQuit);
    EXPECT_EQ(message.wParam, 5u);
    destroyWindow(quitter);
}

// "none", and styles other than Yes/No: no box, result 0, nothing changes.
TEST(MessageBox, CannotBeShownGivesZero) {
    WindowHandle before = createWindow(
        [](WindowHandle, uint32_t, uintptr_t, intptr_t) { return static_cast<intptr_t>(0); });
    ASSERT_TRUE(setForegroundWindow(before));
    {
        ScopedProvider provider("none");
        bool shown = false;
        EXPECT_EQ(messageBox("text", "caption", kStyle, [&](WindowHandle) { shown = true; }), 0);
        EXPECT_FALSE(shown);
    }
    {
        ScopedProvider provider("script:yes");
        for (uint32_t style : {0x0u, 0x1u, 0x2u, 0x3u, 0x5u, 0x6u, 0x31000u}) {
            SCOPED_TRACE(style);
            EXPECT_EQ(messageBox("text", "caption", style), 0);
        }
    }
    EXPECT_EQ(foregroundWindow(), before);
    destroyWindow(before);
}

// A box shown from inside another box's modal loop works, and each closes on
// its own command.
TEST(MessageBox, NestedBoxesCloseInTurn) {
    ScopedProvider provider("script:never");
    WindowHandle outer = kNoWindow;
    int innerResult = -1;
    WindowHandle opener = createWindow([&](WindowHandle, uint32_t id, uintptr_t, intptr_t) {
        if (id == kMsgUser + 4) {
            innerResult = messageBox("inner", "caption", kStyle, [&](WindowHandle inner) {
                EXPECT_EQ(foregroundWindow(), inner);
                postMessage(inner, kMsgCommand, kIdNo, 0);
            });
            EXPECT_EQ(foregroundWindow(), outer);
            postMessage(outer, kMsgCommand, kIdYes, 0);
        }
        return static_cast<intptr_t>(0);
    });
    int result = messageBox("outer", "caption", kStyle, [&](WindowHandle box) {
        outer = box;
        postMessage(opener, kMsgUser + 4, 0, 0);
    });
    destroyWindow(opener);
    EXPECT_EQ(innerResult, kIdNo);
    EXPECT_EQ(result, kIdYes);
}

}  // namespace
