#pragma once
// Messages between programs. Another program reaches a window of ours only with a `_CORVANE_WM`
// client message, which carries the message number (or 0 and the atom of a registered message's
// name) and wParam; lParam never travels, so no record or pointer crosses a process. Only the
// few messages that other programs of the product send are taken.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/desktop/desktop.h"

namespace platform::desktop {

// The client message type's atom name.
inline constexpr std::string_view kRemoteMessageAtom = "_CORVANE_WM";

// The slots of the client message's 32-bit data.
inline constexpr int kRemoteNumberSlot = 0;
inline constexpr int kRemoteWparamSlot = 1;
inline constexpr int kRemoteNameSlot = 2;

// The message a window of ours takes for a `_CORVANE_WM` of this number (or, with number 0, of
// this registered name): its number in this process, lParam 0. nullopt for anything else, with
// a line to the log naming what was dropped.
std::optional<std::uint32_t> accept_remote_message(std::uint32_t number, std::string_view name,
                                                   const LogSink& log);

}  // namespace platform::desktop
