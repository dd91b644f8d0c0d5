/*
 * Folds one or two skin manifests over the built-in defaults to get the sizes, switches and
 * colours the candidate window is drawn with. ResolveCandidateViewMetrics passes one metrics value
 * by reference through ApplyManifestToMetrics, first for the resolved skin and then for the
 * external one if there is one, so a later write wins and an unset key leaves what is there. A
 * pass runs the layout blocks, then the card geometry, then the colours. The corner-following
 * switch travels beside the metrics and becomes a radius only after the last pass.
 */
#include "ui/windows/candidate_view_metrics.h"

#include <algorithm>

#include "ui/skins/skin_colors.h"

namespace windows {

namespace {

void ApplyLengthIfSet(const std::optional<skins::SkinLength>& length, float font_size,
                      float& field) {
    // An unset length keeps the inherited value. An em length is resolved against font_size, so
    // the stored number holds for that size only.
    if (length) field = static_cast<float>(length->resolve(font_size));
}

void ApplyColorIfSet(const std::string& text, orvelui::ColorF& field) {
    // The field is also handed over as the fallback, so text that does not parse leaves the
    // inherited colour in place.
    if (!text.empty()) field = skins::ParseColorString(text, field);
}

}  // namespace

void ApplyLayoutBlock(const skins::SkinLayout& block, float font_size,
                      CandidateViewMetrics& metrics, bool& follow) {
    ApplyLengthIfSet(block.padding, font_size, metrics.padding);
    ApplyLengthIfSet(block.item_gap, font_size, metrics.item_gap);
    ApplyLengthIfSet(block.item_extra_height, font_size, metrics.item_extra_height);
    // The stored inset is 5 less than the skin's, floored at 0 so that it cannot go negative: 12
    // gives 7 and 3 gives 0.
    if (block.number_inset)
        metrics.number_inset =
            std::max(0.0f, static_cast<float>(block.number_inset->resolve(font_size)) - 5);
    ApplyLengthIfSet(block.item_padding_right, font_size, metrics.item_padding_right);
    ApplyLengthIfSet(block.item_min_width, font_size, metrics.item_min_width);
    ApplyLengthIfSet(block.number_gap, font_size, metrics.number_gap);
    ApplyLengthIfSet(block.selected_bar_width, font_size, metrics.selected_bar_width);
    if (block.number_scale) metrics.number_scale = static_cast<float>(*block.number_scale);
    if (block.selected_bar_height_em)
        metrics.selected_bar_height_em = static_cast<float>(*block.selected_bar_height_em);
    if (block.selected_bar_inside) metrics.selected_bar_inside = *block.selected_bar_inside;
    if (block.item_corners_follow_card) follow = *block.item_corners_follow_card;
    if (block.justify_rows) metrics.justify_rows = *block.justify_rows;
    if (block.trim_hidden_preedit_gap)
        metrics.trim_hidden_preedit_gap = *block.trim_hidden_preedit_gap;
    // Any other non-empty style turns the triangles off, so "chevron" in a later manifest undoes
    // an inherited "triangle".
    if (!block.page_arrow_style.empty())
        metrics.triangle_arrows = block.page_arrow_style == "triangle";
    if (block.preedit_margin_dip) {
        const auto& m = *block.preedit_margin_dip;  // top, right, bottom, left
        // Thickness takes left, top, right, bottom, so [1, 2, 3, 4] becomes {4, 1, 2, 3}.
        metrics.preedit_margin = {static_cast<float>(m[3]), static_cast<float>(m[0]),
                                  static_cast<float>(m[1]), static_cast<float>(m[2])};
    }
}

void ApplySkinColors(const skins::CandidateSkinColors& colors, CandidateViewMetrics& metrics) {
    ApplyColorIfSet(colors.preedit_caret, metrics.preedit_caret);
    ApplyColorIfSet(colors.selected_bar, metrics.selected_bar);
    ApplyColorIfSet(colors.selected_text, metrics.selected_text);
    ApplyColorIfSet(colors.selected_number, metrics.selected_number);
    // A skin that sets its own translation colour drops the part-of-speech colours it inherited.
    if (!colors.translation.empty()) {
        // Must run before this manifest's own translation_pos and translation_separator are
        // applied below, or it would wipe them too.
        metrics.translation_pos = {};
        metrics.translation_separator = {};
    }
    if (!colors.selected_translation.empty()) {
        // Applied first and then copied, so the pos and separator colours take the same value; the
        // manifest's specific keys further down can still replace the copies.
        ApplyColorIfSet(colors.selected_translation, metrics.selected_translation);
        metrics.selected_translation_pos = metrics.selected_translation;
        metrics.selected_translation_separator = metrics.selected_translation;
    }
    ApplyColorIfSet(colors.translation_pos, metrics.translation_pos);
    ApplyColorIfSet(colors.translation_separator, metrics.translation_separator);
    ApplyColorIfSet(colors.selected_translation_pos, metrics.selected_translation_pos);
    ApplyColorIfSet(colors.selected_translation_separator, metrics.selected_translation_separator);
    ApplyColorIfSet(colors.preedit_background, metrics.preedit_background);
    ApplyColorIfSet(colors.preedit_divider, metrics.preedit_divider);
    ApplyColorIfSet(colors.page_arrow_divider, metrics.page_arrow_divider);
    ApplyColorIfSet(colors.menu.background, metrics.menu_background);
    ApplyColorIfSet(colors.menu.border, metrics.menu_border);
    ApplyColorIfSet(colors.menu.text, metrics.menu_text);
    ApplyColorIfSet(colors.menu.hover, metrics.menu_hover);
    ApplyColorIfSet(colors.accent, metrics.accent);
    ApplyColorIfSet(colors.selected, metrics.selected);
    ApplyColorIfSet(colors.hover, metrics.hover);
    ApplyColorIfSet(colors.number, metrics.number);
    ApplyColorIfSet(colors.translation, metrics.translation);
    // An optional, so an explicit false differs from a key that was not set.
    if (colors.show_selected_bar) metrics.show_selected_bar = *colors.show_selected_bar;
}

void ApplyManifestToMetrics(const skins::SkinManifest& manifest, bool light, bool horizontal,
                            float font_size, CandidateViewMetrics& metrics, bool& follow) {
    // The shared block goes first, so the block for the current layout wins where both set a key.
    ApplyLayoutBlock(manifest.layout, font_size, metrics, follow);
    ApplyLayoutBlock(horizontal ? manifest.horizontal : manifest.vertical, font_size, metrics,
                     follow);
    if (manifest.corner_radius_dip)
        metrics.corner_radius = static_cast<float>(*manifest.corner_radius_dip);
    if (manifest.border_width_dip)
        metrics.border_width = static_cast<float>(*manifest.border_width_dip);
    if (manifest.item_corner_radius_dip)
        metrics.item_corner_radius = static_cast<float>(*manifest.item_corner_radius_dip);
    ApplySkinColors(light ? manifest.light : manifest.dark, metrics);
}

CandidateViewMetrics ResolveCandidateViewMetrics(const skins::SkinManifest& resolved,
                                                 const skins::SkinManifest* external, bool light,
                                                 bool horizontal, float font_size) {
    CandidateViewMetrics metrics;
    bool follow = false;
    ApplyManifestToMetrics(resolved, light, horizontal, font_size, metrics, follow);
    if (external) ApplyManifestToMetrics(*external, light, horizontal, font_size, metrics, follow);
    // A square card still rounds the rows a hair, so that "follow" stays distinguishable from off.
    metrics.item_corner_follow = follow ? std::max(0.01f, metrics.corner_radius) : 0;
    return metrics;
}

}  // namespace windows
