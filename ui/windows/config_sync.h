#pragma once
// Brings the windows, the engine and the clients in line with the settings and the input state:
// the candidate window's timer runs a sync that reloads a changed config.toml and applies every
// difference (lifecycle tasks, client pushes, window refreshes); "ConfigChanged" and the scheme
// and character-set notifications start that work at once; the floating toolbar's six-field
// input state has its setters here. UI thread only.

#include <cstdint>
#include <memory>
#include <string_view>

#include "config/change_broadcast.h"
#include "ui/windows/toolbar_presenter.h"

namespace candidate_host {
class CandidateHost;
}

namespace config_sync {

// What a sync does to the windows.
class SyncTargets {
public:
    virtual ~SyncTargets() = default;
    // Shows the page again at the anchor; only called while the window is logically shown.
    virtual void ReshowCandidate() = 0;
    virtual void RebuildToolbar() = 0;    // theme, skin or layout
    virtual void RefreshToolbar() = 0;    // scale, font size, shadow or buttons
    virtual void WakeToolbar(std::string_view reason) = 0;
    virtual void RefreshMenu() = 0;
};
// The process's windows: the candidate window through its host, the toolbar and menu presenters.
class WindowTargets final : public SyncTargets {
public:
    explicit WindowTargets(candidate_host::CandidateHost& candidate) : candidate_(candidate) {}
    void ReshowCandidate() override;
    void RebuildToolbar() override;
    void RefreshToolbar() override;
    void WakeToolbar(std::string_view reason) override;
    void RefreshMenu() override;

private:
    candidate_host::CandidateHost& candidate_;
};

// What a sync asks of the windows and of the services beside them; voice does nothing by default.
class SettingsFollowers {
public:
    virtual ~SettingsFollowers() = default;
    // Voice input's switch or one of its trigger keys changed.
    virtual void ApplyVoiceSettings() {}
    // The windows a sync refreshes.
    virtual SyncTargets& Targets() = 0;
};

// The candidate window's sync timer: reload when config.toml changed and apply the differences; every tick asks the
// lifecycle worker to recreate the session when the scheme changed.
void RunConfigSync(SettingsFollowers& followers);
// The candidate window's configuration messages (1129–1131, 1140, 1142, 1143); true when taken.
bool HandleMessage(std::uint32_t message, std::uintptr_t wparam, SettingsFollowers& followers);
// The candidate window of this process as the settings reach it: handed to config::initialize,
// it makes "ConfigChanged" inside this process post to the window while the window exists.
class CandidateHostChannel final : public config::CandidateHost {
public:
    bool exists() const override;
    bool post(unsigned message, std::uintptr_t wparam) override;
};
// Grows at every skin refresh; part of the candidate window's look key.
int SkinGeneration();

// ---- the floating toolbar's input state: arguments outside 0..1 are ignored ----
void SetToolbarModeState(int chinese_mode, int full_width, int punctuation, int caps_lock);
void SetToolbarModeAndPunctuation(int chinese_mode, int punctuation);
void SetToolbarFullWidth(int value);
void SetToolbarPunctuation(int value);
void SetToolbarIpaMode(int value);
void SetToolbarCapsLock(int value);
void SetToolbarJapanese(int value);
void PushToolbarInputState();
void RefreshToolbarInputState();
floating_toolbar::ToolbarInputState ToolbarState();
// The windows are gone: the next toolbar starts from the first state, and the settings held for
// a sync that no tick ran are dropped (the next windows' first tick compares afresh).
void ForgetWindows();

}  // namespace config_sync
