/*
 * Turns the raw bytes of one message into a command, or into the default `ignored` value when no
 * form fits. parse_aux_command copies the bytes to a string and tries the click form, the bare
 * words and the deactivation form in turn. Both numbered forms start a new Scanner at the
 * beginning of the text, so a failed attempt leaves nothing behind for the next. Malformed numbers
 * and unknown words end in the same result.
 */
#include "ipc/protocol/aux_command.h"

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "config/change_broadcast.h"

namespace ipc {
namespace {

// Reads numbers from a terminated copy of the command, as the scanf conversions would.
class Scanner {
public:
    explicit Scanner(std::u16string_view text) : text_(text) {}

    // Skips no white space, so a blank between a number and the next bar makes the command fail.
    bool literal(std::u16string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // number() lets magnitudes up to 2^32 through, so this check does the real narrowing:
    // 3000000000 is read there and refused here, while -2147483648 passes.
    std::optional<std::int32_t> signed32() {
        const auto value = number(true);
        if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
            *value > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(*value);
    }

    // A minus is not consumed, so "-5" stops digits() at its first unit and is refused instead of
    // wrapping to a huge value.
    std::optional<std::uint64_t> unsigned64() {
        skip_space();
        if (at_ < text_.size() && text_[at_] == u'+') ++at_;
        return digits(std::numeric_limits<std::uint64_t>::max());
    }

private:
    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == u' ' || (text_[at_] >= u'\t' && text_[at_] <= u'\r')))
            ++at_;
    }

    // A signed value within 64 bits, for the 32-bit range check of the caller.
    std::optional<long long> number(bool allow_minus) {
        skip_space();
        bool negative = false;
        if (at_ < text_.size() && (text_[at_] == u'+' || (allow_minus && text_[at_] == u'-'))) {
            negative = text_[at_] == u'-';
            ++at_;
        }
        // 2^32 lies above both 32-bit bounds, so no valid number is lost, and far enough below the
        // 64-bit bound that the negation cannot overflow.
        const auto magnitude = digits(std::uint64_t{1} << 32);
        if (!magnitude) return std::nullopt;
        const auto value = static_cast<long long>(*magnitude);
        return negative ? -value : value;
    }

    // One or more digits whose value stays at or below `limit`.
    std::optional<std::uint64_t> digits(std::uint64_t limit) {
        const std::size_t start = at_;
        std::uint64_t value = 0;
        while (at_ < text_.size() && text_[at_] >= u'0' && text_[at_] <= u'9') {
            const std::uint64_t digit = text_[at_] - u'0';
            // Tested before the multiplication, so nothing wraps. With the limit
            // 18446744073709551615 and 1844674407370955161 read so far, a digit 5 still fits, but
            // for a 6 the quotient is 1844674407370955160 and the number is refused.
            if (value > (limit - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
            ++at_;
        }
        if (at_ == start) return std::nullopt;
        return value;
    }

    // Only a view: the string in parse_aux_command has to outlive the scanner.
    std::u16string_view text_;
    std::size_t at_ = 0;
};

std::optional<AuxCommand> langbar_right_click(std::u16string_view text) {
    Scanner scan(text);
    AuxCommand command;
    command.kind = AuxCommand::Kind::langbar_right_click;
    if (!scan.literal(u"LangbarRightClick|")) return std::nullopt;
    // The array order is the order of the numbers on the wire.
    std::int32_t* fields[] = {&command.caret_x, &command.caret_y, &command.key_code, &command.flags};
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0 && !scan.literal(u"|")) return std::nullopt;
        const auto value = scan.signed32();
        if (!value) return std::nullopt;
        *fields[i] = *value;
    }
    return command;
}

std::optional<AuxCommand> terminal_deactivation(std::u16string_view text) {
    Scanner scan(text);
    AuxCommand command;
    command.kind = AuxCommand::Kind::terminal_deactivation;
    if (!scan.literal(u"TerminalDeactivation|")) return std::nullopt;
    const auto client = scan.unsigned64();
    if (!client || !scan.literal(u"|")) return std::nullopt;
    const auto key = scan.unsigned64();
    if (!key) return std::nullopt;
    command.client_id = *client;
    command.activation_key = *key;
    return command;
}

}  // namespace

AuxCommand parse_aux_command(std::span<const std::byte> message) {
    if (message.size() > kMaxAuxCommandBytes) return {};
    // A terminated copy, so that no step can read past the message.
    std::u16string text(message.size() / 2, u'\0');
    // Copied because the byte buffer need not be aligned for char16_t. An odd last byte is
    // dropped: 27 bytes give 13 units.
    if (!text.empty()) std::memcpy(text.data(), message.data(), text.size() * 2);

    if (auto command = langbar_right_click(text)) return *command;
    const std::pair<std::u16string_view, AuxCommand::Kind> words[] = {
        {config::kCommandRestartServer, AuxCommand::Kind::restart_server},
        {config::kCommandConfigChanged, AuxCommand::Kind::config_changed},
        {config::kCommandInputSchemeChanged, AuxCommand::Kind::input_scheme_changed},
        {config::kCommandCandidateSkinRefresh, AuxCommand::Kind::candidate_skin_refresh},
        {config::kCommandRuleChanged, AuxCommand::Kind::rule_changed},
    };
    for (const auto& [word, kind] : words) {
        if (text == word) {
            AuxCommand command;
            command.kind = kind;
            return command;
        }
    }
    if (auto command = terminal_deactivation(text)) return *command;
    return {};
}

}  // namespace ipc
