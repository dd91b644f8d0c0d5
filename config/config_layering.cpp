/*
 * Merges a user's config.toml into a newer template, value by value, and recovers what it can when
 * config.toml does not parse. config.default.toml gives the layout and the new defaults,
 * config.base.toml records the template merged last, and comparing the two key maps shows which
 * values the user changed. layer_config_files() drives this: the maps go through
 * rebase_user_values(), which ends in carry_over_credentials(), and merged text is saved only if
 * it parses. install_config_template() has to run before it for a newly shipped template to count
 * in the same start.
 */
#include "config/config_layering.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>
#include <utf8.h>

#include "app/file_io.h"
#include "app/text.h"
#include "config/config.h"
#include "config/credential_keys.h"
#include "config/settings_schema.h"
#include "config/voice_providers.h"
#include "platform/regular_file.h"

namespace config {

namespace {

constexpr size_t kKeptCorruptCopies = 5;
constexpr std::string_view kCorruptPrefix = "config.toml.corrupt-";

// A half-open range [begin, end) of the template text and the raw TOML text that takes its place.
struct ValueEdit {
    size_t begin;
    size_t end;
    std::string replacement;
};

bool save_config_and_base(const std::filesystem::path& config, const std::filesystem::path& base,
                          const std::string& config_text, const std::string& template_text) {
    if (!app::save_file(config, config_text)) return false;
    app::save_file(base, template_text);
    return true;
}

void drop_old_corrupt_copies(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> copies;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().starts_with(kCorruptPrefix))
            copies.push_back(it->path());
    }
    if (copies.size() <= kKeptCorruptCopies) return;
    std::sort(copies.begin(), copies.end());  // the time stamp sorts as text
    // Removes from the oldest end until five are left: with 7 copies, i = 0 and 1 are removed, and
    // i = 2 stops because 2 + 5 is not below 7.
    for (size_t i = 0; i + kKeptCorruptCopies < copies.size(); ++i)
        std::filesystem::remove(copies[i], ec);
}

// One real credential of a key line: the path TOML reads it at (empty when the line's table
// and key do not read as TOML) and its value text.
struct LineCredential {
    // All the table names from the root, then the key itself last.
    std::vector<std::string> path;
    // Raw TOML text, quotes included, so it can be written back as it is.
    std::string value_text;
};

bool is_real_value(std::string_view value) { return !voice::is_placeholder_token(value); }

// The value of a raw value text, as "v" of a table; nullopt when it does not parse.
std::optional<toml::table> parse_value(const std::string& raw) {
    try {
        // A bare value is not a TOML document, so it is parsed as the value of a made-up key.
        return toml::parse("v = " + raw + "\n");
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// The real credentials of an inline table, at any depth, below `path`.
void inline_table_credentials(const toml::table& table, std::vector<std::string>& path,
                              std::vector<LineCredential>& out) {
    for (const auto& [name, node] : table) {
        // One path is shared by the whole recursion: each name is pushed before going deeper and
        // popped after, so the caller gets its path back unchanged.
        path.emplace_back(name.str());
        if (const toml::table* inner = node.as_table()) {
            inline_table_credentials(*inner, path, out);
        } else if (const toml::value<std::string>* text = node.as_string();
                   text && is_credential_key(name.str()) && is_real_value(text->get())) {
            // The parsed text has lost its quotes and escapes, so it is quoted again to be usable
            // as a raw value.
            out.push_back({path, quote_toml_string(text->get())});
        }
        path.pop_back();
    }
}

// The real credentials a key line holds: its own value under a credential key (as written or as
// TOML reads it), or those inside an inline table, which the loader reads like any table.
std::vector<LineCredential> line_credentials(const std::string& composite, const std::string& raw) {
    const auto [section, key] = split_composite_key(composite);
    const std::optional<std::vector<std::string>> path = key_path(section, key);
    std::vector<LineCredential> out;
    if (path && raw.starts_with('{')) {
        const std::optional<toml::table> parsed = parse_value(raw);
        if (const toml::table* inline_table = parsed ? parsed->get_as<toml::table>("v") : nullptr) {
            std::vector<std::string> inner = *path;
            inline_table_credentials(*inline_table, inner, out);
            // A table that parsed is settled here, even when it held no credential. One that does
            // not parse falls through and is judged by its key name, like a plain value.
            return out;
        }
    }
    // The key as written may carry quotes or dots that hide its name, so the last part of the
    // parsed path is tested too.
    if (!is_credential_key(key) && !(path && is_credential_key(path->back()))) return out;
    std::string_view value = raw;
    // Strips one matching pair of quotes for the placeholder test only; the raw text is what gets
    // stored. The size check keeps a lone quote character from counting as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    if (is_real_value(value)) out.push_back({path.value_or(std::vector<std::string>()), raw});
    return out;
}

}  // namespace

std::filesystem::path misdecoded_folder(const std::filesystem::path& folder) {
    const std::string& bytes = folder.native();
    if (!utf8::is_valid(bytes.begin(), bytes.end())) return {};
    return std::filesystem::path(bytes);
}

void install_config_template(const std::filesystem::path& installed) {
    if (installed.empty()) return;
    const std::filesystem::path path = config_path();
    if (path.empty()) return;
    const std::optional<std::string> text = platform::read_whole_file(installed);
    // A template that cannot be read or does not parse leaves the copy in the configuration folder
    // as it is.
    if (!text || !is_valid_toml(*text)) return;
    const std::optional<platform::NamedLock> lock = take_settings_file_lock();
    if (!lock) return;
    const std::filesystem::path copy = path.parent_path() / "config.default.toml";
    // A missing or unreadable copy compares unequal to the text and is written; an identical one
    // is not rewritten.
    if (platform::read_whole_file(copy) != text) app::save_file(copy, *text);
}

void migrate_legacy_config_folder() {
    const std::filesystem::path path = config_path();
    if (path.empty()) return;
    const std::filesystem::path folder = path.parent_path();
    const std::filesystem::path legacy = misdecoded_folder(folder);
    if (legacy.empty() || legacy == folder) return;

    std::error_code ec;
    if (!std::filesystem::is_regular_file(legacy / "config.toml", ec)) return;
    const std::string legacy_text = platform::read_file_to_string(legacy / "config.toml");
    if (!is_valid_toml(legacy_text)) return;
    const std::optional<platform::NamedLock> lock = take_settings_file_lock();
    if (!lock) return;

    const std::string current = platform::read_file_to_string(path);
    const std::string template_text = platform::read_file_to_string(folder / "config.default.toml");
    const bool has_base = std::filesystem::is_regular_file(folder / "config.base.toml", ec);
    if (is_valid_toml(current) && !(!template_text.empty() && template_text == current) && has_base)
        return;
    if (!app::save_file(path, legacy_text)) return;
    if (std::filesystem::is_regular_file(legacy / "config.base.toml", ec)) {
        const std::string legacy_base = platform::read_file_to_string(legacy / "config.base.toml");
        if (!legacy_base.empty()) app::save_file(folder / "config.base.toml", legacy_base);
    }
}

void layer_config_files() {
    const std::filesystem::path path = config_path();
    if (path.empty()) return;
    const std::filesystem::path folder = path.parent_path();
    const std::filesystem::path base_path = folder / "config.base.toml";
    const std::string template_text = platform::read_file_to_string(folder / "config.default.toml");
    // Without a template there is nothing to merge into, so config.toml is left alone, even a
    // broken one.
    if (template_text.empty()) return;
    // Taken before config.toml and its base are read, so the text merged is still the text being
    // replaced, as far as other holders of this lock go.
    const std::optional<platform::NamedLock> lock = take_settings_file_lock();
    if (!lock) return;

    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(path, ec);
    std::uintmax_t size = 0;
    if (regular) {
        size = std::filesystem::file_size(path, ec);
        // An unknown size must not pass for an empty file, which is overwritten below; any
        // non-zero value does.
        if (ec) size = 1;
    }
    const std::string text = platform::read_file_to_string(path);

    if (is_valid_toml(text)) {
        const std::string base_text = platform::read_file_to_string(base_path);
        // The base equals the template, so this template was merged already and the user's text
        // stays untouched.
        if (base_text == template_text) return;
        const std::string rebased =
            rebase_user_values(template_text, read_key_values(text), read_key_values(base_text));
        // If the merged text does not parse, neither file is written, and the base still differs
        // at the next start.
        if (is_valid_toml(rebased)) save_config_and_base(path, base_path, rebased, template_text);
        return;
    }
    // No regular file, or one of zero length, holds no values to carry over, so the template
    // becomes both config and base.
    if (!regular || size == 0) {
        save_config_and_base(path, base_path, template_text, template_text);
        return;
    }
    if (text.empty()) return;  // there but unreadable: never replaced

    // Comes before any of the saves below, which overwrite the broken text.
    backup_corrupt_config(text);
    const KeyValueMap user = read_key_values(text);
    // With an empty base no value can be taken for an old default, so each value read from the
    // broken file wins over the template's.
    const std::string rebased = rebase_user_values(template_text, user, {});
    if (is_valid_toml(rebased)) {
        save_config_and_base(path, base_path, rebased, template_text);
        return;
    }
    // One malformed value can spoil the merged text, so the next try keeps only the credentials on
    // an otherwise plain template. If that does not parse or cannot be saved, the bare template
    // follows.
    const std::string with_credentials = carry_over_credentials(template_text, user);
    if (is_valid_toml(with_credentials) &&
        save_config_and_base(path, base_path, with_credentials, template_text))
        return;
    save_config_and_base(path, base_path, template_text, template_text);
}

// The template's text is kept except for values the user owns. With base 10 and user 10, a
// template value of 12 stands; with user 8, the 8 replaces it. User keys that the template lacks
// are dropped unless they hold a real credential. `user` is a copy because derived keys are added
// to it.
std::string rebase_user_values(const std::string& template_text, KeyValueMap user,
                               const KeyValueMap& base) {
    const auto value_or_default = [&](const char* key, const std::string& fallback) {
        const auto it = user.find(composite_key("appearance", key));
        return it == user.end() ? quote_toml_string(fallback) : it->second;
    };
    if (!user.empty() && !user.contains(composite_key("appearance", "fallback_fonts"))) {
        const AppearanceSettings defaults;
        const std::string font = value_or_default("font", defaults.font);
        const std::string default_font = value_or_default("default_font", defaults.default_font);
        // Both parts are raw TOML values with their quotes, so font "A" and default_font "B" give
        // ["A", "B"].
        user.emplace(composite_key("appearance", "fallback_fonts"),
                     "[" + font + ", " + default_font + "]");
    }
    // emplace() adds only a missing key, so a radical_mode the user already has wins over the one
    // taken from unicode_mode.
    if (const auto unicode = user.find(composite_key("utility", "unicode_mode"));
        unicode != user.end())
        user.emplace(composite_key("utility", "radical_mode"), unicode->second);
    // Existing settings without this key get false, while an empty map, with no user values at
    // all, leaves the template's value in place.
    if (!user.empty()) user.emplace(composite_key("input", "enumeration_comma_slash"), "false");

    std::vector<ValueEdit> edits;
    for_each_key_line(template_text, [&](const std::string& table, const std::string& key,
                                         size_t begin, size_t end) {
        const std::string composite = composite_key(table, key);
        const auto mine = user.find(composite);
        if (mine == user.end()) return;
        const auto theirs = base.find(composite);
        // The user's value wins when the base lacks the key, when it differs from the base, or
        // when the key is marked kept, in which case it stands even if equal to the old default.
        if (theirs == base.end() || theirs->second != mine->second || is_kept_user_key(composite))
            edits.push_back({begin, end, mine->second});
    });
    std::string result = template_text;
    // Applied from the last edit to the first: a replacement of another length shifts only the
    // text after it, so the offsets of edits still to come stay right. This relies on the edits
    // being in text order.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it)
        result.replace(it->begin, it->end - it->begin, it->replacement);
    // Brings in credentials under keys that the template has no line for, and those passed over
    // above because they equal the base.
    return carry_over_credentials(std::move(result), user);
}

std::string rebase_user_texts(const std::string& template_text, const std::string& user_text,
                              const std::string& base_text) {
    return rebase_user_values(template_text, read_key_values(user_text),
                              read_key_values(base_text));
}

// Sets each real credential of `user` in `text`, replacing the line of the same key or appending
// one. Placeholder values are skipped, so they do not overwrite what the text holds.
std::string carry_over_credentials(std::string text, const KeyValueMap& user) {
    for (const auto& [composite, raw] : user) {
        const std::vector<LineCredential> found = line_credentials(composite, raw);
        if (found.empty()) continue;
        // Where TOML reads them, written as the writer writes keys: a quoted or dotted key of the
        // user's, or a key inside an inline table, then takes the place of the template's line
        // for the same key. A line with a credential that has no such plain form stays as the
        // user wrote it, where it stood: it is the user's all the same.
        const bool plain = std::all_of(found.begin(), found.end(), [](const LineCredential& c) {
            return !c.path.empty() && std::all_of(c.path.begin(), c.path.end(), is_bare_key);
        });
        if (!plain) {
            const auto [section, key] = split_composite_key(composite);
            if (!replace_key_value(text, section, key, raw))
                append_key_value(text, section, key, raw);
            continue;
        }
        for (const LineCredential& credential : found) {
            // The path a, b, c gives section "a.b" and key "c". Taking end() - 1 needs a non-empty
            // path, which the plain check above ensures.
            const std::string section =
                app::join_strings({credential.path.begin(), credential.path.end() - 1}, ".");
            const std::string& key = credential.path.back();
            if (!replace_key_value(text, section, key, credential.value_text))
                append_key_value(text, section, key, credential.value_text);
        }
    }
    return text;
}

// Uses the same test as carry_over_credentials(), so a line counts here exactly when that function
// would carry it over.
bool has_real_credential(const std::string& composite, const std::string& raw_value_text) {
    return !line_credentials(composite, raw_value_text).empty();
}

bool is_kept_user_key(const std::string& composite) {
    // Built from the key table at the first call and reused after that.
    static const std::set<std::string> kept_keys = [] {
        std::set<std::string> out;
        for (const KeySpec& spec : key_table())
            if (spec.check.kept) out.insert(composite_key(spec.section, spec.key));
        return out;
    }();
    return kept_keys.contains(composite);
}

void backup_corrupt_config(const std::string& text) {
    const std::filesystem::path path = config_path();
    if (path.empty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Zero-padded fields from
    // year down to second make name order match time order, which drop_old_corrupt_copies() sorts
    // by.
    const std::filesystem::path copy =
        path.parent_path() / fmt::format("config.toml.corrupt-{:04}{:02}{:02}-{:02}{:02}{:02}",
                                         local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                         local.tm_hour, local.tm_min, local.tm_sec);
    // The copy holds the whole text, credentials included, so only the owner may read or write it.
    if (app::write_file(copy, text))
        ::chmod(copy.c_str(), 0600);  // an older copy of this name may be wider
    // Runs after the write so that the new copy counts among those kept.
    drop_old_corrupt_copies(path.parent_path());
}

}  // namespace config
