#pragma once
// The candidate window's host procedure: turns the show, hide and move requests that request
// handling posts into calls on the candidate window's drawing. Requests are coalesced by their
// senders and served from the newest published page and caret; a show that repeats the last one
// within 250 ms only reports the page as painted, a deferred hide waits 50 ms for a show that
// cancels it, and caret moves settle for 50 ms and follow the caret only past the same-line
// threshold. UI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/desktop/desktop.h"
#include "session/global/page_snapshot.h"
#include "ui/windows/monitors.h"

namespace config_sync {
class SettingsFollowers;
}

namespace candidate_host {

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
    // Presents the published page at the anchor; sets the logically-shown flag.
    virtual void Show(monitors::Point anchor) = 0;
    virtual void Hide() = 0;
    // The window's pointer, paint and expand messages; true when handled.
    virtual bool HandleMessage(std::uint32_t, std::uintptr_t, std::intptr_t) { return false; }
};

// The drawing the host drives (nullptr: the process's candidate window presenter). Its show ticks
// come from monitors::TickMs.
void SetDrawing(std::shared_ptr<CandidateDrawing> drawing);

// Binds the process's candidate window presenter to the desktop window; Unbind lets it go.
void BindPresenter(platform::desktop::Desktop& desktop, platform::WindowHandle window);
void UnbindPresenter();

// The candidate window's procedure beyond what the window host does itself; true when handled.
// A settings sync it runs tells the followers.
bool CandidateHostWndProc(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                          config_sync::SettingsFollowers& followers);

// The point the window is anchored to: the reported caret while following the cursor, else the
// caret captured at the first show after a hide.
monitors::Point CaptureCandidateAnchor();
// The same-line rule: whether a visible window at the last anchor moves to `point`.
bool ShouldMoveToCaret(monitors::Point point);
bool IsCandidateWindowOnScreen();
monitors::Point LastAnchor();

// The show key: the preedit, the page's digest, the anchor, the highlight and the paging state.
std::u16string MakeShowDedupKey(const std::u16string& preedit, const Global::CandidatePageSnapshot& snapshot,
                                monitors::Point anchor);
std::string DigestPageItems(const Global::CandidatePageSnapshot& snapshot);

// Whether the message tells of a change of the system's colours.
bool IsImmersiveColorSetChange(std::uint32_t message, std::intptr_t lparam);

// Tests: the host's state of a fresh process.
void ResetForTesting();

}  // namespace candidate_host
