/*
 * Reads a skin.toml into a SkinManifest, key by key, and refuses the whole skin at the first bad
 * value, with a message for the user. Small typed readers tell a missing key from a bad one, and
 * tables of key names and member pointers map most keys to fields. load_skin_file wraps
 * load_checked, which checks the folder name, parses the file, then reads the header, the
 * external-only keys and the shared overrides before it looks for pictures on disk. That order
 * decides which message a skin with several faults reports. The shared override and switch readers
 * are also callable on their own, and there a missing key leaves the record's value alone.
 */
#include "ui/skins/skin_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <system_error>

#include <toml++/toml.h>

#include "config/settings_reader.h"
#include "config/toml_reading.h"
#include "platform/ascii.h"
#include "platform/regular_file.h"
#include "ui/skins/builtin_skins.h"
#include "ui/skins/legacy_presets.h"

namespace skins {
namespace {

// Manifests are a few kilobytes; a larger file is not one.
constexpr std::size_t kMaxSkinFileSize = std::size_t{1} << 20;

// How one key read: absent keeps the record's value; bad rejects the skin.
enum class Read { absent, ok, bad };

// TOML keeps integers and floats as separate node types, so 4 and 4.0 have to be tried in turn.
std::optional<double> number_of(const toml::node& node) {
    if (const auto* v = node.as_integer()) return static_cast<double>(v->get());
    if (const auto* v = node.as_floating_point()) return v->get();
    return std::nullopt;
}

// An integer or float, finite, within [min, max].
Read read_number(const toml::node* node, double min, double max, double& out) {
    if (!node) return Read::absent;
    const std::optional<double> v = number_of(*node);
    // TOML allows nan and inf. A nan would pass both range comparisons, since each is false for
    // it, so the isfinite test is what stops it.
    if (!v || !std::isfinite(*v) || *v < min || *v > max) return Read::bad;
    out = *v;
    return Read::ok;
}

Read read_number(const toml::node* node, double max, double& out) { return read_number(node, 0, max, out); }

// Reads into a local first, so that an absent key leaves the optional as it was and an explicit 0
// stays distinct from no value.
Read read_optional_number(const toml::node* node, double max, std::optional<double>& out) {
    double v = 0;
    const Read r = read_number(node, max, v);
    if (r == Read::ok) out = v;
    return r;
}

// A key read directly: absent reads as 0.
bool read_direct_number(const toml::node* node, double max, double& out) {
    out = 0;
    return read_number(node, max, out) != Read::bad;
}

// Strict about type: 1 or "true" in quotes is bad, not true.
Read read_bool(const toml::node* node, std::optional<bool>& out) {
    if (!node) return Read::absent;
    const auto* v = node->as_boolean();
    if (!v) return Read::bad;
    out = v->get();
    return Read::ok;
}

// Sizes count UTF-8 bytes, not characters: a limit of 80 holds 26 Chinese characters of three
// bytes each.
Read read_string(const toml::node* node, std::size_t min_size, std::size_t max_size, std::string& out) {
    if (!node) return Read::absent;
    const auto* v = node->as_string();
    if (!v || v->get().size() < min_size || v->get().size() > max_size) return Read::bad;
    out = v->get();
    return Read::ok;
}

// Matching is exact and case-sensitive, so "Soft" is bad where "soft" is listed. Because the
// minimum size is 1, an empty string is bad too and cannot be used to clear a value.
Read read_enum(const toml::node* node, std::initializer_list<std::string_view> words, std::string& out) {
    std::string text;
    const Read r = read_string(node, 1, 32, text);
    if (r != Read::ok) return r;
    if (std::find(words.begin(), words.end(), text) == words.end()) return Read::bad;
    out = std::move(text);
    return Read::ok;
}

// Non-ASCII bytes are refused, as they fall outside the ranges and the list. Underscores, quotes
// and semicolons are refused as well.
bool is_color_byte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view(" #%(),-./").find(static_cast<char>(c)) != std::string_view::npos;
}

// Only the characters a colour text can use; whether it is well formed is decided when drawing.
Read read_color(const toml::node* node, std::string& out) {
    std::string text;
    // The minimum of 0 lets an empty string through, and it replaces a colour that is already
    // there. A missing key does not.
    const Read r = read_string(node, 0, 80, text);
    if (r != Read::ok) return r;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return is_color_byte(static_cast<unsigned char>(c)); }))
        return Read::bad;
    out = std::move(text);
    return Read::ok;
}

// A DIP number, or "<decimal>em" with no sign or space.
Read read_length(const toml::node* node, double dip_max, double em_max, std::optional<SkinLength>& out) {
    if (!node) return Read::absent;
    if (const auto* s = node->as_string()) {
        const std::string& text = s->get();
        // Three bytes is the shortest possible text, one digit and "em".
        if (text.size() < 3 || !text.ends_with("em")) return Read::bad;
        const std::string_view digits(text.data(), text.size() - 2);
        // Filters before from_chars, which would by itself accept a leading minus, "inf" or "nan".
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
            return Read::bad;
        double value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                                  std::chars_format::fixed);
        // The end check catches text that is only partly a number: "1.2.3" passes the filter, but
        // parsing stops after "1.2".
        if (error != std::errc() || end != digits.data() + digits.size() || value > em_max) return Read::bad;
        out = SkinLength{value, true};
        return Read::ok;
    }
    double value = 0;
    const Read r = read_number(node, dip_max, value);
    if (r == Read::ok) out = SkinLength{value, false};
    return r;
}

// An array of 1, 2 or 4 numbers in 0..500.
Read read_dip_list(const toml::node* node, std::vector<double>& out) {
    if (!node) return Read::absent;
    const auto* array = node->as_array();
    if (!array || (array->size() != 1 && array->size() != 2 && array->size() != 4)) return Read::bad;
    std::vector<double> values;
    for (const toml::node& element : *array) {
        double v = 0;
        // An element always has a node, so the only result other than ok here is bad.
        if (read_number(&element, 500, v) != Read::ok) return Read::bad;
        values.push_back(v);
    }
    out = std::move(values);
    return Read::ok;
}

// A non-empty array of distinct words from the list.
bool read_word_list(const toml::node* node, std::initializer_list<std::string_view> words,
                    std::vector<std::string>& out) {
    const auto* array = node ? node->as_array() : nullptr;
    if (!array || array->empty()) return false;
    std::vector<std::string> values;
    for (const toml::node& element : *array) {
        const auto* s = element.as_string();
        if (!s || std::find(words.begin(), words.end(), s->get()) == words.end()) return false;
        if (std::find(values.begin(), values.end(), s->get()) != values.end()) return false;
        values.push_back(s->get());
    }
    out = std::move(values);
    return true;
}

// Checks only the text of the path; whether the file exists is left to pictures_exist. Callers
// that pass false for `need_extension` accept a name with any ending.
Read read_picture(const toml::node* node, bool need_extension, std::string& out) {
    std::string text;
    const Read r = read_string(node, 1, 256, text);
    if (r != Read::ok) return r;
    if (!is_safe_skin_path(text) || (need_extension && !has_image_extension(text))) return Read::bad;
    out = std::move(text);
    return Read::ok;
}

// ---- layouts and colours, shared by every kind of manifest ----

struct LengthKey {
    std::string_view key;
    std::optional<SkinLength> SkinLayout::*field;
    double dip_max;
    double em_max;
};
// Which limit applies follows from how the value is written: for item_min_width, 480 passes as
// DIPs, but "41em" is over the limit of 40.
constexpr LengthKey kLengthKeys[] = {
    {"padding", &SkinLayout::padding, 64, 4},
    {"item_gap", &SkinLayout::item_gap, 64, 4},
    {"item_extra_height", &SkinLayout::item_extra_height, 64, 4},
    {"number_inset", &SkinLayout::number_inset, 64, 4},
    {"item_padding_right", &SkinLayout::item_padding_right, 64, 4},
    {"item_min_width", &SkinLayout::item_min_width, 500, 40},
    {"number_gap", &SkinLayout::number_gap, 64, 4},
    {"selected_bar_width", &SkinLayout::selected_bar_width, 16, 1},
};
struct FlagKey {
    std::string_view key;
    std::optional<bool> SkinLayout::*field;
};
constexpr FlagKey kFlagKeys[] = {
    {"selected_bar_inside", &SkinLayout::selected_bar_inside},
    {"item_corners_follow_card", &SkinLayout::item_corners_follow_card},
    {"justify_rows", &SkinLayout::justify_rows},
    {"trim_hidden_preedit_gap", &SkinLayout::trim_hidden_preedit_gap},
};

// Used for [candidate_window] itself and for its horizontal and vertical subtables. Fields are
// written as they are read, so after a false return the layout may hold the keys that came before
// the bad one.
bool apply_layout(const toml::table& table, SkinLayout& layout) {
    for (const LengthKey& k : kLengthKeys)
        if (read_length(table.get(k.key), k.dip_max, k.em_max, layout.*k.field) == Read::bad) return false;
    if (read_optional_number(table.get("number_scale"), 2, layout.number_scale) == Read::bad) return false;
    if (read_optional_number(table.get("selected_bar_height_em"), 2, layout.selected_bar_height_em) == Read::bad)
        return false;
    for (const FlagKey& k : kFlagKeys)
        if (read_bool(table.get(k.key), layout.*k.field) == Read::bad) return false;
    if (read_enum(table.get("page_arrow_style"), {"chevron", "triangle"}, layout.page_arrow_style) == Read::bad)
        return false;
    // Stays empty unless the key is present. A list [4, 8] is stored as {4, 8, 4, 8}, in the order
    // top, right, bottom, left.
    std::vector<double> margin;
    switch (read_dip_list(table.get("preedit_margin_dip"), margin)) {
    case Read::bad: return false;
    case Read::absent: break;
    case Read::ok:
        // Like a CSS margin: one value for every side, two for (vertical, horizontal).
        if (margin.size() == 1) layout.preedit_margin_dip = {margin[0], margin[0], margin[0], margin[0]};
        else if (margin.size() == 2) layout.preedit_margin_dip = {margin[0], margin[1], margin[0], margin[1]};
        else layout.preedit_margin_dip = {margin[0], margin[1], margin[2], margin[3]};
        break;
    }
    return true;
}

// Colours stay as text in the manifest. A value that passes the character check but is malformed
// therefore does not reject the skin here.
struct ColorKey {
    std::string_view key;
    std::string CandidateSkinColors::*field;
};
constexpr ColorKey kCandidateColorKeys[] = {
    {"accent", &CandidateSkinColors::accent},
    {"selected", &CandidateSkinColors::selected},
    {"hover", &CandidateSkinColors::hover},
    {"surface", &CandidateSkinColors::surface},
    {"border", &CandidateSkinColors::border},
    {"text", &CandidateSkinColors::text},
    {"number", &CandidateSkinColors::number},
    {"translation", &CandidateSkinColors::translation},
    {"translation_pos", &CandidateSkinColors::translation_pos},
    {"translation_separator", &CandidateSkinColors::translation_separator},
    {"candidate_text", &CandidateSkinColors::candidate_text},
    {"preedit_text", &CandidateSkinColors::preedit_text},
    {"preedit_caret", &CandidateSkinColors::preedit_caret},
    {"selected_text", &CandidateSkinColors::selected_text},
    {"selected_number", &CandidateSkinColors::selected_number},
    {"selected_translation", &CandidateSkinColors::selected_translation},
    {"selected_translation_pos", &CandidateSkinColors::selected_translation_pos},
    {"selected_translation_separator", &CandidateSkinColors::selected_translation_separator},
    {"selected_bar", &CandidateSkinColors::selected_bar},
    {"preedit_background", &CandidateSkinColors::preedit_background},
    {"preedit_divider", &CandidateSkinColors::preedit_divider},
    {"page_arrow_divider", &CandidateSkinColors::page_arrow_divider},
};
// A member pointer belongs to one class, so the menu and toolbar colours need row types of their
// own.
struct MenuColorKey {
    std::string_view key;
    std::string CandidateMenuColors::*field;
};
constexpr MenuColorKey kMenuColorKeys[] = {
    {"background", &CandidateMenuColors::background},
    {"border", &CandidateMenuColors::border},
    {"text", &CandidateMenuColors::text},
    {"hover", &CandidateMenuColors::hover},
};
struct ToolbarColorKey {
    std::string_view key;
    std::string ToolbarSkinColors::*field;
};
constexpr ToolbarColorKey kToolbarColorKeys[] = {
    {"background", &ToolbarSkinColors::background}, {"border", &ToolbarSkinColors::border},
    {"handle", &ToolbarSkinColors::handle},         {"divider", &ToolbarSkinColors::divider},
    {"icon", &ToolbarSkinColors::icon},             {"hover", &ToolbarSkinColors::hover},
};

// Called once per theme. It stops at the first bad key, with earlier ones already stored, and
// leaves the message to its caller.
bool apply_candidate_colors(const toml::table& table, CandidateSkinColors& colors) {
    for (const ColorKey& k : kCandidateColorKeys)
        if (read_color(table.get(k.key), colors.*k.field) == Read::bad) return false;
    if (read_bool(table.get("show_selected_bar"), colors.show_selected_bar) == Read::bad) return false;
    if (read_optional_number(table.get("backdrop_opacity"), 1, colors.backdrop_opacity) == Read::bad) return false;
    if (read_optional_number(table.get("backdrop_luminosity"), 1, colors.backdrop_luminosity) == Read::bad)
        return false;
    // The menu table is optional, but a "menu" that is not a table rejects the theme's colours
    // instead of being skipped.
    if (const toml::node* menu = table.get("menu")) {
        const toml::table* menu_table = menu->as_table();
        if (!menu_table) return false;
        for (const MenuColorKey& k : kMenuColorKeys)
            if (read_color(menu_table->get(k.key), colors.menu.*k.field) == Read::bad) return false;
    }
    return true;
}

// Takes the node rather than a table, so that a missing theme succeeds and a value of the wrong
// type fails.
bool apply_toolbar_colors(const toml::node* node, ToolbarSkinColors& colors) {
    if (!node) return true;
    const toml::table* table = node->as_table();
    if (!table) return false;
    for (const ToolbarColorKey& k : kToolbarColorKeys)
        if (read_color(table->get(k.key), colors.*k.field) == Read::bad) return false;
    return true;
}

// Handles the window keys shared by every manifest. Values go straight into the manifest, so a
// failed call can leave it half updated.
bool apply_candidate_window(const toml::table& window, SkinManifest& manifest, std::string* message) {
    // Each row carries its own message, so the user is told which of the three numbers is out of
    // range.
    struct RadiusKey {
        std::string_view key;
        std::optional<double> SkinManifest::*field;
        double max;
        std::string_view message;
    };
    static constexpr RadiusKey kRadii[] = {
        {"corner_radius_dip", &SkinManifest::corner_radius_dip, 32, "candidate_window.corner_radius_dip 超出范围"},
        {"border_width_dip", &SkinManifest::border_width_dip, 4, "candidate_window.border_width_dip 超出范围"},
        {"item_corner_radius_dip", &SkinManifest::item_corner_radius_dip, 16,
         "candidate_window.item_corner_radius_dip 超出范围"},
    };
    for (const RadiusKey& k : kRadii) {
        if (read_optional_number(window.get(k.key), k.max, manifest.*k.field) == Read::bad) {
            fail_with(message, k.message);
            return false;
        }
    }
    if (read_enum(window.get("shadow"), {"none", "soft", "strong"}, manifest.shadow) == Read::bad) {
        fail_with(message, "candidate_window.shadow 只能是 none、soft 或 strong");
        return false;
    }
    if (const toml::node* rows = window.get("expand_rows")) {
        const auto* v = rows->as_integer();
        // Only a TOML integer is accepted, so 3.0 fails. The range is tested on the 64-bit value,
        // before the cast to int could cut it down.
        if (!v || v->get() < 2 || v->get() > 8) {
            fail_with(message, "candidate_window.expand_rows 必须是 2–8 的整数");
            return false;
        }
        manifest.expand_rows = static_cast<int>(v->get());
    }
    // The window's own keys fill the common layout, and each subtable fills a separate record.
    // Nothing is merged here, so a key missing from "vertical" stays unset there.
    bool layouts_ok = apply_layout(window, manifest.layout);
    for (auto [key, layout] : {std::pair{"horizontal", &manifest.horizontal}, std::pair{"vertical", &manifest.vertical}}) {
        // Once one layout has failed the others are not read, and the single message below serves
        // all three.
        if (!layouts_ok) break;
        if (const toml::node* node = window.get(key)) {
            const toml::table* table = node->as_table();
            layouts_ok = table && apply_layout(*table, *layout);
        }
    }
    if (!layouts_ok) fail_with(message, "candidate_window 的版式数值无效");
    return layouts_ok;
}

// Shared by the external loader and apply_switch_keys, so both report a bad switch with the same
// message.
bool read_switches(const toml::table& window, SkinSwitches& switches, std::string* message) {
    struct SwitchKey {
        std::string_view key;
        std::optional<bool> SkinSwitches::*field;
        std::string_view message;
    };
    static constexpr SwitchKey kSwitches[] = {
        {"page_arrows", &SkinSwitches::page_arrows, "candidate_window.page_arrows 必须是 true 或 false"},
        {"fit_content", &SkinSwitches::fit_content, "candidate_window.fit_content 必须是 true 或 false"},
        {"expand_panel", &SkinSwitches::expand_panel, "candidate_window.expand_panel 必须是 true 或 false"},
    };
    for (const SwitchKey& k : kSwitches) {
        if (read_bool(window.get(k.key), switches.*k.field) == Read::bad) {
            fail_with(message, k.message);
            return false;
        }
    }
    return true;
}

// ---- what only an external skin carries ----

bool is_font_family_byte(unsigned char c) {
    if (c < 32 || c == 127) return false;
    return std::string_view("\"'\\,;{}<>`").find(static_cast<char>(c)) == std::string_view::npos;
}

// `max` holds one limit per side in the order top, right, bottom, left, which must match `sides`
// below. With {200, 500, 200, 500} a left inset of 300 passes and a top inset of 300 fails.
bool read_insets(const toml::node* node, const double (&max)[4], std::optional<SkinInsets>& out, std::string* message,
                 std::string_view not_table, std::string_view out_of_range) {
    if (!node) return true;
    const toml::table* table = node->as_table();
    if (!table) {
        fail_with(message, not_table);
        return false;
    }
    // A side missing from the table keeps the value SkinInsets starts with. `out` is set only
    // after all four sides have passed, so a present table replaces the whole set.
    SkinInsets insets;
    const std::pair<const char*, double*> sides[] = {
        {"top", &insets.top}, {"right", &insets.right}, {"bottom", &insets.bottom}, {"left", &insets.left}};
    for (std::size_t i = 0; i < 4; ++i) {
        if (read_number(table->get(sides[i].first), max[i], *sides[i].second) == Read::bad) {
            fail_with(message, out_of_range);
            return false;
        }
    }
    out = insets;
    return true;
}

// Builds the border in a local and stores it only when every key has passed. source and slice_dip
// are compared with ok, which makes them mandatory; the others are compared with bad, so they may
// be missing.
bool read_border_image(const toml::node* node, SkinManifest& manifest, std::string* message) {
    if (!node) return true;
    const toml::table* table = node->as_table();
    SkinBorderImage border;
    if (!table || read_picture(table->get("source"), true, border.image.source) != Read::ok) {
        fail_with(message, "candidate_window.border_image.source 无效（需为 .png、.apng、.gif 或 .webp）");
        return false;
    }
    if (read_picture(table->get("light_source"), true, border.image.light_source) == Read::bad) {
        fail_with(message, "candidate_window.border_image.light_source 无效（需为 .png、.apng、.gif 或 .webp）");
        return false;
    }
    if (read_dip_list(table->get("slice_dip"), border.slice_dip) != Read::ok) {
        fail_with(message, "candidate_window.border_image.slice_dip 必须是 1、2 或 4 个 0–500 的数值");
        return false;
    }
    if (read_dip_list(table->get("stretch_dip"), border.stretch_dip) == Read::bad) {
        fail_with(message, "candidate_window.border_image.stretch_dip 必须是 1、2 或 4 个 0–500 的数值");
        return false;
    }
    if (read_dip_list(table->get("width_dip"), border.width_dip) == Read::bad) {
        fail_with(message, "candidate_window.border_image.width_dip 必须是 1、2 或 4 个 0–500 的数值");
        return false;
    }
    std::optional<bool> fill;
    if (read_bool(table->get("fill"), fill) == Read::bad) {
        fail_with(message, "candidate_window.border_image.fill 必须是 true 或 false");
        return false;
    }
    // A missing "fill" counts as true, so a skin has to write false to turn it off.
    border.fill = fill.value_or(true);
    manifest.border_image = std::move(border);
    return true;
}

// The number is also written out in the message for too many layers, so the two must change
// together.
constexpr std::size_t kMaxDecorations = 32;

// Layers keep their order in the file and are stored together at the end. One bad layer refuses
// them all.
bool read_decorations(const toml::node* node, SkinManifest& manifest, std::string* message) {
    if (!node) return true;
    const toml::array* array = node->as_array();
    if (!array) {
        fail_with(message, "candidate_window.decorations 必须是数组");
        return false;
    }
    // Counted before any layer is read, so an oversized list costs no further work.
    if (array->size() > kMaxDecorations) {
        fail_with(message, "candidate_window.decorations 最多 32 层");
        return false;
    }
    std::vector<SkinDecoration> layers;
    for (const toml::node& element : *array) {
        const toml::table* table = element.as_table();
        SkinDecoration layer;
        if (!table || read_picture(table->get("image"), true, layer.image) != Read::ok) {
            fail_with(message, "candidate_window.decorations.image 无效（需为 .png、.apng、.gif 或 .webp）");
            return false;
        }
        if (read_enum(table->get("anchor"),
                      {"top-left", "top-right", "bottom-left", "bottom-right", "left", "right", "top", "bottom", "center"},
                      layer.anchor) == Read::bad) {
            fail_with(message, "candidate_window.decorations.anchor 无效");
            return false;
        }
        // Offsets may be negative, unlike the other DIP numbers, so these calls name the lower
        // limit themselves.
        if (read_number(table->get("offset_x_dip"), -2000, 2000, layer.offset_x_dip) == Read::bad ||
            read_number(table->get("offset_y_dip"), -2000, 2000, layer.offset_y_dip) == Read::bad) {
            fail_with(message, "candidate_window.decorations 的 offset_x_dip / offset_y_dip 必须在 -2000–2000 之间");
            return false;
        }
        if (const toml::node* z = table->get("z_index")) {
            const auto* v = z->as_integer();
            if (!v || v->get() < -1000 || v->get() > 1000) {
                fail_with(message, "candidate_window.decorations.z_index 必须是 -1000–1000 的整数");
                return false;
            }
            layer.z_index = static_cast<int>(v->get());
        }
        // A missing width or height reads as 0 and is then caught by the <= 0 tests, so both are
        // mandatory.
        if (!read_direct_number(table->get("width_dip"), 2000, layer.width_dip) ||
            !read_direct_number(table->get("height_dip"), 2000, layer.height_dip) || layer.width_dip <= 0 ||
            layer.height_dip <= 0) {
            fail_with(message, "candidate_window.decorations 的 width_dip 与 height_dip 必须大于 0");
            return false;
        }
        layers.push_back(std::move(layer));
    }
    manifest.decorations = std::move(layers);
    return true;
}

// The keys of [candidate_window] that only external skins read, in checking order.
bool read_external_window_keys(const toml::table& window, SkinManifest& manifest, std::string* message) {
    if (!read_direct_number(window.get("min_width_dip"), 1000, manifest.min_width_dip)) {
        fail_with(message, "candidate_window.min_width_dip 超出范围");
        return false;
    }
    // The whole table is optional, but once it is present image, top_inset_dip and width_dip are
    // all required, the two sizes above 0. "align" may be left out.
    if (const toml::node* node = window.get("decoration")) {
        const toml::table* table = node->as_table();
        if (!table || read_picture(table->get("image"), false, manifest.decoration_image) != Read::ok ||
            read_enum(table->get("align"), {"left", "center", "right"}, manifest.decoration_align) == Read::bad) {
            fail_with(message, "candidate_window.decoration 无效");
            return false;
        }
        if (!read_direct_number(table->get("top_inset_dip"), 500, manifest.decoration_top_inset_dip) ||
            !read_direct_number(table->get("width_dip"), 1000, manifest.decoration_width_dip) ||
            manifest.decoration_top_inset_dip <= 0 || manifest.decoration_width_dip <= 0) {
            fail_with(message, "candidate_window.decoration 尺寸无效");
            return false;
        }
    }
    if (read_enum(window.get("backdrop"), {"none", "acrylic", "mica"}, manifest.backdrop) == Read::bad) {
        fail_with(message, "candidate_window.backdrop 只能是 none、acrylic 或 mica");
        return false;
    }
    if (const toml::node* node = window.get("font_family")) {
        // The node is known to exist, so anything but ok is an error. The text lands in the
        // manifest before its bytes are checked, which is harmless only because load_checked drops
        // the manifest on failure.
        if (read_string(node, 1, 64, manifest.font_family) != Read::ok ||
            !std::all_of(manifest.font_family.begin(), manifest.font_family.end(),
                         [](char c) { return is_font_family_byte(static_cast<unsigned char>(c)); })) {
            fail_with(message, "candidate_window.font_family 无效");
            return false;
        }
    }
    // Starts empty, so a switch the file leaves out reaches the manifest as unset rather than as
    // false.
    SkinSwitches switches;
    if (!read_switches(window, switches, message)) return false;
    manifest.page_arrows = switches.page_arrows;
    manifest.fit_content = switches.fit_content;
    manifest.expand_panel = switches.expand_panel;
    if (const toml::node* node = window.get("background")) {
        const toml::table* table = node->as_table();
        if (!table || read_picture(table->get("image"), false, manifest.background_image) != Read::ok ||
            read_enum(table->get("fit"), {"cover", "contain", "stretch"}, manifest.background_fit) == Read::bad) {
            fail_with(message, "candidate_window.background 无效");
            return false;
        }
        if (read_number(table->get("opacity"), 1, manifest.background_opacity) == Read::bad) {
            fail_with(message, "candidate_window.background.opacity 超出范围");
            return false;
        }
    }
    // Tests the manifest's version, not the number in the file: load_checked may have lowered it
    // to 1. In that case the keys below are not even checked, so a bad one among them cannot
    // reject the skin.
    if (manifest.schema_version != 2) return true;

    if (!read_border_image(window.get("border_image"), manifest, message)) return false;
    if (!read_insets(window.get("content_insets_dip"), {200, 500, 200, 500}, manifest.content_insets_dip, message,
                     "candidate_window.content_insets_dip 必须是表", "candidate_window.content_insets_dip 数值超出范围"))
        return false;
    if (read_optional_number(window.get("line_gap_dip"), 100, manifest.line_gap_dip) == Read::bad) {
        fail_with(message, "candidate_window.line_gap_dip 超出范围");
        return false;
    }
    if (!read_insets(window.get("outer_insets_dip"), {500, 500, 500, 500}, manifest.outer_insets_dip, message,
                     "candidate_window.outer_insets_dip 必须是表", "candidate_window.outer_insets_dip 数值超出范围"))
        return false;
    return read_decorations(window.get("decorations"), manifest, message);
}

// The id must equal the folder name, so two folders cannot claim the same skin. author and
// description may be missing or empty; id, name, version and base may not.
bool read_header(const toml::table& root, std::string_view folder_name, SkinManifest& manifest) {
    if (read_string(root.get("id"), 1, 64, manifest.id) != Read::ok || manifest.id != folder_name) return false;
    if (read_string(root.get("name"), 1, 80, manifest.name) != Read::ok) return false;
    if (read_string(root.get("version"), 1, 32, manifest.version) != Read::ok) return false;
    if (read_string(root.get("author"), 0, 120, manifest.author) == Read::bad) return false;
    if (read_string(root.get("description"), 0, 500, manifest.description) == Read::bad) return false;
    if (read_string(root.get("base"), 1, 32, manifest.base) != Read::ok) return false;
    // "canvas" is accepted here for either schema version; load_checked decides afterwards whether
    // the pair fits.
    return is_builtin_skin_id(manifest.base) || find_color_preset(manifest.base) || manifest.base == "canvas";
}

// Whether `picture` resolves to a regular file inside the (already resolved) skin folder. The
// resolved path is compared, so a link, or a linked folder on the way, that leads out of the
// skin counts as missing: the renderer would otherwise read any file the user can read.
bool picture_resolves_inside(const std::filesystem::path& resolved_folder, const std::filesystem::path& picture) {
    std::error_code error;
    // canonical follows links and fails on a path that does not exist, so a missing picture also
    // ends up as false.
    const std::filesystem::path resolved = std::filesystem::canonical(picture, error);
    if (error || !std::filesystem::is_regular_file(resolved, error)) return false;
    // Compares whole path elements, not characters. A folder /s/ab is therefore no match for
    // /s/abc/x.png, although the text begins the same.
    const auto [folder_end, picture_end] =
        std::mismatch(resolved_folder.begin(), resolved_folder.end(), resolved.begin(), resolved.end());
    // The folder must be used up completely, and the picture must have at least one element left
    // after it.
    return folder_end == resolved_folder.end() && picture_end != resolved.end();
}

// Pictures are looked for only after every other check, in this order.
bool pictures_exist(const std::filesystem::path& folder, const SkinManifest& manifest, std::string* message) {
    // Holds pointers into the manifest, which stays alive and unchanged for the whole call. The
    // order here picks the message when several files are missing.
    std::vector<std::pair<const std::string*, std::string_view>> pictures = {
        {&manifest.decoration_image, "找不到 candidate_window.decoration.image 文件"},
        {&manifest.background_image, "找不到 candidate_window.background.image 文件"},
    };
    if (manifest.border_image) {
        pictures.push_back({&manifest.border_image->image.source, "找不到 candidate_window.border_image.source 文件"});
        pictures.push_back(
            {&manifest.border_image->image.light_source, "找不到 candidate_window.border_image.light_source 文件"});
    }
    for (const SkinDecoration& layer : manifest.decorations)
        pictures.push_back({&layer.image, "找不到 candidate_window.decorations.image 文件"});
    std::error_code error;
    // A failure to resolve the folder is kept in `error` and matters only if some picture is
    // named; a skin without pictures still passes. Empty paths stand for keys that were not given.
    const std::filesystem::path resolved_folder = std::filesystem::canonical(folder, error);
    for (const auto& [path, missing] : pictures) {
        if (!path->empty() && (error || !picture_resolves_inside(resolved_folder, folder / *path))) {
            fail_with(message, missing);
            return false;
        }
    }
    return true;
}

// Any failure returns nullopt and drops the manifest, so the readers below are free to leave it
// half filled. Parse errors are not caught here but pass to load_skin_file.
std::optional<SkinManifest> load_checked(const std::filesystem::path& skins_folder, std::string_view folder_name,
                                         std::string* message) {
    // Must come first, because the name becomes part of a path just below.
    if (!is_external_skin_folder_name(folder_name)) {
        fail_with(message, "目录名不是有效的外部皮肤 ID");
        return std::nullopt;
    }
    const std::filesystem::path folder = skins_folder / std::filesystem::path(std::string(folder_name));
    const std::optional<toml::table> root = read_skin_file(folder / "skin.toml");
    if (!root) {
        fail_with(message, "缺少或无法解析 skin.toml");
        return std::nullopt;
    }
    // A missing version reads as 0 and is refused like any other unsupported number.
    const int schema = config::read_int(root->get("schema_version"), 0);
    if (schema != 1 && schema != 2) {
        fail_with(message, "仅支持 schema_version 1 或 2");
        return std::nullopt;
    }
    SkinManifest manifest;
    manifest.schema_version = schema;
    if (!read_header(*root, folder_name, manifest)) {
        fail_with(message, "manifest 的基本信息无效");
        return std::nullopt;
    }
    if (manifest.base == "canvas" && schema == 1) {
        fail_with(message, "base = \"canvas\" 只能用于 schema_version = 2 的皮肤");
        return std::nullopt;
    }
    // The opposite mismatch to the one above: version 2 on another base still loads, but as
    // version 1 and with a warning. This has to happen before read_external_window_keys, which
    // looks at the lowered version.
    if (schema == 2 && manifest.base != "canvas") {
        manifest.schema_version = 1;
        manifest.warnings.push_back(
            "schema_version = 2 需要 base = \"canvas\"，已按 schema_version = 1 加载，九宫格、挂件等 v2 字段被忽略");
    }
    // Both lists are mandatory, so a skin without [supports] is refused.
    const toml::table* supports = (*root)["supports"].as_table();
    if (!supports || !read_word_list(supports->get("layouts"), {"horizontal", "vertical"}, manifest.layouts) ||
        !read_word_list(supports->get("themes"), {"dark", "light"}, manifest.themes)) {
        fail_with(message, "supports.layouts 或 supports.themes 无效");
        return std::nullopt;
    }
    const toml::table* window = (*root)["candidate_window"].as_table();
    if (!window) {
        fail_with(message, "缺少 candidate_window");
        return std::nullopt;
    }
    if (!read_external_window_keys(*window, manifest, message)) return std::nullopt;
    // [candidate_window] is read a second time here, for the keys external skins share with other
    // manifests. The check above has already made sure that it is a table.
    if (!apply_skin_overrides(*root, manifest, message)) return std::nullopt;
    if (!pictures_exist(folder, manifest, message)) return std::nullopt;
    migrate_legacy_preset(manifest);
    // Runs after the overrides and the migration, so it copies the accent those steps left behind.
    // A handle colour set by the skin is kept.
    for (auto [candidate, toolbar] : {std::pair{&manifest.dark, &manifest.toolbar_dark},
                                      std::pair{&manifest.light, &manifest.toolbar_light}})
        if (toolbar->handle.empty()) toolbar->handle = candidate->accent;
    return manifest;
}

}  // namespace

// Two kinds of failure: nullopt when the file cannot be read within the size limit, and a thrown
// toml::parse_error when the text is not TOML. Callers have to handle both.
std::optional<toml::table> read_skin_file(const std::filesystem::path& path) {
    const std::optional<std::string> text = platform::read_whole_file(path, kMaxSkinFileSize);
    if (!text) return std::nullopt;
    return toml::parse(*text, path.string());
}

// Built-in ids and "default" are refused, so an external folder cannot take the name of either.
bool is_external_skin_folder_name(std::string_view name) {
    return config::is_valid_skin_id(std::string(name)) && !is_builtin_skin_id(name) && name != "default";
}

// Keeps exceptions from the load away from the caller: each one becomes nullopt with a message. A
// syntax error gets the same message as a missing file.
std::optional<SkinManifest> load_skin_file(const std::filesystem::path& skins_folder, std::string_view folder_name,
                                           std::string* message) {
    // Collects the message locally, so that the caller's string is touched only when the load
    // fails.
    std::string reason;
    std::optional<SkinManifest> manifest;
    try {
        manifest = load_checked(skins_folder, folder_name, &reason);
    } catch (const toml::parse_error&) {
        reason = "缺少或无法解析 skin.toml";
    } catch (...) {
        reason = "skin.toml 不是有效的 TOML manifest";
    }
    if (!manifest) fail_with(message, reason);
    return manifest;
}

// Each section is optional, and a missing key keeps what the manifest already holds, so a file can
// change just a few values. Sections are applied in turn, so a false return can leave earlier ones
// in place.
bool apply_skin_overrides(const toml::table& root, SkinManifest& manifest, std::string* message) {
    if (const toml::table* window = root["candidate_window"].as_table())
        if (!apply_candidate_window(*window, manifest, message)) return false;
    if (const toml::table* candidate = root["candidate"].as_table()) {
        // A theme that is missing is skipped, so a skin may colour only dark or only light.
        for (auto [key, colors] : {std::pair{"dark", &manifest.dark}, std::pair{"light", &manifest.light}}) {
            const toml::table* theme = (*candidate)[key].as_table();
            if (theme && !apply_candidate_colors(*theme, *colors)) {
                fail_with(message, "candidate 配色无效");
                return false;
            }
        }
    }
    if (const toml::node* node = root.get("toolbar")) {
        const toml::table* toolbar = node->as_table();
        if (!toolbar || !apply_toolbar_colors(toolbar->get("dark"), manifest.toolbar_dark) ||
            !apply_toolbar_colors(toolbar->get("light"), manifest.toolbar_light)) {
            fail_with(message, "toolbar 配色无效");
            return false;
        }
        if (read_optional_number(toolbar->get("corner_radius_dip"), 32, manifest.toolbar_corner_radius_dip) ==
            Read::bad) {
            fail_with(message, "toolbar.corner_radius_dip 超出范围");
            return false;
        }
        if (read_optional_number(toolbar->get("icon_corner_radius_dip"), 16,
                                 manifest.toolbar_icon_corner_radius_dip) == Read::bad) {
            fail_with(message, "toolbar.icon_corner_radius_dip 超出范围");
            return false;
        }
    }
    return true;
}

// Reads nothing but the three switches, so the other keys of the file are neither checked nor
// applied. A file without [candidate_window] succeeds and changes nothing.
bool apply_switch_keys(const toml::table& root, SkinSwitches& switches, std::string* message) {
    const toml::node* node = root.get("candidate_window");
    if (!node) return true;
    const toml::table* window = node->as_table();
    if (!window) {
        fail_with(message, "candidate_window.page_arrows 必须是 true 或 false");
        return false;
    }
    return read_switches(*window, switches, message);
}

// Accepts relative paths of 1 to 256 bytes made of ASCII letters, digits, '-', '.', '_' and '/'.
// It looks only at the text; links on disk are dealt with by picture_resolves_inside.
bool is_safe_skin_path(std::string_view path) {
    if (path.empty() || path.size() > 256 || path.front() == '/') return false;
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '/' || c == '_';
    };
    if (!std::all_of(path.begin(), path.end(), allowed)) return false;  // a backslash among them
    std::size_t start = 0;
    // The <= lets the loop see the empty element after a trailing slash: for "a/" the second round
    // starts at 2, the size, and fails. For "a" the next start is 2, past the size of 1, and the
    // loop ends.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view element = path.substr(start, end - start);
        // Whole elements are compared, so "a..b.png" passes while "a/../b.png" fails. The empty
        // test also catches "a//b".
        if (element.empty() || element == "." || element == "..") return false;
        start = end + 1;
    }
    return true;
}

bool has_image_extension(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a folder: "pack.png/cover" has no
    // extension.
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
    // Lowercased first, so "Frame.PNG" is accepted. Only the name is examined, not the contents of
    // the file.
    const std::string extension = platform::ascii_lowercase_copy(path.substr(dot));
    return extension == ".png" || extension == ".apng" || extension == ".gif" || extension == ".webp";
}

}  // namespace skins
