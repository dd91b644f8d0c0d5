#pragma once
// The text commands that let another program start, stop or cancel voice input:
// "ORVEL_VOICE|<command>|<a>|<b>|<c>", where a, b and c are numbers the sender must know.

#include <cstdint>
#include <functional>
#include <string_view>

namespace voice_control {

inline constexpr std::u16string_view kCommandPrefix = u"ORVEL_VOICE|";
inline constexpr std::size_t kMaxCommandUnits = 96;

inline constexpr std::uint64_t kStartRecording = 1;
inline constexpr std::uint64_t kStopRecording = 2;  // and transcribe
inline constexpr std::uint64_t kCancel = 3;

struct ParsedCommand {
    bool ok = false;
    std::uint64_t command = 0;
};

// Accepts only the exact form with decimal fields, a known command and the expected a, b and c,
// all of which must be non-zero.
ParsedCommand parse_command(std::u16string_view text, std::uint64_t a, std::uint64_t b, std::uint64_t c);

// The voice controller's three operations; the voice service installs them.
struct VoiceActions {
    std::function<void()> start_recording;
    std::function<void()> stop_recording;
    std::function<void()> cancel;
};

// Parses and, on success, runs the command's action (when one is installed); false when the
// text is refused.
bool run_command(std::u16string_view text, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                 const VoiceActions& actions);

}  // namespace voice_control
