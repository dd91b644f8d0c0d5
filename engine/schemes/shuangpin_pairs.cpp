/*
 * Cuts double-pinyin keys into pairs, judges the result and spells it out as full pinyin.
 * split_segment_into_pairs does the cutting for one apostrophe-free segment; the validity checks
 * and the quanpin conversions work from its output. Lower-casing is done only to judge a pair, so
 * the split text keeps the typed case. The trailing help code functions use that case to tell two
 * code letters from another pair, and segment_offsets repeats the same greedy cutting on positions
 * rather than text.
 */
#include "engine/schemes/shuangpin_pairs.h"

#include <algorithm>

#include "app/text.h"
#include "catalogues/shuangpin_layout.h"
#include "catalogues/shuangpin_text.h"
#include "engine/schemes/typed_pinyin.h"
#include "platform/ascii.h"

namespace shuangpin_text {

namespace {

using platform::is_ascii_upper;

std::string initial_of_key(char key, const shuangpin::ShuangpinLayout& layout) {
    // The first initial mapped to this single key wins; a key without an entry stands for itself.
    // Under xiaohe v gives zh and g gives g.
    for (const auto& [initial, mapped] : layout.initials)
        if (mapped.size() == 1 && mapped[0] == key) return initial;
    return std::string(1, key);
}

// Apostrophe-free pieces of the text; runs of apostrophes give no empty piece.
std::vector<std::string> nonempty_segments(const std::string& text) {
    std::vector<std::string> pieces = app::split_at_apostrophes(text);
    std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
    return pieces;
}

}  // namespace

bool is_valid_pair(const std::string& pair, const shuangpin::ShuangpinLayout& layout) {
    const std::string syllable = decode_pair(pair, layout);
    // Decoding alone is not enough: the outcome must also be in the syllable set.
    return !syllable.empty() && syllable_set().count(syllable) > 0;
}

std::string split_segment_into_pairs(const std::string& segment,
                                     const shuangpin::ShuangpinLayout& layout) {
    if (segment.size() <= 1) return segment;
    std::string result;
    std::size_t i = 0;
    while (i < segment.size()) {
        if (segment.size() - i == 1) {
            result += '\'';
            result += segment[i];
            ++i;
            continue;
        }
        const std::string pair = segment.substr(i, 2);
        // Greedy from the left: a valid pair consumes two keys, a failed one gives up only its
        // first key, so the second can still open a pair. In "xvh", xv is taken first and h is
        // left alone.
        if (is_valid_pair(platform::ascii_lowercase_copy(pair), layout)) {
            result += '\'';
            result += pair;
            i += 2;
        } else {
            result += '\'';
            result += segment[i];
            ++i;
        }
    }
    // Each piece was written with an apostrophe in front, so "bvh" stands here as 'b'vh and loses
    // the leading one.
    const auto first = result.find_first_not_of('\'');
    if (first == std::string::npos) return {};
    const auto last = result.find_last_not_of('\'');
    return result.substr(first, last - first + 1);
}

std::string split_into_pairs(const std::string& text, const shuangpin::ShuangpinLayout& layout) {
    std::vector<std::string> pieces;
    // Typed apostrophes are hard borders: no pair is formed across one, and repeated or outer ones
    // vanish.
    for (const std::string& segment : nonempty_segments(text))
        pieces.push_back(split_segment_into_pairs(segment, layout));
    return app::join_strings(pieces, "'");
}

bool pairs_are_aligned(const std::string& segment, const std::string& split) {
    if (segment.size() % 2 != 0) return false;
    // A pair and its separator take three bytes, so in a clean split i and i + 1 are always keys.
    // "bvhg" has even length but splits to b'vh'g, where index 1 is an apostrophe.
    for (std::size_t i = 0; i < split.size(); i += 3) {
        if (split[i] == '\'') return false;
        if (i + 1 < split.size() && split[i + 1] == '\'') return false;
    }
    return true;
}

bool is_valid_shuangpin(const std::string& text, const shuangpin::ShuangpinLayout& layout) {
    if (text.empty() || text.front() == '\'' || text.back() == '\'') return false;
    if (text.find("''") != std::string::npos) return false;
    for (const std::string& segment : app::split_on_char(text, '\'')) {
        if (segment.empty()) return false;
        // Each segment is checked by itself, so an odd key in one cannot be balanced by an odd key
        // in the next.
        if (!pairs_are_aligned(segment, split_segment_into_pairs(segment, layout))) return false;
    }
    return true;
}

bool all_pieces_are_pairs(const std::string& split) {
    if (split.empty()) return false;
    const std::vector<std::string> pieces = app::split_on_char(split, '\'');
    return std::all_of(pieces.begin(), pieces.end(), [](const std::string& piece) { return piece.size() == 2; });
}

std::string pairs_to_quanpin(const std::string& split, const shuangpin::ShuangpinLayout& layout) {
    std::string result;
    for (const std::string& piece : nonempty_segments(split)) {
        if (piece.size() == 1) {
            result += initial_of_key(piece[0], layout);
            result += '\'';
        } else if (piece.size() == 2) {
            result += decode_pair(piece, layout);
            result += '\'';
        }
    }
    // Every piece added ends with an apostrophe; the last one has no successor.
    if (!result.empty()) result.pop_back();
    return result;
}

std::string to_quanpin(const std::string& split, const shuangpin::ShuangpinLayout& layout) {
    return pairs_to_quanpin(split, layout);
}

std::string to_quanpin_display(const std::string& text, const shuangpin::ShuangpinLayout& layout) {
    return pairs_to_quanpin(split_into_pairs(text, layout), layout);
}

std::string to_quanpin_letters(const std::string& text, const shuangpin::ShuangpinLayout& layout) {
    return pinyin::strip_apostrophes(to_quanpin_display(text, layout));
}

std::string trailing_helpcode_pair(const std::string& text) {
    if (text.size() < 2) return {};
    const char first = text[text.size() - 2];
    std::string pair{platform::to_lower_ascii(first), platform::to_lower_ascii(text.back())};
    // The case test uses the original byte, because pair is already lower-cased.
    if (is_ascii_upper(first)) std::swap(pair[0], pair[1]);
    return pair;
}

bool has_trailing_helpcode(const std::string& text, const shuangpin::ShuangpinLayout& layout) {
    const std::size_t n = text.size();
    // Four bytes is the least: one pair of keys plus the two code letters. The text must come
    // without apostrophes, as the stride below counts keys only.
    if (n % 2 != 0 || n < 4) return false;
    const std::string split = split_segment_into_pairs(text.substr(0, n - 2), layout);
    for (std::size_t i = 0; i < split.size(); i += 3) {
        if (split[i] == '\'') return false;
        if (i + 1 < split.size() && split[i + 1] == '\'') return false;
    }
    return is_ascii_upper(text[n - 2]) || is_ascii_upper(text[n - 1]);
}

int trailing_helpcode_length(const std::string& input, const std::string& raw,
                             const shuangpin::ShuangpinLayout& layout) {
    const std::string letters = pinyin::strip_apostrophes(input);
    // Letter case is judged on raw when there is one, since input may already be lower-cased; the
    // position of the code is always worked out on input.
    const std::string raw_letters = pinyin::strip_apostrophes(raw.empty() ? input : raw);
    if (!has_trailing_helpcode(raw_letters, layout)) return 0;
    // raw may be longer than input, so the check above does not protect the subtraction below.
    if (letters.size() < 2) return 0;
    // For "vh'goAb" there are six letters; four of them precede the code, which puts j at 5 and
    // leaves "vh'go" to be validated. A separator between keys and code gives 0.
    const std::size_t j = pinyin::letters_offset(input, letters.size() - 2);
    if (j < input.size() && input[j] == '\'') return 0;
    return is_valid_shuangpin(input.substr(0, j), layout) ? 2 : 0;
}

}  // namespace shuangpin_text

namespace pinyin {

std::vector<std::size_t> segment_offsets(const std::string& composition,
                                         const shuangpin::ShuangpinLayout& layout) {
    std::vector<std::size_t> offsets;
    if (composition.empty()) return offsets;
    offsets.push_back(0);
    std::size_t i = 0;
    while (i < composition.size()) {
        std::size_t end = composition.find('\'', i);
        if (end == std::string::npos) end = composition.size();
        while (i < end) {
            // The pair must fit before the next apostrophe, as in the text split, and a lone or
            // unpaired key advances by one.
            const bool pair = end - i >= 2 && shuangpin_text::is_valid_pair(
                                                  platform::ascii_lowercase_copy(composition.substr(i, 2)), layout);
            i += pair ? 2 : 1;
            offsets.push_back(i);
        }
        if (end < composition.size()) {
            i = end + 1;
            // The byte after an apostrophe is a boundary of its own, so both sides of the
            // separator are listed: 2 and 3 in vh'g.
            if (i < composition.size()) offsets.push_back(i);
        }
    }
    // Needed when the composition ends in an apostrophe: "vh'" has only 0 and 2 so far and gets 3
    // here.
    if (offsets.back() != composition.size()) offsets.push_back(composition.size());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

}  // namespace pinyin
