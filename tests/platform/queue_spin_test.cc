// A thread queue's owner that spins before it sleeps: posts, sent messages,
// watched descriptors and timers that come while it spins or while it sleeps
// are all delivered, in order, with spinning off and on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

#include "platform/message_queue.h"
#include "platform/spin_wait.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/platform/test_pipe.h"

namespace zv::platform {
namespace {

constexpr uint32_t kMsgPing = kMsgUser + 11;
constexpr uint32_t kMsgPong = kMsgUser + 12;
constexpr uint32_t kMsgReadable = kMsgUser + 13;
constexpr uint32_t kMsgAdd = kMsgUser + 14;

intptr_t noProcedure(WindowHandle, uint32_t, uintptr_t, intptr_t) {
    return 0;
}

void yieldUntilWindow(const std::atomic<WindowHandle>& window) {
    while (window.load() == kNoWindow) {
        sleepMs(0);
    }
}

struct SpinMode {
    const char* name;
    int64_t budgetNs;
};

void PrintTo(const SpinMode& c, std::ostream* out) {
    *out << c.name;
}

class QueueSpinTest : public ::testing::TestWithParam<SpinMode> {
  protected:
    void SetUp() override { setSpinBudgetForTesting(GetParam().budgetNs); }
    void TearDown() override { setSpinBudgetForTesting(-1); }

    // Starts the partner thread: its body runs a loop of its own and must end
    // on a quit; started is set once its queue exists.
    void startPartner(std::function<void()> body) {
        ASSERT_TRUE(partner_.start([this, body] {
            Message message;
            getMessageFor(&message, 0);  // makes the queue
            partnerId_ = currentThreadId();
            started_.set();
            body();
        }));
        ASSERT_TRUE(started_.wait());
    }

    Thread partner_;
    ThreadId partnerId_ = 0;
    Event started_;
};

TEST_P(QueueSpinTest, PostsGoBackAndForthInOrder) {
    constexpr uintptr_t kRounds = 5000;
    const ThreadId self = currentThreadId();
    Message message;
    getMessageFor(&message, 0);
    startPartner([self] {
        Message got;
        while (getMessage(&got) == 1) {
            if (got.id == kMsgPing) {
                postThreadMessage(self, kMsgPong, got.wParam, 0);
            }
        }
    });
    for (uintptr_t i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(postThreadMessage(partnerId_, kMsgPing, i, 0));
        ASSERT_EQ(getMessage(&message), 1);
        ASSERT_EQ(message.id, kMsgPong);
        ASSERT_EQ(message.wParam, i);
    }
    ASSERT_TRUE(postThreadMessage(partnerId_, kMsgQuit, 0, 0));
    partner_.join();
}

// Readiness of a descriptor is what a spinning owner learns only by asking
// the kernel: bytes go to the partner through one pipe and back through
// another.
TEST_P(QueueSpinTest, ReadableDescriptorsEndTheSpinAndTheSleep) {
    constexpr int kRounds = 3000;
    TestPipe there;
    TestPipe back;
    ASSERT_GE(there.readEnd, 0);
    ASSERT_GE(back.readEnd, 0);
    const WindowHandle window = createWindow(noProcedure);
    ASSERT_TRUE(watchDescriptor(window, back.readEnd, kMsgReadable));
    startPartner([&] {
        const WindowHandle own = createWindow(noProcedure);
        ASSERT_TRUE(watchDescriptor(own, there.readEnd, kMsgReadable));
        Message got;
        while (getMessage(&got) == 1) {
            char byte;
            if (got.id == kMsgReadable && read(there.readEnd, &byte, 1) == 1) {
                ASSERT_EQ(write(back.writeEnd, &byte, 1), 1);
            }
        }
        unwatchDescriptor(own, there.readEnd);
        destroyWindow(own);
    });
    Message message;
    for (int i = 0; i < kRounds; ++i) {
        const char sent = static_cast<char>(i);
        ASSERT_EQ(write(there.writeEnd, &sent, 1), 1);
        char received = 0;
        while (read(back.readEnd, &received, 1) != 1) {
            ASSERT_EQ(getMessage(&message), 1);
        }
        ASSERT_EQ(received, sent);
    }
    ASSERT_TRUE(postThreadMessage(partnerId_, kMsgQuit, 0, 0));
    partner_.join();
    unwatchDescriptor(window, back.readEnd);
    destroyWindow(window);
}

// Cross-thread sends are queued like posts and run by the owner, spinning or
// asleep; each sender gets its own result.
TEST_P(QueueSpinTest, SentMessagesRunOnTheOwnerAndReturn) {
    constexpr intptr_t kRounds = 3000;
    std::atomic<WindowHandle> window{kNoWindow};
    startPartner([&] {
        window = createWindow([](WindowHandle, uint32_t id, uintptr_t w, intptr_t l) {
            return id == kMsgAdd ? static_cast<intptr_t>(w) + l : intptr_t{0};
        });
        Message got;
        while (getMessage(&got) == 1) {
        }
        destroyWindow(window);
    });
    yieldUntilWindow(window);
    for (intptr_t i = 0; i < kRounds; ++i) {
        ASSERT_EQ(sendMessage(window, kMsgAdd, static_cast<uintptr_t>(i), 1), i + 1);
    }
    ASSERT_TRUE(postThreadMessage(partnerId_, kMsgQuit, 0, 0));
    partner_.join();
}

// A flow of posts keeps the owner spinning; its timer still fires, since no
// spin outlasts the time to the next tick.
TEST_P(QueueSpinTest, TimersFireWhilePostsFlow) {
    constexpr uintptr_t kTicksWanted = 5;
    const ThreadId self = currentThreadId();
    Message message;
    getMessageFor(&message, 0);
    startPartner([self] {
        const WindowHandle own = createWindow(noProcedure);
        ASSERT_TRUE(setWindowTimer(own, 1, 2));
        uintptr_t ticks = 0;
        Message got;
        while (getMessage(&got) == 1) {
            if (got.id == kMsgTimer) {
                ++ticks;
            } else if (got.id == kMsgPing) {
                postThreadMessage(self, kMsgPong, ticks, 0);
            }
        }
        killWindowTimer(own, 1);
        destroyWindow(own);
    });
    uintptr_t ticks = 0;
    while (ticks < kTicksWanted) {
        ASSERT_TRUE(postThreadMessage(partnerId_, kMsgPing, 0, 0));
        ASSERT_EQ(getMessage(&message), 1);
        ASSERT_EQ(message.id, kMsgPong);
        ticks = message.wParam;
    }
    ASSERT_TRUE(postThreadMessage(partnerId_, kMsgQuit, 0, 0));
    partner_.join();
}

INSTANTIATE_TEST_SUITE_P(SpinModes, QueueSpinTest,
                         ::testing::Values(SpinMode{"SpinOff", 0}, SpinMode{"Spin50us", 50000}),
                         [](const ::testing::TestParamInfo<SpinMode>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zv::platform
