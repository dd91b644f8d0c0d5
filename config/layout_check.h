#pragma once
// Whether a double-pinyin layout name may stand in [input] shuangpin_schema.

#include <filesystem>
#include <string>

namespace config {

// True for a built-in layout name, and for "custom/<name>" when its file in the data folder
// reads as a valid layout (it is then registered under that name).
bool shuangpin_layout_accepted(const std::filesystem::path& data_folder, const std::string& name);

}  // namespace config
