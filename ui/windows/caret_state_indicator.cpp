/*
 * Shows a small text box near the caret and hides it again when a timer fires. Showing stores the
 * text and an optional side character, then places the window and paints it; moving repeats only
 * the placing and painting with the stored content. Placing has to come before painting, because
 * it sets the DPI and the window size that painting reads. Colours come from a cache that is
 * rebuilt when the appearance settings, the theme or the skin generation change.
 */
#include "ui/windows/caret_state_indicator.h"

#include <algorithm>
#include <cmath>

#include "config/config.h"
#include "config/settings.h"
#include "config/theme_mode.h"
#include "ui/skins/builtin_skins.h"
#include "ui/skins/skin_resolution.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/window/drawing_context.h"
#include "ui/toolkit/window/window_renderer.h"
#include "ui/windows/caret_state_layout.h"

namespace caret_state {

namespace {

// The box is drawn in pixels: the renderer's DIPs are pinned to them.
constexpr float kPixelDpi = 96;

}  // namespace

skins::SkinBaseColors IndicatorColors::Current(std::uint64_t skin_generation) {
    const auto settings = config::current_settings();
    const config::AppearanceSettings& a = settings->appearance;
    const bool light = config::resolve_theme(a.theme_cand) == "light";
    // Every input that affects the colours is part of this key. A new input to the code below must
    // be added here and stored with the others, or stale colours would be returned.
    if (valid_ && skin_id_ == a.candidate_skin && text_colour_ == a.cand_text_color && light_ == light &&
        layout_ == a.candidate_window_layout && skin_generation_ == skin_generation)
        return colors_;
    const std::filesystem::path folder = config::data_paths().skins_folder();
    std::optional<skins::SkinManifest> external;
    if (!skins::is_builtin_skin_id(a.candidate_skin))
        external = skins::load_external_skin_for(folder, a.candidate_skin, a.candidate_window_layout,
                                                 light ? "light" : "dark");
    // An external skin is resolved through its base; if none was loaded, the configured id is used
    // as it is. The overrides point into the local `external`, so it must stay alive until the
    // colours are resolved.
    const skins::SkinManifest skin = skins::resolve_skin(folder, external ? external->base : a.candidate_skin);
    const skins::CandidateSkinColors* overrides =
        external ? (light ? &external->light : &external->dark) : nullptr;
    const skins::SkinBaseColors colors = skins::ResolveSkinBaseColors(skin, light, a.cand_text_color, overrides);
    // Resolved again without the overrides, so that flattening gets the background of the
    // underlying skin and not one set by the external skin.
    const skins::SkinBaseColors base = skins::ResolveSkinBaseColors(skin, light, a.cand_text_color, nullptr);
    skin_id_ = a.candidate_skin;
    text_colour_ = a.cand_text_color;
    light_ = light;
    layout_ = a.candidate_window_layout;
    skin_generation_ = skin_generation;
    valid_ = true;
    colors_ = skins::FlattenIndicatorColors(colors, base.background);
    return colors_;
}

CaretIndicator::CaretIndicator(windows::CandidateHostWindow& window, std::function<std::uint64_t()> skin_generation)
    : window_(window), skin_generation_(std::move(skin_generation)) {}

// Empty text returns false before anything changes, so a box already on screen stays with its
// timer. A failed placement hides the box instead.
bool CaretIndicator::Show(const Global::CaretIndicatorMessage& record, monitors::Point caret, bool pinned) {
    if (record.text.empty()) return false;
    text_ = record.text;
    side_ = record.mark;
    if (Place(caret, pinned)) {
        shown_ = true;
        window_.Surface().SetTimer(kHideTimer, kShownMs);
        Paint();
        return true;
    }
    Hide();
    return false;
}

// Does not set the timer, so following the caret does not extend the display time. If placing
// fails, the box is not hidden here.
bool CaretIndicator::Move(monitors::Point caret, bool pinned) {
    if (!shown_ || !Place(caret, pinned)) return false;
    Paint();
    return true;
}

void CaretIndicator::Hide() {
    window_.Surface().KillTimer(kHideTimer);
    window_.Hide();
    shown_ = false;
}

// Returns false for other timer ids, leaving them to the caller. Hiding also kills the timer, so
// it fires once per showing.
bool CaretIndicator::HandleTimer(std::uintptr_t id) {
    if (id != kHideTimer) return false;
    Hide();
    return true;
}

bool CaretIndicator::Place(monitors::Point caret, bool pinned) {
    const float scale = monitors::DpiScaleAtPoint(caret);
    // A scale of 1.5 gives 144; a zero or negative scale counts as 1 and gives 96.
    dpi_ = static_cast<std::uint32_t>(std::lround(96.0F * (scale > 0 ? scale : 1.0F)));
    const std::optional<monitors::Monitor> monitor = monitors::MonitorAtPoint(caret);
    const monitors::Rect work = monitor ? monitor->work_area : monitors::SystemWorkArea();
    if (work.empty()) return false;
    const BoxSize box = IndicatorSize(text_.size(), side_ != 0, dpi_);
    const auto at =
        PlaceIndicator(caret, box, dpi_, work, config::current_settings()->general.caret_state_indicator_position);
    // The window has not been touched yet, so it keeps its old bounds on failure.
    if (!at) return false;
    window_.SetBounds({at->x, at->y}, {static_cast<std::uint32_t>(box.width), static_cast<std::uint32_t>(box.height)});
    // On top; the window host then puts it right below the candidate window when both are kept
    // above others or neither is.
    window_.SetTopmost(pinned);
    window_.Raise();
    return true;
}

void CaretIndicator::Paint() {
    orvelui::Presenter& surface = window_.Surface();
    const orvelui::PixelSize size = surface.ClientSize();
    orvelui::WindowRenderer renderer;
    // Sizes are already scaled by dpi_. Without the override, a 150% monitor could have the scale
    // applied twice.
    renderer.SetDpiOverride(kPixelDpi);
    if (!renderer.BindWindow(&surface)) return;
    renderer.Resize(std::max(1u, size.width), std::max(1u, size.height));
    if (!renderer.BeginDraw()) return;
    orvelui::DrawingContext& dc = *renderer.Context();
    dc.Clear({0, 0, 0, 0});
    const skins::SkinBaseColors colors = colors_.Current(skin_generation_ ? skin_generation_() : 0);
    const auto w = static_cast<float>(size.width);
    const auto h = static_cast<float>(size.height);
    // The window is drawn at a constant alpha of 245.
    dc.PushOpacityLayer(windows::kCaretStateAlpha / 255.0F);
    // The one-pixel frame covers the edge of the fill. Both are inside the opacity layer, so the
    // overlap does not show through.
    if (const auto* fill = renderer.SolidBrush(colors.background)) dc.FillRectangle({0, 0, w, h}, *fill);
    if (const auto* frame = renderer.SolidBrush(colors.border)) {
        dc.FillRectangle({0, 0, w, 1}, *frame);
        dc.FillRectangle({0, h - 1, w, 1}, *frame);
        dc.FillRectangle({0, 0, 1, h}, *frame);
        dc.FillRectangle({w - 1, 0, 1, h}, *frame);
    }
    const float font = static_cast<float>(DipsToPixels(dpi_, kFontHeight));
    const auto* ink = renderer.SolidBrush(colors.text);
    const auto draw = [&](const std::u16string& text, orvelui::RectF box) {
        const auto layout = orvelui::TextLayouts::Create(
            u"Microsoft YaHei UI", text, font, orvelui::kFontWeightNormal, std::max(1.0F, box.width),
            std::max(1.0F, box.height), orvelui::TextAlignment::Center, orvelui::ParagraphAlignment::Center,
            orvelui::WordWrapping::NoWrap, {});
        if (layout && ink != nullptr) dc.DrawTextLayout(*layout, {box.x, box.y}, *ink);
    };
    if (side_ != 0) {
        // With a width of 100 and a side cell of 30, the text is centred in 0 to 70 and the side
        // character in 70 to 100.
        const float cell = std::max(0.0F, w - static_cast<float>(DipsToPixels(dpi_, kSideCellWidth)));
        draw(text_, {0, 0, cell, h});
        draw(std::u16string(1, side_), {cell, 0, w - cell, h});
    } else {
        draw(text_, {0, 0, w, h});
    }
    dc.PopLayer();
    const std::int32_t hr = renderer.EndDraw();
    // A frame that failed to finish is not presented.
    if (hr == 0) renderer.Present();
}

}  // namespace caret_state
