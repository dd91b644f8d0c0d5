#pragma once
// One UTF-8 text file of diagnostic lines, on the desktop when there is one.
//
// Callers test enabled() before they format a line, then hand the text to write(),
// which adds the time stamp, the process and thread ids and the line end. The log's record is
// declared in diagnostic_log_record.h.

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace diagnostic_log {

// The switch, read at each call. Off until it is set on or told to follow the settings.
bool enabled();
// Fixes the switch on or off, whatever the settings say.
void set_enabled(bool on);
// From now on the switch is the settings' value (the settings call this when they start).
void follow_setting();
// The settings' value, stored by the settings at each load. The first one also settles the
// lines held until then: written when it is on, else dropped.
void store_setting(bool on);
// Whether log() holds its lines for now: the switch follows the settings and they have given no
// value yet. The switch lives in the settings file, so what start-up says about that file (such
// as why it could not be saved) waits until a load has read the switch.
bool holding();

// Appends "<time stamp> [p<pid>:t<tid>] <text>\r\n". Never throws; a line that cannot be
// written is lost. Does not test the switch.
void write(const std::u16string& text);
// The same for UTF-8 text.
void write(std::string_view text);

// Writes one line while the switch is on; holds it (up to a hundred lines) while holding().
void write_or_hold(std::string_view text);

// Formats and writes one line, only while the switch is on, or holds it as above.
template <typename... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
    if (enabled() || holding())
        write_or_hold(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// The log file, resolved on first use (creating <data folder>/logs when needed) and cached,
// also when empty; an empty path means nothing is ever written.
const std::filesystem::path& file_path();
// Where the log would go, without creating anything or caching.
std::filesystem::path expected_file_path();

// Local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::u16string timestamp();

// Moves a file of 4 MiB or more to "<path>.1", replacing an older one; failures are ignored.
void rotate_if_large(const std::filesystem::path& path);

}  // namespace diagnostic_log
