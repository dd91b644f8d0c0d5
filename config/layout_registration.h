#pragma once
// Making the double-pinyin layout named in [input] shuangpin_schema available to the layout
// lookup before the settings take the name.

#include <filesystem>
#include <string>

namespace config {

// True for a built-in layout name. For "custom/<name>", reads its file in the data folder again
// and, when the file is a valid layout, registers it under that name and returns true; a file
// that is missing or invalid gives false and leaves the registry as it was.
bool ensure_shuangpin_layout_registered(const std::filesystem::path& data_folder,
                                        const std::string& name);

// Why ensure_shuangpin_layout_registered refuses the name; empty when it takes it.
std::string shuangpin_layout_refusal(const std::filesystem::path& data_folder, const std::string& name);

}  // namespace config
