#include "services/misc/clipboard_history.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include <utf8cpp/utf8.h>

#include "app/diagnostic_log.h"
#include "app/file_io.h"
#include "config/config.h"
#include "config/key_writer.h"
#include "platform/ascii.h"
#include "platform/clipboard_listener.h"
#include "platform/named_lock.h"
#include "platform/regular_file.h"
#include "platform/utf16.h"

namespace clipboard_history {
namespace {

using namespace std::chrono_literals;

// 50 entries of 4,000 units, each byte escaped at worst into six: anything larger is not ours.
constexpr std::size_t kMaxHistoryFile = std::size_t{4} << 20;

std::optional<platform::NamedLock> take_history_lock() {
    try {
        platform::NamedLock lock = platform::NamedLock::acquire(kHistoryLockName, 5000ms);
        if (lock.held()) return lock;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The caller holds the lock.
History read_history() {
    const std::optional<std::string> text = platform::read_whole_file(history_path(), kMaxHistoryFile);
    return text ? parse_json(*text) : History{};
}

// The caller holds the lock. Atomic, so that a crash mid-write leaves the old file.
bool save(const History& history) {
    const std::filesystem::path path = history_path();
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return app::save_file(path, to_json(history), nullptr, kMaxHistoryFile);
}

// Where config.toml's "clipboard_history" line of the [utility] table is, read line by line as
// the settings program writes it, not as TOML: also in a file the settings loader would refuse.
struct UtilityTable {
    // Just after the last "[utility]" header line before the key (the end of a last line).
    std::optional<std::size_t> after_header;
    // The key's whole line, without its LF.
    std::optional<std::pair<std::size_t, std::size_t>> key_line;
};

UtilityTable find_utility_setting(std::string_view text) {
    UtilityTable found;
    bool in_utility = false;
    // A leading byte-order mark is no part of the first line.
    std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        const std::string_view line = config::trim_blanks(text.substr(start, end - start));
        if (line.starts_with('[')) {
            in_utility = line == "[utility]";
            if (in_utility) found.after_header = next;
        } else if (in_utility && !line.empty() && line.front() != '#') {
            const std::size_t equals = line.find('=');
            if (equals != std::string_view::npos &&
                config::trim_blanks(line.substr(0, equals)) == "clipboard_history") {
                found.key_line = std::make_pair(start, end);
                return found;
            }
        }
        start = next;
    }
    return found;
}

// config.toml's text with the setting's value written in: the value of its line replaced (the
// comment after it and the line end kept), else the line added first in the [utility] table, or
// the table with it appended.
std::string with_enabled_setting(std::string text, bool on) {
    const std::string value = on ? "true" : "false";
    const UtilityTable table = find_utility_setting(text);
    if (table.key_line) {
        const auto [start, end] = *table.key_line;
        const std::string_view line = std::string_view(text).substr(start, end - start);
        std::size_t from = line.find('=') + 1;
        while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
        const std::size_t hash = line.find('#', from);
        std::size_t to = hash == std::string_view::npos ? line.size() : hash;
        while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t' ||
                             (hash == std::string_view::npos && line[to - 1] == '\r')))
            --to;
        text.replace(start + from, to - from, value);
        return text;
    }
    const std::string line = "clipboard_history = " + value + "\n";
    if (!table.after_header) return text + "\n[utility]\n" + line;
    const std::size_t at = *table.after_header;
    // A header on the last line without its LF gets one first.
    text.insert(at, at > 0 && text[at - 1] != '\n' ? "\n" + line : line);
    return text;
}

// The write time, in nanoseconds since 1970; 0 when it cannot be read.
std::int64_t modified_time(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(path, ec);
    if (ec || path.empty()) return 0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::file_clock::to_sys(written).time_since_epoch())
        .count();
}

bool skip_space(std::string_view s, std::size_t& at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r' || s[at] == '\v' ||
                             s[at] == '\f'))
        ++at;
    return at < s.size();
}

// One string at `at` (its opening quote); nullopt when it is malformed.
std::optional<std::string> parse_string(std::string_view s, std::size_t& at) {
    if (at >= s.size() || s[at] != '"') return std::nullopt;
    std::string out;
    for (++at; at < s.size(); ++at) {
        const char c = s[at];
        if (c == '"') {
            ++at;
            return out;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++at >= s.size()) return std::nullopt;
        switch (s[at]) {
            case '"': case '/': case '\\': out.push_back(s[at]); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                if (at + 4 >= s.size()) return std::nullopt;
                int value = 0;
                for (int i = 1; i <= 4; ++i) {
                    const int digit = platform::hex_digit_value(s[at + i]);
                    if (digit < 0) return std::nullopt;
                    value = value * 16 + digit;
                }
                at += 4;
                if (value < 0x80) {
                    out.push_back(static_cast<char>(value));
                } else if (platform::is_high_surrogate(value) || platform::is_low_surrogate(value)) {
                    // Each escape is one unit on its own: half a pair is no character, U+FFFD.
                    out += "\xEF\xBF\xBD";
                } else {
                    out += platform::utf16_to_utf8(std::u16string(1, static_cast<char16_t>(value)));
                }
                break;
            }
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// Reads while the setting, as config.toml says now, asks for it, and keeps each new text.
class HistoryListener::Reader final : public platform::ClipboardReader {
public:
    explicit Reader(HistoryListener& listener) : listener_(listener) {}
    bool wanted() override { return is_enabled_in_settings(); }
    void on_text(std::uint32_t sequence, std::string utf8) override {
        {
            std::lock_guard lock(listener_.mutex_);
            if (sequence == listener_.last_sequence_) return;
            listener_.last_sequence_ = sequence;
        }
        const std::u16string text = copied_text(utf8);
        if (!text.empty()) add_entry(text);
    }

private:
    HistoryListener& listener_;
};

std::u16string text_of_bytes(std::string_view utf8) {
    // Not the lenient conversion alone, which drops such bytes without a trace.
    return platform::utf8_to_utf16(utf8::replace_invalid(utf8, U'\uFFFD'));
}

std::u16string copied_text(std::string_view utf8) {
    return normalize_text(text_of_bytes(utf8.substr(0, utf8.find('\0'))));
}

std::u16string normalize_text(std::u16string text) {
    while (!text.empty() && (text.back() == u'\0' || text.back() == u'\r')) text.pop_back();
    if (text.size() > kMaxEntryUnits) {
        const char16_t last = text[kMaxEntryUnits - 1];
        text.resize(platform::is_high_surrogate(last) ? kMaxEntryUnits - 1 : kMaxEntryUnits);
    }
    return text;
}

std::string to_json(const History& history) {
    std::string out = "[\n";
    for (std::size_t i = 0; i < history.size(); ++i) {
        out += "  \"";
        for (const char c : platform::utf16_to_utf8(history[i])) {
            switch (c) {
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                        out += escaped;
                    } else {
                        out.push_back(c);
                    }
            }
        }
        out += i + 1 < history.size() ? "\",\n" : "\"\n";
    }
    out += "]\n";
    return out;
}

History parse_json(std::string_view content) {
    History history;
    std::size_t at = 0;
    if (!skip_space(content, at) || content[at] != '[') return history;
    ++at;
    while (skip_space(content, at) && content[at] != ']') {
        std::optional<std::string> text = parse_string(content, at);
        if (!text) break;
        // Bytes that are not UTF-8 read as U+FFFD, as the other readers of the file read them.
        std::u16string entry = text_of_bytes(*text);
        if (!entry.empty()) history.push_back(std::move(entry));
        if (skip_space(content, at) && content[at] == ',') ++at;
    }
    return history;
}

std::filesystem::path history_path() { return config::data_paths().text_file(kHistoryFileName); }

std::filesystem::path settings_path() { return config::config_path(); }

std::int64_t settings_modified_time() { return modified_time(settings_path()); }

std::int64_t history_modified_time() { return modified_time(history_path()); }

bool parse_bool(std::string_view text) {
    text = config::trim_blanks(text);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    const std::string word = platform::ascii_lowercase_copy(text);
    return word == "true" || word == "1" || word == "yes" || word == "on";
}

bool is_enabled_in_settings() {
    const std::optional<std::string> text = platform::read_whole_file(settings_path());
    if (!text) return false;
    const UtilityTable table = find_utility_setting(*text);
    if (!table.key_line) return false;
    const auto [start, end] = *table.key_line;
    const std::string_view line = std::string_view(*text).substr(start, end - start);
    const std::string_view value = line.substr(line.find('=') + 1);
    return parse_bool(value.substr(0, value.find('#')));
}

bool write_enabled_setting(bool on) {
    const std::optional<platform::NamedLock> lock = config::take_settings_file_lock();
    if (!lock) return false;
    const std::filesystem::path path = settings_path();
    if (path.empty()) return false;
    std::string text;
    if (std::optional<std::string> read = platform::read_whole_file(path)) {
        text = std::move(*read);
    } else {
        // Something there that cannot be read is never written over.
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Atomic, as every save of config.toml: a crash mid-write never leaves half the settings.
    return app::save_file(path, with_enabled_setting(std::move(text), on));
}

bool add_entry(std::u16string text) {
    text = normalize_text(std::move(text));
    if (text.empty() || !is_enabled_in_settings()) return false;
    const std::optional<platform::NamedLock> lock = take_history_lock();
    if (!lock) return false;
    History history = read_history();
    if (!history.empty() && history.front() == text) return false;
    std::erase(history, text);
    history.insert(history.begin(), std::move(text));
    if (history.size() > kMaxEntries) history.resize(kMaxEntries);
    return save(history);
}

History load() {
    const std::optional<platform::NamedLock> lock = take_history_lock();
    if (!lock) return {};
    History history = read_history();
    if (history.size() > kMaxEntries) history.resize(kMaxEntries);
    return history;
}

bool remove_entry(const std::u16string& text) {
    if (text.empty()) return false;
    const std::optional<platform::NamedLock> lock = take_history_lock();
    if (!lock) return false;
    History history = read_history();
    if (std::erase(history, text) == 0) return false;
    return save(history);
}

void clear_saved_history() {
    const std::optional<platform::NamedLock> lock = take_history_lock();
    if (!lock) return;
    std::error_code ec;
    const std::filesystem::path path = history_path();
    if (!path.empty() && std::filesystem::exists(std::filesystem::symlink_status(path, ec))) save({});
}

HistoryListener::HistoryListener() : reader_(std::make_unique<Reader>(*this)) {}

HistoryListener::~HistoryListener() { stop_listener(); }

void HistoryListener::clear_saved_history() { clipboard_history::clear_saved_history(); }

void HistoryListener::set_listener_running(bool on) {
    std::unique_ptr<platform::ClipboardListener> stopping;
    {
        std::lock_guard lock(mutex_);
        if (on && running_ && running_->running()) return;
        stopping = std::move(running_);
        if (!on) last_failure_.clear();
        if (on) {
            last_sequence_ = 0;  // a new listener counts from the start
            std::string error;
            running_ = platform::ClipboardListener::start(*reader_, error);
            // Every settings load asks again: say why only when the reason is new.
            if (!running_ && error != last_failure_) diagnostic_log::log("clipboard: no listener: {}", error);
            last_failure_ = running_ ? std::string() : error;
        }
    }
    // Joined outside the lock: its last report may still be writing the history.
}

void HistoryListener::start_listener() { set_listener_running(true); }

void HistoryListener::stop_listener() { set_listener_running(false); }

bool HistoryListener::set_enabled(bool on) {
    if (!write_enabled_setting(on)) return false;
    if (on) {
        start_listener();
    } else {
        clear_saved_history();
        stop_listener();
    }
    return true;
}

bool HistoryListener::listener_running() {
    std::lock_guard lock(mutex_);
    return running_ && running_->running();
}

}  // namespace clipboard_history
