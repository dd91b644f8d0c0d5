#include "ui/windows/candidate_placement.h"

#include <algorithm>
#include <cmath>

namespace windows {

PlacementMetrics candidate_placement_metrics(const MonitorSource& monitors,
                                             orvelui::PixelPoint anchor, float scale,
                                             bool whole_width) {
    PlacementMetrics m;
    if (const auto monitor = monitors.MonitorNear(anchor)) {
        m.scale = monitor->scale > 0 ? monitor->scale : 1;
        m.work_area = monitor->work_area;
    }
    const double w = std::max(1, m.work_area.right - m.work_area.left);
    const double h = std::max(1, m.work_area.bottom - m.work_area.top);
    if (scale > 0) m.scale = scale;
    m.max_height = h * 0.5 / m.scale;
    m.max_width = w * (whole_width ? 1.0 : 0.5) / m.scale;
    return m;
}

orvelui::PixelPoint ClampCandidatePosition(orvelui::PixelPoint anchor, orvelui::SizeF card,
                                           float scale, float min_width,
                                           const orvelui::PixelRect& work, float fit_height) {
    const float s = scale > 0 ? scale : 1;
    const std::int32_t below = static_cast<std::int32_t>(std::lround(3 * s));
    const std::int32_t margin = static_cast<std::int32_t>(std::lround(2 * s));
    orvelui::PixelPoint p{anchor.x, anchor.y + below};
    const auto width = static_cast<std::int32_t>(std::ceil(std::max(min_width, card.width) * s));
    const auto fit = static_cast<std::int32_t>(std::ceil(s * std::max(fit_height, card.height)));
    const auto height = static_cast<std::int32_t>(std::ceil(s * card.height));
    if (work.right - margin < p.x + width) p.x = work.right - width - margin;
    if (p.x < work.left + margin) p.x = work.left + margin;  // the left edge wins
    if (p.y < work.top + margin) p.y = work.top + margin;
    if (work.bottom - margin < p.y + fit) {
        p.y = anchor.y - static_cast<std::int32_t>(std::lround(24 * s)) - height;
        if (p.y < work.top + margin) p.y = work.top + margin;
    }
    return p;
}

std::int32_t round_up_to_64(std::int32_t n) { return std::max(64, (n + 63) / 64 * 64); }

Placement PlaceCandidateCard(const PlacementInput& in) {
    const PlacementMetrics& m = in.metrics;
    const float scale = m.scale > 0 ? m.scale : 1;
    Placement out;
    out.layout.width = m.max_width > 0 ? std::min(in.content.width, static_cast<float>(m.max_width))
                                       : in.content.width;
    out.layout.height = m.max_height > 0
                            ? std::min(in.content.height, static_cast<float>(m.max_height))
                            : in.content.height;

    const float card_x = std::max(in.card_origin.x, 0.0f);
    const float card_y = std::max(std::min(in.card_origin.y, out.layout.height), 0.0f);
    float card_width = std::max(1.0f, out.layout.width - card_x - kCardShadowRight);
    float card_height = std::max(1.0f, out.layout.height - card_y - kCardShadowBottom);
    if (in.card_arranged) {
        if (in.card_arranged->width > 1) card_width = in.card_arranged->width;
        if (in.card_arranged->height > 1) card_height = in.card_arranged->height;
    }
    const orvelui::PixelPoint c = ClampCandidatePosition(
        in.anchor, {card_width, card_height}, scale, card_width, m.work_area, in.fit_height);

    const auto pixels = [&](float dips) {
        return round_up_to_64(std::max(1, static_cast<std::int32_t>(std::ceil(dips * scale))));
    };
    out.surface_width = std::max(in.surface_width, pixels(out.layout.width));
    out.surface_height = std::max(in.surface_height, pixels(out.layout.height));

    const auto ox = static_cast<std::int32_t>(std::lround(card_x * scale));
    const auto oy = static_cast<std::int32_t>(std::lround(card_y * scale));
    const auto chp = static_cast<std::int32_t>(std::lround(card_height * scale));
    const auto cwp = std::max(1, static_cast<std::int32_t>(std::ceil(card_width * scale)));
    const orvelui::PixelRect& work = m.work_area;
    std::int32_t wx = c.x - ox;
    if (c.x + cwp > work.right) wx = work.right - cwp - ox - 2;
    if (wx + ox < work.left) wx = work.left - ox + 2;
    std::int32_t wy = c.y - oy;
    if (c.y + chp > work.bottom) wy = work.bottom - chp - oy - 2;
    if (wy + oy < work.top) wy = work.top - oy + 2;

    out.window = {wx, wy};
    out.window_size = {
        static_cast<std::uint32_t>(std::max(1, std::min(work.right - wx, out.surface_width))),
        static_cast<std::uint32_t>(std::max(1, std::min(work.bottom - wy, out.surface_height)))};
    out.card_dips = {card_width, card_height};
    out.card = {wx + ox, wy + oy, wx + ox + cwp, wy + oy + chp};
    return out;
}

}  // namespace windows
