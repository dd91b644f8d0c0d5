#pragma once
// One skin as plain values: geometry, the colours of both themes as text, pictures and the
// three switches. Built-in skins, their factory copies and external skins all fill this record;
// each window keeps its own copy. Colours stay text until a window draws (skin_colors.h); an
// empty colour text means "not set". Lengths are DIPs unless written in em.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace skins {

// A layout length: DIPs, or a multiple of the candidate font size ("0.3em").
struct SkinLength {
    double value = 0;
    bool em = false;

    // em lengths are rounded to whole DIPs.
    double resolve(double font_size) const;
    bool operator==(const SkinLength&) const = default;
};

// One block of layout keys; absent means this block does not set it.
struct SkinLayout {
    std::optional<SkinLength> padding;
    std::optional<SkinLength> item_gap;
    std::optional<SkinLength> item_extra_height;
    std::optional<SkinLength> number_inset;
    std::optional<SkinLength> item_padding_right;
    std::optional<SkinLength> item_min_width;
    std::optional<SkinLength> number_gap;
    std::optional<double> number_scale;
    std::optional<SkinLength> selected_bar_width;
    std::optional<double> selected_bar_height_em;
    std::optional<bool> selected_bar_inside;
    std::optional<bool> item_corners_follow_card;
    std::optional<bool> justify_rows;
    std::optional<bool> trim_hidden_preedit_gap;
    std::string page_arrow_style;  // "chevron", "triangle" or empty
    // top, right, bottom, left
    std::optional<std::array<double, 4>> preedit_margin_dip;

    bool operator==(const SkinLayout&) const = default;
};

struct SkinInsets {
    double top = 0;
    double right = 0;
    double bottom = 0;
    double left = 0;

    bool operator==(const SkinInsets&) const = default;
};

struct SkinImageSource {
    std::string source;
    std::string light_source;

    // The light picture in the light theme when there is one, else the ordinary one.
    const std::string& select(bool light) const;

    bool operator==(const SkinImageSource&) const = default;
};

// A nine-slice border picture; lists hold 1, 2 or 4 numbers as written.
struct SkinBorderImage {
    SkinImageSource image;
    std::vector<double> slice_dip;
    std::vector<double> stretch_dip;
    std::vector<double> width_dip;
    bool fill = true;

    bool operator==(const SkinBorderImage&) const = default;
};

struct SkinDecoration {
    std::string image;
    std::string anchor = "right";
    double offset_x_dip = 0;
    double offset_y_dip = 0;
    double width_dip = 0;
    double height_dip = 0;
    int z_index = 2;

    bool operator==(const SkinDecoration&) const = default;
};

struct CandidateMenuColors {
    std::string background;
    std::string border;
    std::string text;
    std::string hover;

    bool operator==(const CandidateMenuColors&) const = default;
};

// One theme's colours of the candidate window and its menu.
struct CandidateSkinColors {
    std::string accent;
    std::string selected;
    std::string hover;
    std::string surface;
    std::string border;
    std::string text;
    std::string number;
    std::string translation;
    std::string translation_pos;
    std::string translation_separator;
    std::optional<bool> show_selected_bar;
    std::string candidate_text;
    std::string preedit_text;
    std::string preedit_caret;
    std::string selected_text;
    std::string selected_number;
    std::string selected_translation;
    std::string selected_translation_pos;
    std::string selected_translation_separator;
    std::string selected_bar;
    std::string preedit_background;
    std::string preedit_divider;
    CandidateMenuColors menu;
    std::string page_arrow_divider;
    std::optional<double> backdrop_opacity;
    std::optional<double> backdrop_luminosity;

    bool operator==(const CandidateSkinColors&) const = default;
};

// One theme's colours of the floating toolbar.
struct ToolbarSkinColors {
    std::string background;
    std::string border;
    std::string handle;
    std::string divider;
    std::string icon;
    std::string hover;

    bool operator==(const ToolbarSkinColors&) const = default;
};

struct SkinManifest {
    int schema_version = 1;
    std::vector<std::string> warnings;
    std::string id;
    std::string name;
    std::string version;
    std::string author;
    std::string description;
    std::string base = "fluent";
    std::vector<std::string> layouts;  // supports.layouts
    std::vector<std::string> themes;   // supports.themes

    double min_width_dip = 0;
    std::optional<double> corner_radius_dip;
    std::optional<double> border_width_dip;
    std::optional<double> item_corner_radius_dip;
    std::string shadow;    // "none", "soft", "strong" or empty
    std::string backdrop;  // "none", "acrylic", "mica" or empty
    std::string font_family;
    std::string background_image;
    std::string background_fit = "cover";
    double background_opacity = 1.0;
    double decoration_top_inset_dip = 0;
    double decoration_width_dip = 0;
    std::string decoration_image;
    std::string decoration_align = "right";
    std::optional<bool> page_arrows;
    std::optional<bool> fit_content;
    std::optional<bool> expand_panel;
    std::optional<int> expand_rows;
    CandidateSkinColors dark;
    CandidateSkinColors light;
    SkinLayout layout;  // keys written directly in [candidate_window]
    SkinLayout horizontal;
    SkinLayout vertical;
    std::optional<double> toolbar_corner_radius_dip;
    std::optional<double> toolbar_icon_corner_radius_dip;
    ToolbarSkinColors toolbar_dark;
    ToolbarSkinColors toolbar_light;
    std::optional<SkinBorderImage> border_image;
    std::optional<SkinInsets> content_insets_dip;
    std::optional<double> line_gap_dip;
    std::optional<SkinInsets> outer_insets_dip;
    std::vector<SkinDecoration> decorations;

    // The layout ("horizontal", "vertical") and the theme ("dark", "light") are both supported.
    bool supports(const std::string& layout, const std::string& theme) const;

    bool operator==(const SkinManifest&) const = default;
};

// A skin's identity and its switches, read without loading the whole skin.
struct SkinSwitches {
    std::string id;
    std::string name;
    std::string description;
    std::optional<bool> page_arrows;
    std::optional<bool> fit_content;
    std::optional<bool> expand_panel;

    bool operator==(const SkinSwitches&) const = default;
};

}  // namespace skins
