/*
 * Derives the template's path without checking that the file exists.
 */
#include "config/installed_template.h"

#include "platform/process.h"

namespace config {

std::filesystem::path installed_template_path() {
    const std::filesystem::path program = platform::current_executable_path();
    // An empty program would otherwise give config.default.toml relative to the working directory.
    return program.empty() ? std::filesystem::path() : program.parent_path() / "config.default.toml";
}

}  // namespace config
