#include "platform/desktop/remote_messages.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/window_messages.h"

namespace platform::desktop {
namespace {

// Sent by the settings program and other tools of the product; none carries a record.
constexpr std::array kAcceptedNumbers{
    kSessionMaintenanceMessage, kToolbarChineseModeMessage, kToolbarPunctuationMessage,
    kToolbarFullWidthMessage,   kSelectCandidateMessage,    kConfigChangedMessage,
    kInputSchemeChangedMessage, kCharacterSetChangedMessage,
};

}  // namespace

std::optional<std::uint32_t> accept_remote_message(std::uint32_t number, std::string_view name,
                                                   const LogSink& log) {
    if (number != 0) {
        if (std::find(kAcceptedNumbers.begin(), kAcceptedNumbers.end(), number) != kAcceptedNumbers.end())
            return number;
    } else if (name == kRuleChangedMessageName) {
        if (const std::uint32_t registered = register_window_message(name); registered != 0) return registered;
    }
    if (log) {
        // The name comes from another program: only its printable ASCII is shown, and not all of it.
        std::string shown;
        for (const char c : name.substr(0, 64)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
        log(number != 0 ? "desktop: dropped message " + std::to_string(number) + " from another program"
                        : "desktop: dropped message \"" + shown + "\" from another program");
    }
    return std::nullopt;
}

}  // namespace platform::desktop
