#pragma once
// A window owner that a test fills with what it needs: how each window's drawing is bound, what
// the candidate host does with a message, and a count of the voice settings a sync applied.

#include <functional>
#include <string_view>

#include "ui/windows/candidate_host.h"
#include "ui/windows/config_sync.h"
#include "ui/windows/ime_windows.h"

namespace ime_windows {

class TestWindowOwner final : public WindowOwner, public config_sync::SettingsFollowers {
public:
    // Empty: nothing drawn.
    std::function<void(platform::desktop::Desktop& desktop, std::string_view name,
                       WindowHandle window)>
        bind;
    // Empty: no message taken.
    std::function<bool(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam)>
        candidate_host;
    int voice_settings_applied = 0;

    // The process's candidate host takes the messages, as in the server.
    void UseCandidateHost() {
        candidate_host = [this](std::uint32_t message, std::uintptr_t wparam,
                                std::intptr_t lparam) {
            return candidate_host::CandidateHostWndProc(message, wparam, lparam, *this);
        };
    }

    void BindWindow(platform::desktop::Desktop& desktop, std::string_view name,
                    WindowHandle window) override {
        if (bind) bind(desktop, name, window);
    }
    bool HandleCandidateHostMessage(std::uint32_t message, std::uintptr_t wparam,
                                    std::intptr_t lparam) override {
        return candidate_host && candidate_host(message, wparam, lparam);
    }
    void ApplyVoiceSettings() override { ++voice_settings_applied; }
};

}  // namespace ime_windows
