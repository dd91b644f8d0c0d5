#pragma once
// The clipboard history: while [utility] clipboard_history is on, every text copied by any
// program lands in clipboard_history.json in the data folder, newest first, each text once, at
// most 50. Other programs read the file; every read and write holds one named lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace platform {
class ClipboardListener;
}

namespace clipboard_history {

inline constexpr const char* kHistoryFileName = "clipboard_history.json";
inline constexpr std::string_view kHistoryLockName = "Local\\TarnwickIme.ClipboardHistory";
inline constexpr std::size_t kMaxEntries = 50;
inline constexpr std::size_t kMaxEntryUnits = 4000;

using History = std::vector<std::u16string>;

// A text as the clipboard or the history file holds it, each ill-formed UTF-8 sequence read as
// U+FFFD: a copy and the file it lands in read the same bytes alike.
std::u16string text_of_bytes(std::string_view utf8);
// A copied text as the clipboard's owner gave it: up to its first NUL, where a program reading
// the clipboard as a zero-terminated text stops, then normalised (normalize_text).
std::u16string copied_text(std::string_view utf8);
// Trailing NULs and carriage returns go; then at most 4,000 units, a surrogate pair kept whole.
std::u16string normalize_text(std::u16string text);
// "[", one escaped string a line (two spaces in front, commas between), "]", LF line ends.
std::string to_json(const History& history);
// Lenient: the strings before the first fault; empty strings skipped.
History parse_json(std::string_view content);

std::filesystem::path history_path();
// config.toml in the configuration folder.
std::filesystem::path settings_path();
// When config.toml and the history file were last written, in nanoseconds since 1970; 0 when it
// cannot be read.
std::int64_t settings_modified_time();
std::int64_t history_modified_time();
// The setting as config.toml says now, read line by line without loading the settings: the
// "clipboard_history" line of the "[utility]" table, its value cut at "#".
bool is_enabled_in_settings();
// Writes the setting into config.toml under the settings-file lock as a plain edit of that line
// (its value replaced, or the line added first in the [utility] table, or the table appended),
// telling no one; false when the lock is not had or the file cannot be read or saved. The
// settings' own writer is the one the server uses.
bool write_enabled_setting(bool on);
// Trimmed, unquoted and lower-cased: "true", "1", "yes" and "on" are true, anything else false.
bool parse_bool(std::string_view text);

// Records one copied text; true when the file was written.
bool add_entry(std::u16string text);
// The saved history, at most 50 entries; empty when the lock is not had.
History load();
// Removes every entry equal to the text; true when the file was written.
bool remove_entry(const std::u16string& text);
// Empties an existing history file; creates none.
void clear_saved_history();

// The listener of the clipboard, following the setting: what the settings ask of the history
// (emptying it, running the listener), handed to config::initialize by the server, which owns it
// through the clipboard service.
class HistoryListener final : public config::ClipboardHistoryControl {
public:
    HistoryListener();
    // Stops a running listener.
    ~HistoryListener() override;
    HistoryListener(const HistoryListener&) = delete;
    HistoryListener& operator=(const HistoryListener&) = delete;

    void clear_saved_history() override;
    // Starts or stops the listener; a start without a display only logs why.
    void set_listener_running(bool on) override;
    void start_listener();
    void stop_listener();
    bool listener_running();
    // Switches the history on or off with its own edit of config.toml (write_enabled_setting):
    // then starts the listener, or empties the history and stops it. False, with nothing else
    // changed, when the edit fails.
    bool set_enabled(bool on);

private:
    class Reader;
    std::mutex mutex_;
    std::unique_ptr<Reader> reader_;
    std::unique_ptr<platform::ClipboardListener> running_;
    std::uint32_t last_sequence_ = 0;
    std::string last_failure_;
};

}  // namespace clipboard_history
