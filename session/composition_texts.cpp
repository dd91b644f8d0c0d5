// The composition texts of the session: which of the query's texts each scheme shows, where
// apostrophes go between syllables the user typed without one, the composition snapshot and
// the segment offsets.

#include "session/composition_texts.h"

#include <algorithm>

#include "app/text.h"
#include "engine/dictionaries/quanpin_engine.h"
#include "engine/schemes/pinyin_text.h"
#include "engine/schemes/shuangpin_composition.h"
#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/schemes/typo_segmentation.h"
#include "platform/ascii.h"
#include "session/session_state.h"

namespace session {

using schemes::QueryRequest;

std::string normalize_letters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\'') continue;
        // Lowering runs before the v test, so a capital V becomes u as well: "LV'e" gives "lue".
        c = platform::to_lower_ascii(c);
        out += c == 'v' ? 'u' : c;
    }
    return out;
}

// Apostrophes already in the text are dropped and not counted, so "niha'o" with {2} gives
// "ni'hao". Boundaries have to rise strictly from 1, since one letter can meet one boundary. A
// boundary equal to the letter count puts a mark at the very end.
std::string insert_segment_marks(const std::string& text, const std::vector<std::size_t>& boundaries) {
    std::string out;
    out.reserve(text.size() + boundaries.size());
    std::size_t count = 0;
    std::size_t next = 0;
    for (char c : text) {
        if (c == '\'') continue;
        out += c;
        ++count;
        if (next < boundaries.size() && count == boundaries[next]) {
            out += '\'';
            ++next;
        }
    }
    return out;
}

namespace {

// Running totals of the piece lengths.
std::vector<std::size_t> running_totals(const std::vector<std::string>& pieces) {
    // {"ni", "hao"} gives {2, 5}: the end of each piece, the last being the whole length. No
    // pieces give no totals, so callers rule that out before using back or pop_back.
    std::vector<std::size_t> totals;
    std::size_t sum = 0;
    for (const auto& piece : pieces) totals.push_back(sum += piece.size());
    return totals;
}

const std::string& segmented_pinyin(const QueryRequest& request) {
    return request.pinyin.empty() ? request.query_pinyin : request.pinyin;
}

bool has_apostrophe(const std::string& text) { return text.find('\'') != std::string::npos; }

// The first candidate's key read over the input, for a candidate found without correction.
std::string preedit_from_candidate_key(const QueryRequest& request, const schemes::WordItem& first) {
    const std::string& typed = request.typed();
    const std::string& input = request.input;
    // Cuts are counted in the input but placed in the typed text, so the two must have the same
    // length. An apostrophe in the input would break the comparison with the key's pieces below.
    if (!first.comment.empty() || has_apostrophe(input) || input.size() != typed.size()) return {};
    const auto pieces = app::split_at_apostrophes(first.key);
    if (pieces.size() < 2 || app::split_at_apostrophes(segmented_pinyin(request)).size() != pieces.size()) return {};
    std::vector<std::size_t> positions;
    std::size_t at = 0;
    for (const auto& piece : pieces) {
        // A piece that matches lies wholly inside the input, so at cannot pass the end and compare
        // cannot throw. Input "nihao" with key "ni'hao" gives the ends 2 and 5.
        if (input.compare(at, piece.size(), piece) != 0) return {};
        at += piece.size();
        positions.push_back(at);
    }
    if (at != input.size()) return {};
    // The last end is the end of the text and needs no mark, so typed "NiHao" becomes "Ni'Hao",
    // capitals kept.
    positions.pop_back();
    return insert_segment_marks(typed, positions);
}

// The first candidate's key placed over a mistyped input, for a candidate found by correction.
std::string preedit_from_typo_context(const QueryRequest& request, const schemes::WordItem& first) {
    const std::string& typed = request.typed();
    const std::string& input = request.input;
    // The comment tells a corrected candidate from an exact one, so for a given candidate at most
    // one of the two preedit_from functions gets past its first check.
    if (first.comment.empty() || has_apostrophe(input) || input.size() != typed.size()) return {};
    const auto pieces = app::split_at_apostrophes(first.key);
    if (pieces.empty()) return {};
    std::vector<std::size_t> boundaries;
    // The cuts must follow the letters as typed, because a correction may change a syllable's
    // length. A segment at offset 2 with 2 typed letters ends at 4 even where its syllable has 3
    // letters.
    const auto segmentation =
        pinyin::typo_segmentation_matching(input, pieces, quanpin::typo_correction_mask(request));
    if (segmentation && segmentation->segments.size() == pieces.size()) {
        for (const auto& segment : segmentation->segments)
            boundaries.push_back(static_cast<std::size_t>(segment.offset) + segment.typed.size());
    } else {
        boundaries = running_totals(pieces);
    }
    // Cuts that do not finish exactly at the input's end are refused: totals 2 and 5 over a
    // four-letter input give "", and the caller falls back to another source.
    if (boundaries.back() != input.size()) return {};
    boundaries.pop_back();
    return insert_segment_marks(typed, boundaries);
}

// Chooses between the display text as it stands and the typed text with marks. When both hold the
// same letters, case, apostrophes and v against u set aside, the display text wins unless a typo
// reading supplies cuts. When they differ, the typed text is shown, marked if a split is found.
std::string pinyin_fallback_preedit(const QueryRequest& request) {
    const std::string& display = !request.display_text.empty() ? request.display_text
                                 : !request.raw_input.empty()  ? request.raw_input
                                                               : request.input;
    const std::string& typed = request.typed();
    if (request.input.empty() || typed.empty()) return display;
    const std::uint32_t flags = quanpin::typo_correction_mask(request);
    const bool same = normalize_letters(typed) == normalize_letters(display);
    if (same && (flags == 0 || pinyin::is_valid_pinyin(request.input))) return display;
    if (pinyin::looks_like_pinyin(request.input)) {
        if (same) return display;
        std::string marked = mark_syllables_by_split(typed, request.input);
        return marked.empty() ? typed : marked;
    }
    // Apostrophes are removed before the reading is made, so the segment offsets count letters,
    // the unit insert_segment_marks works in.
    const auto reading = pinyin::best_typo_segmentation(normalize_letters(typed), flags);
    if (!reading.segments.empty()) {
        std::string joined;
        for (const auto& segment : reading.segments) joined += segment.syllable;
        // The reading's cuts are used if both texts already agree, or if its corrected syllables
        // joined together spell what is displayed.
        if (same || normalize_letters(joined) == normalize_letters(display)) {
            std::vector<std::size_t> ends;
            for (std::size_t i = 0; i + 1 < reading.segments.size(); ++i)
                ends.push_back(static_cast<std::size_t>(reading.segments[i].offset) + reading.segments[i].typed.size());
            return insert_segment_marks(typed, ends);
        }
    }
    return same ? display : typed;
}

}  // namespace

std::string mark_syllables_by_split(const std::string& text, const std::string& letters) {
    std::vector<std::string> pieces = pinyin::split_syllables(letters, true);
    // One last letter may be set aside. If "nihaoz" does not split but "nihao" gives ni and hao,
    // the totals are 2, 5 and 6, and dropping the last yields "ni'hao'z". The size test keeps the
    // retry from splitting an empty string.
    if (pieces.empty() && letters.size() > 1) {
        pieces = pinyin::split_syllables(letters.substr(0, letters.size() - 1), true);
        if (!pieces.empty()) pieces.push_back(letters.substr(letters.size() - 1));
    }
    if (pieces.empty()) return {};
    std::vector<std::size_t> boundaries = running_totals(pieces);
    boundaries.pop_back();
    return insert_segment_marks(text, boundaries);
}

std::vector<std::size_t> segment_offsets_from_preedit(const std::string& input, const std::string& preedit) {
    // Maps the n-th letter to its place in the input, so cuts counted in letters step over the
    // user's own apostrophes. For "ni'hao" the letters sit at 0, 1, 3, 4, 5; a mark after two
    // letters gives 3, and the result is 0, 3, 6.
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < input.size(); ++i)
        if (input[i] != '\'') positions.push_back(i);
    if (positions.empty()) return {};
    std::vector<std::size_t> offsets{0};
    std::size_t count = 0;
    for (char c : preedit) {
        if (c != '\'') {
            ++count;
        } else if (count < positions.size()) {
            offsets.push_back(positions[count]);
        }
    }
    // Letters are counted, not compared, so a preedit in another case still fits.
    if (count != positions.size()) return {};
    offsets.push_back(input.size());
    // A doubled apostrophe yields the same offset twice. The offsets rise, so equal ones are
    // neighbours and no sort is needed.
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

ShuangpinHelpSplit shuangpin_help_split(const QueryRequest& request, const shuangpin::ShuangpinLayout& layout) {
    ShuangpinHelpSplit split;
    split.input = request.input;
    split.raw = request.typed();
    split.input_letters = pinyin::strip_apostrophes(split.input);
    split.raw_letters = pinyin::strip_apostrophes(split.raw);
    const std::size_t letters = split.input_letters.size();
    if (!request.trailing_helpcode || letters == 0) return split;
    if (shuangpin_text::trailing_helpcode_length(split.input, split.raw, layout) == 2) {
        split.help_length = 2;
    } else if (letters % 2 == 1 && letters > 1) {
        // Double pinyin writes a syllable with two keys, so an odd count leaves one letter over.
        // With five letters, the fifth is a help code if the text before it is valid double
        // pinyin. An apostrophe right before it sets it apart as a new segment, so it is not split
        // off.
        const std::size_t at = pinyin::letters_offset(split.input, letters - 1);
        if (at < split.input.size() && split.input[at] != '\'' &&
            shuangpin_text::is_valid_shuangpin(split.input.substr(0, at), layout))
            split.help_length = 1;
    }
    return split;
}

std::string shuangpin_input_without_help_code(const QueryRequest& request, const shuangpin::ShuangpinLayout& layout) {
    const ShuangpinHelpSplit split = shuangpin_help_split(request, layout);
    if (split.help_length == 0) return split.input;
    // The length is taken in letters and then turned into an offset, because the input may hold
    // apostrophes: six letters with a help code of two are cut for four letters.
    return split.input.substr(0, pinyin::letters_offset(split.input, split.input_letters.size() - split.help_length));
}

}  // namespace session

namespace tarnwick {

using schemes::SchemeType;

const std::string& InputSession::composition() const { return ipa_mode_ ? ipa_raw_ : engine_.request().input; }

// The reference points into session state, so a caller that needs the old text after the session
// changes has to copy it first, as select_through_session does.
const std::string& InputSession::input_text() const {
    if (ipa_mode_) return ipa_raw_;
    const auto& request = engine_.request();
    if (!request.shuangpin_text.empty()) return request.shuangpin_text;
    return request.typed();
}

const std::string& InputSession::query_text() const { return ipa_mode_ ? ipa_raw_ : engine_.request().letters; }

const std::string& InputSession::pinyin_text() const {
    if (ipa_mode_) return ipa_raw_;
    const auto& request = engine_.request();
    return request.pinyin.empty() ? request.query_pinyin : request.pinyin;
}

std::pair<std::string, std::string> InputSession::shuangpin_preedit_pair() const {
    if (scheme_type() != SchemeType::Shuangpin) return {};
    return {session_preedit(true), session_preedit(false)};
}

// For Quanpin the cuts come from the first source that fits: the first candidate's key if it
// matches the input, that key compared piece by piece, that key laid over a typo, and last the
// fallback, which needs no candidate. An empty text from a helper means the next one is tried.
std::string InputSession::session_preedit(bool shuangpin_as_keys) const {
    const auto& request = engine_.request();
    const std::string& source = ipa_mode_                         ? ipa_raw_
                                : !request.shuangpin_text.empty() ? request.shuangpin_text
                                : !request.raw_input.empty()      ? request.raw_input
                                                                  : request.input;
    switch (scheme_type()) {
    case SchemeType::Wubi: return request.input;
    case SchemeType::JapaneseRomaji: return request.typed();
    case SchemeType::Shuangpin: {
        const std::string& shown = shuangpin_as_keys
                                       ? (request.display_text.empty() ? request.input : request.display_text)
                                       : (request.pinyin.empty() ? request.query_pinyin : request.pinyin);
        std::string result = request.shuangpin_analyzed
                                 ? pinyin::append_to_segments(shown, request.segment_marks)
                                 : shuangpin_text::analyze_with_preedit(shown, source, layout_, {});
        // An apostrophe typed last stays visible even if the analysis dropped it, and is not
        // doubled if already there.
        if (!source.empty() && source.back() == '\'' && (result.empty() || result.back() != '\'')) result += '\'';
        return result;
    }
    case SchemeType::Quanpin: break;
    }
    const auto& list = candidates();
    if (!list.empty()) {
        const schemes::WordItem& first = list.front();
        if (pinyin::matches_ignoring_apostrophes(request.input, first.key, first.pinyin) != 0) {
            std::vector<std::size_t> boundaries;
            std::size_t sum = 0;
            for (const auto& piece : app::split_at_apostrophes(first.key)) boundaries.push_back(sum += piece.size());
            // A cut at the very end is dropped, but an earlier one stays: the key "ni'hao" over a
            // seven-letter input keeps both 2 and 5, which sets the remaining letters apart.
            if (!boundaries.empty() && boundaries.back() == request.input.size()) boundaries.pop_back();
            return session::insert_segment_marks(source, boundaries);
        }
        if (std::string text = session::preedit_from_candidate_key(request, first); !text.empty()) return text;
        if (std::string text = session::preedit_from_typo_context(request, first); !text.empty()) return text;
    }
    return session::pinyin_fallback_preedit(request);
}

bool InputSession::has_trailing_help_code() const {
    const auto& request = engine_.request();
    switch (scheme_type()) {
    case SchemeType::Quanpin:
        return schemes::quanpin_help_letters(request) != 0;
    case SchemeType::Shuangpin:
        return !request.helpcode.empty() || session::shuangpin_help_split(request, layout_).help_length != 0;
    case SchemeType::Wubi:
    case SchemeType::JapaneseRomaji: break;
    }
    return false;
}

session::CompositionSnapshot InputSession::composition_snapshot() const {
    const auto& request = engine_.request();
    session::CompositionSnapshot snapshot;
    switch (scheme_type()) {
    case SchemeType::JapaneseRomaji:
        snapshot.input = snapshot.code = snapshot.pinyin = request.input;
        snapshot.reads_as_pinyin = !request.input.empty();
        break;
    case SchemeType::Wubi: snapshot.input = snapshot.code = request.letters; break;
    case SchemeType::Shuangpin: {
        snapshot.input = session::shuangpin_input_without_help_code(request, layout_);
        snapshot.code = pinyin::strip_apostrophes(snapshot.input);
        // Input and code are filled before this exit, so a query with a help code still yields
        // them, but gets no pinyin reading.
        if (has_trailing_help_code()) break;
        const std::string raw_letters = pinyin::strip_apostrophes(request.typed());
        const char last = raw_letters.empty() ? '\0' : raw_letters.back();
        // The last key is tested in the case it was typed in, so a capital at the end keeps the
        // text from being read as pinyin. A semicolon is accepted like a letter.
        if (((last >= 'a' && last <= 'z') || last == ';') &&
            shuangpin_text::is_valid_shuangpin(snapshot.input, layout_)) {
            snapshot.reads_as_pinyin = true;
            snapshot.pinyin = pinyin::normalize_ue_spelling(shuangpin_text::to_quanpin_display(snapshot.input, layout_));
        }
        break;
    }
    case SchemeType::Quanpin:
        snapshot.code = request.letters;
        // An ending is cut off as a help code only while the help table has codes; otherwise the
        // input stays whole.
        snapshot.input = engine_.help_table_has_codes(SchemeType::Quanpin)
                             ? pinyin::strip_trailing_helpcode(request.input, request.raw_input)
                             : request.input;
        if (has_trailing_help_code()) break;
        snapshot.reads_as_pinyin = !snapshot.code.empty();
        snapshot.pinyin = pinyin::normalize_ue_spelling(request.pinyin.empty() ? snapshot.code : request.pinyin);
        break;
    }
    return snapshot;
}

std::vector<std::size_t> InputSession::segment_offsets() const {
    const std::string& input = input_text();
    if (ipa_mode_ || input.empty()) return {};
    const auto& request = engine_.request();
    switch (scheme_type()) {
    case SchemeType::Quanpin: return session::segment_offsets_from_preedit(input, preedit());
    case SchemeType::Shuangpin: break;
    case SchemeType::Wubi:
    case SchemeType::JapaneseRomaji: return {};
    }
    if (request.shuangpin_analyzed) {
        std::vector<schemes::SegmentMark> marks = request.segment_marks;
        // The apostrophe makes each token a segment of its own, since segment_offsets_from_preedit
        // takes its cuts from apostrophes. marks is a copy, so the request keeps its tokens
        // unchanged.
        for (auto& mark : marks) mark.token.insert(0, 1, '\'');
        const std::string decorated =
            pinyin::append_to_segments(request.display_text.empty() ? request.input : request.display_text, marks);
        // The decorated text must spell the input's letters, case aside. Otherwise letter counts
        // would map the cuts to wrong places, so no offsets are given.
        if (platform::ascii_lowercase_copy(pinyin::strip_apostrophes(decorated)) !=
            platform::ascii_lowercase_copy(pinyin::strip_apostrophes(input)))
            return {};
        return session::segment_offsets_from_preedit(input, decorated);
    }
    // Help letters form their own segment whatever the switches say, while the table has codes.
    const int help = engine_.help_table_has_codes(SchemeType::Shuangpin)
                         ? shuangpin_text::trailing_helpcode_length(request.input, input, layout_)
                         : 0;
    // The help letters are removed so that the syllables are measured alone. With six letters and
    // a help code of two, offsets 0, 2, 4 gain 4 and 6 below and end as 0, 2, 4, 6.
    const std::string text = help > 0 ? pinyin::drop_trailing_letters(input, static_cast<std::size_t>(help)) : input;
    std::vector<std::size_t> offsets = pinyin::segment_offsets(text, layout_);
    if (help > 0 && !offsets.empty()) {
        // The help code forms a segment of its own.
        offsets.push_back(text.size());
        offsets.push_back(input.size());
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    }
    return offsets;
}

}  // namespace tarnwick
