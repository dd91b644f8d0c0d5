/*
 * Answers whether a layout name is usable by passing it to custom_scheme::ensure_layout unchanged.
 */
#include "config/layout_check.h"

#include "engine/schemes/custom_layout_files.h"

namespace config {

bool shuangpin_layout_accepted(const std::filesystem::path& data_folder, const std::string& name) {
    return custom_scheme::ensure_layout(data_folder, name);
}

}  // namespace config
