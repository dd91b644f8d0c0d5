/*
 * Stamps a trace message with the local time and sends the same bytes to standard error and to a
 * file. Write tests the switch first, so a disabled channel reads no clock and touches no file.
 * The file is opened anew for each line, so Write keeps no state between calls beyond the switch.
 */
#include "ui/toolkit/media/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "platform/utf16.h"

namespace orvelui::DebugLog {

namespace {
constexpr std::size_t kLineBuffer = 2048;
}

bool SwitchFromValue(const char* value) {
    if (value == nullptr) return false;
    // The value is read into 8 UTF-16 units with its terminator: 8 or more units never arrive.
    const std::u16string units = platform::utf8_to_utf16(value);
    // Counted in UTF-16 units: "1234567" has 7 and passes, "12345678" has 8 and does not.
    return !units.empty() && units.size() < 8 && units[0] == u'1';
}

bool ReadSwitch() { return SwitchFromValue(std::getenv("ORVELUI_DEBUG_LOG")); }

bool Enabled() {
    static const bool enabled = ReadSwitch();
    return enabled;
}

std::string FormatLine(unsigned hour, unsigned minute, unsigned second, unsigned millisecond,
                       std::string_view message) {
    char stamp[32];
    const int n = std::snprintf(stamp, sizeof stamp, "[%02u:%02u:%02u.%03u] ", hour, minute, second, millisecond);
    std::string line(stamp, n > 0 ? static_cast<std::size_t>(n) : 0);
    line.append(message);
    line += "\r\n";
    // The cut applies to the whole line: 15 bytes of stamp, 3,000 of message and 2 of line end
    // make 3,017, cut to 2,047.
    if (line.size() > kLineBuffer - 1) line.resize(kLineBuffer - 1);
    return line;
}

void AppendLine(const std::filesystem::path& path, std::string_view line) {
    // O_APPEND puts each write at the file's current end, so processes sharing the file do not
    // overwrite each other; O_NOFOLLOW makes the open fail when the last path component is a
    // symbolic link.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return;
    ::fchmod(fd.get(), 0600);  // a file left by someone else's umask is narrowed too
    platform::write_all(fd.get(), line);
}

std::filesystem::path FilePath() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without the link's target the bare name is used, which is relative to the current directory.
    if (ec || exe.empty()) return "orvelui-debug.log";
    return exe.parent_path() / "orvelui-debug.log";
}

void Write(std::string_view message) {
    if (!Enabled()) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Taken from the same clock reading as the seconds, so the two parts of the stamp belong
    // together.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::string line = FormatLine(static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                                        static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(ms), message);
    platform::write_all(STDERR_FILENO, line);
    AppendLine(FilePath(), line);
}

}  // namespace orvelui::DebugLog
