/*
 * Builds the registry path of the input profile and reads one number under it to tell whether the
 * profile is on.
 */
#include "platform/input_profile.h"

#include <fmt/format.h>

#include "platform/registry.h"

namespace platform {

std::string input_profile_key() {
    // The language is padded to eight hex digits: 0x0804 becomes 0x00000804.
    return fmt::format("Software\\Microsoft\\CTF\\TIP\\{}\\LanguageProfile\\0x{:08x}\\{}",
                       kTextServiceClsid, kInputProfileLanguage, kInputProfileGuid);
}

bool is_input_profile_enabled() {
    const auto enable = registry::read_number(registry::Hive::current_user, input_profile_key(),
                                              std::string(kInputProfileEnableValue));
    return enable != 0;
}

}  // namespace platform
