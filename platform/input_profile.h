#pragma once
// The input method's profile as the system's text services know it: the identifiers under which
// the client module registers the input method, and whether the user has it enabled.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The text service's class id and its input profile's id; the client module registers the same
// pair, so neither may change.
inline constexpr std::string_view kTextServiceClsid = "{36AA0445-ED09-4CC8-9952-A9A114A554A8}";
inline constexpr std::string_view kInputProfileGuid = "{70383EA3-A2A8-42BF-82A2-CAEC1C4A892E}";
inline constexpr std::uint16_t kInputProfileLanguage =
    0x0804;  // Chinese (People's Republic of China)

// The profile's key in the current user's registry hive, where the text services keep its state.
std::string input_profile_key();
// The value under that key that turns the profile off when it is 0.
inline constexpr std::string_view kInputProfileEnableValue = "Enable";

// Without a system profile store the profile counts as enabled, unless the user's registry hive
// holds Enable = 0 under its key.
bool is_input_profile_enabled();

}  // namespace platform
