#pragma once
// skin.toml: reading a manifest, validating an external skin into a SkinManifest, and laying a
// manifest's keys over a record (built-in texts, factory copies and external skins alike).
// Nothing here throws or logs: a fault is one Chinese message through the optional out string.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/toml_fwd.h"
#include "ui/skins/skin_manifest.h"

namespace skins {

// Gives the reason a check failed to a caller that asked for one.
inline void fail_with(std::string* message, std::string_view text) {
    if (message) *message = text;
}

// The parsed file; nullopt when it cannot be read. A TOML syntax error is thrown as toml++'s
// parse error, for the caller to turn into its message.
std::optional<toml::table> read_skin_file(const std::filesystem::path& path);

// A name that may be an external skin's folder: a valid skin ID that is neither a reserved
// built-in ID nor "default". Checked before anything below the skins folder is opened.
bool is_external_skin_folder_name(std::string_view name);

// Loads <skins_folder>/<folder_name>/skin.toml as an external skin. On rejection `message`
// (when given) receives the reason; on success it is left untouched and warnings go into the
// record.
std::optional<SkinManifest> load_skin_file(const std::filesystem::path& skins_folder,
                                           std::string_view folder_name, std::string* message = nullptr);

// Applies the candidate window's geometry, layouts and both themes' colours, and the toolbar's,
// onto `manifest`. Stops at the first invalid key (keys before it stay applied).
bool apply_skin_overrides(const toml::table& root, SkinManifest& manifest, std::string* message = nullptr);

// page_arrows, fit_content and expand_panel of [candidate_window]; a missing table is fine.
bool apply_switch_keys(const toml::table& root, SkinSwitches& switches, std::string* message = nullptr);

// 1..256 bytes of letters, digits, "-", ".", "_" and "/", relative, with no empty, "." or ".."
// element: it can only name a file inside the skin's folder.
bool is_safe_skin_path(std::string_view path);
// .png, .apng, .gif or .webp in any letter case.
bool has_image_extension(std::string_view path);

}  // namespace skins
