#pragma once
// The template of defaults, config.default.toml, is installed beside the executables.

#include <filesystem>

namespace config {

// The template beside the running executable; empty when that executable cannot be found.
std::filesystem::path installed_template_path();

}  // namespace config
