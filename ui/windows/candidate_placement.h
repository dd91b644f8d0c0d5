#pragma once
// Where the candidate window goes: the card (not the window, whose margin holds the shadow)
// 3 DIPs below the caret, 2 DIPs inside the work area of the caret's monitor, above the caret
// when it would cross the bottom; the window sized in whole pixels at the caret monitor's scale
// over a surface that grows in steps of 64 pixels. Pure functions of their inputs.

#include <cstdint>
#include <optional>

#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/window/presenter.h"
#include "ui/windows/candidate_host_window.h"

namespace windows {

// The room the window shadow takes around the card (DIPs): right and bottom.
inline constexpr float kCardShadowRight = 32;
inline constexpr float kCardShadowBottom = 40;

struct PlacementMetrics {
    float scale = 1;
    double max_width = 0;          // DIPs
    double max_height = 0;         // DIPs
    orvelui::PixelRect work_area;  // all zeros without a monitor
};

// Half the work area, or its whole width for a single-line horizontal window; `scale` replaces
// the monitor's when positive.
PlacementMetrics candidate_placement_metrics(const MonitorSource& monitors,
                                             orvelui::PixelPoint anchor, float scale,
                                             bool whole_width);

// The card's top-left in screen pixels. What must fit below the caret is the larger of the card
// and `fit_height` (the vertical layout's tallest card since the last hide; else 0).
orvelui::PixelPoint ClampCandidatePosition(orvelui::PixelPoint anchor, orvelui::SizeF card,
                                           float scale, float min_width,
                                           const orvelui::PixelRect& work, float fit_height);

// (n + 63) / 64 × 64, at least 64.
std::int32_t round_up_to_64(std::int32_t n);

struct PlacementInput {
    orvelui::PixelPoint anchor;
    orvelui::SizeF content;  // the measured root
    orvelui::PointF card_origin;
    std::optional<orvelui::SizeF> card_arranged;  // the card visual's arranged size, when installed
    PlacementMetrics metrics;
    std::int32_t surface_width = 0;  // grow-only, 0 after a hide
    std::int32_t surface_height = 0;
    float fit_height = 0;  // see ClampCandidatePosition
};

struct Placement {
    orvelui::SizeF layout;  // DIPs: the size the tree is laid out in
    std::int32_t surface_width = 0;
    std::int32_t surface_height = 0;
    orvelui::PixelPoint window;
    orvelui::PixelSize window_size;
    orvelui::SizeF card_dips;
    orvelui::PixelRect card;  // on the screen
};

Placement PlaceCandidateCard(const PlacementInput& input);

}  // namespace windows
