#pragma once
// Where the candidate window goes: the card (not the window, whose margin holds the shadow)
// next to the caret by the monitors' rule, the window sized in whole pixels at the caret
// monitor's scale over a surface that grows in steps of 64 pixels and kept inside the work area.

#include <cstdint>
#include <optional>

#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/window/presenter.h"
#include "ui/windows/monitors.h"

namespace windows {

// The room the window's margin keeps right of and below the card for its shadow (DIPs).
inline constexpr float kCardShadowRight = 32;
inline constexpr float kCardShadowBottom = 40;

// The caret monitor's scale (`scale` when positive), work area and the largest card layout:
// half the work area, or its whole width for a single-line horizontal window.
monitors::MonitorMetrics candidate_placement_metrics(monitors::Point anchor, float scale);

// (n + 63) / 64 × 64, at least 64.
std::int32_t round_up_to_64(std::int32_t n);

struct PlacementInput {
    monitors::Point anchor;
    orvelui::SizeF content;  // the measured root
    orvelui::PointF card_origin;
    std::optional<orvelui::SizeF> card_arranged;  // the card visual's arranged size, when installed
    float scale = 0;                              // 0 or less: the caret's
    // candidate_placement_metrics of the anchor and scale when the caller has them already (each
    // question to the desktop may be a round trip to the X server).
    std::optional<monitors::MonitorMetrics> metrics;
    std::int32_t surface_width = 0;  // grow-only, 0 after a hide
    std::int32_t surface_height = 0;
    double tallest_height = monitors::kDefaultCandidateHeight;  // since the last hide (DIPs)
};

struct Placement {
    float scale = 1;
    monitors::Rect work_area;
    orvelui::SizeF layout;  // DIPs: the size the tree is laid out in
    std::int32_t surface_width = 0;
    std::int32_t surface_height = 0;
    orvelui::PixelPoint window;
    orvelui::PixelSize window_size;
    orvelui::PixelRect card;  // on the screen
    double tallest_height = monitors::kDefaultCandidateHeight;
};

Placement PlaceCandidateCard(const PlacementInput& input);

// The context menu's room beside its rows (DIPs): the menu starts 1 DIP below the click, the
// submenu overlaps the menu by this much, and a popup keeps this far from the window's edges.
inline constexpr float kContextMenuDrop = 1;
inline constexpr float kSubmenuOverlap = 4;
inline constexpr float kPopupInset = 8;

// Where the right-click menu and its submenu go, in DIPs from the window's top-left as it is now:
// each on the side of the click (and of the menu) that has room in the work area, else held
// inside it, and the window grown over both without moving what it shows.
struct ContextMenuInput {
    orvelui::SizeF client;                // the window now
    orvelui::PointF click;
    std::optional<orvelui::RectF> work;   // nullopt: no monitor, no limit
    orvelui::SizeF menu;
    orvelui::SizeF submenu;
    float pin_top = 0;  // from the menu's top to the top of the item that opens the submenu
};
struct ContextMenuLayout {
    orvelui::RectF window;  // holds (0, 0, client)
    orvelui::RectF menu;
    orvelui::RectF submenu;
    bool submenu_left = false;
    float submenu_shift = 0;  // the submenu's top less the item's top: raised to end on the work area
};
ContextMenuLayout PlaceContextMenu(const ContextMenuInput& input);

}  // namespace windows
