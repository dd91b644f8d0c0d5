#pragma once
// The skins compiled into the program, parsed once from their embedded manifests.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/skins/skin_manifest.h"

namespace skins {

struct BuiltinSkin {
    std::string id;
    SkinManifest manifest;  // id and base are the entry's id
    std::string name;
    std::string description;
    std::optional<bool> page_arrows;
    std::optional<bool> fit_content;
    std::optional<bool> expand_panel;
};

// Parses every embedded manifest, in table order.
std::vector<BuiltinSkin> parse_builtin_skins();
// The table, built on first use and shared read-only.
const std::vector<BuiltinSkin>& builtin_skins();
// The manifest of the entry with exactly this id ("canvas" included), or null.
const SkinManifest* find_builtin_skin(std::string_view id);
// The entry of id, else fluent's, else an empty entry; never fails.
const BuiltinSkin& builtin_skin_or_default(std::string_view id);

// The seven IDs a configured skin may name directly ("canvas" is not one of them).
std::span<const std::string_view> reserved_skin_ids();
bool is_builtin_skin_id(std::string_view id);
bool is_secondary_skin_id(std::string_view id);

// The skin's item corner radius, 4 when it has none.
float SkinItemCornerRadius(std::string_view id);

}  // namespace skins
