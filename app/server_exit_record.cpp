/*
 * Keeps a single exit record per folder as short text: written whole, consumed by the reader whose
 * pid matches, or cleared unconditionally. Reading is strict, so text that is not exactly two
 * unsigned numbers with one space between them yields nothing and is not deleted.
 */
#include "app/server_exit_record.h"

#include <charconv>
#include <string>

#include "platform/file_replace.h"
#include "platform/regular_file.h"

namespace app {
namespace {

// "<pid> <status>" with both numbers in range; anything longer is not a record.
constexpr std::size_t kMaxRecordSize = 32;

// from_chars accepts a leading '-', so signs are refused first. The whole text must be used up:
// "8l" fails, and 4294967338 is out of range for int instead of wrapping to 42.
std::optional<int> parse_number(std::string_view text) {
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

bool write_server_exit(const std::filesystem::path& folder, int pid, int status) {
    return platform::save_file_atomically(folder / kServerExitFileName,
                                          std::to_string(pid) + " " + std::to_string(status));
}

std::optional<int> take_server_exit(const std::filesystem::path& folder, int pid) {
    const std::filesystem::path path = folder / kServerExitFileName;
    const std::optional<std::string> text = platform::read_whole_file(path, kMaxRecordSize, false);
    if (!text) return std::nullopt;
    const std::size_t space = text->find(' ');
    if (space == std::string::npos) return std::nullopt;
    const std::optional<int> recorded_pid = parse_number(std::string_view(*text).substr(0, space));
    const std::optional<int> status = parse_number(std::string_view(*text).substr(space + 1));
    // Signs were refused above, so only the upper bound of the status needs a check. Returning
    // here, before the removal, leaves another pid's record for its own reader.
    if (!recorded_pid || !status || *recorded_pid != pid || *status > 255) return std::nullopt;
    std::error_code ignored;
    // A failed removal does not lose the status already read.
    std::filesystem::remove(path, ignored);
    return status;
}

void remove_server_exit(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove(folder / kServerExitFileName, ignored);
}

}  // namespace app
