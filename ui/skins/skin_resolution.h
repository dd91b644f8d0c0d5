#pragma once
// From a configured skin ID, a layout and a theme to what a window draws with: the base skin
// (compiled in, with its factory copy under <skins>/default/<id>/ laid over it), the external
// skin over that, and the three switches. Every call reads the disk again; nothing is cached.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/skins/skin_manifest.h"

namespace skins {

// The factory copy of a built-in skin.
std::filesystem::path factory_copy_path(const std::filesystem::path& skins_folder, std::string_view id);

// The built-in skin of the ID ("fluent" for an ID without one) with its factory copy applied;
// a copy that does not apply whole is ignored whole.
SkinManifest resolve_skin(const std::filesystem::path& skins_folder, std::string_view id);

// The external skin of the ID when it loads and supports both the layout and the theme.
std::optional<SkinManifest> load_external_skin_for(const std::filesystem::path& skins_folder, std::string_view id,
                                                   const std::string& layout, const std::string& theme);

// The identity and switches in a reserved skin's factory copy.
std::optional<SkinSwitches> load_skin_header(const std::filesystem::path& skins_folder, std::string_view id,
                                             std::string* message = nullptr);

// A switch: the external skin's own value, else its base's (or the configured ID's) factory
// copy, else the compiled-in entry, else false.
bool skin_page_arrows(const std::filesystem::path& skins_folder, std::string_view id, const SkinManifest* external);
bool skin_fit_content(const std::filesystem::path& skins_folder, std::string_view id, const SkinManifest* external);
bool skin_expand_panel(const std::filesystem::path& skins_folder, std::string_view id, const SkinManifest* external);

// The built-in entry's identity and switches, with the factory copy's name and description.
SkinSwitches builtin_skin_info(const std::filesystem::path& skins_folder, std::string_view id);

// What a window draws with for one configured skin ID, layout and theme.
struct ResolvedSkin {
    SkinManifest base;
    std::optional<SkinManifest> external;
    bool page_arrows = false;
    bool fit_content = false;
    bool expand_panel = false;
};
ResolvedSkin resolve_window_skin(const std::filesystem::path& skins_folder, std::string_view id,
                                 const std::string& layout, const std::string& theme);

struct SkinCatalogue {
    std::vector<SkinManifest> skins;                           // by name
    std::vector<std::pair<std::string, std::string>> problems;  // (folder, message), by folder
};
// Every external skin folder, loaded; "default" and "*.bak" folders are skipped.
SkinCatalogue scan_skins_folder(const std::filesystem::path& skins_folder);

}  // namespace skins
