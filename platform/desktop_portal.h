#pragma once
// In place of the shell's file-open dialog: the desktop portal's file chooser over D-Bus.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Asks the portal for one existing local file; blocks until the user answers or `wait` passes.
// Empty when no portal answered, the user cancelled or the choice is not a local file.
// Filters are (name, glob pattern).
std::filesystem::path choose_file(const std::string& title,
                                  const std::vector<std::pair<std::string, std::string>>& filters,
                                  std::chrono::seconds wait = std::chrono::minutes(10));

}  // namespace platform
