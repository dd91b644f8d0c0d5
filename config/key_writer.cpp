#include "config/key_writer.h"

#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

#include <toml++/toml.h>

#include "config/change_broadcast.h"
#include "config/config.h"
#include "config/credential_protection.h"
#include "platform/named_lock.h"

namespace config {

namespace {

constexpr std::string_view kConfigFileLock = "Local\\TarnwickIme.ConfigFile";
constexpr std::chrono::milliseconds kConfigFileLockWait{5000};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

size_t text_start(const std::string& text) {
    return std::string_view(text).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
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

bool is_table_name(std::string_view name) {
    if (name.empty()) return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        if (!is_bare_key(name.substr(start, dot == std::string_view::npos ? dot : dot - start)))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Exactly one value: "1\n[x]\ny = 2" would smuggle lines into the file.
bool is_single_value(const std::string& value_text) {
    if (value_text.empty()) return false;
    try {
        const toml::table parsed = toml::parse("v = " + value_text + "\n");
        return parsed.size() == 1 && parsed.contains("v");
    } catch (const toml::parse_error&) {
        return false;
    }
}

bool apply_write(std::string& text, const ConfigKeyWrite& write) {
    if (!is_table_name(write.section) || !is_bare_key(write.key) ||
        !is_single_value(write.value_text))
        return false;
    const std::optional<std::string> prepared =
        prepare_value_for_storage(write.key, write.value_text);
    if (!prepared) return false;
    if (!replace_key_value(text, write.section, write.key, *prepared))
        append_key_value(text, write.section, write.key, *prepared);
    return true;
}

using Builder = std::function<std::vector<ConfigKeyWrite>(const std::string&)>;

bool edit_config_file(const Builder& build, bool skip_when_empty,
                      const std::function<void()>& while_locked) {
    const std::filesystem::path path = config_path();
    if (path.empty()) return false;
    const std::optional<platform::NamedLock> lock = take_settings_file_lock();
    if (!lock) return false;

    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(path, ec);
    std::uintmax_t size = 0;
    if (regular) {
        size = std::filesystem::file_size(path, ec);
        if (ec) size = 1;
    }
    std::string text = read_file_to_string(path);
    if (!is_valid_toml(text)) {
        // A file with content that cannot be read or parsed holds the user's settings and
        // credentials: never replace it here. Start-up keeps a copy and recovers it.
        if (regular && size != 0) return false;
        text = read_file_to_string(path.parent_path() / "config.default.toml");
        if (!is_valid_toml(text)) return false;
    }

    const std::vector<ConfigKeyWrite> writes = build(text);
    if (skip_when_empty && writes.empty()) return true;
    for (const ConfigKeyWrite& write : writes) {
        if (!apply_write(text, write)) return false;
    }
    if (!is_valid_toml(text)) return false;
    if (!save_file_atomically(path, text)) return false;
    remember_config_file_time();
    if (while_locked) while_locked();
    broadcast_command(kMessageConfigChanged, u"ConfigChanged", 0);
    return true;
}

}  // namespace

std::optional<platform::NamedLock> take_settings_file_lock() {
    try {
        platform::NamedLock lock =
            platform::NamedLock::acquire(kConfigFileLock, kConfigFileLockWait);
        if (lock.held()) return lock;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool write_keys(const std::vector<ConfigKeyWrite>& writes) { return write_keys(writes, {}); }

bool write_keys(const std::vector<ConfigKeyWrite>& writes,
                const std::function<void()>& while_locked) {
    return edit_config_file([&](const std::string&) { return writes; }, false, while_locked);
}

bool write_key(const std::string& section, const std::string& key, const std::string& value_text) {
    return write_keys({ConfigKeyWrite{section, key, value_text}});
}

bool write_keys_from_text(
    const std::function<std::vector<ConfigKeyWrite>(const std::string& text)>& build) {
    return edit_config_file(build, true, {});
}

std::string quote_toml_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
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
            default:
                out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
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
    if (rest.front() == '[') {
        int depth = 1;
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
            if (c == '[') ++depth;
            if (c == ']' && --depth == 0) return pos + 1;
            ++pos;
        }
        return size;
    }
    if (rest.starts_with("\"\"\"") || rest.starts_with("'''")) {
        const std::string_view delimiter = rest.substr(0, 3);
        const bool escapes = delimiter.front() == '"';
        size_t pos = begin + 3;
        while (pos + 3 <= size) {
            if (escapes && text[pos] == '\\') {
                pos += 2;
                continue;
            }
            if (std::string_view(text).substr(pos, 3) == delimiter) return pos + 3;
            ++pos;
        }
        return size;
    }
    const size_t eol = text.find('\n', begin);
    const size_t line_end = eol == std::string::npos ? size : eol;
    const char first = text[begin];
    if (first == '"' || first == '\'') {
        size_t pos = begin + 1;
        while (pos < line_end) {
            if (first == '"' && text[pos] == '\\') {
                pos += 2;
                continue;
            }
            if (text[pos] == first) return pos + 1;
            ++pos;
        }
        return line_end;
    }
    size_t end = text.find_first_of("#\r", begin);
    if (end == std::string::npos || end > line_end) end = line_end;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return end;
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

bool replace_key_value(std::string& text, const std::string& section, const std::string& key,
                       const std::string& value_text) {
    bool inside = false;
    bool found = false;
    size_t begin = 0;
    size_t end = 0;
    walk(text, [&](const Line&, const Classified& c) {
        if (c.kind == LineKind::header) {
            inside = c.table && *c.table == section;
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
    std::optional<Line> header;
    std::optional<size_t> next_header;
    walk(text, [&](const Line& line, const Classified& c) {
        if (c.kind != LineKind::header) return true;
        if (!header) {
            if (c.table && *c.table == section) header = line;
            return true;
        }
        next_header = line.begin;
        return false;
    });
    if (!header) {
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

bool is_valid_toml(const std::string& text) {
    if (text.empty()) return false;
    try {
        const toml::table parsed = toml::parse(text);
        return true;
    } catch (const toml::parse_error&) {
        return false;
    }
}

}  // namespace config
