/*
 * Holds the help-code settings for shuangpin and quanpin: which keys trigger a help code, where it
 * may be typed and which schema is used. One list gives the record its members and declares the
 * accessors. Several switches depend on each other, and the record does not enforce this; their
 * hand-written setters work out the related writes together from the settings file.
 */
#pragma once
// [helpcode]: its keys, its record and the accessors of its keys.

#include <string>

#include "config/sections/key_list.h"

// clang-format off
#define CONFIG_HELPCODE_KEYS(KEY, T)                                                               \
    KEY(T, shuangpin_helpcode, bool, true, set, kept(any()))                                       \
    KEY(T, shuangpin_helpcode_direct, bool, true, set, any())                                      \
    KEY(T, shuangpin_helpcode_trigger_backtick, bool, false, own_set, any())                       \
    KEY(T, shuangpin_helpcode_trigger_semicolon, bool, true, own_set, any())                       \
    KEY(T, shuangpin_helpcode_trigger_uppercase, bool, false, own_set, any())                      \
    KEY(T, shuangpin_mid_sentence_helpcode, bool, false, own_set, special())                       \
    KEY(T, shuangpin_mid_sentence_helpcode_backtick, bool, true, own_set, any())                   \
    KEY(T, shuangpin_mid_sentence_helpcode_semicolon, bool, false, own_set, any())                 \
    KEY(T, shuangpin_mid_sentence_helpcode_uppercase, bool, false, own_set, any())                 \
    KEY(T, shuangpin_direct_helpcode, bool, false, own_set, any())                                 \
    KEY(T, shuangpin_direct_helpcode_slash, bool, true, own_set, special())                        \
    KEY(T, shuangpin_direct_helpcode_uppercase, bool, false, own_set, any())                       \
    KEY(T, quanpin_helpcode, bool, true, set, kept(any()))                                         \
    KEY(T, shuangpin_helpcode_schema, text, "lantian", own_set, special())                         \
    KEY(T, quanpin_helpcode_schema, text, "lantian", own_set, special())                           \
    KEY(T, show_sp_helpcode_in_candidate_window, bool, true, set, any())                           \
    KEY(T, show_qp_helpcode_in_candidate_window, bool, true, set, any())
// clang-format on

namespace config {

// The defaults already respect the setters' rules: semicolon serves the end of input and backtick
// the middle of a sentence, so no trigger has both roles, slash is on for direct help codes, and
// the direct and mid-sentence modes are both off.
struct HelpcodeSettings {
    CONFIG_HELPCODE_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const HelpcodeSettings&) const = default;
};

CONFIG_HELPCODE_KEYS(CONFIG_DECLARE_ACCESSOR, (helpcode, helpcode))

}  // namespace config
