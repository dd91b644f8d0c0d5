/*
 * Turns the embedded skin texts into a table of entries and answers lookups on it. The first
 * lookup parses the table into a function-local static, which later calls share, so returned
 * pointers and references stay valid while the program runs normally. Reserved ids are a separate
 * fixed list, so an entry can be found in the table without being reserved.
 */
#include "ui/skins/builtin_skins.h"

#include <algorithm>
#include <array>

#include <toml++/toml.h>

#include "ui/skins/embedded_skins.h"
#include "ui/skins/skin_file.h"

namespace skins {
namespace {

constexpr std::array<std::string_view, 7> kReservedIds{
    "fluent", "wechat", "wechat_scroll", "graphite", "willow_green", "autumn_osmanthus", "microsoft"};

BuiltinSkin parse_entry(const EmbeddedSkin& embedded) {
    BuiltinSkin entry;
    entry.id = embedded.id;
    try {
        const toml::table root = toml::parse(embedded.text, embedded.id);
        if (const auto* name = root["name"].as_string()) entry.name = name->get();
        if (const auto* description = root["description"].as_string()) entry.description = description->get();
        // A manifest that fails to apply is replaced by an empty one so that no half-applied
        // values remain; the name and description read above are kept.
        if (!apply_skin_overrides(root, entry.manifest)) entry.manifest = SkinManifest{};
        SkinSwitches switches;
        // The switches are copied only when applying them succeeds; otherwise all three stay
        // unset.
        if (apply_switch_keys(root, switches)) {
            entry.page_arrows = switches.page_arrows;
            entry.fit_content = switches.fit_content;
            entry.expand_panel = switches.expand_panel;
        }
    } catch (const toml::parse_error&) {
        entry.manifest = SkinManifest{};  // the build's test of every embedded text keeps this unreached
    }
    // Set after every reset above, so even an emptied manifest carries its id and base.
    entry.manifest.id = entry.id;
    entry.manifest.base = entry.id;
    return entry;
}

}  // namespace

std::vector<BuiltinSkin> parse_builtin_skins() {
    std::vector<BuiltinSkin> table;
    for (const EmbeddedSkin& embedded : embedded_skin_texts()) table.push_back(parse_entry(embedded));
    return table;
}

const std::vector<BuiltinSkin>& builtin_skins() {
    static const std::vector<BuiltinSkin> table = parse_builtin_skins();
    return table;
}

const SkinManifest* find_builtin_skin(std::string_view id) {
    for (const BuiltinSkin& entry : builtin_skins())
        if (entry.id == id) return &entry.manifest;
    return nullptr;
}

const BuiltinSkin& builtin_skin_or_default(std::string_view id) {
    static const BuiltinSkin empty;
    const auto& table = builtin_skins();
    // The outer loop runs over ids, so the whole table is searched for the requested one before
    // fluent is tried.
    for (std::string_view wanted : {id, std::string_view("fluent")})
        for (const BuiltinSkin& entry : table)
            if (entry.id == wanted) return entry;
    return empty;
}

std::span<const std::string_view> reserved_skin_ids() { return kReservedIds; }

bool is_builtin_skin_id(std::string_view id) {
    return std::find(kReservedIds.begin(), kReservedIds.end(), id) != kReservedIds.end();
}

bool is_secondary_skin_id(std::string_view id) { return id == "green_leaf"; }

float SkinItemCornerRadius(std::string_view id) {
    // The 4 applies only to an unset radius; an explicit 0 stays 0.
    return static_cast<float>(builtin_skin_or_default(id).manifest.item_corner_radius_dip.value_or(4));
}

}  // namespace skins
