// The modal message box: its window, the modal loop and the choice of provider.
#include "platform/message_box.h"

#include <memory>
#include <vector>

#include "platform/prompt_provider.h"
#include "platform/thread.h"

namespace zv::platform {
namespace {

// The two masks pick separate fields out of the style: 0x104 splits into button type 0x4 and
// default button 0x100.
constexpr uint32_t kButtonTypeMask = 0x0000000F;
constexpr uint32_t kDefaultButtonMask = 0x00000F00;

bool isRecognisedCommand(int command) {
    switch (command) {
        case kIdYes:
        case kIdNo:
        case kIdOk:
        case kIdCancel:
        case kIdClose:
            return true;
        default:
            return false;
    }
}

// One box while it is up. Lives on the stack of messageBox; its window's
// procedure refers to it, and the window is destroyed before it goes.
class Box : public PromptAnswerSink {
  public:
    WindowHandle window() const override { return window_; }

    void answer(int result) override {
        // The first answer wins; later ones, including the answer(0) given when the loop ends
        // early, cannot change the result.
        if (done_) {
            return;
        }
        done_ = true;
        result_ = result;
        // The answer may come from a message sent by another thread, which
        // runs inside getMessage without making it return: wake the loop.
        postMessage(window_, kMsgBoxWake, 0, 0);
    }

    bool create() {
        // The window procedure captures this, so the box must stay at the same address for as long
        // as its window exists.
        window_ = createWindow([this](WindowHandle, uint32_t id, uintptr_t wParam, intptr_t) {
            return procedure(id, wParam);
        });
        return window_ != kNoWindow;
    }

    bool showWith(std::unique_ptr<PromptProvider> provider, const PromptQuestion& question) {
        // The provider is kept only if it could show the question; otherwise it is destroyed on
        // return and the caller can try the next one with the same window. Until show returns,
        // provider_ is empty and procedure forwards nothing to it.
        if (!provider->show(question, *this)) {
            return false;
        }
        provider_ = std::move(provider);
        return true;
    }

    // Needs a window from create() and a provider accepted by showWith(), because provider_ is
    // used without a check.
    int run(const BoxShownCallback& onShown) {
        WindowHandle previous = foregroundWindow();
        setForegroundWindow(window_);
        if (onShown) {
            onShown(window_);
        }
        std::vector<Message> held;
        bool quit = false;
        int exitCode = 0;
        while (!done_) {
            Message message;
            int got = getMessage(&message);
            // The quit message ends this loop without an answer, so the result is 0 unless one was
            // already recorded. Its exit code is saved for reposting below.
            if (got == 0) {
                quit = true;
                exitCode = static_cast<int>(message.wParam);
                answer(0);
                break;
            }
            if (got < 0) {
                answer(0);
                break;
            }
            // A thread message has no window to be dispatched to and would be lost here. It is
            // held until the loop is over, since reposting it at once would make getMessage return
            // it again and again.
            if (message.window == kNoWindow) {
                held.push_back(message);
                continue;
            }
            translateMessage(message);
            dispatchMessage(message);
        }
        // The provider was given this box as its sink, so it is closed while the window still
        // exists.
        provider_->close(result_);
        bool wasForeground = foregroundWindow() == window_;
        destroyWindow(window_);
        window_ = kNoWindow;
        // The foreground is handed back only if the box still had it, so a window that took it
        // meanwhile keeps it. The previous window may have been destroyed while the loop ran.
        if (wasForeground) {
            setForegroundWindow(isWindow(previous) ? previous : kNoWindow);
        }
        ThreadId self = currentThreadId();
        // Held messages go back in the order they arrived, for the caller's own loop.
        for (const Message& message : held) {
            postThreadMessage(self, message.id, message.wParam, message.lParam);
        }
        // This loop consumed the quit message, so it is posted again to end the outer loop too.
        if (quit) {
            postQuitMessage(exitCode);
        }
        return result_;
    }

    ~Box() override {
        if (window_ != kNoWindow) {
            destroyWindow(window_);
        }
    }

  private:
    intptr_t procedure(uint32_t id, uintptr_t wParam) {
        if (id == kMsgCommand) {
            // Only the low 16 bits carry the command: 0x00010002 gives 2. Unrecognised commands
            // are swallowed and the box stays up.
            int command = static_cast<int>(wParam & 0xFFFF);
            if (isRecognisedCommand(command)) {
                answer(command);
            }
            return 0;
        }
        // Nothing to do here: its arrival makes getMessage return, and the loop then sees done_.
        if (id == kMsgBoxWake) {
            return 0;
        }
        if (provider_ && !done_) {
            provider_->onMessage(id, wParam, *this);
        }
        return 0;
    }

    WindowHandle window_ = kNoWindow;
    std::unique_ptr<PromptProvider> provider_;
    bool done_ = false;
    int result_ = 0;
};

// The providers to try, in order, for a setting.
std::vector<std::unique_ptr<PromptProvider>> providersFor(const PromptSetting& setting) {
    std::vector<std::unique_ptr<PromptProvider>> providers;
    switch (setting.kind) {
        case PromptSetting::Kind::kAuto:
            // The order is the preference: the terminal is tried only when the desktop provider
            // cannot show the question.
            providers.push_back(makeDesktopProvider());
            providers.push_back(makeTtyProvider());
            break;
        case PromptSetting::Kind::kTty:
            providers.push_back(makeTtyProvider());
            break;
        case PromptSetting::Kind::kDesktop:
            providers.push_back(makeDesktopProvider());
            break;
        case PromptSetting::Kind::kScript:
            providers.push_back(makeScriptProvider(setting.scriptAnswer, setting.scriptDelayMs));
            break;
        case PromptSetting::Kind::kNone:
            break;
    }
    return providers;
}

}  // namespace

int messageBox(const char* text, const char* caption, uint32_t style) {
    return messageBox(text, caption, style, BoxShownCallback());
}

int messageBox(const char* text, const char* caption, uint32_t style,
               const BoxShownCallback& onShown) {
    // Only the yes/no type is supported; other types return 0 before any window is made.
    if ((style & kButtonTypeMask) != kMbYesNo) {
        return 0;
    }
    std::vector<std::unique_ptr<PromptProvider>> providers = providersFor(currentPromptSetting());
    if (providers.empty()) {
        return 0;
    }
    PromptQuestion question;
    question.caption = displayableText(caption);
    question.text = displayableText(text);
    question.defaultButton = (style & kDefaultButtonMask) == kMbDefButton2 ? kIdNo : kIdYes;

    Box box;
    if (!box.create()) {
        return 0;
    }
    // If no provider can show the question, the result is 0 and the destructor of box removes the
    // window.
    for (std::unique_ptr<PromptProvider>& provider : providers) {
        if (box.showWith(std::move(provider), question)) {
            return box.run(onShown);
        }
    }
    return 0;
}

}  // namespace zv::platform
