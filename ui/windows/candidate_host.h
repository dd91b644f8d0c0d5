#pragma once
// The candidate window's host procedure: turns the show, hide and move requests that request
// handling posts into calls on the candidate window's drawing. Requests are coalesced by their
// senders and served from the newest published page and caret; a show that repeats the last one
// within 250 ms only reports the page as painted, a deferred hide waits 50 ms for a show that
// cancels it, and caret moves settle for 50 ms and follow the caret only past the same-line
// threshold. UI thread only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/desktop/desktop.h"
#include "session/global/page_snapshot.h"
#include "ui/windows/monitors.h"

namespace windows {
class SettingsFollowers;
}
namespace windows {
class CandidateWindowPresenter;
class DesktopCandidateWindow;
}
namespace windows {
class WindowPresenters;
}

namespace windows {

inline constexpr std::uintptr_t kSettledMoveTimer = 11;  // 50 ms, killed when it fires
inline constexpr std::uintptr_t kHideGraceTimer = 12;    // 50 ms, killed when it fires
inline constexpr std::uint64_t kShowDedupMs = 250;
inline constexpr std::uint32_t kSettleMs = 50;
inline constexpr std::uint32_t kHideGraceMs = 50;

// What the host needs of the candidate window's drawing.
class CandidateDrawing {
public:
    virtual ~CandidateDrawing() = default;
    virtual bool IsBound() const = 0;
    // Presents the page at the anchor; sets the logically-shown flag. The page is the one copy of
    // the published page that the whole show reads.
    virtual void Show(monitors::Point anchor, const Global::PageSnapshotPtr& page) = 0;
    virtual void Hide() = 0;
    // The window's pointer, paint and expand messages; true when handled.
    virtual bool HandleMessage(std::uint32_t, std::uintptr_t, std::intptr_t) { return false; }
};

// The candidate window presenter as the host's drawing, bound to a desktop window while that
// window lives; the presenter outlives the object.
class PresenterDrawing final : public CandidateDrawing {
public:
    explicit PresenterDrawing(windows::CandidateWindowPresenter& presenter);
    ~PresenterDrawing() override;
    PresenterDrawing(const PresenterDrawing&) = delete;
    PresenterDrawing& operator=(const PresenterDrawing&) = delete;

    void Bind(platform::desktop::Desktop& desktop, platform::WindowHandle window);
    void Unbind();
    bool IsBound() const override;
    void Show(monitors::Point anchor, const Global::PageSnapshotPtr& page) override;
    void Hide() override;
    bool HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override;

private:
    windows::CandidateWindowPresenter& presenter_;
    std::unique_ptr<windows::DesktopCandidateWindow> bound_window_;
};

// The candidate window's host: what the window's procedure does beyond what the window host does
// itself, with its dedup, grace and settle state. Made by the windows' owner; UI thread only.
class CandidateHost {
public:
    // Shows and hides go to `drawing`; a show pins the windows, and a sync runs, with the
    // windows' `presenters`. Both outlive the host. Its show ticks come from monitors::TickMs.
    CandidateHost(CandidateDrawing& drawing, windows::WindowPresenters& presenters);
    CandidateHost(const CandidateHost&) = delete;
    CandidateHost& operator=(const CandidateHost&) = delete;

    // True when handled. A settings sync it runs tells the followers.
    bool HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                       windows::SettingsFollowers& followers);
    // Shows the published page again at the anchor (the window is logically shown).
    void Reshow();

    // The point the window is anchored to for a page published at `caret`: that caret while
    // following the cursor, else the caret captured at the first show after a hide.
    monitors::Point CaptureCandidateAnchor(const Global::ScreenCaret& caret);
    // The same-line rule: whether a visible window at the last anchor moves to `point`.
    bool ShouldMoveToCaret(monitors::Point point) const;
    monitors::Point LastAnchor() const;

private:
    struct HostState {
        std::atomic<bool> force_move{false};
        bool hide_grace_pending = false;
        int hide_depth = 0;
        bool anchor_captured = false;
        monitors::Point captured_anchor{};
        monitors::Point last_anchor{monitors::kOffscreenCoordinate, monitors::kOffscreenCoordinate};
        std::u16string last_show_key;
        std::uint64_t last_show_tick = 0;
    };

    void ShowAtAnchor(monitors::Point anchor, const Global::PageSnapshotPtr& page);
    void HideNow();
    void OnHide(std::uintptr_t wparam);
    void OnShow();
    void OnMove();
    void OnSettledMove();
    void OnDpiChanged();

    CandidateDrawing& drawing_;
    windows::WindowPresenters& presenters_;
    HostState s_;
};

// The window is logically shown, at a caret, uncloaked and on a monitor.
bool IsCandidateWindowOnScreen();

// The show key: the preedit, the page's digest, the anchor, the highlight and the paging state.
std::u16string MakeShowDedupKey(const std::u16string& preedit, const Global::CandidatePageSnapshot& snapshot,
                                monitors::Point anchor);
std::string DigestPageItems(const Global::CandidatePageSnapshot& snapshot);

// Whether the message tells of a change of the system's colours.
bool IsImmersiveColorSetChange(std::uint32_t message, std::intptr_t lparam);

}  // namespace windows
