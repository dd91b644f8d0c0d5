#pragma once
// The floating toolbar's decisions that need no window: its content scale and metrics, the
// labels of its two text buttons, the rule chooser's rows, the card's insets in the window, the
// size estimates used before the first measurement, whether it should show, and the diagnostic
// apply record with its repeat counting. Pure, so the window code only applies the results.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/candidates/ipa/rule_tables.h"
#include "ui/windows/monitors.h"

namespace floating_toolbar {

// s: every toolbar length in DIPs is multiplied by it. 1 at font size 24 and scale 1.
float ToolbarContentScale(double scale_setting, int font_size);

// Unscaled DIPs of the tree; multiply by s.
inline constexpr float kBarHeight = 35.0F;
inline constexpr float kButtonSize = 26.0F;
inline constexpr float kIpaButtonWidth = 48.0F;
inline constexpr float kRuleButtonWidth = 232.0F;
inline constexpr float kChooserRowHeight = 30.0F;

// The mode button: "IPA" in IPA mode, else "汉字" while Caps Lock is on, else "IPA".
std::string_view IpaButtonLabel(bool ipa_mode, bool caps_lock);

// The rule button: the selected entry's short name (the last match wins), else "选择转写",
// then " ▾" while the chooser is open and " ▴" while it is closed.
std::string RuleButtonLabel(const std::vector<ipa::TranscriptionRuleInfo>& catalogue, std::string_view selection, bool chooser_open);
// One chooser entry: "✓ " before the selected one, two spaces before the others.
std::string RuleEntryLabel(const ipa::TranscriptionRuleInfo& entry, std::string_view selection);
// The entries per chooser row, two at a time in catalogue order: 5 entries → {2, 2, 1}.
std::vector<int> ChooserRows(std::size_t entries);
// DIPs the open chooser adds above the bar: 30·s per row; 0 when closed or empty.
float ChooserHeight(std::size_t entries, bool open, float s);

// How far the window's top moves so that the bar stays put when the chooser opens or closes.
// placed_scale 0 means never placed.
std::int32_t ChooserShift(float placed_scale, float placed_chooser_height, float scale, float chooser_height);

// The distances in pixels from the window's edges to the card; zero when scale is not above 0.
monitors::Insets CardInsets(std::int32_t width, std::int32_t height, float scale, bool shadow, float card_height);

// The container's room around the card, in unscaled DIPs: (16, 14, 32, 34) with the shadow,
// 1 on every side without.
monitors::Insets ShadowRoom(bool shadow);

// The window's top-left at the start-up corner for a window of cx × cy pixels whose card lies
// `insets` inside it: the card's right edge 10 DIPs (lround(10·scale) px) from the primary
// monitor's right edge and its bottom as far above the taskbar's thickness, wherever the taskbar
// is. The shadow's room lies outside the card and may reach past the monitor.
monitors::Point StartCornerOrigin(const monitors::Rect& primary, std::int32_t taskbar_thickness, std::int32_t cx,
                                  std::int32_t cy, const monitors::Insets& insets, float scale);

// Sizes in DIPs before the presenter has measured anything, from the number of optional buttons.
std::int32_t EstimatedWidth(int buttons, int font_size, double scale_setting);
std::int32_t EstimatedHeight(int font_size, double scale_setting);

// The window size in pixels for a measured content size, never larger than the work area.
struct PixelSize {
    std::int32_t cx = 1;
    std::int32_t cy = 1;
    bool operator==(const PixelSize&) const = default;
};
PixelSize WindowPixels(double width_dips, double height_dips, const monitors::Rect& work, float scale);
// The window size in pixels when the toolbar window places itself: a measured size as the
// relayout gives it (within the work area, so that the bar is never cut narrower than it is), an
// estimate within half the work area of the metrics.
PixelSize PlacedWindowPixels(monitors::SizeDips size, bool measured, const monitors::MonitorMetrics& metrics,
                             float scale);

// The inputs of one visibility decision; ime_active already repaired to true by an active client.
struct VisibilityInputs {
    std::uint64_t active_client = 0;
    bool ime_active = false;
    bool configured = false;
    bool fullscreen = false;
    bool auto_hidden = false;
};
bool ShouldShow(const VisibilityInputs& in);

// The apply record of one decision, as the diagnostic log shows it.
struct ApplyFacts {
    std::string_view reason;
    VisibilityInputs inputs;
    bool should_show = false;
    bool was_visible = false;
    bool was_cloaked = false;
    bool presenter_ready = false;
};
std::string FormatApplyRecord(const ApplyFacts& facts);

// Writes each apply record once: identical records are counted, and the count is written as
// "  (preceding apply record repeated N more times)" before the next different record.
class ApplyRecordLog {
public:
    // The lines to write for this record, in order; empty when it repeats the last one.
    std::vector<std::string> take(const std::string& record);

private:
    std::string last_;
    std::uint64_t repeats_ = 0;
};

// The log line after a drag that had to be pulled back onto the monitors.
std::string FormatDragClamp(monitors::Point from, monitors::Point to, const monitors::Rect& work);

}  // namespace floating_toolbar
