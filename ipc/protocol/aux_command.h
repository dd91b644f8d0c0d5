#pragma once
// The one-message commands of the aux pipe: UTF-16 text without a terminator, at most 256 bytes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace ipc {

inline constexpr std::size_t kMaxAuxCommandBytes = 256;

struct AuxCommand {
    enum class Kind {
        ignored,
        langbar_right_click,     // "LangbarRightClick|x|y|key code|flags"
        restart_server,          // "RestartServer"
        config_changed,          // "ConfigChanged"
        input_scheme_changed,    // "InputSchemeChanged"
        candidate_skin_refresh,  // "CandidateSkinRefresh"
        terminal_deactivation,   // "TerminalDeactivation|client id|activation key"
        rule_changed,            // "RuleChanged"
    };
    Kind kind = Kind::ignored;
    std::int32_t caret_x = 0;
    std::int32_t caret_y = 0;
    std::int32_t key_code = 0;
    std::int32_t flags = 0;
    std::uint64_t client_id = 0;
    std::uint64_t activation_key = 0;
};

// The message's bytes / 2 units, matched in the command order: the numbered forms take decimal
// numbers as scanf would (leading white space, a sign for the signed ones) but refuse a number
// out of range or a negative unsigned one; text after the last number is ignored. The words
// match only the whole text.
AuxCommand parse_aux_command(std::span<const std::byte> message);

}  // namespace ipc
