#pragma once
// The small tests that request dispatch puts a key through before the engine sees it, and the
// text functions it builds commit texts with. They read the current key, the composition and
// the settings, and change nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipa {
struct IpaCinTable;
}
namespace schemes {
struct WordItem;
}
namespace session {
class IInputSession;
}

namespace editing {

// The input state a key is judged in.
struct KeyState {
    session::IInputSession* session = nullptr;  // none before the first session is made
    std::string_view raw_input;           // the server's copy of the session's raw input
    std::uint64_t caret = 0;              // byte offset in the composition
    char16_t character = 0;               // the current key's character
    std::uint32_t flags = 0;              // the current key's flag word (bit 0 Shift, 1 Ctrl, 2 Alt)
    int mode_state = 0;                   // bit 0 R mode enabled, bit 1 IPA input mode
    bool ipa_mode = false;
    int v_mode = 0;                       // 0 off, 1 only 'V' starts V mode, 2 'V' or 'v'
};

// The key position in `input`: its length when it is not the raw input and the caret is 0,
// else the caret within it.
std::uint64_t key_position(const KeyState& state, std::string_view input);

bool japanese_kana_context(const KeyState& state);
bool is_japanese_long_vowel_key(const KeyState& state, std::uint32_t key);
bool is_japanese_minus(const KeyState& state, std::uint32_t key, char16_t ch);
bool is_ipa_symbol_char(bool ipa_mode, char16_t ch, std::size_t input_length, bool tone_or_code_prefix);
bool is_navigation_key(const KeyState& state, std::uint32_t key);
// Whatever the modifiers.
bool is_paging_key(const KeyState& state, std::uint32_t key);
bool is_direct_punctuation(const KeyState& state, std::uint32_t key, char16_t ch);
bool is_apostrophe_separator(const KeyState& state, std::uint32_t key, char16_t ch);
// Whether ';' is the second key of a double-pinyin pair rather than a help-code trigger.
bool semicolon_completes_pair(const KeyState& state, std::uint32_t key, char16_t ch, std::string_view input,
                              std::uint64_t position);
bool is_end_help_code_key(const KeyState& state, std::uint32_t key, char16_t ch, std::string_view input);
bool is_mid_sentence_help_code_key(const KeyState& state, std::uint32_t key, char16_t ch, std::string_view input);
bool is_slash_help_code_key(const KeyState& state, std::uint32_t key, char16_t ch, std::string_view input);
bool date_time_key_accepts(const KeyState& state, std::uint32_t key, char16_t ch, std::string_view input);
// V-mode calculator input.
bool is_v_mode_char(const KeyState& state, char16_t ch, std::string_view input);
// Space, or a digit that neither a date pattern nor V mode takes (judged with the current
// key's character).
bool selects_by_key(const KeyState& state, std::uint32_t key);
// −1, +1 or 0: the word-to-character key that takes the first or last character.
int word_to_character_direction(std::uint32_t key, char16_t ch, std::uint32_t flags, bool v_char,
                                bool japanese_minus);
bool counts_for_first_word_statistics(const schemes::WordItem& item);

// The direct punctuation set: ASCII punctuation but for "{|}~".
bool is_direct_punctuation_char(char16_t ch);

// ---- text functions ----

// Flag bits of marked_prefix_length.
inline constexpr std::uint32_t kMarkMidSentenceUppercase = 0x01;
inline constexpr std::uint32_t kMarkUppercaseTrigger = 0x100;

// The length of the first `length` bytes of `text` up to and including the last segment mark
// (apostrophes, help letters after a backtick or '|', upper-case help codes as `flags` allow).
std::uint64_t marked_prefix_length(std::string_view text, std::uint64_t length, std::uint32_t flags);

// The first (or last) CJK ideograph of UTF-8 text, as its bytes stand; nothing when there is
// none or the text is ill-formed anywhere.
std::optional<std::string> pick_character(std::string_view text, bool last);

// The text at `index`, empty outside the page.
std::u16string page_text_at(const std::vector<std::u16string>& page_texts, std::int64_t index);

// The text of the commit push after a Wubi commit of a four-key code.
std::u16string commit_push_text(const std::u16string& text);

// The tone letter typed by digit key '1' to '5' in IPA mode: the table's Shift+digit symbol,
// else the Chao letter of that level; empty for any other key.
std::string ipa_tone_for_digit(const ipa::IpaCinTable& table, std::uint32_t key);

}  // namespace editing
