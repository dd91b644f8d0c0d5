#pragma once
// The candidate window's resolved sizes, switches and colours: built-in defaults, then the
// resolved skin, then the external skin (key by key), for one theme, layout and font size. A
// transparent colour means no skin set it; the view substitutes its fallback. Lengths are DIPs.

#include "ui/skins/skin_manifest.h"
#include "ui/toolkit/media/geometry.h"

namespace windows {

struct CandidateViewMetrics {
    // The first three come from the base colours, which the view resolves.
    orvelui::ColorF background;
    orvelui::ColorF border;
    orvelui::ColorF text;
    orvelui::ColorF number{233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 157 / 255.0f};
    orvelui::ColorF selected{62 / 255.0f, 62 / 255.0f, 62 / 255.0f, 185 / 255.0f};
    orvelui::ColorF hover{65 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1};
    orvelui::ColorF accent{107 / 255.0f, 105 / 255.0f, 214 / 255.0f, 1};
    orvelui::ColorF translation;
    float corner_radius = 6;
    float border_width = 1.5f;
    float padding = 5;
    bool show_selected_bar = true;
    float item_corner_radius = 4;
    float item_corner_follow = 0;
    float item_gap = 2;
    float item_extra_height = 2;
    float number_inset = 0;
    float item_padding_right = 0;
    bool justify_rows = false;
    float number_scale = 0.8f;
    float number_gap = 1.5f;
    float item_min_width = 0;
    float selected_bar_width = 3;
    float selected_bar_height_em = 0.85f;
    bool selected_bar_inside = false;
    bool triangle_arrows = false;
    bool trim_hidden_preedit_gap = false;
    orvelui::ColorF page_arrow_divider;
    orvelui::Thickness preedit_margin;
    orvelui::ColorF selected_text;
    orvelui::ColorF selected_number;
    orvelui::ColorF menu_background{45 / 255.0f, 45 / 255.0f, 45 / 255.0f, 1};
    orvelui::ColorF menu_border{155 / 255.0f, 155 / 255.0f, 155 / 255.0f, 46 / 255.0f};
    orvelui::ColorF menu_text{233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 1};
    orvelui::ColorF menu_hover{65 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1};
    orvelui::ColorF preedit_caret;
    orvelui::ColorF selected_bar;
    orvelui::ColorF selected_translation;
    orvelui::ColorF translation_pos;
    orvelui::ColorF translation_separator;
    orvelui::ColorF selected_translation_pos;
    orvelui::ColorF selected_translation_separator;
    orvelui::ColorF preedit_background;
    orvelui::ColorF preedit_divider;
};

CandidateViewMetrics ResolveCandidateViewMetrics(const skins::SkinManifest& resolved,
                                                 const skins::SkinManifest* external, bool light,
                                                 bool horizontal, float font_size);

// One manifest: its base layout block, the layout's block, the card geometry and the theme's
// colours. `follow` collects item_corners_follow_card.
void ApplyManifestToMetrics(const skins::SkinManifest& manifest, bool light, bool horizontal,
                            float font_size, CandidateViewMetrics& metrics, bool& follow);
void ApplyLayoutBlock(const skins::SkinLayout& block, float font_size,
                      CandidateViewMetrics& metrics, bool& follow);
void ApplySkinColors(const skins::CandidateSkinColors& colors, CandidateViewMetrics& metrics);

}  // namespace windows
