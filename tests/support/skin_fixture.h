#pragma once
// Small skin folders for tests: a manifest text that loads, made of the parts a case changes.

#include <filesystem>
#include <string>

namespace testsupport {

struct SkinText {
    std::string id{};
    std::string schema = "1";
    std::string base = "\"fluent\"";
    std::string layouts = "[\"horizontal\", \"vertical\"]";
    std::string themes = "[\"dark\", \"light\"]";
    std::string window{};  // lines inside [candidate_window]
    std::string tail{};    // tables after it

    std::string text() const;
};

// Writes <skins>/<folder>/skin.toml and returns the skin's folder.
std::filesystem::path write_skin(const std::filesystem::path& skins, const std::string& folder, const std::string& text);

}  // namespace testsupport
