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

namespace config {
struct Settings;
}
namespace windows {
class CandidateHost;
}
namespace floating_toolbar {
class ToolbarWindow;
}
namespace windows {
class MenuPresenter;
}
namespace windows {
class CandidateWindowPresenter;
}

namespace windows {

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
// The windows: the candidate window through its host, the toolbar and menu presenters. All
// outlive the object.
class WindowTargets final : public SyncTargets {
public:
    WindowTargets(windows::CandidateHost& candidate, floating_toolbar::ToolbarPresenter& toolbar,
                  floating_toolbar::ToolbarWindow& toolbar_window, windows::MenuPresenter& menu)
        : candidate_(candidate), toolbar_(toolbar), toolbar_window_(toolbar_window), menu_(menu) {}
    void ReshowCandidate() override;
    void RebuildToolbar() override;
    void RefreshToolbar() override;
    void WakeToolbar(std::string_view reason) override;
    void RefreshMenu() override;

private:
    windows::CandidateHost& candidate_;
    floating_toolbar::ToolbarPresenter& toolbar_;
    floating_toolbar::ToolbarWindow& toolbar_window_;
    windows::MenuPresenter& menu_;
};

// What a sync asks of the windows and of the services beside them; voice and the cloud query do
// nothing by default.
class SettingsFollowers {
public:
    virtual ~SettingsFollowers() = default;
    // Voice input's switch or one of its trigger keys changed.
    virtual void ApplyVoiceSettings() {}
    // Cloud candidates were turned off: the query still pending is withdrawn.
    virtual void CancelCloudCandidates() {}
    // The windows a sync refreshes.
    virtual SyncTargets& Targets() = 0;
};

// The candidate window of this process as the settings reach it: handed to config::initialize,
// it makes "ConfigChanged" inside this process post to the window while the window exists.
class CandidateHostChannel final : public config::CandidateHost {
public:
    bool exists() const override;
    bool post(unsigned message, std::uintptr_t wparam) override;
};
// The sync's state on the UI thread: the floating toolbar's six-field input state with its
// setters (arguments outside 0..1 are ignored), and the settings held for the sync that
// "ConfigChanged" posts. The skins' changes go to `candidate`, the toolbar's state to `toolbar`
// and `toolbar_window`; all outlive the object.
class ConfigSync {
public:
    ConfigSync(windows::CandidateWindowPresenter& candidate, floating_toolbar::ToolbarPresenter& toolbar,
               floating_toolbar::ToolbarWindow& toolbar_window);
    ~ConfigSync();
    ConfigSync(const ConfigSync&) = delete;
    ConfigSync& operator=(const ConfigSync&) = delete;

    // The candidate window's sync timer: reload when config.toml changed and apply the
    // differences; every tick asks the lifecycle worker to recreate the session when the scheme
    // changed.
    void RunConfigSync(SettingsFollowers& followers);
    // The candidate window's configuration messages (1129–1131, 1140, 1142, 1143); true when taken.
    bool HandleMessage(std::uint32_t message, std::uintptr_t wparam, SettingsFollowers& followers);
    // A scheme this process wrote (the menu's), applied at once. The InputSchemeChanged that the
    // write broadcast then applies nothing again while the settings are still those applied.
    void ApplyInputSchemeChangeMadeHere();

    void SetToolbarModeState(int chinese_mode, int full_width, int punctuation, int caps_lock);
    void SetToolbarModeAndPunctuation(int chinese_mode, int punctuation);
    void SetToolbarFullWidth(int value);
    void SetToolbarPunctuation(int value);
    void SetToolbarIpaMode(int value);
    void SetToolbarCapsLock(int value);
    void SetToolbarJapanese(int value);
    void PushToolbarInputState();
    void RefreshToolbarInputState();
    floating_toolbar::ToolbarInputState ToolbarState() const { return toolbar_state_; }
    // The windows are gone: the next toolbar starts from the first state, and the settings held
    // for a sync that no tick ran are dropped (the next windows' first tick compares afresh).
    void ForgetWindows();

    struct Snapshot;

private:
    void Changed(bool any);
    void ApplyInputSchemeChange();
    void ApplyInputDifferences(const Snapshot& before, const Snapshot& after);
    void PushDifferences(const Snapshot& before, const Snapshot& after);
    void ApplyDifferences(const Snapshot& before, const Snapshot& after, SettingsFollowers& followers);

    windows::CandidateWindowPresenter& candidate_;
    floating_toolbar::ToolbarPresenter& toolbar_;
    floating_toolbar::ToolbarWindow& toolbar_window_;
    floating_toolbar::ToolbarInputState toolbar_state_{};
    // The settings as they were when "ConfigChanged" arrived, for the sync it posts: after the
    // invalidation any settings read, on any thread, loads the file before that sync can.
    std::unique_ptr<Snapshot> before_config_changed_;
    // The settings of a scheme change made here and applied, until its broadcast arrives.
    std::shared_ptr<const config::Settings> scheme_change_applied_;
};

}  // namespace windows
