/*
 * Forwards both questions about a layout name, whether it can be registered and why it is refused,
 * to custom_scheme and keeps no state here.
 */
#include "config/layout_registration.h"

#include "catalogues/custom_layout_files.h"

namespace config {

bool ensure_shuangpin_layout_registered(const std::filesystem::path& data_folder,
                                        const std::string& name) {
    return custom_scheme::ensure_layout(data_folder, name);
}

std::string shuangpin_layout_refusal(const std::filesystem::path& data_folder, const std::string& name) {
    return custom_scheme::layout_refusal(data_folder, name);
}

}  // namespace config
