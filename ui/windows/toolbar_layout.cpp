/*
 * Turns settings, sizes and state flags into the pixel sizes, positions, labels and log lines that
 * the toolbar window applies. Two scales run through it and must not be mixed: the content scale
 * `s` from ToolbarContentScale multiplies lengths in DIPs, while `scale` converts DIPs to pixels.
 * Some functions build on others: ChooserRows gives ChooserHeight its row count, ShadowRoom gives
 * CardInsets its padding, and PlacedWindowPixels hands measured sizes to WindowPixels. Apart from
 * ApplyRecordLog, which remembers the last record, nothing here keeps state between calls.
 */
#include "ui/windows/toolbar_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace floating_toolbar {

float ToolbarContentScale(double scale_setting, int font_size) {
    float x = static_cast<float>(scale_setting);
    // The negated comparison also catches NaN, which a test for x <= 0 would let through.
    if (!(x > 0.0F)) x = 1.0F;
    float y = static_cast<float>(font_size) / 24.0F;
    if (!(y > 0.0F)) y = 1.0F;
    const float s = x * y;
    // The limit applies to the product: a scale of 0.06 passes at font size 24, but at size 12 it
    // gives 0.03 and becomes 1.
    return s > 0.05F ? s : 1.0F;
}

std::string_view IpaButtonLabel(bool ipa_mode, bool caps_lock) {
    if (ipa_mode) return "IPA";
    return caps_lock ? "汉字" : "IPA";
}

std::string RuleButtonLabel(const std::vector<ipa::TranscriptionRuleInfo>& catalogue, std::string_view selection, bool chooser_open) {
    std::string label = "选择转写";
    for (const ipa::TranscriptionRuleInfo& e : catalogue)
        if (e.id == selection) label = e.short_name;
    label += chooser_open ? " ▾" : " ▴";
    return label;
}

std::string RuleEntryLabel(const ipa::TranscriptionRuleInfo& entry, std::string_view selection) {
    return (entry.id == selection ? "✓ " : "  ") + entry.name;
}

std::vector<int> ChooserRows(std::size_t entries) {
    std::vector<int> rows(entries / 2, 2);
    if (entries % 2 != 0) rows.push_back(1);
    return rows;
}

float ChooserHeight(std::size_t entries, bool open, float s) {
    if (!open) return 0.0F;
    return static_cast<float>(ChooserRows(entries).size()) * kChooserRowHeight * s;
}

std::int32_t ChooserShift(float placed_scale, float placed_chooser_height, float scale, float chooser_height) {
    // Each height is multiplied by the scale it was placed at, so a scale change with the chooser
    // open shifts too: 1 × 90 − 1.5 × 90 = −45.
    const float p = placed_scale > 0.0F ? placed_scale : scale;
    return static_cast<std::int32_t>(std::lroundf(p * placed_chooser_height - scale * chooser_height));
}

monitors::Insets ShadowRoom(bool shadow) {
    return shadow ? monitors::Insets{16, 14, 32, 34} : monitors::Insets{1, 1, 1, 1};
}

monitors::Insets CardInsets(std::int32_t width, std::int32_t height, float scale, bool shadow, float card_height) {
    // Also protects the division by scale further down.
    if (!(scale > 0.0F)) return {};
    const monitors::Insets room = ShadowRoom(shadow);
    const auto l = static_cast<float>(room.left);
    const auto t = static_cast<float>(room.top);
    const auto r = static_cast<float>(room.right);
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    monitors::Insets out;
    // The 0.7 DIP slack grows the card's rectangle before rounding outward, so an inset errs
    // towards too small and does not cut into the card.
    out.left = std::max(0, static_cast<int>(std::floor((l - 0.7F) * scale)));
    out.top = std::max(0, static_cast<int>(std::floor((t - 0.7F) * scale)));
    out.right = std::max(0, static_cast<int>(w - std::ceil((w / scale - r + 0.7F) * scale)));
    // Measured down from the card's top and height, not from room.bottom, so spare height below
    // the card counts as inset. Without the shadow, 40 px at scale 1 gives 40 − ceil(1 + 35 + 0.7)
    // = 3.
    out.bottom = std::max(0, static_cast<int>(h - std::ceil((t + card_height + 0.7F) * scale)));
    return out;
}

monitors::Point StartCornerOrigin(const monitors::Rect& primary, std::int32_t taskbar_thickness, std::int32_t cx,
                                  std::int32_t cy, const monitors::Insets& insets, float scale) {
    const auto margin = static_cast<std::int32_t>(std::lround((scale > 0 ? scale : 1.0F) * 10.0F));
    // Adding the insets pushes the window outward until the card itself sits at the margin.
    return {insets.right + primary.right - margin - cx, insets.bottom + primary.bottom - taskbar_thickness - margin - cy};
}

std::int32_t EstimatedWidth(int buttons, int font_size, double scale_setting) {
    // Three buttons at font size 24 and scale 1 give 3 × 30 + 59 = 149. The inputs are used as
    // they are, without ToolbarContentScale's fallbacks.
    return static_cast<std::int32_t>(
        std::lround(font_size / 24.0 * ((buttons * 30.0 + 59.0) * scale_setting)));
}

std::int32_t EstimatedHeight(int font_size, double scale_setting) {
    return static_cast<std::int32_t>(std::lround(font_size / 24.0 * (scale_setting * 35.0)));
}

PixelSize WindowPixels(double width_dips, double height_dips, const monitors::Rect& work, float scale) {
    // Scale must be above 0 here because it divides. The limit is applied in DIPs and the result
    // is rounded up to whole pixels, at least 1.
    const double work_w = static_cast<double>(work.width()) / scale;
    const double work_h = static_cast<double>(work.height()) / scale;
    return {std::max(1, static_cast<int>(std::ceil(static_cast<float>(std::min(work_w, width_dips)) * scale))),
            std::max(1, static_cast<int>(std::ceil(static_cast<float>(std::min(work_h, height_dips)) * scale)))};
}

PixelSize PlacedWindowPixels(monitors::SizeDips size, bool measured, const monitors::MonitorMetrics& metrics,
                             float scale) {
    const auto pixels = [scale](double dips) {
        return std::max(1, static_cast<int>(std::ceil(static_cast<float>(dips) * scale)));
    };
    // Estimates are rounded up to whole DIPs first and to pixels afterwards: 103.2 DIPs at scale
    // 1.5 become 104, then 156 px.
    if (!measured)
        return {pixels(std::ceil(monitors::ClampToHalfWorkWidth(size.width, metrics))),
                pixels(std::ceil(monitors::ClampToHalfWorkHeight(size.height, metrics)))};
    // With no work area to limit by, the measured size stands; WindowPixels would shrink it to 1 ×
    // 1.
    if (metrics.work_area.empty()) return {pixels(size.width), pixels(size.height)};
    return WindowPixels(size.width, size.height, metrics.work_area, scale);
}

// The four flags decide alone; active_client is carried along for the log record.
bool ShouldShow(const VisibilityInputs& in) {
    return in.configured && !in.fullscreen && in.ime_active && !in.auto_hidden;
}

std::string FormatApplyRecord(const ApplyFacts& f) {
    return fmt::format(
        "apply reason={} active_client={} ime_active={} configured={} fullscreen={} auto_hidden={} "
        "should_show={} was_visible={} was_cloaked={} presenter_ready={}",
        f.reason, f.inputs.active_client, f.inputs.ime_active, f.inputs.configured, f.inputs.fullscreen,
        f.inputs.auto_hidden, f.should_show, f.was_visible, f.was_cloaked, f.presenter_ready);
}

std::vector<std::string> ApplyRecordLog::take(const std::string& record) {
    if (record == last_) {
        ++repeats_;
        return {};
    }
    std::vector<std::string> lines;
    // Flushed ahead of the new record, so the count lands right below the record it belongs to. A
    // run of repeats stays unreported until a different record arrives.
    if (repeats_ > 0) lines.push_back(fmt::format("  (preceding apply record repeated {} more times)", repeats_));
    repeats_ = 0;
    last_ = record;
    lines.push_back(record);
    return lines;
}

std::string FormatDragClamp(monitors::Point from, monitors::Point to, const monitors::Rect& work) {
    return fmt::format("ftb drag clamped from ({},{}) to ({},{}) work=({},{})-({},{})", from.x, from.y, to.x, to.y,
                       work.left, work.top, work.right, work.bottom);
}

}  // namespace floating_toolbar
