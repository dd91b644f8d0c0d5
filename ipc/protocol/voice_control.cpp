/*
 * Turns a text command into one call of a voice action. parse_command strips the prefix, cuts the
 * rest into four numbers and compares the last three with the expected values; run_command then
 * picks the action by the first. Nothing is kept between calls, and a refused text runs nothing.
 */
#include "ipc/protocol/voice_control.h"

#include <array>
#include <limits>
#include <optional>

namespace voice_control {

namespace {

// One or more decimal digits that fit in 64 bits; no sign, no white space.
std::optional<std::uint64_t> parse_field(std::u16string_view field) {
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char16_t ch : field) {
        if (ch < u'0' || ch > u'9') return std::nullopt;
        const std::uint64_t digit = ch - u'0';
        // Tests before multiplying, so value never wraps. With value 1844674407370955161 a next
        // digit 5 gives exactly the 64-bit maximum and passes; for a 6 the bound drops to
        // 1844674407370955160 and the field is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

ParsedCommand parse_command(std::u16string_view text, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    // A zero expected value refuses every text, even one that carries 0 in that field.
    if (text.size() > kMaxCommandUnits || !text.starts_with(kCommandPrefix) || a == 0 || b == 0 || c == 0) {
        return {};
    }
    std::u16string_view rest = text.substr(kCommandPrefix.size());
    std::array<std::uint64_t, 4> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::u16string_view field = rest;
        // The first three fields must end at a bar: "2|11|22|33" gives "2", "11" and "22", and
        // leaves "33" for the last round.
        if (i + 1 < values.size()) {
            const std::size_t bar = rest.find(u'|');
            if (bar == std::u16string_view::npos) return {};
            field = rest.substr(0, bar);
            rest.remove_prefix(bar + 1);
        }
        // The last field runs to the end, so a trailing '|' fails as a non-digit.
        const std::optional<std::uint64_t> value = parse_field(field);
        if (!value) return {};
        values[i] = *value;
    }
    const std::uint64_t command = values[0];
    // The range test relies on the command numbers being consecutive, 1 to 3.
    if (command < kStartRecording || command > kCancel) return {};
    if (values[1] != a || values[2] != b || values[3] != c) return {};
    return {true, command};
}

bool run_command(std::u16string_view text, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                 const VoiceActions& actions) {
    const ParsedCommand parsed = parse_command(text, a, b, c);
    if (!parsed.ok) return false;
    // Cancel is the branch for whatever is left, which holds only while parse_command lets through
    // nothing but 1 to 3; a new command needs its own branch here.
    const std::function<void()>& action = parsed.command == kStartRecording ? actions.start_recording
                                          : parsed.command == kStopRecording ? actions.stop_recording
                                                                             : actions.cancel;
    // Calling an empty std::function would throw.
    if (action) action();
    return true;
}

}  // namespace voice_control
