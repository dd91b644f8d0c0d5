/*
 * Separates the help codes typed among double-pinyin keys from the keys themselves. One grammar
 * walk, walk_tokens, drives the scanners and, through help_tokens, the analysis, so they agree on
 * where a code starts and ends. analyze_composition copies plain keys into a text, puts an
 * apostrophe where a code was cut out between keys, and ties the code to the last syllable
 * collected so far. The resulting segment marks go to append_to_segments, which puts the typed
 * codes into the full-pinyin preedit. Nothing is kept between calls, so answers about one
 * composition match only under the same triggers.
 */
#include "engine/schemes/shuangpin_composition.h"

#include <algorithm>

#include "app/text.h"
#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/typed_pinyin.h"
#include "platform/ascii.h"

namespace shuangpin_text {

namespace {

constexpr char kBackQuote = '`';

// Walks the token grammar once. `on_token` sees every token; returns the final run start.
template <typename OnToken>
std::size_t walk_tokens(std::string_view s, UppercaseTriggers triggers, OnToken&& on_token) {
    // Index just after the last apostrophe or token. The parity of i - run_start tells whether the
    // cursor stands between pairs, so each apostrophe and token must reset it.
    std::size_t run_start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        HelpToken token;
        token.start = i;
        if (c == '\'') {
            run_start = ++i;
            continue;
        } else if (c == kBackQuote) {
            token.kind = HelpTokenKind::position_code;
            token.letters_start = i + 1;
            std::size_t end = i + 1;
            // The first letter may have either case, the second must be a capital; a lower-case
            // one is the next syllable's key. "`htgo" takes h and leaves tgo.
            if (end < s.size() && platform::is_ascii_letter(s[end])) {
                ++end;
                if (end < s.size() && platform::is_ascii_upper(s[end])) ++end;
            }
            token.end = end;
        } else if (c == '|') {
            token.kind = HelpTokenKind::end_code;
            token.letters_start = i + 1;
            std::size_t end = i + 1;
            while (end < s.size() && end < i + 3 && platform::is_ascii_letter(s[end])) ++end;
            token.end = end;
        } else if (platform::is_ascii_upper(c) && (i - run_start) % 2 == 0 && i - run_start >= 2 &&
                   (triggers.mid_sentence || triggers.end_of_input)) {
            // The capital is both the opening and the first help letter, so start and
            // letters_start coincide. At least one whole pair must precede it in the run, so a
            // capital right after an apostrophe stays a plain key.
            token.letters_start = i;
            std::size_t end = i + 1;
            if (triggers.mid_sentence) {
                token.kind = HelpTokenKind::position_code;
                if (end < s.size() && platform::is_ascii_upper(s[end])) ++end;
            } else {
                token.kind = HelpTokenKind::end_code;
                if (end < s.size() && platform::is_ascii_letter(s[end])) ++end;
            }
            token.end = end;
        } else {
            ++i;
            continue;
        }
        on_token(token);
        run_start = i = token.end;
    }
    return run_start;
}

std::uint64_t syllable_count(const std::string& text, const shuangpin::ShuangpinLayout& layout) {
    const std::string split = split_into_pairs(platform::ascii_lowercase_copy(text), layout);
    if (split.empty()) return 0;
    // Pieces are joined by single apostrophes, so vh'go has one and counts 2. A lone key counts as
    // a syllable too.
    return static_cast<std::uint64_t>(std::count(split.begin(), split.end(), '\'')) + 1;
}

char lower_or_zero(const std::string& composition, std::uint64_t index, std::uint64_t end) {
    // Zero stands for a help letter that was not typed.
    return index < end ? platform::to_lower_ascii(composition[index]) : 0;
}

}  // namespace

std::size_t scan_help_tokens(std::string_view composition, UppercaseTriggers triggers,
                             std::vector<HelpToken>& tokens) {
    return walk_tokens(composition, triggers,
                       [&](const HelpToken& token) { tokens.push_back(token); });
}

std::vector<HelpToken> help_tokens(std::string_view composition, UppercaseTriggers triggers) {
    std::vector<HelpToken> tokens;
    scan_help_tokens(composition, triggers, tokens);
    return tokens;
}

std::size_t trailing_keys_start(std::string_view composition, UppercaseTriggers triggers) {
    return walk_tokens(composition, triggers, [](const HelpToken&) {});
}

bool ends_with_open_help_code(std::string_view composition, UppercaseTriggers triggers) {
    bool open = false;
    walk_tokens(composition, triggers, [&](const HelpToken& token) {
        // Each token overwrites the answer, so the last one decides. A bare "`" has no letter yet
        // and does not count as open.
        open = token.kind == HelpTokenKind::position_code && token.end == composition.size() &&
               token.end - token.letters_start == 1;
    });
    return open;
}

bool has_help_code(std::string_view composition, UppercaseTriggers triggers) {
    if (composition.find_first_of("`|") != std::string_view::npos) return true;
    // Without a trigger only the two marks can open a token, and the search above found neither.
    if (!triggers.mid_sentence && !triggers.end_of_input) return false;
    bool found = false;
    walk_tokens(composition, triggers, [&](const HelpToken&) { found = true; });
    return found;
}

bool is_pair_boundary(std::string_view composition, std::size_t position,
                      UppercaseTriggers triggers) {
    if (position > composition.size()) return false;
    const std::size_t run =
        position - trailing_keys_start(composition.substr(0, position), triggers);
    if (run < 2 || run % 2 != 0) return false;
    if (position < composition.size()) {
        const char c = composition[position];
        if (c == kBackQuote) return false;
        if ((triggers.mid_sentence || triggers.end_of_input) && platform::is_ascii_upper(c)) return false;
    }
    return true;
}

bool is_upper_help_letter(std::string_view composition, char16_t character,
                          UppercaseTriggers triggers) {
    if (character < u'A' || character > u'Z') return false;
    return ends_with_open_help_code(composition, triggers) && !composition.empty() &&
           platform::is_ascii_letter(composition.back());
}

ParsedComposition analyze_composition(const std::string& composition,
                                      const shuangpin::ShuangpinLayout& layout,
                                      UppercaseTriggers triggers) {
    ParsedComposition parsed;
    parsed.text.reserve(composition.size());
    parsed.source_offsets.reserve(composition.size() + 1);
    const std::vector<HelpToken> tokens = help_tokens(composition, triggers);
    // Tokens come in ascending order without overlap, so one iterator moving beside i is enough.
    auto next = tokens.begin();
    std::size_t i = 0;
    while (i < composition.size()) {
        if (next == tokens.end() || next->start != i) {
            parsed.text += composition[i];
            parsed.source_offsets.push_back(i);
            ++i;
            continue;
        }
        const HelpToken& token = *next++;
        const std::uint64_t k = syllable_count(parsed.text, layout);
        // Wraps around when no syllable precedes the code; both uses below are guarded by k > 0.
        const std::uint64_t position = k - 1;
        const std::string bytes = composition.substr(token.start, token.end - token.start);
        if (k > 0) parsed.segment_marks.push_back({position, bytes});
        if (token.kind == HelpTokenKind::end_code) {
            // Only an end code that closes the composition becomes the helpcode, and the break
            // leaves no apostrophe behind it. One with keys after it acts as a separator, its
            // letters kept only in the segment mark.
            if (token.end == composition.size()) {
                parsed.helpcode = platform::ascii_lowercase_copy(
                    composition.substr(token.letters_start, token.end - token.letters_start));
                break;
            }
        } else if (k > 0 && token.end > token.letters_start) {
            const schemes::HelpLetterFilter filter{
                position, lower_or_zero(composition, token.letters_start, token.end),
                lower_or_zero(composition, token.letters_start + 1, token.end)};
            // One filter per syllable: a later code replaces the earlier one, while segment_marks
            // keeps both.
            auto existing =
                std::find_if(parsed.position_filters.begin(), parsed.position_filters.end(),
                             [&](const schemes::HelpLetterFilter& f) { return f.position == position; });
            if (existing != parsed.position_filters.end())
                *existing = filter;
            else
                parsed.position_filters.push_back(filter);
        }
        // The apostrophe stops keys on either side of the code from pairing up. It maps back to
        // the start of the token, and a second code in a row adds none.
        if (!parsed.text.empty() && parsed.text.back() != '\'') {
            parsed.text += '\'';
            parsed.source_offsets.push_back(token.start);
        }
        i = token.end;
    }
    // The closing entry makes the list one longer than text, so the end of the text also maps to a
    // source position. The break above lands here too.
    parsed.source_offsets.push_back(composition.size());
    return parsed;
}

std::string analyze_with_preedit(const std::string& preedit, const std::string& composition,
                                 const shuangpin::ShuangpinLayout& layout,
                                 UppercaseTriggers triggers) {
    if (!has_help_code(composition, triggers)) return preedit;
    if (preedit.empty()) return preedit;
    return pinyin::append_to_segments(
        preedit, analyze_composition(composition, layout, triggers).segment_marks);
}

}  // namespace shuangpin_text

namespace pinyin {

std::string append_to_segments(const std::string& text, const std::vector<schemes::SegmentMark>& marks) {
    if (marks.empty() || text.empty()) return text;
    std::vector<std::string> pieces = app::split_on_char(text, '\'');
    for (const schemes::SegmentMark& mark : marks)
        if (mark.position < pieces.size()) pieces[mark.position] += mark.token;
    return app::join_strings(pieces, "'");
}

}  // namespace pinyin
