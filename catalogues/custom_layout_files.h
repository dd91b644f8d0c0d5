#pragma once
// User double-pinyin layouts: one TOML file per layout in shuangpin/custom of the data folder,
// selected as "custom/<name>". Reading a file never throws: every problem with its content
// becomes a message in Chinese, and the file is usable exactly when there are none.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogues/custom_layout_check.h"
#include "catalogues/shuangpin_layout.h"

namespace custom_scheme {

struct CustomLayoutFile {
    std::string name;                   // the file's "name", or empty
    std::string name_en;                // the file's "name_en", or empty
    shuangpin::ShuangpinLayout layout;  // filled only when the file is valid
    std::vector<std::string> errors;
};

struct CustomLayoutInfo {
    std::string id;       // "custom/<stem>"
    std::string name;     // display name
    std::string name_en;  // English display name
    std::string error;    // the messages joined with "\n"; empty when valid
};

// <data folder>/shuangpin/custom; empty without a data folder.
std::filesystem::path custom_folder(const std::filesystem::path& data_folder);
std::string custom_folder_utf8(const std::filesystem::path& data_folder);
// The layout name of "custom/<name>" when <name> is usable as a file name: not empty, not
// starting with ".", none of / \ : * ? " < > | and no NUL byte. Otherwise empty.
std::string custom_layout_name(const std::string& schema_name);
std::filesystem::path layout_file_path(const std::filesystem::path& data_folder, const std::string& layout_name);

std::optional<ZeroInitialRule> parse_zero_initial_rule(std::string_view text);

CustomLayoutFile parse_layout(std::string_view content, const std::string& schema_name);
CustomLayoutFile load_layout(const std::filesystem::path& data_folder, const std::string& schema_name);
// True for a built-in layout name, or a custom one whose file was just read, found valid and
// registered. A custom file is read again on every call.
bool ensure_layout(const std::filesystem::path& data_folder, const std::string& schema_name);
// Why ensure_layout refuses a schema name, for the person who gave it: not a layout name, no
// such file, or what the layout check found in it. Empty when it takes the name.
std::string layout_refusal(const std::filesystem::path& data_folder, const std::string& schema_name);
// Every *.toml (any letter case) of the custom folder, sorted by id.
std::vector<CustomLayoutInfo> list_custom_layouts(const std::filesystem::path& data_folder);

}  // namespace custom_scheme
