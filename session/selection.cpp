// How much of the input a chosen candidate covers, per scheme, and the phrase built from
// successive partial choices.

#include <algorithm>

#include "app/text.h"
#include "engine/dictionaries/quanpin_engine.h"
#include "engine/schemes/code_points.h"
#include "engine/schemes/pinyin_text.h"
#include "engine/schemes/shuangpin_composition.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/schemes/typo_segmentation.h"
#include "platform/ascii.h"
#include "session/composition_texts.h"
#include "session/session_state.h"

namespace tarnwick {

using schemes::QueryRequest;
using schemes::SchemeType;
using session::MergedSelection;
using session::SelectionResult;

namespace {

// Text made only of apostrophes becomes empty, since find_first_not_of then gives npos and the
// whole length is erased.
void strip_leading_apostrophes(std::string& text) {
    const std::size_t first = text.find_first_not_of('\'');
    text.erase(0, first == std::string::npos ? text.size() : first);
}

// text[from, to), clamped to the text.
std::string slice(const std::string& text, std::size_t from, std::size_t to) {
    // substr throws when its start lies past the end, so from is clamped first. The end needs no
    // clamp because substr stops at the end of the text, and to <= from gives "" instead of an
    // unsigned wrap.
    from = std::min(from, text.size());
    return text.substr(from, to > from ? to - from : 0);
}

// The candidate's reading when it has one valid syllable per character, else "".
std::string selection_pinyin(const std::string& candidate_pinyin, const std::string& text) {
    const auto pieces = app::split_at_apostrophes(candidate_pinyin);
    // A reading of ni'hao fits a text of two characters. With three characters the syllables could
    // not be paired with them, so the result is "".
    if (pieces.size() != schemes::utf8_code_point_count(text)) return {};
    for (const auto& piece : pieces)
        if (piece.empty() || !pinyin::is_valid_pinyin(piece)) return {};
    return app::join_strings(pieces, "'");
}

// An empty a adds no separator, so the first part of a phrase does not start with an apostrophe.
std::string join_with_apostrophe(const std::string& a, const std::string& b) { return a.empty() ? b : a + "'" + b; }

// Both parts are pieces of the text as typed. What lies between them or after the rest, such as
// cut-off help letters, is in neither.
struct RawSplit {
    std::string selected;
    std::string remaining;
};

// The split of a double-pinyin input redone on the text as typed with its direct help codes,
// through the analysis's offsets from analysed positions into that text.
RawSplit split_shuangpin_raw(const QueryRequest& request, const std::string& raw, std::size_t start, std::size_t end,
                             const shuangpin::ShuangpinLayout& layout) {
    std::string analysed;
    std::vector<std::uint64_t> offsets;
    // An analysed request already carries its text and offsets. Otherwise the analysis runs here
    // on raw, so both branches leave one offset per analysed position to look up.
    if (request.shuangpin_analyzed) {
        analysed = request.raw_input;
        offsets = request.source_offsets;
    } else {
        auto parsed = shuangpin_text::analyze_composition(raw, layout, {});
        analysed = std::move(parsed.text);
        offsets = std::move(parsed.source_offsets);
    }
    // Apostrophes at the cut are skipped before mapping, so they fall to the selected part and the
    // rest starts with a letter.
    const std::size_t limit = std::min(analysed.size(), end);
    while (start < limit && analysed[start] == '\'') ++start;
    // Nothing is left between the cut and the limit, or no offset is known for it, so all of raw
    // counts as selected.
    if (start >= limit || start >= offsets.size()) return {raw, {}};
    // Maps an analysed position to one in raw. Positions without an offset go to the end of raw,
    // and larger offsets are clamped there, so the substr calls below stay in range.
    const auto at = [&](std::size_t i) { return std::min<std::size_t>(i < offsets.size() ? offsets[i] : raw.size(), raw.size()); };
    const std::size_t from = at(start);
    // A limit at the end of the analysed text takes raw to its own end, keeping whatever was typed
    // after the last analysed letter. A lower limit stops where the first excluded letter begins
    // in raw.
    const std::size_t to = limit < analysed.size() ? at(limit) : raw.size();
    return {raw.substr(0, from), slice(raw, from, to)};
}

}  // namespace

// source is the scheme the candidate came from, while scheme_type() is the one the session types
// in, and the two can differ. Japanese input is tested first, then a Wubi candidate, then the
// session's scheme.
SelectionResult InputSession::select_candidate(const std::string& key, const std::string& text,
                                               const std::string& candidate_pinyin, SchemeType source) {
    SelectionResult result;
    result.candidate_pinyin = candidate_pinyin;
    result.from_wubi = source == SchemeType::Wubi;
    // The request is held by value because the select methods give the engine a new text and still
    // read the old one afterwards.
    const QueryRequest request = engine_.request();
    const SchemeType type = scheme_type();

    if (type == SchemeType::JapaneseRomaji) {
        select_romaji_candidate(request, key, result);
    } else if (result.from_wubi) {
        // A Wubi candidate uses up the whole code, so no rest is computed and the engine's text
        // stays as it is.
        result.code = request.letters;
        result.pinyin = request.letters;
        result.preedit = request.input;
    } else if (type == SchemeType::Shuangpin) {
        select_shuangpin_candidate(request, key, text, result);
    } else {
        select_quanpin_candidate(request, type, key, result);
    }
    return result;
}

void InputSession::select_romaji_candidate(const QueryRequest& request, const std::string& key,
                                           SelectionResult& result) {
    result.code = request.input;
    const std::string& raw = request.raw_input;
    std::string rest_input;
    std::string rest_raw;
    // The key must be a true prefix of the typed text. An empty key, a mismatch or a key as long
    // as the input leaves the rest empty, which selects everything.
    if (!key.empty() && key.size() < raw.size() && raw.compare(0, key.size(), key) == 0) {
        // One offset cuts both texts, so input and raw_input have to line up over the length of
        // the key.
        rest_input = slice(request.input, key.size(), request.input.size());
        rest_raw = raw.substr(key.size());
        strip_leading_apostrophes(rest_input);
        strip_leading_apostrophes(rest_raw);
    }
    // This is decided after the apostrophes are stripped, so a rest of nothing but apostrophes
    // does not count as partial.
    result.partial = !rest_raw.empty();
    // Counting back from the rest puts the stripped apostrophes in the consumed part: ka'ki with
    // the key ka leaves ki and consumes ka'.
    result.consumed_input = raw.substr(0, raw.size() - rest_raw.size());
    if (result.partial) {
        // The rest must be in the engine before the candidates are rebuilt from it.
        engine_.set_japanese_text(rest_input, rest_raw);
        ++revision_;
        rebuild_candidates();
    }
    // The engine is asked again here, so after a partial choice these texts describe the rest and
    // not the input before the choice.
    result.pinyin = engine_.request().query_pinyin;
    result.preedit = engine_.request().raw_input;
}

void InputSession::select_shuangpin_candidate(const QueryRequest& request, const std::string& key,
                                              const std::string& text, SelectionResult& result) {
    const session::ShuangpinHelpSplit split = session::shuangpin_help_split(request, layout_);
    const std::size_t h = split.help_length;
    const std::size_t letters = split.input_letters.size();
    // The help letters at the end are not part of the code. The letters >= h test keeps the
    // subtraction from wrapping.
    result.code = h > 0 && letters >= h ? split.input_letters.substr(0, letters - h) : split.input_letters;
    // Double pinyin spells each character with two keys, so a text of two characters covers four
    // letters.
    const std::size_t n = 2 * schemes::utf8_code_point_count(text);
    const std::size_t k = pinyin::letter_count(key);
    const std::size_t total = letters;
    const std::string& raw_text = request.shuangpin_text;
    std::string rest_input;
    std::string rest_raw;
    std::size_t c = 0;
    std::size_t d = split.raw.size();
    if (h > 0) {
        c = pinyin::letters_offset(split.raw, n);
        result.consumed_input = split.raw.substr(0, c);
        // Letters must remain between the choice and the help code. With h = 1 and n = 4, a total
        // of 7 leaves two letters and is partial, while a total of 5 leaves only the help code and
        // is complete. The test also keeps total - h below from wrapping.
        result.partial = n + h < total && n < total;
        if (result.partial) {
            // The help code is dropped.
            d = pinyin::letters_offset(split.raw, total - h);
            rest_input = slice(split.input, c, d);
            rest_raw = slice(split.raw, c, d);
        }
    } else {
        // The key's own letter count decides when it is usable. An empty key or one longer than
        // the input falls back to two letters per character, capped at what was typed: n = 4 with
        // three letters gives 3.
        const std::size_t s = (k == 0 || k > total) ? std::min(total, n) : k;
        c = pinyin::letters_offset(split.raw, s);
        result.consumed_input = split.raw.substr(0, c);
        result.partial = s < result.code.size();
        if (result.partial) {
            rest_input = slice(split.input, c, split.input.size());
            rest_raw = slice(split.raw, c, split.raw.size());
        }
    }
    if (result.partial) {
        strip_leading_apostrophes(rest_input);
        strip_leading_apostrophes(rest_raw);
        // With a typed text at hand, the split is redone on it so that direct help codes stay with
        // their letters. c and d were measured in split.raw and serve as positions in the analysed
        // text, so the two must agree in their positions.
        if (!raw_text.empty()) {
            RawSplit redone = split_shuangpin_raw(request, raw_text, c, d, layout_);
            result.consumed_input = std::move(redone.selected);
            rest_raw = std::move(redone.remaining);
            rest_input = platform::ascii_lowercase_copy(rest_raw);
        }
        engine_.set_shuangpin_text(rest_input, rest_raw);
        ++revision_;
        rebuild_candidates();
    } else if (!raw_text.empty()) {
        // A complete choice consumes everything typed, help codes included, and replaces the
        // shorter prefix set above.
        result.consumed_input = raw_text;
    }
    // Read after the rebuild, so a partial choice reports the rest.
    result.pinyin = pinyin_text();
    result.preedit = ipa_mode_ ? ipa_raw_ : session_preedit(shuangpin_preedit_keys_);
}

// Full pinyin, and Wubi input with a candidate of another source.
void InputSession::select_quanpin_candidate(const QueryRequest& request, SchemeType type, const std::string& key,
                                            SelectionResult& result) {
    result.code = request.letters;
    // Both texts are taken before the engine can change and are returned as they are when the
    // choice covers the whole input.
    const std::string pinyin_before = request.pinyin.empty() ? request.query_pinyin : request.pinyin;
    const std::string preedit_before = ipa_mode_ ? ipa_raw_ : session_preedit(shuangpin_preedit_keys_);
    std::size_t s = pinyin::letter_count(key);
    const std::string key_letters = pinyin::strip_apostrophes(key);
    // Trailing help letters never pass to the rest, whether or not the query read them; without
    // codes in the table they are letters the user typed and stay.
    const bool help_letters = engine_.help_table_has_codes(SchemeType::Quanpin);
    const std::string input =
        help_letters ? pinyin::strip_trailing_helpcode(request.input, request.raw_input)
                     : request.input;
    const std::string raw =
        help_letters ? pinyin::strip_trailing_helpcode_raw(request.input, request.raw_input)
                     : request.typed();
    const std::uint32_t flags = quanpin::typo_correction_mask(request);
    const auto& list = candidates();
    // When the first candidate matches the input and the input opens with the key's letters, the
    // key's letter count already tells how much was covered.
    const bool plain_prefix = type == SchemeType::Quanpin && !list.empty() &&
                              pinyin::matches_ignoring_apostrophes(input, list.front().key, list.front().pinyin) != 0 &&
                              input.compare(0, key_letters.size(), key_letters) == 0;
    // With typo correction the typed letters can differ in number from the key's, so the input is
    // split against the key's syllables to find the covered length. A typed apostrophe rules this
    // out, and a split that finds nothing leaves the key's count in place.
    if (flags != 0 && !plain_prefix && (input.empty() || input.find('\'') == std::string::npos)) {
        if (auto covered = pinyin::split_for_selection(input, app::split_at_apostrophes(key), flags))
            s = static_cast<std::size_t>(*covered);
    }
    const std::size_t c = pinyin::letters_offset(raw, s);
    result.consumed_input = raw.substr(0, c);
    // code comes from the full letters, while input may have lost its help letters. If code has 7
    // letters and input was cut to 5, a choice of 5 passes the second test but fails the third, so
    // help letters alone never make a rest.
    result.partial = !key_letters.empty() && s < result.code.size() && c < input.size();
    if (result.partial) {
        // c was measured in raw and cuts input too, so both must have their apostrophes in the
        // same places up to there.
        std::string rest_input = slice(input, c, input.size());
        std::string rest_raw = slice(raw, c, raw.size());
        strip_leading_apostrophes(rest_input);
        strip_leading_apostrophes(rest_raw);
        engine_.set_scheme_text(rest_input, rest_raw);
        ++revision_;
        rebuild_candidates();
        result.pinyin = pinyin_text();
        result.preedit = ipa_mode_ ? ipa_raw_ : session_preedit(shuangpin_preedit_keys_);
    } else {
        result.pinyin = pinyin_before;
        result.preedit = preedit_before;
    }
}

MergedSelection InputSession::merge_partial_selection(const std::string& earlier_source_pinyin,
                                                      const std::string& earlier_selected_text,
                                                      const std::string& candidate_text,
                                                      const SelectionResult& selection) {
    MergedSelection merged;
    // A Wubi choice ends the phrase at once. Its code stands in as the source only when no earlier
    // reading exists, and learnable is not set.
    if (selection.from_wubi) {
        merged.source_pinyin = earlier_source_pinyin.empty() ? selection.code : earlier_source_pinyin;
        merged.selected_text = earlier_selected_text + candidate_text;
        merged.preedit = merged.selected_text;
        merged.complete = true;
        return merged;
    }
    const std::string reading = selection_pinyin(selection.candidate_pinyin, candidate_text);
    // A reading is added only while all earlier text has one: ni followed by hao gives ni'hao.
    // After a part without a reading the source stays empty, and passing that result back in keeps
    // it empty, so it never covers just some of the characters.
    if ((earlier_selected_text.empty() || !earlier_source_pinyin.empty()) && !reading.empty())
        merged.source_pinyin = join_with_apostrophe(earlier_source_pinyin, reading);
    merged.selected_text = earlier_selected_text + candidate_text;
    merged.preedit = merged.selected_text + selection.preedit;
    merged.complete = !selection.partial;
    // The earlier reading comes from the caller, so the joined one is checked as a whole: one
    // valid syllable for each character of the full phrase, or it is not learnable.
    if (merged.complete && !merged.source_pinyin.empty()) {
        const auto pieces = app::split_at_apostrophes(merged.source_pinyin);
        merged.learnable = pieces.size() == schemes::utf8_code_point_count(merged.selected_text) &&
                           std::all_of(pieces.begin(), pieces.end(), [](const std::string& piece) {
                               return !piece.empty() && pinyin::is_valid_pinyin(piece);
                           });
    }
    return merged;
}

}  // namespace tarnwick
