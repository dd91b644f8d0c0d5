/*
 * Holds the input settings, among them language mode, scheme, character set, punctuation and the
 * fuzzy-pinyin choices. The key list supplies the accessors and all members but one, the mask into
 * which the fuzzy pairs are packed. The scheme is an enum value in the record but a name in the
 * file, so its setter converts between the two. Some entries are tied to others: the two
 * enumeration-comma switches, word_to_character with the paging keys of [general], and
 * fuzzy_pinyin with fuzzy_seeded and the mask. Code that changes one of these must keep its
 * partners consistent.
 */
#pragma once
// [input]: its keys, its record and the accessors of its keys.

#include <array>
#include <cstdint>
#include <string>

#include "config/sections/key_list.h"
#include "catalogues/scheme_type.h"

// clang-format off
#define CONFIG_INPUT_KEYS(KEY, T)                                                                  \
    KEY(T, session_backend, text, "legacy", get, any())                                            \
    KEY(T, schema, scheme, schemes::SchemeType::Shuangpin, get,                                    \
        one_of("quanpin", "shuangpin", "wubi"))                                                    \
    KEY(T, mode, text, "chinese", own_set, one_of("chinese", "japanese"), input_mode)              \
    KEY(T, japanese_schema, text, "romaji", set, one_of("romaji"))                                 \
    KEY(T, character_set, text, "simplified", own_set, one_of("simplified", "traditional"))        \
    KEY(T, default_ime_mode, text, "chinese", set, kept(one_of("chinese", "english")))             \
    KEY(T, ime_mode_scope, text, "app", set, one_of("app", "global"))                              \
    KEY(T, shuangpin_schema, text, "xiaohe", own_set, special())                                   \
    KEY(T, wubi_schema, text, "wubi86", set, as_written(one_of("wubi86")))                         \
    KEY(T, wubi_mixed_pinyin, bool, false, set, any())                                             \
    KEY(T, escape_keeps_selected_word, bool, false, set, any())                                    \
    KEY(T, enter_learns_english_word, bool, true, set, any())                                      \
    KEY(T, wubi_z_mode, text, "off", set, one_of("off", "wildcard"))                               \
    KEY(T, wubi_four_code_auto_commit, bool, true, set, any())                                     \
    KEY(T, wubi_fifth_code_top_commit, bool, true, set, any())                                     \
    KEY(T, shuangpin_preedit_mode, text, "quanpin", get, any())                                    \
    KEY(T, fuzzy_pinyin, bool, false, own_set, any())                                              \
    KEY(T, fuzzy_seeded, bool, false, none, any())                                                 \
    KEY(T, word_to_character, bool, false, own_set, special())                                     \
    KEY(T, word_to_character_keys, text, "brackets", own_set, one_of("brackets", "minus_equal"))   \
    KEY(T, smart_punctuation, bool, false, set, any())                                             \
    KEY(T, smart_punctuation_space_convert, bool, false, set, any())                               \
    KEY(T, smart_punctuation_direct_digit, bool, false, set, any())                                \
    KEY(T, smart_punctuation_direct_letter, bool, false, set, any())                               \
    KEY(T, smart_punctuation_repeat_to_chinese, bool, false, set, any())                           \
    KEY(T, paired_punctuation, bool, true, set, any())                                             \
    KEY(T, enumeration_comma_backslash, bool, true, own_set, special())                            \
    KEY(T, enumeration_comma_slash, bool, true, own_set, special())                                \
    KEY(T, punctuation_lock, text, "follow", set, one_of("follow", "chinese", "english"))
// clang-format on

namespace config {

// The fuzzy pair keys, bit 0 first.
const std::array<const char*, 11>& fuzzy_pair_keys();

// Bit i of fuzzy_mask belongs to fuzzy_pair_keys()[i], so reordering that array changes what a
// mask means. With eleven pairs the full mask is 0x7FF; the first and third pair alone give 1 + 4
// = 5.
struct InputSettings {
    CONFIG_INPUT_KEYS(CONFIG_DECLARE_MEMBER, _)
    std::uint32_t fuzzy_mask = 0;

    // Compares fuzzy_mask as well as the listed keys, so a change of a single fuzzy pair makes two
    // records unequal.
    bool operator==(const InputSettings&) const = default;
};

// Declares input_mode() for the key mode and nothing for fuzzy_seeded, whose api is none.
// fuzzy_pinyin_mask() needs its own line because the mask is not a list entry.
CONFIG_INPUT_KEYS(CONFIG_DECLARE_ACCESSOR, (input, input))
std::uint32_t fuzzy_pinyin_mask();  // the stored mask, whatever fuzzy_pinyin says

}  // namespace config
