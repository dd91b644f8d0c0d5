/*
 * Turns the words of the settings record into enum values, and the inline preedit style back into
 * its word. Nothing here fails: a text that matches no known word yields the default value.
 * Matching is exact, so a different case or a trailing space counts as unknown.
 */
#include "config/parsed_settings.h"

#include "config/settings.h"

namespace config {

namespace {

// The value whose word the text is exactly, else the fallback.
template <typename Value>
Value exactly(const std::string& text, std::string_view word, Value value, Value fallback) {
    return text == word ? value : fallback;
}

}  // namespace

ParsedSettings parse_settings(const Settings& s) {
    ParsedSettings p;
    // This setting has more than two values, so it has a parser of its own instead of the two-way
    // choice used for most of the others.
    p.frequency_adjustment = parse_learning_mode(s.frequency_adjustment.mode);
    p.character_set = exactly(s.input.character_set, "traditional", CharacterSet::traditional,
                              CharacterSet::simplified);
    p.default_ime_mode =
        exactly(s.input.default_ime_mode, "english", ImeMode::english, ImeMode::chinese);
    p.wubi_z_mode = exactly(s.input.wubi_z_mode, "wildcard", WubiZMode::wildcard, WubiZMode::off);
    p.shuangpin_preedit_mode = exactly(s.input.shuangpin_preedit_mode, "shuangpin",
                                       ShuangpinPreedit::shuangpin, ShuangpinPreedit::quanpin);
    p.word_to_character_keys =
        exactly(s.input.word_to_character_keys, "minus_equal", WordToCharacterKeys::minus_equal,
                WordToCharacterKeys::brackets);
    p.candidate_window_preedit_style =
        exactly(s.appearance.candidate_window_preedit_style, "empty", CandidateWindowPreedit::empty,
                CandidateWindowPreedit::pinyin);
    p.tsf_preedit_style = parse_tsf_preedit(s.appearance.tsf_preedit_style);
    return p;
}

// Words are compared byte by byte: "pinyin" gives pinyin, but "PINYIN" gives raw.
TsfPreedit parse_tsf_preedit(std::string_view word) {
    if (word == "pinyin") return TsfPreedit::pinyin;
    if (word == "empty") return TsfPreedit::empty;
    return TsfPreedit::raw;
}

std::string_view tsf_preedit_name(TsfPreedit style) {
    // Without a default label, compilers can warn when a new style lacks a case; until it gets
    // one, its name would read "raw".
    switch (style) {
        case TsfPreedit::pinyin:
            return "pinyin";
        case TsfPreedit::empty:
            return "empty";
        case TsfPreedit::raw:
            break;
    }
    return "raw";
}

}  // namespace config
