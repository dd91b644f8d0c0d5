#pragma once
// Turns the diagnostic log on into a file of a temporary folder for one test, and reads back the
// lines written. Header-only, so that test binaries without the log need not link it.

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/diagnostic_log.h"
#include "app/diagnostic_log_record.h"
#include "tests/support/test_support.h"

namespace testsupport {

// Puts the log of a fresh process in force: off, and writing to `file` once switched on (with
// none, to the file it resolves at its first write; an empty path writes nothing).
inline void fresh_log(std::optional<std::filesystem::path> file = std::nullopt) {
    diagnostic_log::LogRecord fresh;
    fresh.cached_path = std::move(file);
    diagnostic_log::log_record() = std::move(fresh);
}

class LogCapture {
public:
    LogCapture() {
        fresh_log(dir_ / "diagnostic.log");
        diagnostic_log::set_enabled(true);
    }
    ~LogCapture() { fresh_log(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The texts of the lines written so far, without time stamp, ids or line end.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::error_code ec;
        if (!std::filesystem::exists(dir_ / "diagnostic.log", ec)) return out;
        std::istringstream in(read_file(dir_ / "diagnostic.log"));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto text = line.find("] ");
            if (text != std::string::npos) out.push_back(line.substr(text + 2));
        }
        return out;
    }

    // How many lines contain `part`.
    std::size_t count(const std::string& part) const {
        std::size_t n = 0;
        for (const std::string& line : lines()) n += line.find(part) != std::string::npos;
        return n;
    }

private:
    TempDir dir_;
};

}  // namespace testsupport
