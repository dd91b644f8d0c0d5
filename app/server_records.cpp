/*
 * Stores two small records in a folder, each a pair of decimal numbers in one file: pid and exit
 * status, and pid and start time. Both are written by an atomic save and read back through
 * read_record, which settles the format; the callers then check what the numbers mean. The exit
 * record is used up by a matching read, while the instance record can be read repeatedly until it
 * is removed for its pid.
 */
#include "app/server_records.h"

#include <charconv>
#include <string>
#include <utility>

#include "platform/file_replace.h"
#include "platform/regular_file.h"

namespace app {
namespace {

// Two decimal numbers and a space; anything longer is not a record.
constexpr std::size_t kMaxRecordSize = 48;

// The target type sets the range: 18446744073709551615 fits std::uint64_t, and one more is an
// error, not a wrap to 0. Empty text, signs and leftover characters are refused for every type.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "<first> <second>" as two numbers; nullopt for anything else.
template <typename First, typename Second>
std::optional<std::pair<First, Second>> read_record(const std::filesystem::path& path) {
    const std::optional<std::string> text = platform::read_whole_file(path, kMaxRecordSize, false);
    if (!text) return std::nullopt;
    // Splitting at the first space leaves any further one in the second part, where from_chars
    // does not skip it. So "42  81" and "42 7 1" are both refused.
    const std::size_t space = text->find(' ');
    if (space == std::string::npos) return std::nullopt;
    const std::optional<First> first = parse_number<First>(std::string_view(*text).substr(0, space));
    const std::optional<Second> second = parse_number<Second>(std::string_view(*text).substr(space + 1));
    if (!first || !second) return std::nullopt;
    return std::pair{*first, *second};
}

}  // namespace

bool write_server_exit(const std::filesystem::path& folder, int pid, int status) {
    return platform::save_file_atomically(folder / kServerExitFileName,
                                          std::to_string(pid) + " " + std::to_string(status));
}

std::optional<int> take_server_exit(const std::filesystem::path& folder, int pid) {
    const std::filesystem::path path = folder / kServerExitFileName;
    const auto record = read_record<int, int>(path);
    // Each refusal comes before the removal, so the file survives a wrong pid or a status such as
    // 256.
    if (!record || record->first != pid || record->second > 255) return std::nullopt;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return record->second;
}

void remove_server_exit(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove(folder / kServerExitFileName, ignored);
}

bool write_server_instance(const std::filesystem::path& folder, const ServerInstance& instance) {
    return platform::save_file_atomically(folder / kServerInstanceFileName,
                                          std::to_string(instance.pid) + " " + std::to_string(instance.start_time));
}

std::optional<ServerInstance> read_server_instance(const std::filesystem::path& folder) {
    const auto record = read_record<int, std::uint64_t>(folder / kServerInstanceFileName);
    // A sign has already been refused, so this turns away pid 0, which parses but names no server.
    if (!record || record->first <= 0) return std::nullopt;
    return ServerInstance{record->first, record->second};
}

void remove_server_instance(const std::filesystem::path& folder, int pid) {
    const std::optional<ServerInstance> recorded = read_server_instance(folder);
    // An unreadable record also ends here, so a file that names no server is left in place.
    if (!recorded || recorded->pid != pid) return;
    std::error_code ignored;
    std::filesystem::remove(folder / kServerInstanceFileName, ignored);
}

}  // namespace app
