/*
 * Turns a skin ID into the manifests and switches a window draws with, and lists the skin folders
 * on disk. resolve_window_skin shows the path: it settles the external skin first, takes the base
 * ID from it, has resolve_skin build that base, then asks for the three switches with the same
 * external skin. A damaged factory copy drops out and leaves the compiled-in values in force.
 * load_skin_header and resolve_skin read the same factory copy but judge it separately, and the
 * functions share no state.
 */
#include "ui/skins/skin_resolution.h"

#include <algorithm>
#include <system_error>

#include <toml++/toml.h>

#include "config/toml_reading.h"
#include "platform/ascii.h"
#include "ui/skins/builtin_skins.h"
#include "ui/skins/skin_file.h"

namespace skins {
namespace {

// Refuses an ID that is not reserved before touching the disk. Only parse errors are caught here;
// other exceptions reach load_skin_header, which turns them into a failure message.
std::optional<SkinSwitches> read_header(const std::filesystem::path& skins_folder, std::string_view id,
                                        std::string* message) {
    if (!is_builtin_skin_id(id)) {
        fail_with(message, "不是内置皮肤 ID");
        return std::nullopt;
    }
    std::optional<toml::table> root;
    try {
        root = read_skin_file(factory_copy_path(skins_folder, id));
    } catch (const toml::parse_error&) {
    }
    // An empty root stands for a missing copy as well as a broken one, because the catch above
    // leaves it unset.
    if (!root) {
        fail_with(message, "缺少或无法解析 skin.toml");
        return std::nullopt;
    }
    SkinSwitches header;
    const auto* file_id = (*root)["id"].as_string();
    const toml::node* name = root->get("name");
    const toml::node* description = root->get("description");
    // The id inside the file must equal the one asked for, so a copy placed in another skin's
    // folder is refused. Name and description may be absent, but present ones must be strings;
    // size() counts bytes, so 80 holds 26 Chinese characters of three bytes each.
    const bool valid = config::read_int(root->get("schema_version"), 0) == 1 && file_id && !file_id->get().empty() &&
                       file_id->get().size() <= 64 && file_id->get() == id &&
                       (!name || (name->is_string() && name->as_string()->get().size() <= 80)) &&
                       (!description || (description->is_string() && description->as_string()->get().size() <= 500));
    if (!valid) {
        fail_with(message, "manifest 的基本信息无效");
        return std::nullopt;
    }
    header.id = file_id->get();
    header.name = config::read_text(name, "");
    header.description = config::read_text(description, "");
    // A switch of the wrong type, such as expand_panel = 1, rejects the whole header, name
    // included.
    if (!apply_switch_keys(*root, header, message)) return std::nullopt;
    return header;
}

enum class Switch { page_arrows, fit_content, expand_panel };

// The last branch takes whatever is not one of the first two, so a new enumerator needs its own
// branch in all three overloads or it reads expand_panel.
std::optional<bool> switch_of(const SkinManifest& m, Switch which) {
    return which == Switch::page_arrows ? m.page_arrows : which == Switch::fit_content ? m.fit_content : m.expand_panel;
}
std::optional<bool> switch_of(const SkinSwitches& s, Switch which) {
    return which == Switch::page_arrows ? s.page_arrows : which == Switch::fit_content ? s.fit_content : s.expand_panel;
}
std::optional<bool> switch_of(const BuiltinSkin& b, Switch which) {
    return which == Switch::page_arrows ? b.page_arrows : which == Switch::fit_content ? b.fit_content : b.expand_panel;
}

bool skin_switch(const std::filesystem::path& skins_folder, std::string_view id, const SkinManifest* external,
                 Switch which) {
    // An own value of false ends the search as much as true does; only an unset optional moves on
    // to the next source.
    if (external)
        if (const std::optional<bool> own = switch_of(*external, which)) return *own;
    const std::string_view named = external ? std::string_view(external->base) : id;
    // "canvas" has a compiled-in entry but is no reserved ID, so its switches come from fluent.
    // Without this mapping load_skin_header would refuse the ID.
    const std::string_view header_id = is_builtin_skin_id(named) ? named : std::string_view("fluent");
    if (const auto header = load_skin_header(skins_folder, header_id))
        if (const std::optional<bool> value = switch_of(*header, which)) return *value;
    return switch_of(builtin_skin_or_default(header_id), which).value_or(false);
}

bool ends_with_bak(const std::string& name) {
    // size() - 4 would wrap around for a shorter name and make substr throw.
    if (name.size() < 4) return false;
    return platform::ascii_lowercase_copy(std::string_view(name).substr(name.size() - 4)) == ".bak";
}

}  // namespace

std::filesystem::path factory_copy_path(const std::filesystem::path& skins_folder, std::string_view id) {
    return skins_folder / "default" / std::filesystem::path(std::string(id)) / "skin.toml";
}

SkinManifest resolve_skin(const std::filesystem::path& skins_folder, std::string_view id) {
    // find_builtin_skin accepts IDs that is_builtin_skin_id does not: "canvas" resolves to its own
    // manifest here, while resolve_window_skin passes fluent for it.
    const std::string_view effective = find_builtin_skin(id) ? id : std::string_view("fluent");
    const SkinManifest& builtin = builtin_skin_or_default(effective).manifest;
    try {
        const std::optional<toml::table> root = read_skin_file(factory_copy_path(skins_folder, effective));
        if (!root) return builtin;
        // Overrides go onto a copy, so one that fails halfway is thrown away and the compiled-in
        // manifest is returned intact.
        SkinManifest overridden = builtin;
        if (apply_skin_overrides(*root, overridden)) return overridden;
    } catch (...) {
        // A factory copy that does not parse changes nothing.
    }
    return builtin;
}

std::optional<SkinManifest> load_external_skin_for(const std::filesystem::path& skins_folder, std::string_view id,
                                                   const std::string& layout, const std::string& theme) {
    std::optional<SkinManifest> skin = load_skin_file(skins_folder, id);
    if (!skin || !skin->supports(layout, theme)) return std::nullopt;
    return skin;
}

std::optional<SkinSwitches> load_skin_header(const std::filesystem::path& skins_folder, std::string_view id,
                                             std::string* message) {
    try {
        return read_header(skins_folder, id, message);
    } catch (...) {
        fail_with(message, "skin.toml 不是有效的 TOML manifest");
        return std::nullopt;
    }
}

bool skin_page_arrows(const std::filesystem::path& skins_folder, std::string_view id, const SkinManifest* external) {
    return skin_switch(skins_folder, id, external, Switch::page_arrows);
}
bool skin_fit_content(const std::filesystem::path& skins_folder, std::string_view id, const SkinManifest* external) {
    return skin_switch(skins_folder, id, external, Switch::fit_content);
}
bool skin_expand_panel(const std::filesystem::path& skins_folder, std::string_view id, const SkinManifest* external) {
    return skin_switch(skins_folder, id, external, Switch::expand_panel);
}

SkinSwitches builtin_skin_info(const std::filesystem::path& skins_folder, std::string_view id) {
    const BuiltinSkin& entry = builtin_skin_or_default(id);
    // The switches stay as compiled in even when the factory copy sets others; skin_page_arrows
    // and its siblings give the effective ones.
    SkinSwitches info{entry.id, entry.name, entry.description, entry.page_arrows, entry.fit_content,
                      entry.expand_panel};
    if (const auto header = load_skin_header(skins_folder, entry.id)) {
        if (!header->name.empty()) info.name = header->name;
        if (!header->description.empty()) info.description = header->description;
    }
    return info;
}

ResolvedSkin resolve_window_skin(const std::filesystem::path& skins_folder, std::string_view id,
                                 const std::string& layout, const std::string& theme) {
    ResolvedSkin resolved;
    if (!is_builtin_skin_id(id)) resolved.external = load_external_skin_for(skins_folder, id, layout, theme);
    // A skin refused for its layout or theme leaves external empty, so the base becomes fluent and
    // not the base that skin names. The view points into resolved.external, which must stay
    // unchanged until resolve_skin returns.
    const std::string_view base = resolved.external          ? std::string_view(resolved.external->base)
                                  : is_builtin_skin_id(id) ? id
                                                           : std::string_view("fluent");
    resolved.base = resolve_skin(skins_folder, base);
    const SkinManifest* external = resolved.external ? &*resolved.external : nullptr;
    resolved.page_arrows = skin_page_arrows(skins_folder, id, external);
    resolved.fit_content = skin_fit_content(skins_folder, id, external);
    resolved.expand_panel = skin_expand_panel(skins_folder, id, external);
    return resolved;
}

SkinCatalogue scan_skins_folder(const std::filesystem::path& skins_folder) {
    SkinCatalogue catalogue;
    std::error_code error;
    // A missing folder gives an empty catalogue with no problem entry; an error during the walk
    // keeps what was found so far and adds one.
    if (!std::filesystem::is_directory(skins_folder, error)) return catalogue;
    std::filesystem::directory_iterator it(skins_folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        // A separate code, so an entry whose type cannot be read is passed over without ending the
        // walk.
        std::error_code type_error;
        if (!it->is_directory(type_error)) continue;
        const std::string name = it->path().filename().string();
        if (name == "default" || ends_with_bak(name)) continue;
        std::string message;
        if (std::optional<SkinManifest> skin = load_skin_file(skins_folder, name, &message)) {
            // Warnings are copied out before the manifest is moved away.
            for (const std::string& warning : skin->warnings) catalogue.problems.emplace_back(name, warning);
            catalogue.skins.push_back(std::move(*skin));
        } else {
            catalogue.problems.emplace_back(name, message);
        }
    }
    if (error) catalogue.problems.emplace_back("skins", "无法完整读取皮肤目录");
    std::stable_sort(catalogue.skins.begin(), catalogue.skins.end(),
                     [](const SkinManifest& a, const SkinManifest& b) { return a.name < b.name; });
    // Stable, so several warnings of one folder keep the order in which the loader gave them. The
    // comparison goes by bytes: "Upper" sorts before "a-warned".
    std::stable_sort(catalogue.problems.begin(), catalogue.problems.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return catalogue;
}

}  // namespace skins
