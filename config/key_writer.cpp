#include "config/key_writer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <toml++/toml.h>

#include "app/app_paths.h"
#include "app/file_io.h"
#include "app/text.h"
#include "config/change_broadcast.h"
#include "config/config.h"
#include "config/credential_keys.h"
#include "config/credential_protection.h"
#include "config/settings.h"
#include "config/settings_reader.h"
#include "platform/file_replace.h"
#include "platform/named_lock.h"
#include "platform/regular_file.h"
#include "platform/user_data_protection.h"
#include "platform/window_messages.h"

namespace config {

namespace {

constexpr std::string_view kConfigFileLock = "Local\\TarnwickIme.ConfigFile";
constexpr std::chrono::milliseconds kConfigFileLockWait{5000};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

size_t text_start(const std::string& text) {
    return std::string_view(text).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// Drops the spaces and tabs before end, not going below begin.
size_t trim_end(const std::string& text, size_t begin, size_t end) {
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return end;
}

// Just past a multi-line string's closing delimiter at pos. Up to two more quotes of its kind
// still belong to the text: """a""""" holds a"".
size_t past_closing_delimiter(const std::string& text, size_t pos, char quote) {
    size_t end = pos + 3;
    for (int extra = 0; extra < 2 && end < text.size() && text[end] == quote; ++extra) ++end;
    return end;
}

// An array or an inline table, which nest in each other; strings and comments inside are
// skipped. An inline table may span lines only inside its values, so a line feed directly in
// one ends the value at that line (a broken line costs only itself); an array that never
// closes runs to the end of the text.
size_t find_bracket_end(const std::string& text, size_t begin) {
    const size_t size = text.size();
    std::string open(1, text[begin]);
    size_t pos = begin + 1;
    while (pos < size) {
        const char c = text[pos];
        if (c == '"' || c == '\'') {
            pos = find_value_end(text, pos);
            continue;
        }
        if (c == '#') {
            const size_t eol = text.find('\n', pos);
            if (eol == std::string::npos) return size;
            pos = eol;
            continue;
        }
        if (c == '\n' && open.back() == '{') {
            const size_t end = pos > begin && text[pos - 1] == '\r' ? pos - 1 : pos;
            return trim_end(text, begin, end);
        }
        if (c == '[' || c == '{') {
            open.push_back(c);
        } else if (c == ']' || c == '}') {
            open.pop_back();
            if (open.empty()) return pos + 1;
        }
        ++pos;
    }
    return size;
}

// One line of the walk. Lines are the stretches between line feeds.
struct Line {
    size_t begin = 0;
    size_t end = 0;   // excludes the line feed
    size_t next = 0;  // where the following line begins
};

Line line_at(const std::string& text, size_t pos) {
    const size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) return {pos, text.size(), text.size()};
    return {pos, eol, eol + 1};
}

// A header line's table name: the trimmed text between its "[" and the first "]"; nullopt for
// a header line without "]" (it leaves every table).
std::optional<std::string> header_name(std::string_view trimmed) {
    const size_t close = trimmed.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(trim_blanks(trimmed.substr(1, close - 1)));
}

enum class LineKind { skipped, header, key };

struct Classified {
    LineKind kind = LineKind::skipped;
    std::optional<std::string> table;        // header: its name
    std::string key;                         // key line
    size_t value_begin = std::string::npos;  // npos: nothing follows the "="
    size_t value_end = std::string::npos;
};

Classified classify(const std::string& text, const Line& line) {
    Classified out;
    const std::string_view raw(text.data() + line.begin, line.end - line.begin);
    const std::string_view trimmed = trim_blanks(raw);
    if (trimmed.empty() || trimmed.front() == '#') return out;
    if (trimmed.front() == '[') {
        out.kind = LineKind::header;
        out.table = header_name(trimmed);
        return out;
    }
    const size_t eq = raw.find('=');
    if (eq == std::string_view::npos) return out;
    const std::string_view key = trim_blanks(raw.substr(0, eq));
    if (key.empty()) return out;
    out.kind = LineKind::key;
    out.key = std::string(key);
    size_t v = line.begin + eq + 1;
    while (v < line.end && (text[v] == ' ' || text[v] == '\t')) ++v;
    if (v < line.end && text[v] != '\r') {
        out.value_begin = v;
        out.value_end = find_value_end(text, v);
    }
    return out;
}

// Where the walk goes on after a key line: a value that runs past its line takes the lines it
// covers with it.
size_t next_line_start(const std::string& text, const Line& line, const Classified& c) {
    if (c.kind != LineKind::key || c.value_begin == std::string::npos || c.value_end <= line.end)
        return line.next;
    const size_t eol = text.find('\n', c.value_end - 1);
    return eol == std::string::npos ? text.size() : eol + 1;
}

template <typename Visit>  // Visit(const Line&, const Classified&) -> bool (false stops)
void walk(const std::string& text, Visit visit) {
    size_t pos = text_start(text);
    while (pos < text.size()) {
        const Line line = line_at(text, pos);
        const Classified c = classify(text, line);
        if (!visit(line, c)) return;
        pos = next_line_start(text, line, c);
    }
}

// Whether a header line opens `section` (whose path is `wanted`). A header opens the table TOML
// reads from it: ["voice_input"] and [ 'voice_input' ] are voice_input. Compared letter by
// letter, a key under a quoted header could be neither replaced nor added to its table (a second
// [voice_input] would be appended, and the file no longer parse), so credentials there were
// never sealed.
bool header_opens(const std::optional<std::string>& header, const std::string& section,
                  const std::optional<std::vector<std::string>>& wanted) {
    if (!header || section.empty()) return false;
    if (*header == section) return true;
    return wanted && table_path(*header) == wanted;
}

thread_local std::string t_refusal;

bool refuse(std::string reason) {
    t_refusal = std::move(reason);
    return false;
}

std::optional<toml::table> parse_toml(const std::string& text) {
    if (text.empty()) return std::nullopt;
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// The value of a value text; nullopt unless it is exactly one value ("1\n[x]\ny = 2" would
// smuggle lines into the file).
std::optional<toml::table> parse_value_text(const std::string& value_text) {
    if (value_text.empty()) return std::nullopt;
    std::optional<toml::table> parsed = parse_toml("v = " + value_text + "\n");
    if (!parsed || parsed->size() != 1 || !parsed->contains("v")) return std::nullopt;
    return parsed;
}

// Whether `after` is `before` with exactly the written values set, and nothing else changed.
bool holds_exactly(toml::table before, const toml::table& after,
                   const std::vector<ConfigKeyWrite>& writes) {
    for (const ConfigKeyWrite& write : writes) {
        toml::table* table = &before;
        std::vector<std::string> parts;
        if (!write.section.empty()) parts = app::split_on_char(write.section, '.');
        for (const std::string& part : parts) {
            if (!table->contains(part)) table->insert(part, toml::table{});
            table = table->get(part)->as_table();
            if (!table) return false;
        }
        const std::optional<toml::table> value = parse_value_text(write.value_text);
        if (!value) return false;
        table->insert_or_assign(write.key, *value->get("v"));
    }
    return before == after;
}

std::string key_names(const std::vector<ConfigKeyWrite>& writes) {
    std::vector<std::string> names;
    for (const ConfigKeyWrite& write : writes) {
        std::string name = write.section.empty() ? write.key : write.section + "." + write.key;
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return app::join_strings(names, ", ");
}

// What builders get: the text under the lock and its parse.
using Builder = std::function<std::optional<std::vector<ConfigKeyWrite>>(
    const std::string& text, const toml::table& root)>;

bool edit_config_file(const Builder& build, bool skip_when_empty,
                      const std::function<void()>& while_locked) {
    t_refusal.clear();
    const std::filesystem::path path = config_path();
    if (path.empty()) return refuse("no configuration folder");
    if (const std::string why = app_paths::prepare_folder(path.parent_path()); !why.empty())
        return refuse("the configuration folder " + path.parent_path().string() + " could not be made: " + why);
    std::string lock_failure;
    const std::optional<platform::NamedLock> lock = take_settings_file_lock(&lock_failure);
    if (!lock) {
        if (!lock_failure.empty()) return refuse("cannot lock config.toml: " + lock_failure);
        return refuse("config.toml is locked by another program; try again");
    }

    const std::optional<std::string> read = platform::read_whole_file(path);
    std::error_code ec;
    // Whatever is at the path but cannot be read (a FIFO, a device, a huge file) is never
    // replaced, nor is a file that does not parse: it holds the user's settings and
    // credentials, and start-up keeps a copy and recovers it.
    if (!read && std::filesystem::exists(path, ec))
        return refuse("config.toml is not a readable regular file of at most 16 MiB");
    std::string text = read.value_or(std::string());
    std::optional<toml::table> root = parse_toml(text);
    if (!root) {
        if (!text.empty()) return refuse("config.toml does not parse; start-up repairs it");
        text = platform::read_file_to_string(path.parent_path() / "config.default.toml");
        root = parse_toml(text);
        if (!root) return refuse("config.toml is missing and config.default.toml is unusable");
    }

    const std::optional<std::vector<ConfigKeyWrite>> writes = build(text, *root);
    if (!writes) return false;
    if (skip_when_empty && writes->empty()) {
        if (while_locked) while_locked();
        return true;
    }
    std::vector<ConfigKeyWrite> prepared;
    prepared.reserve(writes->size());
    std::string edited = text;
    for (const ConfigKeyWrite& write : *writes) {
        if (!is_table_name(write.section) || !is_bare_key(write.key))
            return refuse(write.section + "." + write.key + ": not a plain key");
        if (!parse_value_text(write.value_text))
            return refuse(write.section + "." + write.key +
                          ": the value is not one TOML value (a text is UTF-8 and holds no "
                          "control character but tab, line feed and carriage return)");
        std::string seal_failure;
        std::optional<std::string> value = prepare_value_for_storage(write.key, write.value_text, &seal_failure);
        if (!value)
            return refuse(write.section + "." + write.key + ": cannot seal the credential: " + seal_failure);
        if (!replace_key_value(edited, write.section, write.key, *value))
            append_key_value(edited, write.section, write.key, *value);
        prepared.push_back({write.section, write.key, std::move(*value)});
    }
    // The line tools are no parser: a layout they misread would put a value in the wrong place
    // or edit inside a string. Only an edit that toml++ reads as exactly the intended change
    // is saved. Each value parsed on its own above, so an edit that does not parse is the
    // layout's doing too (a key quoted, dotted or in an inline table, added a second time), not
    // the value's.
    const std::optional<toml::table> after = parse_toml(edited);
    if (!after || !holds_exactly(std::move(*root), *after, prepared))
        return refuse("config.toml is laid out in a way the editor cannot follow around " +
                      key_names(prepared) + "; edit it by hand");
    if (std::string failure; !app::save_file(path, edited, &failure))
        return refuse("config.toml could not be saved: " + failure);
    remember_config_file_time();
    if (while_locked) while_locked();
    broadcast_command(platform::kConfigChangedMessage, kCommandConfigChanged, 0);
    return true;
}

}  // namespace

std::optional<platform::NamedLock> take_settings_file_lock(std::string* failure) {
    try {
        platform::NamedLock lock =
            platform::NamedLock::acquire(kConfigFileLock, kConfigFileLockWait);
        if (lock.held()) return lock;
        if (failure) *failure = lock.error();
    } catch (const std::exception& e) {
        if (failure) *failure = e.what();
    }
    return std::nullopt;
}

std::string save_refusal(std::string_view setting) {
    bool reached = false;
    edit_config_file(
        [&](const std::string&, const toml::table&) -> std::optional<std::vector<ConfigKeyWrite>> {
            reached = true;
            return std::nullopt;
        },
        false, {});
    if (!reached) return take_write_refusal();
    if (const std::string why = platform::save_refusal(config_path()); !why.empty())
        return "config.toml cannot be saved: " + why;
    const std::string_view key = setting.substr(setting.rfind('.') + 1);
    if (setting.empty() || !is_credential_key(key)) return {};
    const std::string why = platform::user_key_refusal();
    return why.empty() ? why : "cannot seal the credential: " + why;
}

bool write_keys(const std::vector<ConfigKeyWrite>& writes) { return write_keys(writes, {}); }

bool write_keys(const std::vector<ConfigKeyWrite>& writes,
                const std::function<void()>& while_locked) {
    return edit_config_file([&](const std::string&, const toml::table&) { return writes; }, false,
                            while_locked);
}

bool write_key(const std::string& section, const std::string& key, const std::string& value_text) {
    return write_keys({ConfigKeyWrite{section, key, value_text}});
}

bool write_keys_from_text(
    const std::function<std::vector<ConfigKeyWrite>(const std::string& text)>& build) {
    return edit_config_file(
        [&](const std::string& text, const toml::table&) { return build(text); }, true, {});
}

bool write_keys_from_settings(const SettingsBatch& build,
                              const std::function<void()>& while_locked) {
    return edit_config_file(
        [&](const std::string&,
            const toml::table& root) -> std::optional<std::vector<ConfigKeyWrite>> {
            // The provider catalogue and the prompt in force are not held in config.toml.
            const std::shared_ptr<const Settings> in_memory = current_settings();
            ReadContext context;
            context.data_folder = data_paths().folder;
            context.catalogue = in_memory->ai_assistant.catalogue;
            context.prompt_in_force = in_memory->ai_assistant.prompt;
            toml::table opened = root;
            unprotect_credentials(opened);
            return build(read_settings(opened, context));
        },
        true, while_locked);
}

std::string take_write_refusal() { return std::exchange(t_refusal, std::string()); }

bool edit_holds_exactly(const std::string& before, const std::string& after,
                        const std::vector<ConfigKeyWrite>& writes) {
    std::optional<toml::table> parsed_before = parse_toml(before);
    const std::optional<toml::table> parsed_after = parse_toml(after);
    return parsed_before && parsed_after &&
           holds_exactly(std::move(*parsed_before), *parsed_after, writes);
}

std::string quote_toml_string(std::string_view text) {
    static constexpr std::string_view kEscaped = "\t\n\r\"\\";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Runs without a byte to escape are copied whole: a value may be megabytes long.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const std::size_t next = std::min(text.find_first_of(kEscaped, pos), text.size());
        out.append(text.substr(pos, next - pos));
        if (next == text.size()) break;
        pos = next;
        switch (text[pos]) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
        }
    }
    out.push_back('"');
    return out;
}

bool is_table_name(std::string_view name) {
    if (name.empty()) return true;
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        if (!is_bare_key(name.substr(start, dot == std::string_view::npos ? dot : dot - start)))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::optional<std::vector<std::string>> table_path(std::string_view name) {
    std::vector<std::string> path;
    if (is_table_name(name)) {
        if (!name.empty()) path = app::split_on_char(std::string(name), '.');
        return path;
    }
    const std::optional<toml::table> parsed = parse_toml("[" + std::string(name) + "]\n");
    if (!parsed) return std::nullopt;
    for (const toml::table* level = &*parsed; !level->empty();) {
        if (level->size() != 1) return std::nullopt;
        const auto only = level->begin();  // its entry lives in the iterator
        path.emplace_back(only->first.str());
        level = only->second.as_table();
        if (!level) return std::nullopt;
    }
    return path;
}

std::optional<std::vector<std::string>> key_path(const std::string& table, const std::string& key) {
    if (is_table_name(table) && is_bare_key(key)) {
        std::vector<std::string> path;
        if (!table.empty()) path = app::split_on_char(table, '.');
        path.push_back(key);
        return path;
    }
    // Quoted and dotted keys as toml++ reads them, in a text of that one key line.
    std::string text = table.empty() ? std::string() : "[" + table + "]\n";
    text += key + " = 0\n";
    const std::optional<toml::table> parsed = parse_toml(text);
    if (!parsed) return std::nullopt;
    std::vector<std::string> path;
    const toml::table* level = &*parsed;
    for (;;) {
        if (level->size() != 1) return std::nullopt;
        const auto only = level->begin();  // its entry lives in the iterator
        path.emplace_back(only->first.str());
        if (!only->second.is_table()) return path;
        level = only->second.as_table();
    }
}

bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (const char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

void for_each_key_line(const std::string& text, const KeyLineVisitor& visitor) {
    std::string table;
    walk(text, [&](const Line&, const Classified& c) {
        if (c.kind == LineKind::header)
            table = c.table.value_or(std::string());
        else if (c.kind == LineKind::key && c.value_begin != std::string::npos)
            visitor(table, c.key, c.value_begin, c.value_end);
        return true;
    });
}

size_t find_value_end(const std::string& text, size_t begin) {
    const size_t size = text.size();
    if (begin >= size) return size;
    const std::string_view rest = std::string_view(text).substr(begin);
    if (rest.front() == '[' || rest.front() == '{') return find_bracket_end(text, begin);
    if (rest.starts_with("\"\"\"") || rest.starts_with("'''")) {
        const std::string_view delimiter = rest.substr(0, 3);
        const bool escapes = delimiter.front() == '"';
        size_t pos = begin + 3;
        while (pos + 3 <= size) {
            if (escapes && text[pos] == '\\') {
                pos += 2;
                continue;
            }
            if (std::string_view(text).substr(pos, 3) == delimiter)
                return past_closing_delimiter(text, pos, delimiter.front());
            ++pos;
        }
        return size;
    }
    // A one-line value: nothing past its line is looked at, or a walk would be quadratic.
    const char first = text[begin];
    if (first == '"' || first == '\'') {
        size_t pos = begin + 1;
        while (pos < size && text[pos] != '\n') {
            if (first == '"' && text[pos] == '\\') {
                if (pos + 1 < size && text[pos + 1] == '\n') return pos + 1;
                pos += 2;
                continue;
            }
            if (text[pos] == first) return pos + 1;
            ++pos;
        }
        return std::min(pos, size);
    }
    size_t end = begin;
    while (end < size && text[end] != '\n' && text[end] != '#' && text[end] != '\r') ++end;
    return trim_end(text, begin, end);
}

KeyValueMap read_key_values(const std::string& text) {
    KeyValueMap map;
    for_each_key_line(
        text, [&](const std::string& table, const std::string& key, size_t begin, size_t end) {
            map[composite_key(table, key)] = text.substr(begin, end - begin);
        });
    return map;
}

std::string composite_key(std::string_view section, std::string_view key) {
    std::string out(section);
    out.push_back('\x01');
    out += key;
    return out;
}

std::pair<std::string, std::string> split_composite_key(std::string_view composite) {
    const size_t split = composite.find('\x01');
    if (split == std::string_view::npos) return {std::string(), std::string(composite)};
    return {std::string(composite.substr(0, split)), std::string(composite.substr(split + 1))};
}

bool replace_key_value(std::string& text, const std::string& section, const std::string& key,
                       const std::string& value_text) {
    // The empty name is the root table: the lines before the first header.
    bool inside = section.empty();
    bool found = false;
    size_t begin = 0;
    size_t end = 0;
    const std::optional<std::vector<std::string>> wanted = table_path(section);
    walk(text, [&](const Line&, const Classified& c) {
        if (c.kind == LineKind::header) {
            inside = header_opens(c.table, section, wanted);
        } else if (c.kind == LineKind::key && inside && c.key == key) {
            found = c.value_begin != std::string::npos;
            begin = c.value_begin;
            end = c.value_end;
            return false;
        }
        return true;
    });
    if (!found) return false;
    text.replace(begin, end - begin, value_text);
    return true;
}

bool append_key_value(std::string& text, const std::string& section, const std::string& key,
                      const std::string& value_text) {
    const std::string key_line = key + " = " + value_text + "\n";
    // Only a header line opens the table: a "[section]" inside a comment or a string does not.
    // The root table ends at the first header, and has none of its own.
    std::optional<Line> header;
    std::optional<size_t> next_header;
    const std::optional<std::vector<std::string>> wanted = table_path(section);
    walk(text, [&](const Line& line, const Classified& c) {
        if (c.kind != LineKind::header) return true;
        if (!header && !section.empty()) {
            if (header_opens(c.table, section, wanted)) header = line;
            return true;
        }
        next_header = line.begin;
        return false;
    });
    if (section.empty() && next_header) {
        text.insert(*next_header, key_line);
    } else if (section.empty()) {
        if (!text.empty() && text.back() != '\n') text.push_back('\n');
        text += key_line;
    } else if (!header) {
        if (!text.empty() && text.back() != '\n') text.push_back('\n');
        text += "[" + section + "]\n" + key_line;
    } else if (header->next == header->end) {  // the header line has no line feed
        text += "\n" + key_line;
    } else if (next_header) {
        text.insert(*next_header, key_line);
    } else {
        if (text.back() != '\n') text.push_back('\n');
        text += key_line;
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_valid_toml(const std::string& text) { return parse_toml(text).has_value(); }

}  // namespace config
