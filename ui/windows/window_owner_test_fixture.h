#pragma once
// A window owner that a test fills with what it needs: how each window's drawing is bound, what
// the candidate host does with a message, the caret indicator, the windows a sync refreshes, and
// a count of the voice settings a sync applied.

#include <filesystem>
#include <functional>
#include <string_view>

#include "ui/windows/candidate_host.h"
#include "ui/windows/config_sync.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/window_presenters.h"

namespace windows {

class TestWindowOwner final : public WindowOwner, public windows::SettingsFollowers {
public:
    // The candidate host draws with `drawing` (outliving the owner), or with the owner's
    // candidate window presenter. `pinned`: what the pinning asks of the presenters (outliving
    // the owner), nullptr: the owner's presenters. Companion programs start from
    // `companions_folder`.
    explicit TestWindowOwner(windows::CandidateDrawing* drawing = nullptr,
                             windows::PinnedPresenters* pinned = nullptr,
                             std::filesystem::path companions_folder = {})
        : presenters_(std::move(companions_folder), pinned),
          host_(drawing != nullptr ? *drawing : presenter_drawing_, presenters_),
          window_targets_(host_, presenters_.toolbar, presenters_.toolbar_window, presenters_.menu) {}

    // Empty: nothing drawn.
    std::function<void(platform::desktop::Desktop& desktop, std::string_view name,
                       WindowHandle window)>
        bind;
    // Empty: no message taken.
    std::function<bool(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam)>
        candidate_host;
    int voice_settings_applied = 0;
    // nullptr: no indicator.
    CaretIndicatorView* caret_indicator = nullptr;
    // nullptr: the owner's windows.
    windows::SyncTargets* targets = nullptr;

    // The owner's candidate host takes the messages, as in the server.
    void UseCandidateHost() {
        candidate_host = [this](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
            return host_.HandleMessage(message, wparam, lparam, *this);
        };
    }
    windows::CandidateHost& Host() { return host_; }
    // The owner's presenter as the candidate window's drawing.
    windows::PresenterDrawing& Presenter() { return presenter_drawing_; }

    void BindWindow(platform::desktop::Desktop& desktop, std::string_view name,
                    WindowHandle window) override {
        if (bind) bind(desktop, name, window);
    }
    bool HandleCandidateHostMessage(std::uint32_t message, std::uintptr_t wparam,
                                    std::intptr_t lparam) override {
        return candidate_host && candidate_host(message, wparam, lparam);
    }
    CaretIndicatorView* CaretIndicator() override { return caret_indicator; }
    WindowPresenters& Presenters() override { return presenters_; }
    void ApplyVoiceSettings() override { ++voice_settings_applied; }
    windows::SyncTargets& Targets() override {
        return targets != nullptr ? *targets : window_targets_;
    }

private:
    WindowPresenters presenters_;
    windows::PresenterDrawing presenter_drawing_{presenters_.candidate};
    windows::CandidateHost host_;
    windows::WindowTargets window_targets_;
};

}  // namespace windows
