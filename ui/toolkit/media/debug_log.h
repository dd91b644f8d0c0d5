#pragma once
// The toolkit's own trace channel, apart from the diagnostic log: off unless ORVELUI_DEBUG_LOG
// starts with '1' (and is shorter than 8 characters). Lines go to standard error and are
// appended to orvelui-debug.log beside the executable.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvelui::DebugLog {

// Decided on the first call and kept.
bool Enabled();
// The same test, reading the environment now.
bool ReadSwitch();
// The test on one value of the variable; nullptr when it is not set.
bool SwitchFromValue(const char* value);

// Writes "[HH:MM:SS.mmm] message\r\n" when enabled.
void Write(std::string_view message);
// The line for a local time; cut to 2,047 bytes (then without its line end).
std::string FormatLine(unsigned hour, unsigned minute, unsigned second, unsigned millisecond,
                       std::string_view message);
// Appends one line with one write to `path`, creating it owner-only; failures are ignored.
void AppendLine(const std::filesystem::path& path, std::string_view line);

std::filesystem::path FilePath();

}  // namespace orvelui::DebugLog
