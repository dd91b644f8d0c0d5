#pragma once
// The text settings that the key path tests, parsed once each time a record is published, so
// that a key stroke reads a small value instead of copying and comparing words. The accessors
// returning the texts stay for everyone else.

#include <cstdint>
#include <string_view>

#include "config/learning_policy.h"

namespace config {

struct Settings;

// [input] character_set.
enum class CharacterSet : std::uint8_t { simplified, traditional };
// [input] default_ime_mode: the input mode a client starts in.
enum class ImeMode : std::uint8_t { chinese, english };
// [input] wubi_z_mode.
enum class WubiZMode : std::uint8_t { off, wildcard };
// [input] shuangpin_preedit_mode: double pinyin shown as full pinyin or as the typed keys.
enum class ShuangpinPreedit : std::uint8_t { quanpin, shuangpin };
// [input] word_to_character_keys: "[" and "]", or "-" and "=".
enum class WordToCharacterKeys : std::uint8_t { brackets, minus_equal };
// [appearance] candidate_window_preedit_style.
enum class CandidateWindowPreedit : std::uint8_t { pinyin, empty };
// [appearance] tsf_preedit_style, and the effective mode derived from it: what the application
// shows inline while composing.
enum class TsfPreedit : std::uint8_t { raw, pinyin, empty };
// The active language of the trilingual cycle.
enum class Language : std::uint8_t { chinese, japanese };

// Small enough to publish in one lock-free atomic: readers see one publication's values.
struct alignas(8) ParsedSettings {
    LearningMode frequency_adjustment = LearningMode::promote;
    CharacterSet character_set = CharacterSet::simplified;
    ImeMode default_ime_mode = ImeMode::chinese;
    WubiZMode wubi_z_mode = WubiZMode::off;
    ShuangpinPreedit shuangpin_preedit_mode = ShuangpinPreedit::quanpin;
    WordToCharacterKeys word_to_character_keys = WordToCharacterKeys::brackets;
    CandidateWindowPreedit candidate_window_preedit_style = CandidateWindowPreedit::pinyin;
    TsfPreedit tsf_preedit_style = TsfPreedit::raw;

    bool operator==(const ParsedSettings&) const = default;
};

// Each setting is one value only when its text is exactly that word; any other text reads as
// the default, except that "disabled", "pin", "halve" and "linear" keep their learning modes.
ParsedSettings parse_settings(const Settings& settings);

// "pinyin" and "empty" as they are; any other text is raw.
TsfPreedit parse_tsf_preedit(std::string_view word);
std::string_view tsf_preedit_name(TsfPreedit style);

}  // namespace config
