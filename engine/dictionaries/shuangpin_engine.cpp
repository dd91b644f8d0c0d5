/*
 * Turns a request into candidates in three stages: its settings go into the shared dictionary, one
 * reading of the keys produces a list, and position filters prune the result. Each reading ends in
 * fuzzy_supplement, which merges in words from a second, full-pinyin dictionary. Splitting works
 * on two strings at once, the input for the base and the typed text for the help letters, whose
 * case matters. Word edits and cache clearing are passed on to the dictionaries.
 */
#include "engine/dictionaries/shuangpin_engine.h"

#include <utility>

#include "app/text.h"
#include "engine/dictionaries/quanpin_dictionary.h"
#include "engine/dictionaries/quanpin_engine.h"
#include "engine/schemes/helpcode.h"
#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/typed_pinyin.h"

namespace shuangpin {

using schemes::WordItem;

// Members are initialised in declaration order, and dictionary_ is declared before directories_,
// so the dictionary receives the directories before they are moved away. Swapping the two members
// would hand it a moved-from value.
ShuangpinEngine::ShuangpinEngine(const ShuangpinLayout& layout, user_dictionary::RuntimeDirectories directories)
    : layout_(layout), dictionary_(layout, directories), directories_(std::move(directories)) {}

// Defined here because the header only forward-declares QuanpinDictionary, and destroying the
// unique_ptr to it needs the complete type.
ShuangpinEngine::~ShuangpinEngine() = default;

std::vector<WordItem> ShuangpinEngine::query(const schemes::QueryRequest& request) {
    if (!request.has_input) return {};
    dictionary_.set_sentence_options(request.sentence_options);
    dictionary_.set_context(request.context);
    // The dictionary keeps its filters between queries, so an empty list is set when mid-sentence
    // codes are off; otherwise those of an earlier request would still apply.
    dictionary_.set_filters(request.mid_sentence_helpcode ? request.position_filters
                                                          : std::vector<schemes::HelpLetterFilter>{});
    dictionary_.memoize_lexemes = request.direct_helpcode;
    dictionary_.set_fuzzy_options(request.fuzzy_options);
    std::vector<WordItem> list = query_candidates(request);
    // Runs on the merged list, so words added by the fuzzy supplement are filtered as well.
    dictionary_.drop_filter_misses(list);
    return list;
}

std::vector<WordItem> ShuangpinEngine::query_candidates(const schemes::QueryRequest& request) {
    const std::string letters = pinyin::strip_apostrophes(request.input);
    if (letters.empty()) return {};
    const auto scope = dictionary_.read_transaction();
    const std::string& source = request.typed();

    // A code the scheme already split off takes precedence, and the input is then all pairs. The
    // same code goes to fuzzy_supplement, because the fuzzy words join after this list has been
    // filtered.
    if (!request.helpcode.empty()) {
        std::vector<WordItem> list =
            quanpin::apply_helpcode(series_for_input(request.input), request.helpcode, table_for_matching());
        return fuzzy_supplement(std::move(list), shuangpin_text::split_into_pairs(request.input, layout_),
                                request.fuzzy_options, request.helpcode);
    }
    if (reads_trailing_helpcode(request)) {
        // The two-letter reading is tried first, then the one-letter one. When neither fits, as
        // with nihcxy, which has no capital, control falls through and all the letters are read as
        // pairs.
        std::optional<HelpcodeSplit> split = split_trailing_pair(request.input, source);
        if (!split) split = split_trailing_letter(request.input, pinyin::strip_apostrophes(source));
        if (split) return series_with_split(*split, request);
    }
    return fuzzy_supplement(series_for_input(request.input), shuangpin_text::split_into_pairs(request.input, layout_),
                            request.fuzzy_options, {});
}

std::vector<WordItem> ShuangpinEngine::series_for_input(const std::string& input) {
    return dictionary_.generate_series(pinyin::strip_apostrophes(input), shuangpin_text::split_into_pairs(input, layout_),
                                       input);
}

std::vector<WordItem> ShuangpinEngine::series_with_split(const HelpcodeSplit& split,
                                                         const schemes::QueryRequest& request) {
    // Candidates are generated from the base alone, while the full input is passed along with it:
    // for nihcDh the base letters are nihc and the code is hd.
    std::vector<WordItem> list =
        dictionary_.series_with_end_helpcode(split.base_letters, split.base_pairs, request.input, split.code);
    return fuzzy_supplement(std::move(list), split.base_pairs, request.fuzzy_options, split.code);
}

// Leaves code empty; the callers fill it from the typed text, since the input has lost its
// capitals.
HelpcodeSplit ShuangpinEngine::split_at(const std::string& input, std::size_t help_letters) const {
    HelpcodeSplit split;
    split.base = pinyin::drop_trailing_letters(input, help_letters);
    split.base_letters = pinyin::strip_apostrophes(split.base);
    split.base_pairs = shuangpin_text::split_into_pairs(split.base, layout_);
    return split;
}

std::optional<HelpcodeSplit> ShuangpinEngine::split_trailing_pair(const std::string& input,
                                                                  const std::string& source) const {
    if (shuangpin_text::trailing_helpcode_length(input, source, layout_) != 2) return std::nullopt;
    HelpcodeSplit split = split_at(input, 2);
    // The pair is read from the typed text, where the capital survives: nihcXy gives base ni'hc
    // and code yx.
    split.code = shuangpin_text::trailing_helpcode_pair(pinyin::strip_apostrophes(source));
    return split;
}

std::optional<HelpcodeSplit> ShuangpinEngine::split_trailing_letter(const std::string& input,
                                                                    const std::string& source_letters) const {
    // Whole pairs plus one help letter make an odd count of at least three: nihcd has five letters
    // and splits into ni'hc and d, while nihc has four and is refused.
    if (source_letters.size() < 3 || source_letters.size() % 2 == 0) return std::nullopt;
    HelpcodeSplit split = split_at(input, 1);
    // Apostrophes typed by the user can cut through a pair, as in n'ihcd, and then the last letter
    // is not taken as a code.
    if (input.find('\'') != std::string::npos && !shuangpin_text::all_pieces_are_pairs(split.base_pairs))
        return std::nullopt;
    if (!shuangpin_text::pairs_are_aligned(split.base_letters, split.base_pairs)) return std::nullopt;
    // Case kept: a capital ranks by the last character's help letter.
    split.code = std::string(1, source_letters.back());
    return split;
}

helpcode::HelpcodeTable ShuangpinEngine::table_for_matching() const {
    return helpcode_table_ ? helpcode_table_ : helpcode::current_table(directories_.resource_directory);
}

std::vector<WordItem> ShuangpinEngine::fuzzy_supplement(std::vector<WordItem> list, const std::string& pairs,
                                                        std::uint32_t mask, const std::string& code) {
    // Returning here also keeps the full-pinyin dictionary from being created until a fuzzy mask
    // is first used.
    if (mask == 0) return list;
    if (!quanpin_fallback_) quanpin_fallback_ = std::make_unique<quanpin::QuanpinDictionary>("", directories_);
    const std::vector<std::string> typed = app::split_at_apostrophes(pairs);
    std::vector<WordItem> fuzzy =
        quanpin_fallback_->fuzzy_candidates(shuangpin_text::to_quanpin(pairs, layout_), mask);
    // Filed under the pairs the user typed, so that they sort and place like double-pinyin words.
    for (WordItem& item : fuzzy) {
        // A word of n syllables takes the first n typed pairs as its key: for vi'ji, a fuzzy zi'ji
        // is filed under vi'ji and zi under vi. A word with more syllables than typed pairs keeps
        // its own key, as the copy would otherwise run past the end of typed.
        const std::size_t syllables = app::split_at_apostrophes(item.key).size();
        if (syllables <= typed.size())
            item.key = app::join_strings(std::vector<std::string>(typed.begin(), typed.begin() + syllables), "'");
    }
    fuzzy = quanpin::apply_helpcode(std::move(fuzzy), code, table_for_matching());
    // Key length is counted in bytes, apostrophes included, so a fuzzy vi'ji (5) goes ahead of a
    // listed viji (4) whatever their weights.
    return quanpin::merge_fuzzy_candidates(std::move(list), std::move(fuzzy), quanpin::FuzzyKeyLength::Bytes);
}

std::optional<WordItem> ShuangpinEngine::find_word(const std::string& code, const std::string& text) {
    return dictionary_.find_word(code, text);
}

int ShuangpinEngine::add_word(std::string code, std::string text) { return dictionary_.add_word(code, text); }

int ShuangpinEngine::delete_word(std::string code, std::string text) { return dictionary_.delete_word(code, text); }

int ShuangpinEngine::promote_word(std::string code, std::string text) {
    return dictionary_.promote_word(code, text);
}

int ShuangpinEngine::adjust_word(const std::string& code, const std::string& text, std::int32_t kind) {
    return dictionary_.adjust_word(code, text, kind);
}

int ShuangpinEngine::adjust_word_with_helpcode(const std::string& input, const std::string& text, std::int32_t kind,
                                               const std::string& helpcode) {
    return dictionary_.adjust_word_with_helpcode(input, text, kind, helpcode);
}

std::string ShuangpinEngine::single_letter_key(const schemes::QueryRequest& request) const {
    if (request.scheme_type != schemes::SchemeType::Shuangpin) return {};
    const std::string pairs = shuangpin_text::split_into_pairs(request.input, layout_);
    // Without an apostrophe find returns npos and substr yields the whole string, so a lone n is
    // its own key. The input n'i also gives n, but nih starts with the full pair ni and gives an
    // empty key.
    const std::string first = pairs.substr(0, pairs.find('\''));
    return first.size() == 1 ? first : std::string();
}

bool ShuangpinEngine::can_expand_single_letter(const schemes::QueryRequest& request,
                                               const std::vector<WordItem>& candidates) const {
    const std::string key = single_letter_key(request);
    return !key.empty() && dictionary_.has_full_letter_page(key, candidates);
}

bool ShuangpinEngine::expand_single_letter(const schemes::QueryRequest& request, std::vector<WordItem>& candidates) {
    const std::string key = single_letter_key(request);
    // An empty key stops here, before the dictionary is called, and leaves the candidates as they
    // were.
    return !key.empty() && dictionary_.expand_single_letter(key, candidates, request.input);
}

void ShuangpinEngine::clear_caches() {
    dictionary_.clear_caches();
    // The fallback exists only once a fuzzy query has run, hence the check.
    if (quanpin_fallback_) quanpin_fallback_->clear_caches();
}

void ShuangpinEngine::clear_candidate_caches() {
    dictionary_.clear_candidate_caches();
    if (quanpin_fallback_) quanpin_fallback_->clear_candidate_cache();
}

bool ShuangpinEngine::resolve_direct_helpcode(schemes::QueryRequest& request) {
    if (!request.has_input) return false;
    // The options must be in place before the call, because the dictionary decides from its stored
    // sentence options whether the resolver gets a scorer.
    dictionary_.set_sentence_options(request.sentence_options);
    dictionary_.set_fuzzy_options(request.fuzzy_options);
    return dictionary_.resolve_direct_helpcode(request);
}

void ShuangpinEngine::set_helpcode_table(helpcode::HelpcodeTable table) {
    // The engine's copy is taken before the move, which may leave the parameter empty. Setting a
    // null table makes table_for_matching fall back to the current schema's table.
    helpcode_table_ = table;
    dictionary_.set_helpcode_table(std::move(table));
}

}  // namespace shuangpin
