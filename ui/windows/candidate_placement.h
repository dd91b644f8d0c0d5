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

}  // namespace windows
