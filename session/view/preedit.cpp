/*
 * Builds the texts that show a composition, inline and in the candidate window. The settings
 * become an Options and the global record a Composition; compose turns them into the inline text,
 * display_with_caret into the window's text. Typed keys and displayed text may differ in their
 * apostrophes, so a caret is carried across by counting letters, not bytes. With a current
 * double-pinyin pair, build_offset_map takes it from the raw input to form 1 and from there, piece
 * by piece, to form 0. Nothing is cached between calls.
 */
#include "session/view/preedit.h"

#include <algorithm>

#include "app/text.h"
#include "config/config.h"
#include "config/sections/appearance.h"
#include "platform/utf16.h"
#include "session/global/global_state.h"

namespace preedit {
namespace {

// `end` must not exceed raw.size(), since the iterator is advanced without a check.
std::size_t letters_before(std::string_view raw, std::size_t end) {
    return static_cast<std::size_t>(std::count_if(raw.begin(),
                                                  raw.begin() + static_cast<std::ptrdiff_t>(end),
                                                  [](char c) { return c != '\''; }));
}

// The index just after the n-th non-apostrophe unit of text from `from`, or the text's end.
template <typename Text>
std::size_t after_letters(const Text& text, std::size_t from, std::size_t n) {
    std::size_t j = from;
    for (std::size_t seen = 0; seen < n && j < text.size(); ++j) {
        if (text[j] != '\'') ++seen;
    }
    return j;
}

// Skips a whole run, so the result lies behind every separator at that spot.
template <typename Text>
std::size_t past_apostrophes(const Text& text, std::size_t j) {
    while (j < text.size() && text[j] == '\'') ++j;
    return j;
}

std::u16string wide(std::string_view text) { return platform::utf8_to_utf16(std::string(text)); }

}  // namespace

std::vector<Segment> apostrophe_segments(std::string_view text) {
    std::vector<Segment> out;
    std::size_t start = 0;
    // The loop runs one step past the last byte to close the final piece, so n apostrophes give n
    // + 1 pieces and the result is never empty.
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        if (pos == text.size() || text[pos] == '\'') {
            out.push_back({start, pos - start});
            start = pos + 1;
        }
    }
    return out;
}

// Example: raw "nihk", form 1 "ni'hk", form 0 "ni'hao", caret 3. Three letters end at j = 4 in
// form 1, which is 1 into the piece starting at 3; the matching piece of form 0 also starts at 3,
// so the position is 4.
OffsetMap build_offset_map(std::string_view raw, std::string_view form1, std::string_view form0,
                           bool keep_apostrophes) {
    const std::vector<Segment> pieces1 = apostrophe_segments(form1);
    const std::vector<Segment> pieces0 = apostrophe_segments(form0);
    OffsetMap map;
    map.offsets.reserve(raw.size() + 1);
    for (std::size_t c = 0; c <= raw.size(); ++c) {
        std::size_t j = after_letters(form1, 0, letters_before(raw, c));
        // An apostrophe adds no letter, so without this step the carets on both sides of a typed
        // one would share a position: in "ni'" caret 3 counts two letters, j = 2, and moves on to
        // 3.
        if (c > 0 && raw[c - 1] == '\'' && j < form1.size()) j = past_apostrophes(form1, j);
        std::size_t position = form0.size();
        if (pieces1.size() == pieces0.size()) {
            for (std::size_t k = 0; k < pieces1.size(); ++k) {
                const Segment& p1 = pieces1[k];
                // The comparison is strict so that a j at the end of a piece stays in it, before
                // the separator.
                if (p1.start + p1.length < j) continue;
                const std::size_t off = p1.start < j ? j - p1.start : 0;
                const Segment& p0 = pieces0[k];
                // The end of a form 1 piece maps to the end of its form 0 piece, whatever their
                // lengths: 2 into "hk" becomes 3 into "hao". Inside a piece the offset is kept, or
                // cut to the form 0 piece's length.
                position = p0.start + (off < p1.length && p0.length >= off ? off : p0.length);
                break;
            }
        } else if (j < form1.size() && form0.size() >= j) {
            // With unequal piece counts j is used unchanged when it lies before form 1's end and
            // fits form 0; otherwise the position stays at form 0's end.
            position = j;
        }
        map.offsets.push_back(position);
    }
    if (keep_apostrophes) {
        map.display = std::string(form0);
        return map;
    }
    // The offsets still index form 0 with its apostrophes, so each loses the number of them in
    // front of it: in "ni'hao" 4 becomes 3 and 6 becomes 5.
    for (std::uint64_t& offset : map.offsets) {
        offset -= static_cast<std::uint64_t>(
            std::count(form0.begin(), form0.begin() + static_cast<std::ptrdiff_t>(offset), '\''));
    }
    map.display.reserve(form0.size());
    std::copy_if(form0.begin(), form0.end(), std::back_inserter(map.display),
                 [](char ch) { return ch != '\''; });
    return map;
}

std::u16string append_offsets(std::u16string text, const std::vector<std::uint64_t>& offsets) {
    if (offsets.empty()) return text;
    text += kOffsetSeparator;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (i > 0) text += u',';
        for (const char digit : std::to_string(offsets[i])) text += static_cast<char16_t>(digit);
    }
    return text;
}

Options options_from_settings() {
    Options options;
    options.inline_full_pinyin = config::tsf_preedit_shuangpin_quanpin();
    // This choice has an effect in compose only while inline_full_pinyin is on.
    options.inline_raw_style =
        config::parsed_settings().tsf_preedit_style == config::TsfPreedit::raw;
    options.window_full_pinyin = config::candidate_window_preedit_shuangpin_quanpin();
    return options;
}

std::u16string compose(const std::u16string& prefix, std::string_view raw,
                       const Composition& composition, const Options& options) {
    if (!options.inline_full_pinyin) return prefix + wide(composition.preedit);
    if (composition.current_pair != nullptr) {
        OffsetMap map =
            build_offset_map(raw, composition.current_pair->first, composition.current_pair->second,
                             !options.inline_raw_style);
        // The prefix is counted in UTF-16 units and the map in bytes of form 0; the sums are
        // positions in the final text as long as form 0 is ASCII.
        for (std::uint64_t& offset : map.offsets) offset += prefix.size();
        return append_offsets(prefix + wide(map.display), map.offsets);
    }
    return prefix + wide(options.inline_raw_style ? raw : composition.preedit);
}

std::u16string plain_display(const Composition& composition) {
    return wide(composition.selected_prefix) + wide(composition.preedit);
}

std::u16string display_with_caret(const Composition& composition, const Options& options) {
    const std::string_view raw = composition.raw_input;
    // A caret past the input counts as its end, which also keeps c a valid index into the map's
    // raw.size() + 1 offsets.
    const std::size_t c =
        static_cast<std::size_t>(std::min<std::uint64_t>(composition.caret, raw.size()));
    const std::u16string prefix = wide(composition.selected_prefix);
    std::u16string text;
    std::size_t at = 0;
    if (options.window_full_pinyin && composition.current_pair != nullptr) {
        const OffsetMap map = build_offset_map(raw, composition.current_pair->first,
                                               composition.current_pair->second, true);
        text = prefix + wide(map.display);
        at = std::min<std::size_t>(prefix.size() + static_cast<std::size_t>(map.offsets[c]),
                                   text.size());
    } else {
        text = plain_display(composition);
        // The count starts behind the selected prefix, whose characters are not typed letters. For
        // raw "nihao", caret 3 and preedit "ni'hao" it passes n, i and h and stops at 4.
        at = after_letters(text, std::min(prefix.size(), text.size()), letters_before(raw, c));
        if (c > 0 && raw[c - 1] == '\'') at = past_apostrophes(text, at);
    }
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), kCaretMarker);
    return text;
}

// The views and the pair pointer borrow from the global record, so the result has to be used
// before that record changes.
Composition current_composition() {
    const Global::CompositionState& state = Global::composition();
    Composition out;
    out.preedit = state.preedit;
    out.raw_input = state.raw_input;
    out.caret = state.caret;
    out.selected_prefix = state.partial.selected_prefix;
    if (!state.display_pair.second.empty() && state.pair_preedit == state.preedit)
        out.current_pair = &state.display_pair;
    return out;
}

std::u16string display_text() {
    const Composition composition = current_composition();
    return compose(wide(composition.selected_prefix), composition.raw_input, composition,
                   options_from_settings());
}

std::u16string display_with_caret() {
    return display_with_caret(current_composition(), options_from_settings());
}

}  // namespace preedit
