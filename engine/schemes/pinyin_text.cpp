/*
 * Answers questions about typed pinyin by looking pieces of it up in the shared syllable and
 * prefix sets; nothing is kept between calls except one constant table. trailing_helpcode_length
 * decides how many letters at the end are a help code, and both strip functions cut exactly that
 * many, one from the lower-case input and one from the text as typed. The two matching functions
 * walk a candidate's key and reading piece by piece and turn down an input that holds an
 * apostrophe or a candidate without a reading.
 */
#include "engine/schemes/pinyin_text.h"

#include <string_view>

#include "app/text.h"
#include "engine/schemes/helpcode.h"
#include "engine/schemes/syllables.h"

namespace pinyin {

namespace {

// With keep_rest the syllables after the first follow the pieces; without it the split is the
// pieces alone, so gei'hao is reread as just ge.
struct AlternativeSplit {
    std::vector<std::string> pieces;
    bool keep_rest;
};

struct AlternativeEntry {
    std::string syllable;
    std::vector<AlternativeSplit> alternatives;
};

const std::vector<AlternativeEntry>& alternative_split_table() {
    static const std::vector<AlternativeEntry> table = {
        {"dia", {{{"di", "a"}, true}, {{"di"}, false}}},
        {"biang", {{{"bi", "ang"}, true}, {{"bi"}, false}}},
        {"gei", {{{"ge"}, false}}},
        {"yo", {{{"y"}, false}}},
    };
    return table;
}

// A one- or two-letter start of a syllable that is not a syllable itself (zh, g, but not a).
bool is_partial_syllable(const std::string& text) {
    return syllable_prefix_set().contains(text) && !syllable_set().contains(text);
}

// count must not exceed the length: the unsigned subtraction would wrap and substr would return
// the whole text. The callers check the size first.
std::string drop_last(const std::string& text, std::size_t count) {
    return text.substr(0, text.size() - count);
}

}  // namespace

std::vector<std::vector<std::string>> alternative_splits(
    const std::vector<std::string>& syllables) {
    std::vector<std::vector<std::string>> result;
    if (syllables.empty()) return result;
    // Only the first syllable is looked up, and results keep the table's order: dia'n gives
    // di'a'n, then di with the n dropped.
    for (const auto& entry : alternative_split_table()) {
        if (entry.syllable != syllables.front()) continue;
        for (const auto& alternative : entry.alternatives) {
            auto& split = result.emplace_back(alternative.pieces);
            if (alternative.keep_rest)
                split.insert(split.end(), syllables.begin() + 1, syllables.end());
        }
        break;
    }
    return result;
}

int trailing_helpcode_length(const std::string& input, const std::string& raw) {
    // Capitals are judged on the text as typed and validity on the lower-case input, so both must
    // describe the same letters. An empty raw leaves the input to show its own case.
    const std::string& typed = raw.empty() ? input : raw;
    // Two letters are tried before one, and what remains must be valid pinyin. For ab typed as AB,
    // cutting two leaves nothing, which does not count as valid, so the next test takes only the
    // B.
    if (helpcode::ends_with_two_help_letters(typed) && input.size() >= 2 &&
        is_valid_pinyin(drop_last(input, 2)))
        return 2;
    if (helpcode::ends_with_one_help_letter(typed) && !input.empty() &&
        is_valid_pinyin(drop_last(input, 1)))
        return 1;
    return 0;
}

std::string strip_trailing_helpcode(const std::string& input, const std::string& raw) {
    const auto n = static_cast<std::size_t>(trailing_helpcode_length(input, raw));
    if (n > 0 && input.size() >= n) return drop_last(input, n);
    return input;
}

std::string strip_trailing_helpcode_raw(const std::string& input, const std::string& raw) {
    const std::string& typed = raw.empty() ? input : raw;
    const auto n = static_cast<std::size_t>(trailing_helpcode_length(input, raw));
    // The count was worked out on the input but cuts the typed text, which relies on the two
    // having the same length.
    if (n > 0 && typed.size() >= n) return drop_last(typed, n);
    return typed;
}

std::string normalize_ue_spelling(const std::string& text) {
    auto pieces = app::split_on_char(text, '\'');
    const auto& set = syllable_set();
    for (auto& piece : pieces) {
        // A piece that is no syllable is left alone, so lvx keeps its v.
        if (!set.contains(piece)) continue;
        // Only the second letter changes, as in jvan to juan; lv and nv match none of the branches
        // and stay as they are.
        if (is_jqxy_v_form(piece)) {
            piece[1] = 'u';
        } else if (piece == "lve") {
            piece = "lue";
        } else if (piece == "nve") {
            piece = "nue";
        }
    }
    return app::join_strings(pieces, "'");
}

bool looks_like_pinyin(const std::string& input) {
    if (input.empty() || input.find('\'') != std::string::npos) return false;
    // A stray initial typed before valid pinyin.
    if (is_partial_syllable(input.substr(0, 1)) && is_valid_pinyin(input.substr(1))) return true;
    if (is_valid_pinyin(input)) return true;
    // Valid pinyin followed by the first letter of a next syllable.
    if (input.size() >= 2 && is_valid_pinyin(drop_last(input, 1)))
        return std::string_view("aeiouv").find(input.back()) == std::string_view::npos;
    return false;
}

bool matches_as_initials(const std::string& input, const std::string& key,
                         const std::string& reading) {
    if (input.find('\'') != std::string::npos || reading.empty()) return false;
    const auto key_pieces = app::split_at_apostrophes(key);
    const auto reading_pieces = app::split_at_apostrophes(reading);
    // At least two syllables are needed, so z alone does not match zhong.
    if (key_pieces.size() < 2 || key_pieces.size() != reading_pieces.size()) return false;
    const auto& set = syllable_set();
    std::string joined;
    for (std::size_t i = 0; i < key_pieces.size(); ++i) {
        const auto& k = key_pieces[i];
        const auto& p = reading_pieces[i];
        // The size test comes first so that k[0] exists. A one-letter syllable such as a is no
        // initial here, which is why a'g does not match ai'ge, and a two-letter start such as zh
        // is refused too.
        if (k.size() != 1 || !is_partial_syllable(k) || !set.contains(p) || p[0] != k[0])
            return false;
        joined += k;
    }
    return joined == input;
}

int matches_ignoring_apostrophes(const std::string& input, const std::string& key,
                                 const std::string& reading) {
    if (input.find('\'') != std::string::npos || reading.empty()) return 0;
    std::size_t matched = 0;
    // The key's letters, apostrophes skipped, must all open the input. For zhonggzh and zhong'g
    // this uses up zhongg and leaves zh as the tail.
    for (char c : key) {
        if (c == '\'') continue;
        if (matched >= input.size() || input[matched] != c) return 0;
        ++matched;
    }
    const std::string tail = input.substr(matched);
    // A tail may only be the unfinished start of one more syllable: r or zh pass, while a is a
    // syllable already and zhr is too long.
    if (!tail.empty() && (tail.size() > 2 || !is_partial_syllable(tail))) return 0;

    const auto key_pieces = app::split_at_apostrophes(key);
    const auto reading_pieces = app::split_at_apostrophes(reading);
    if (key_pieces.empty() || key_pieces.size() != reading_pieces.size()) return 0;
    const auto& set = syllable_set();
    bool whole = false;
    bool abbreviated = false;
    for (std::size_t i = 0; i < key_pieces.size(); ++i) {
        const auto& k = key_pieces[i];
        const auto& p = reading_pieces[i];
        if (!set.contains(p)) return 0;
        if (k == p) {
            whole = true;
        } else if (k.size() == 1 && k[0] == p[0] && !set.contains(k)) {
            abbreviated = true;
        } else {
            return 0;
        }
    }
    // Both kinds must occur. zhong'guo is all whole and z'g'r all initials, so each gives 0.
    if (!whole || !abbreviated) return 0;
    return tail.empty() ? 1 : 2;
}

}  // namespace pinyin
