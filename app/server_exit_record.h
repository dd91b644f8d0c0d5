#pragma once
// How the server ended, left in the runtime folder for a watchdog that did not start it: that
// watchdog cannot wait for the process, so it cannot read its exit status.

#include <filesystem>
#include <optional>
#include <string_view>

namespace app {

inline constexpr std::string_view kServerExitFileName = "CorvaneServer.exit";

// Writes "<pid> <status>" to the record in `folder`, owner-only, replacing an older one so that
// a reader sees the old or the new record, never a part. False when it could not.
bool write_server_exit(const std::filesystem::path& folder, int pid, int status);

// The status recorded for `pid` (0 to 255), the record then removed. nullopt when the record is
// missing, is another process's, or is not a record; such a file is left where it is.
std::optional<int> take_server_exit(const std::filesystem::path& folder, int pid);

// Removes whatever record is there: a new server's end is not told by an earlier one's.
void remove_server_exit(const std::filesystem::path& folder);

}  // namespace app
