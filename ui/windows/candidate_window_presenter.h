#pragma once
// The candidate window: binds the toolkit renderer and window to the host window, rebuilds its
// look when any appearance input changes, fills the view from the published page, sizes the
// card, places it at the caret, paints, shows by uncloaking and hides by cloaking and parking.
// The painted generation is reported only once its frame was presented, so that a digit never
// selects from a page nobody saw. UI thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/global/page_snapshot.h"
#include "ui/toolkit/media/clock.h"
#include "ui/toolkit/window/presenter.h"
#include "ui/windows/candidate_host_window.h"
#include "ui/windows/monitors.h"
#include "ui/windows/candidate_view.h"

namespace orvelui {
class Window;
class MenuFlyoutItem;
}

namespace windows {

// Repaints animated pictures.
inline constexpr std::uintptr_t kCandidateFrameTimer = 2577;

// Adds a wheel delta to the accumulator (reset first when their signs differ) and takes whole
// notches out of it: the steps, positive away from the user.
int AccumulateWheelSteps(int& accumulator, int delta);

// The timer period for a frame due at `due`: at least 10 ms; none without a due frame.
std::optional<std::uint32_t> FrameTimerElapse(std::optional<orvelui::SteadyNs> due,
                                              orvelui::SteadyNs now);

class CandidateWindowPresenter {
public:
    CandidateWindowPresenter();
    ~CandidateWindowPresenter();
    CandidateWindowPresenter(const CandidateWindowPresenter&) = delete;
    CandidateWindowPresenter& operator=(const CandidateWindowPresenter&) = delete;

    // Binds to the host window (null unbinds and drops the context), which must outlive the
    // binding. True when the renderer could bind. Monitors are the installed desktop's.
    bool Bind(CandidateHostWindow* window);
    bool IsBound() const { return bound_; }
    bool HasContext() const { return context_ != nullptr; }

    // Rebuilds the look when an appearance input changed since the last call.
    void RefreshAppearance();
    // The skins on disk changed: the next look is taken afresh.
    void SkinsChanged() { ++skin_generation_; }
    // How often the skins changed: a look built at another count is stale.
    std::uint64_t SkinGeneration() const { return skin_generation_; }
    // Draws the tree and presents it; true when the frame reached the screen.
    bool Paint();
    void Hide();
    // Shows the page at the caret (screen pixels; a y of monitors::kOffscreenCoordinate defers).
    // Anchor, preedit, rows and the reported generation all come from this one copy: a worker
    // publishing meanwhile changes nothing of this show.
    void Show(orvelui::PixelPoint anchor, Global::PageSnapshotPtr page);
    // The same for the page published now.
    void Show(orvelui::PixelPoint anchor);
    void SetExpanded(bool on);
    bool Expanded() const { return expanded_; }
    // Near the end of the expanded rows, asks the host window once for more.
    void RequestMoreExpandedRows();
    void ScheduleAnimationFrame();
    // Timer messages of the host window; true when the timer was the presenter's.
    bool OnTimer(std::uintptr_t timer_id);
    // The window's pointer, paint and expand-toggle messages; true when handled.
    bool HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
    bool HoverEnabled() const { return hover_enabled_; }

    // The right-click menu of a row at a client point (pixels): 切换读音 for a candidate with other
    // readings, 置顶, 固定排位 with its position submenu, and 删除 unless the candidate is one
    // character. The window grows for it and gets its size back when it closes.
    void ShowContextMenu(std::size_t row, orvelui::PixelPoint point);
    void CloseContextMenu(bool restore);
    void OpenSubmenu();
    void CloseSubmenu();
    bool ContextMenuOpen() const { return menu_open_; }
    bool SubmenuOpen() const { return submenu_open_; }
    // The open menu's or submenu's item with this text; nullptr when none.
    orvelui::MenuFlyoutItem* ContextMenuItem(std::u16string_view text) const;

    // What the last Show put on the screen.
    struct ShownPage {
        std::uint64_t generation = 0;
        std::size_t rows = 0;
        orvelui::PixelRect card;
        orvelui::PixelRect window;
        bool presented = false;
        // Where the time went, in ms: restyling, filling the rows and preedit, measuring the
        // card, drawing the frame (layout included) and presenting it.
        struct Stages {
            double appearance = 0, fill = 0, measure = 0, render = 0, present = 0;
        } stages;
    };
    const ShownPage& LastShown() const { return last_shown_; }
    bool Shown() const { return shown_; }
    bool BackdropUnavailable() const { return backdrop_unavailable_; }
    std::int32_t SurfaceWidth() const { return surface_width_; }
    std::int32_t SurfaceHeight() const { return surface_height_; }
    float StickyWidth() const { return sticky_width_; }
    const CandidateView* View() const;
    orvelui::Window* ToolkitWindow() const;
    // How often the look was applied again (an appearance input changed) and how often the
    // view's tree was built anew, for tests.
    int Restyles() const { return restyles_; }
    int Rebuilds() const { return rebuilds_; }

private:
    struct Context;

    std::string AppearanceKey() const;
    void InstallViewTree();
    std::uint64_t FillCandidateRows(const Global::CandidatePageSnapshot& page);
    orvelui::SizeF MeasureCandidateCard(float max_width, float max_height);
    orvelui::SizeF MeasureStickyCard(float max_width, float max_height, std::u16string signature);
    std::u16string FillPreeditLine(const Global::CandidatePageSnapshot& page);
    void MarkShown();
    void Place(orvelui::PixelPoint anchor, orvelui::SizeF content, orvelui::PointF card_origin,
               float scale, const monitors::MonitorMetrics& metrics);
    void SetHover(bool enabled);
    // With hover on: a pointer over a row reports the page on the screen as seen, once per page.
    void NoteHoveredPage(orvelui::PixelPoint point);
    CandidateViewCallbacks MakeCallbacks();
    void GrowWindowForMenu(orvelui::PixelPoint point);

    std::unique_ptr<Context> context_;
    CandidateHostWindow* host_ = nullptr;
    bool bound_ = false;
    bool shown_ = false;
    bool hover_enabled_ = false;
    // Where the pointer stood at the last show (screen pixels; 0,0 when the desktop cannot tell);
    // hover starts once it moved 2 px from there.
    orvelui::PixelPoint cursor_at_show_;
    std::uint64_t hover_generation_ = 0;  // the page generation a hovered row last reported
    int wheel_accumulator_ = 0;
    orvelui::PixelPoint last_anchor_{0, monitors::kOffscreenCoordinate};
    bool menu_open_ = false;
    bool submenu_open_ = false;
    std::optional<orvelui::PixelRect> saved_rect_;  // the window before the menu enlarged it
    // Where the card's tree lies in a window grown left or up for the menu (DIPs), so that the
    // card stays where it was; and where the submenu opens.
    orvelui::PointF root_origin_{};
    bool submenu_left_ = false;
    float submenu_shift_ = 0;
    bool in_own_move_ = false;
    float min_card_width_ = 160;
    bool fit_content_ = false;
    bool schema2_skin_ = false;
    bool backdrop_ = false;
    bool backdrop_unavailable_ = false;
    float card_corner_radius_ = 0;
    bool epoch_set_ = false;
    std::string appearance_key_;
    std::int32_t surface_width_ = 0;
    std::int32_t surface_height_ = 0;
    float layout_width_ = 0;
    float layout_height_ = 0;
    std::u16string content_signature_;
    float sticky_width_ = 0;
    double tallest_height_ = monitors::kDefaultCandidateHeight;  // the vertical flip's page, since the last hide
    float sticky_height_ = 0;
    bool expanded_ = false;
    std::uint32_t expanded_base_ = 0;
    std::vector<std::u16string> expanded_texts_;
    std::int64_t expanded_requested_ = 0;  // rows held when more were last asked for; -1: ask again
    float row_pitch_ = 30;
    bool last_paint_presented_ = false;
    ShownPage last_shown_;
    int restyles_ = 0;
    int rebuilds_ = 0;
    std::uint64_t skin_generation_ = 0;  // part of the look key
};

}  // namespace windows
