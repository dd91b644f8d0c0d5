#pragma once
// Renaming that never replaces what is already at the target, as a Windows rename does not.

#include <filesystem>
#include <system_error>

namespace platform {

// Renames a file or folder; fails with std::errc::file_exists when anything is at `to`, even an
// empty folder that rename(2) would replace. Atomic (renameat2 with RENAME_NOREPLACE); on a file
// system without that flag the test for the target and the rename are two steps.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform
