/*
 * Maps help-code schema names to text files and reads those files into shared, read-only tables. A
 * name is looked up among the built-in entries first and otherwise has to be a valid
 * "custom/<name>"; load_table turns it into a path and passes the text to parse_table.
 * for_each_line is the common line reader for both the table entries and the "# key: value"
 * header. Unknown names are an exception, whereas unreadable files and malformed lines only leave
 * out data. No state is kept between calls.
 */
#include "catalogues/helpcode_schemas.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "app/app_paths.h"
#include "platform/ascii.h"
#include "platform/regular_file.h"

namespace helpcode {
namespace {

// The file path is relative to the data folder.
struct BuiltinSchema {
    std::string_view name;
    std::string_view file;
};
// The order is what builtin_schema_names returns. The count has to match the entries: a larger one
// would add a blank entry, and "" would then pass as a built-in name.
constexpr std::array<BuiltinSchema, 6> kBuiltinSchemas = {{
    {"lantian", "helpcodes/helpcode.txt"},
    {"ziranma", "helpcodes/zrm_helpcode_big_unique.txt"},
    {"shouyou2_0", "helpcodes/shouyou2_0_helpcode.txt"},
    {"shouyouplus", "helpcodes/shouyouplus_helpcode.txt"},
    {"xiaohe", "helpcodes/xiaohe_helpcode.txt"},
    {"jiajia", "helpcodes/jiajia_helpcode.txt"},
}};
constexpr std::string_view kCustomPrefix = "custom/";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads lines ending at LF, one trailing CR removed, the byte-order mark dropped from the first.
template <typename LineFn>
void for_each_line(std::istream& in, LineFn&& on_line) {
    // The callback returns true to go on and false to stop. The flag is cleared after the first
    // line whether or not it had a mark, so a mark further down stays part of its line.
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
        first = false;
        if (!on_line(line)) break;
    }
}

// The callback returns true for bad lines as well, so one malformed line costs only itself and not
// the rest of the table.
void parse_lines(std::istream& in, HelpcodeMap& map) {
    for_each_line(in, [&map](const std::string& line) {
        if (line.empty() || line[0] == '#') return true;
        const auto eq = line.find('=');
        // Drops lines without '=' and lines with an empty key. Splitting at the first '=' means a
        // key cannot contain one, while "b=cd=e" still gives b the code "cd".
        if (eq == std::string::npos || eq == 0) return true;
        // The code is the (at most) two bytes after '=', and only letters: "a " or "aZ" is no code.
        const std::string code = line.substr(eq + 1, 2);
        // With '=' as the last byte, substr starts at the end of the line and gives "", which
        // all_of alone would accept; hence the separate test for empty.
        if (code.empty() || !std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            return true;
        // Assignment overwrites, so the later of two lines with the same key wins.
        map[line.substr(0, eq)] = code;
        return true;
    });
}

// Removes spaces and tabs only, and returns a view into the caller's text, which must outlive it.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool is_builtin_schema(const std::string& name) {
    return std::any_of(kBuiltinSchemas.begin(), kBuiltinSchemas.end(),
                       [&name](const BuiltinSchema& s) { return s.name == name; });
}

std::vector<std::string> builtin_schema_names() {
    std::vector<std::string> names;
    for (const BuiltinSchema& schema : kBuiltinSchemas) names.emplace_back(schema.name);
    return names;
}

std::string custom_schema_file_name(const std::string& name) {
    if (!name.starts_with(kCustomPrefix)) return {};
    std::string file = name.substr(kCustomPrefix.size());
    // The same names a custom double-pinyin layout takes.
    if (!app_paths::is_entry_name(file)) return {};
    return file;
}

bool is_valid_schema_name(const std::string& name) {
    return is_builtin_schema(name) || !custom_schema_file_name(name).empty();
}

// The error code turns a failed query into "not available" instead of an exception.
bool schema_available(const std::filesystem::path& data_folder, const std::string& name) {
    if (is_builtin_schema(name)) return true;
    const std::string file = custom_schema_file_name(name);
    if (file.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(custom_file_path(data_folder, file), ec);
}

std::filesystem::path custom_folder(const std::filesystem::path& data_folder) {
    return data_folder / "helpcodes" / "custom";
}

std::filesystem::path custom_file_path(const std::filesystem::path& data_folder, const std::string& file_name) {
    // The name holds UTF-8 bytes. Going through char8_t makes the path treat them as UTF-8
    // whatever the platform's narrow encoding is. Nothing is checked here, so the name should come
    // from custom_schema_file_name.
    return custom_folder(data_folder) / std::filesystem::path(std::u8string(file_name.begin(), file_name.end()) + u8".txt");
}

// The map is filled while still mutable and becomes const on return, so holders of the table
// cannot change it.
HelpcodeTable parse_table(const std::string& content) {
    auto map = std::make_shared<HelpcodeMap>();
    std::istringstream in(content);
    parse_lines(in, *map);
    return map;
}

HelpcodeTable load_table(const std::filesystem::path& data_folder, const std::string& name) {
    std::filesystem::path file;
    for (const auto& schema : kBuiltinSchemas)
        if (schema.name == name) file = data_folder / schema.file;
    // An empty path means no built-in name matched. Only a bad name throws; a valid name whose
    // file is absent goes on and gives an empty table.
    if (file.empty()) {
        const std::string custom = custom_schema_file_name(name);
        if (custom.empty()) throw std::invalid_argument("Unknown helpcode schema");
        file = custom_file_path(data_folder, custom);
    }
    return parse_table(platform::read_file_to_string(file));
}

// Fills in only the fields it finds and leaves the others as they were, also when the file cannot
// be read. Of repeated keys the last one counts.
void read_table_header(const std::filesystem::path& file, HelpcodeTableInfo& info) {
    const std::optional<std::string> text = platform::read_whole_file(file);
    if (!text) return;
    std::istringstream in(*text);
    for_each_line(in, [&info](const std::string& raw) {
        // Blanks before '#' are allowed here, while parse_lines takes such a line for an entry if
        // it has an '='.
        const std::string_view line = trim_blanks(raw);
        if (line.empty()) return true;
        // The header ends at the first line that is neither blank nor a comment, so comments among
        // the entries are not read as names.
        if (line[0] != '#') return false;
        const std::string_view body = trim_blanks(line.substr(1));
        const auto ascii = body.find(':');
        const auto wide = body.find("\xEF\xBC\x9A");  // full-width colon
        // npos is the largest size_t, so min picks whichever colon comes first, and gives npos
        // only when there is neither.
        std::size_t at = std::min(ascii, wide);
        if (at == std::string_view::npos) return true;
        // The full-width colon takes three bytes in UTF-8. In "Name ： x" it is at 5, so the key is
        // cut from the first five bytes and the value starts at 8.
        const std::size_t separator_size = at == ascii ? 1 : 3;
        const std::string key = platform::ascii_lowercase_copy(std::string(trim_blanks(body.substr(0, at))));
        const std::string value(trim_blanks(body.substr(at + separator_size)));
        if (key == "name")
            info.name = value;
        else if (key == "name_en")
            info.name_en = value;
        return true;
    });
}

std::vector<HelpcodeTableInfo> list_custom_schemas(const std::filesystem::path& data_folder) {
    std::vector<HelpcodeTableInfo> result;
    std::error_code ec;
    std::filesystem::directory_iterator it(custom_folder(data_folder), ec);
    // A missing custom folder lists nothing.
    if (ec) return result;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        // The extension and stem are taken as UTF-8, matching the names that custom_file_path
        // expects.
        const auto u8ext = it->path().extension().u8string();
        if (platform::ascii_lowercase_copy(std::string(u8ext.begin(), u8ext.end())) != ".txt") continue;
        const auto u8stem = it->path().stem().u8string();
        HelpcodeTableInfo info;
        info.stem.assign(u8stem.begin(), u8stem.end());
        info.id = std::string(kCustomPrefix) + info.stem;
        // Leaves out files that could not be selected by name, such as ".hidden.txt".
        if (custom_schema_file_name(info.id).empty()) continue;
        read_table_header(it->path(), info);
        result.push_back(std::move(info));
    }
    std::sort(result.begin(), result.end(),
              [](const HelpcodeTableInfo& a, const HelpcodeTableInfo& b) { return a.stem < b.stem; });
    return result;
}

}  // namespace helpcode
