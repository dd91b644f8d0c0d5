/*
 * Turns a schema name such as "custom/mine" into a checked double-pinyin layout. The name is
 * stripped to a file stem, the stem becomes a .toml path under the data folder, and the file's
 * text goes through parse_layout, which hands a complete definition to validate_layout. Problems
 * travel as strings in CustomLayoutFile::errors, and an empty list is the only sign of success.
 * The one lasting state touched is the shuangpin registry, which ensure_layout writes after a
 * clean load. layout_refusal walks the same checks to produce a reason, and list_custom_layouts
 * reads the whole folder without registering anything.
 */
#include "catalogues/custom_layout_files.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <unordered_map>

#include <toml++/toml.h>

#include "app/app_paths.h"
#include "app/text.h"
#include "platform/ascii.h"
#include "platform/regular_file.h"

namespace custom_scheme {

namespace {

// Compared byte for byte, so "Custom/x" does not count as a custom name.
constexpr std::string_view kCustomPrefix = "custom/";
constexpr std::string_view kNoFile = "找不到方案文件";

const std::string& rule_choices() {
    static const std::string choices = "\"o\"、\"a\"、\"first_letter\"、\"full_pinyin\"";
    return choices;
}

std::string missing_rule_message() { return "缺少 zero_initial_rule，可选 " + rule_choices(); }

std::string invalid_rule_message(const std::string& given) {
    return "zero_initial_rule 只能是 " + rule_choices() + "，现在是 \"" + given + "\"";
}

std::string join_lines(const std::vector<std::string>& messages) {
    return app::join_strings(messages, "\n");
}

// Gives a result whose layout and names stay empty, for failures found before there is any text to
// parse.
CustomLayoutFile with_error(std::string message) {
    CustomLayoutFile file;
    file.errors.push_back(std::move(message));
    return file;
}

CustomLayoutFile not_found() { return with_error(std::string(kNoFile)); }

}  // namespace

std::filesystem::path custom_folder(const std::filesystem::path& data_folder) {
    if (data_folder.empty()) return {};  // never a folder relative to wherever the process runs
    return data_folder / "shuangpin" / "custom";
}

std::string custom_folder_utf8(const std::filesystem::path& data_folder) {
    return custom_folder(data_folder).string();
}

// An empty result is the only failure signal, covering a missing prefix and a refused file part
// alike. "custom/mine" gives "mine", while "custom/" and "custom/a/b" give "". Refusing separators
// here keeps the joined path inside the custom folder.
std::string custom_layout_name(const std::string& schema_name) {
    if (!std::string_view(schema_name).starts_with(kCustomPrefix)) return {};
    std::string name = schema_name.substr(kCustomPrefix.size());
    if (!app_paths::is_entry_name(name)) return {};
    return name;
}

// Checks nothing itself: layout_name must come from custom_layout_name, and the custom folder must
// be known to be non-empty, or the result is a bare "mine.toml" relative to the process. The
// extension is appended as text, so a name with inner full stops such as "a..b" becomes
// "a..b.toml" in full.
std::filesystem::path layout_file_path(const std::filesystem::path& data_folder, const std::string& layout_name) {
    return custom_folder(data_folder) / (layout_name + ".toml");
}

// Used only while parsing, so toml++ stays out of the header.
namespace {

// An absent key is no problem at this level and gives "" without a message; a value of another
// type gives "" with one. The caller decides whether "" is acceptable.
std::string read_string_key(const toml::table& table, std::string_view key,
                            std::vector<std::string>& messages) {
    const toml::node* node = table.get(key);
    if (!node) return {};
    if (const auto* text = node->as_string()) return text->get();
    messages.push_back(std::string(key) + " 必须是用引号括起来的字符串");
    return {};
}

// A missing table leaves the map as it was and reports nothing. Entries with string values are
// stored even when their neighbours are bad, because parse_layout drops the whole definition once
// there is a message.
void read_key_table(const toml::table& document, std::string_view table_name,
                    std::unordered_map<std::string, std::string>& map,
                    std::vector<std::string>& messages) {
    const toml::node* node = document.get(table_name);
    if (!node) return;
    const toml::table* table = node->as_table();
    if (!table) {
        messages.push_back("[" + std::string(table_name) + "] 必须是一个表");
        return;
    }
    // Sorting by key fixes the order of the messages. The pointers refer to nodes owned by the
    // document, which outlives this call.
    std::vector<std::pair<std::string, const toml::node*>> entries;
    for (auto&& [key, value] : *table) entries.emplace_back(std::string(key.str()), &value);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, value] : entries) {
        if (const auto* text = value->as_string())
            map[key] = text->get();
        else
            messages.push_back("[" + std::string(table_name) + "] 里 " + key +
                               " 的值必须是用引号括起来的字符串");
    }
}

}  // namespace

// The match is exact and case-sensitive: "O" gives nullopt, which parse_layout reports along with
// the value given.
std::optional<ZeroInitialRule> parse_zero_initial_rule(std::string_view text) {
    if (text == "o") return ZeroInitialRule::o;
    if (text == "a") return ZeroInitialRule::a;
    if (text == "first_letter") return ZeroInitialRule::first_letter;
    if (text == "full_pinyin") return ZeroInitialRule::full_pinyin;
    return std::nullopt;
}

namespace {

// No layout comes near the size cap, and a file past it is not read at all: it is told so,
// rather than read as empty and blamed for a missing rule. A file that cannot be opened reads
// as empty.
CustomLayoutFile read_layout_file(const std::filesystem::path& path, const std::string& schema_name) {
    // A missing result does not say why the read failed, so the size is asked for only afterwards
    // to tell an oversized file from an unreadable one.
    if (const std::optional<std::string> text = platform::read_whole_file(path))
        return parse_layout(*text, schema_name);
    std::error_code ec;
    // On failure this overload returns the largest uintmax_t value, so ec has to be tested before
    // the comparison, or a failed query would pass for an oversized file.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > platform::kMaxUserFileSize)
        return with_error("方案文件超过 " + std::to_string(platform::kMaxUserFileSize >> 20) + " MiB");
    return parse_layout({}, schema_name);
}

}  // namespace

// Works in two stages. A syntax error ends the parse with a single message, since there is no
// document to look into; after that, problems of reading are collected together, so one pass shows
// them all.
CustomLayoutFile parse_layout(std::string_view content, const std::string& schema_name) {
    CustomLayoutFile file;
    CustomLayoutDefinition definition;
    definition.name = schema_name;
    toml::table document;
    try {
        // toml::parse throws on malformed text. Returning from the handler leaves name and name_en
        // empty, even when their lines came before the bad one.
        document = toml::parse(content);
    } catch (const toml::parse_error& error) {
        file.errors.push_back("第 " + std::to_string(error.source().begin.line) +
                              " 行不是合法的 TOML：" + std::string(error.description()));
        return file;
    }
    std::vector<std::string> messages;
    // The order of these reads is the order of the messages: the names, the rule, then the three
    // tables. Both names are kept even if the layout turns out invalid, so that a listing can
    // still show them.
    file.name = read_string_key(document, "name", messages);
    file.name_en = read_string_key(document, "name_en", messages);
    const std::string rule = read_string_key(document, "zero_initial_rule", messages);
    // Covers an absent key, an empty string and a value of the wrong type. The last has already
    // left its own message, so zero_initial_rule = 1 yields two.
    if (rule.empty()) {
        messages.push_back(missing_rule_message());
    } else if (const auto parsed = parse_zero_initial_rule(rule)) {
        definition.zero_initial_rule = *parsed;
    } else {
        messages.push_back(invalid_rule_message(rule));
    }
    read_key_table(document, "initials", definition.initials, messages);
    read_key_table(document, "finals", definition.finals, messages);
    read_key_table(document, "zero_initials", definition.zero_initials, messages);
    // The check runs only on a definition that was read in full; with entries missing it would
    // report the consequences of problems already listed.
    if (messages.empty()) messages = validate_layout(definition, file.layout);
    file.errors = std::move(messages);
    return file;
}

// The folder is tested before the path is built, since an empty one would give a relative path. A
// directory, a missing file and a failed query all end as the same "not found" message.
CustomLayoutFile load_layout(const std::filesystem::path& data_folder, const std::string& schema_name) {
    const std::string name = custom_layout_name(schema_name);
    if (name.empty() || custom_folder(data_folder).empty()) return not_found();
    const std::filesystem::path path = layout_file_path(data_folder, name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return not_found();
    return read_layout_file(path, schema_name);
}

bool ensure_layout(const std::filesystem::path& data_folder, const std::string& schema_name) {
    // The result is dereferenced at once, so find_layout has to return a record for unknown names
    // too, and the name comparison rejects one that belongs to another layout. The second
    // condition sends an already registered custom name on to its file, so edits are noticed.
    if (shuangpin::find_layout(schema_name)->name == schema_name &&
        custom_layout_name(schema_name).empty())
        return true;
    CustomLayoutFile file = load_layout(data_folder, schema_name);
    // Leaving before the registry is touched keeps a record from an earlier good read in place.
    if (!file.errors.empty()) return false;
    // Set before the move, so the registered record carries the full "custom/mine" that the name
    // comparison above looks for.
    file.layout.name = schema_name;
    shuangpin::register_custom_layout(std::move(file.layout));
    return true;
}

// Follows the order of the checks in ensure_layout and load_layout, so that "" comes back for the
// names they accept. Nothing is registered here.
std::string layout_refusal(const std::filesystem::path& data_folder, const std::string& schema_name) {
    if (!std::string_view(schema_name).starts_with(kCustomPrefix)) {
        if (shuangpin::find_layout(schema_name)->name == schema_name) return {};
        std::vector<std::string> names;
        for (const std::string_view name : shuangpin::builtin_layout_names()) names.emplace_back(name);
        return "takes one of " + app::join_strings(names, ", ") + " or custom/NAME";
    }
    const std::string name = custom_layout_name(schema_name);
    if (name.empty()) {
        std::string forbidden;
        // Each character is preceded by a space, which is why the text below ends in "none of"
        // without one: '/' and ':' would give "none of / :".
        for (const char c : app_paths::kForbiddenNameCharacters) (forbidden += ' ') += c;
        return "a custom layout's NAME is not empty, does not start with \".\" and holds none of" + forbidden;
    }
    if (custom_folder(data_folder).empty())
        return "no data folder to hold custom/" + app::cut_for_printing(name);
    const std::filesystem::path path = layout_file_path(data_folder, name);
    const std::string printed = app::cut_path_for_printing(path);
    std::error_code ec;
    // One query serves both tests below, so they judge the same state of the path. A path that
    // does not exist gives a not_found status instead of an exception.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return "no layout file " + printed;
    if (!std::filesystem::is_regular_file(status)) return printed + " is not a file";
    const CustomLayoutFile file = load_layout(data_folder, schema_name);
    if (file.errors.empty()) return {};
    // Joined with "; " to stay on one line, whereas list_custom_layouts puts a line break between
    // messages.
    return "layout file " + printed + ": " + app::join_strings(file.errors, "; ");
}

std::vector<CustomLayoutInfo> list_custom_layouts(const std::filesystem::path& data_folder) {
    std::vector<CustomLayoutInfo> rows;
    const std::filesystem::path folder = custom_folder(data_folder);
    if (folder.empty()) return rows;
    std::error_code ec;
    // With the error code a missing folder does not throw; it simply lists nothing.
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return rows;
    // The iterator advances in the loop header, so each continue below still moves on. An error
    // while advancing ends the loop and keeps the rows gathered so far.
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        const std::string extension = platform::ascii_lowercase_copy(path.extension().string());
        std::error_code status_error;
        if (extension != ".toml" || !it->is_regular_file(status_error)) continue;
        const std::string stem = path.stem().string();
        const std::string id = std::string(kCustomPrefix) + stem;
        // Skips files whose stem could not be selected as a schema name, such as ".hidden.toml".
        if (custom_layout_name(id).empty()) continue;
        const CustomLayoutFile file = read_layout_file(path, id);
        CustomLayoutInfo row;
        row.id = id;
        // Each name falls back to the other and then to the stem, so neither is blank: a file that
        // only has name_en = "A" shows "A" for both, and one that does not parse shows its stem.
        row.name = !file.name.empty() ? file.name : !file.name_en.empty() ? file.name_en : stem;
        row.name_en = !file.name_en.empty() ? file.name_en : !file.name.empty() ? file.name : stem;
        row.error = join_lines(file.errors);
        rows.push_back(std::move(row));
    }
    // Directory iteration has no specified order.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return rows;
}

}  // namespace custom_scheme
