#pragma once
// The process's one diagnostic log: its switch, and the write lock with the file it guards.
//
// Everyone else reaches it through diagnostic_log.h. A default-constructed record is the log of
// a fresh process: off, no setting stored yet, and its file resolved at the first write.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace diagnostic_log {

struct LogRecord {
    enum Switch : int { off, on, follows_setting };

    LogRecord() = default;
    LogRecord(const LogRecord&) = delete;
    // Puts `fresh`, which no other thread can see, in force under this record's write lock.
    LogRecord& operator=(LogRecord&& fresh);

    std::atomic<int> state{off};
    std::atomic<bool> setting{false};
    std::atomic<bool> setting_stored{false};
    std::mutex write_lock;
    // The file, once resolved; an empty path means nothing is ever written. Guarded by write_lock.
    std::optional<std::filesystem::path> cached_path;
    // Whole lines, line ends included, kept until the setting is first stored. Guarded by
    // write_lock.
    std::vector<std::string> held;
};

// The one log of this process, built on first use.
LogRecord& log_record();

}  // namespace diagnostic_log
