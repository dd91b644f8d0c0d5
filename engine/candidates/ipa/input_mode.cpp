/*
 * Turns the typed text into candidates and a prompt line by testing its prefix. Tone digits are
 * spelled out right here, and other input goes to the table's lookup, without the code prefix if
 * it had one. The prompt spells the tone digits again and words itself by whether that gave a
 * result, so it agrees with the candidates.
 */
#include "engine/candidates/ipa/input_mode.h"

#include <array>
#include <string_view>

namespace ipa {
namespace {

constexpr std::size_t kMaxToneDigits = 32;

// Indexed by digit - 1.
constexpr std::array<std::string_view, 5> kToneLetters = {"˩", "˨", "˧", "˦", "˥"};
constexpr std::array<std::string_view, 5> kToneSuperscripts = {"¹", "²", "³", "⁴", "⁵"};

constexpr const char* kToneAskPrompt = "五度调值 · 输入 1–5，如 55、214 · Backspace 修改";
constexpr const char* kToneChoosePrompt = "五度调值 · ↑↓ 选写法 · 空格确认";
constexpr const char* kCodePrompt = "完整编码 · 数字参与编码 · ↑↓ 选择 · 空格确认";

bool starts_with(const std::string& input, const char* prefix) { return std::string_view(input).starts_with(prefix); }

// Call only once starts_with has accepted the prefix, since substr throws when the input is
// shorter than it.
std::string after(const std::string& input, const char* prefix) {
    return input.substr(std::string_view(prefix).size());
}

}  // namespace

bool has_tone_or_code_prefix(const std::string& input) {
    return starts_with(input, kTonePrefix) || starts_with(input, kCodePrefix);
}

std::vector<std::string> tone_notations(const std::string& digits) {
    if (digits.empty() || digits.size() > kMaxToneDigits) return {};
    std::string letters;
    std::string superscripts;
    for (const char digit : digits) {
        // One bad digit drops the whole input: "216" gives nothing, not "21". The check also keeps
        // the index within 0 to 4.
        if (digit < '1' || digit > '5') return {};
        const auto index = static_cast<std::size_t>(digit - '1');
        letters += kToneLetters[index];
        superscripts += kToneSuperscripts[index];
    }
    return {letters, superscripts, digits};
}

std::vector<std::string> mode_candidates(const IpaCinTable& table, const std::string& input) {
    if (starts_with(input, kTonePrefix)) return tone_notations(after(input, kTonePrefix));
    return table.lookup(starts_with(input, kCodePrefix) ? after(input, kCodePrefix) : input);
}

std::string mode_prompt(const std::string& input) {
    if (starts_with(input, kTonePrefix)) {
        return tone_notations(after(input, kTonePrefix)).empty() ? kToneAskPrompt : kToneChoosePrompt;
    }
    if (starts_with(input, kCodePrefix)) return kCodePrompt;
    return {};
}

}  // namespace ipa
