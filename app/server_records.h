#pragma once
// What the server of a runtime folder leaves there for a watchdog, beside its single-instance
// lock: which process it is while it runs, and how it ended. A watchdog that did not start the
// server cannot wait for it as a child and cannot read its exit status; and only the record
// tells the server of its own runtime folder from that of another, or from a process that took
// a dead server's pid.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace app {

inline constexpr std::string_view kServerExitFileName = "CorvaneServer.exit";
inline constexpr std::string_view kServerInstanceFileName = "CorvaneServer.instance";

// Writes "<pid> <status>" to the record in `folder`, owner-only, replacing an older one so that
// a reader sees the old or the new record, never a part. False when it could not.
bool write_server_exit(const std::filesystem::path& folder, int pid, int status);

// The status recorded for `pid` (0 to 255), the record then removed. nullopt when the record is
// missing, is another process's, or is not a record; such a file is left where it is.
std::optional<int> take_server_exit(const std::filesystem::path& folder, int pid);

// Removes whatever record is there: a new server's end is not told by an earlier one's.
void remove_server_exit(const std::filesystem::path& folder);

// The running server: its pid and its start time (platform::process_start_time), which together
// name one process however long it runs and whatever happens to its program file.
struct ServerInstance {
    int pid = 0;
    std::uint64_t start_time = 0;
    bool operator==(const ServerInstance&) const = default;
};

// Writes "<pid> <start time>" to the record in `folder` as write_server_exit does.
bool write_server_instance(const std::filesystem::path& folder, const ServerInstance& instance);
// The server the record names; nullopt when it is missing or is not a record.
std::optional<ServerInstance> read_server_instance(const std::filesystem::path& folder);
// Removes the record when it names `pid`; one a later server wrote stays.
void remove_server_instance(const std::filesystem::path& folder, int pid);

}  // namespace app
