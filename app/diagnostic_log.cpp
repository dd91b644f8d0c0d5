#include "app/diagnostic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/app_paths.h"
#include "app/diagnostic_log_record.h"
#include "app/text.h"
#include "platform/fd_io.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "platform/utf16.h"

namespace diagnostic_log {
namespace {

constexpr const char* kFileName = "TarnwickIME诊断日志.log";
constexpr std::uintmax_t kRotateSize = 4u * 1024u * 1024u;
constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr std::size_t kHeldLines = 100;

std::filesystem::path resolve(bool create_folders) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (const auto desktop = platform::known_folder(platform::KnownFolder::desktop);
        desktop && fs::is_directory(*desktop, ec)) {
        return *desktop / kFileName;
    }
    if (app_paths::local_app_data_directory().empty()) return {};
    const fs::path data = app_paths::to_path(app_paths::data_directory());
    const fs::path logs = data / "logs";
    if (create_folders) {
        ::mkdir(data.c_str(), 0700);
        if (::mkdir(logs.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(logs, ec)))
            return {};
    }
    return logs / kFileName;
}

// Opens for appending; `created` tells whether this call made the file.
int open_for_append(const std::filesystem::path& path, bool& created) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        created = true;
        return fd;
    }
    if (errno != EEXIST) return -1;
    created = false;
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

const std::filesystem::path& cached_path_locked(LogRecord& log) {
    if (!log.cached_path) log.cached_path = resolve(true);
    return *log.cached_path;
}

bool holding(const LogRecord& log) {
    return log.state.load(std::memory_order_relaxed) == LogRecord::follows_setting &&
           !log.setting_stored.load(std::memory_order_relaxed);
}

// "<time stamp> [p<pid>:t<tid>] <text>\r\n" in UTF-8.
std::string format_line(const std::u16string& text) {
    std::u16string line = timestamp();
    line += platform::utf8_to_utf16(fmt::format(" [p{}:t{}] ", platform::current_process_id(),
                                                platform::current_thread_id()));
    line += text;
    line += u"\r\n";
    return platform::utf16_to_utf8(line);
}

void append_locked(LogRecord& log, std::string bytes) {
    const std::filesystem::path& path = cached_path_locked(log);
    if (path.empty()) return;
    rotate_if_large(path);
    bool created = false;
    const platform::UniqueFd fd(open_for_append(path, created));
    if (!fd) return;
    if (created) bytes.insert(0, kBom);
    platform::write_all(fd.get(), bytes);
}

}  // namespace

LogRecord& log_record() {
    static LogRecord log;
    return log;
}

LogRecord& LogRecord::operator=(LogRecord&& fresh) {
    if (this == &fresh) return *this;
    std::lock_guard lock(write_lock);
    cached_path = std::move(fresh.cached_path);
    setting.store(fresh.setting.load(std::memory_order_relaxed), std::memory_order_relaxed);
    setting_stored.store(fresh.setting_stored.load(std::memory_order_relaxed), std::memory_order_relaxed);
    held = std::move(fresh.held);
    state.store(fresh.state.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

bool enabled() {
    const LogRecord& log = log_record();
    const int state = log.state.load(std::memory_order_relaxed);
    return state == LogRecord::on || (state == LogRecord::follows_setting && log.setting.load(std::memory_order_relaxed));
}

void set_enabled(bool on) { log_record().state.store(on ? LogRecord::on : LogRecord::off, std::memory_order_relaxed); }

void follow_setting() { log_record().state.store(LogRecord::follows_setting, std::memory_order_relaxed); }

void store_setting(bool on) {
    LogRecord& log = log_record();
    try {
        std::lock_guard lock(log.write_lock);
        log.setting.store(on, std::memory_order_relaxed);
        log.setting_stored.store(true, std::memory_order_relaxed);
        std::vector<std::string> held = std::move(log.held);
        log.held.clear();
        if (on && log.state.load(std::memory_order_relaxed) == LogRecord::follows_setting)
            for (std::string& line : held) append_locked(log, std::move(line));
    } catch (...) {
        // Held lines are never worth failing a load.
    }
}

bool holding() { return holding(log_record()); }

const std::filesystem::path& file_path() {
    LogRecord& log = log_record();
    std::lock_guard lock(log.write_lock);
    return cached_path_locked(log);
}

std::filesystem::path expected_file_path() { return resolve(false); }

std::u16string timestamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    const std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}",
                                         local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                         local.tm_hour, local.tm_min, local.tm_sec,
                                         now.tv_nsec / 1000000);
    return platform::utf8_to_utf16(text);
}

void rotate_if_large(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size < kRotateSize) return;
    std::filesystem::path rotated = path;
    rotated += ".1";
    std::filesystem::remove(rotated, ec);
    std::filesystem::rename(path, rotated, ec);
}

void write(const std::u16string& text) {
    try {
        LogRecord& log = log_record();
        std::lock_guard lock(log.write_lock);
        append_locked(log, format_line(text));
    } catch (...) {
        // A diagnostic line is never worth failing the caller.
    }
}

void write(std::string_view text) { write(platform::utf8_to_utf16(std::string(text))); }

void write_or_hold(std::string_view text) {
    try {
        LogRecord& log = log_record();
        const std::u16string line = platform::utf8_to_utf16(std::string(text));
        std::lock_guard lock(log.write_lock);
        if (holding(log)) {
            if (log.held.size() < kHeldLines) log.held.push_back(format_line(line));
        } else if (enabled()) {
            append_locked(log, format_line(line));
        }
    } catch (...) {
        // A diagnostic line is never worth failing the caller.
    }
}

}  // namespace diagnostic_log
