/*
 * Answers full-pinyin requests by separating typed letters from a trailing help code, asking the
 * dictionary for the letters, and then filtering or reordering its list by the code. help_letters
 * makes that separation for both query and single_letter_input, so they agree on when capitals are
 * a code. The word edits go straight to the same dictionary object that serves queries. The
 * help-code table is shared state: it is loaded at construction, and replacing it also clears the
 * dictionary's caches.
 */
#include "engine/dictionaries/quanpin_engine.h"

#include <memory>
#include <utility>

#include "app/text.h"
#include "engine/dictionaries/shuangpin_candidates.h"
#include "engine/dictionaries/word_lookup.h"
#include "engine/schemes/helpcode.h"
#include "engine/schemes/pinyin_text.h"
#include "engine/schemes/quanpin_segmentation.h"

namespace quanpin {

using schemes::WordItem;

namespace {

// A null result from the loader falls through to the same empty map as an exception, so the
// constructor starts with a non-null table.
helpcode::HelpcodeTable load_current_table(const std::filesystem::path& data_folder) {
    try {
        if (helpcode::HelpcodeTable table = helpcode::load_table(data_folder, helpcode::current_schema())) return table;
    } catch (const std::exception&) {
        // An unknown schema leaves full pinyin without help codes rather than without an engine.
    }
    return std::make_shared<const helpcode::HelpcodeMap>();
}

// set_helpcode_table may store null, so the matching code goes through here. The reference points
// into the caller's table or at a static map, so it must not outlive that table.
const helpcode::HelpcodeMap& table_or_empty(const helpcode::HelpcodeTable& table) {
    static const helpcode::HelpcodeMap empty;
    return table ? *table : empty;
}

}  // namespace

std::uint32_t typo_correction_mask(const schemes::QueryRequest& request) {
    std::uint32_t mask = 0;
    if (request.autocorrect_transposition) mask |= 1u;
    if (request.autocorrect_neighbor) mask |= 2u;
    // Omission and extra-letter repairs have no switch of their own here. query relies on this
    // when it tests only bits 1 and 2 to learn whether a repair is on.
    if (mask != 0) mask |= 4u | 8u;
    return mask;
}

std::vector<WordItem> rank_by_helpcode(const std::vector<WordItem>& candidates, const std::string& code,
                                       const helpcode::HelpcodeTable& table) {
    if (code.size() != 1) return candidates;
    const helpcode::HelpcodeMap& map = table_or_empty(table);
    std::vector<WordItem> first, last, rest;
    for (const WordItem& item : candidates) {
        const int match = helpcode::match_single_letter(item.text, code, map);
        ((match & 1) != 0 ? first : match == 2 ? last : rest).push_back(item);
    }
    first.insert(first.end(), std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
    first.insert(first.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return first;
}

std::vector<WordItem> apply_helpcode(std::vector<WordItem> candidates, const std::string& code,
                                     const helpcode::HelpcodeTable& table) {
    if (code.size() == 2) return keep_help_pair(candidates, code, table_or_empty(table));
    if (code.size() == 1) return rank_by_helpcode(candidates, code, table);
    return candidates;
}

// The directories are passed on without a move because the second initializer still reads the
// resource folder from them.
QuanpinEngine::QuanpinEngine(user_dictionary::RuntimeDirectories directories)
    : dictionary_("", directories), helpcode_table_(load_current_table(directories.resource_directory)) {}

std::vector<WordItem> QuanpinEngine::query(const schemes::QueryRequest& request) {
    // Returning before the first dictionary call leaves its options, context and last answer as
    // the previous query set them.
    if (!request.has_input) return {};
    dictionary_.set_sentence_options(request.sentence_options);
    dictionary_.set_context(request.context);
    const std::uint32_t mask = typo_correction_mask(request);
    const int help = help_letters(request);
    if (help == 0) {
        // Without codes, capitals the scheme took for help letters are letters: its pinyin left
        // them out, so the dictionary reads the whole input itself. With codes and help codes
        // switched off, they are help letters that this query does not read.
        const bool letters =
            !has_help_codes() && pinyin::trailing_helpcode_length(request.input, request.raw_input) != 0;
        return dictionary_.query_candidates(request.input, letters ? std::string() : request.query_pinyin, mask,
                                            request.fuzzy_options);
    }

    // For nihaoRN with two help letters, the dictionary is asked for nihao alone and the last two
    // letters become the code.
    const std::string stripped = pinyin::strip_trailing_helpcode(request.input, request.raw_input);
    // The first split is the reading used, joined as ni'hao; no split at all passes an empty
    // pinyin.
    const auto splits = segment_input(stripped, "correction", (mask & 3u) != 0);
    const std::string pinyin = splits.empty() ? std::string() : app::join_strings(splits.front(), "'");
    // The count must not exceed the input's length, or the unsigned subtraction wraps and substr
    // throws.
    const std::string code = request.input.substr(request.input.size() - static_cast<std::size_t>(help));
    return apply_helpcode(dictionary_.query_candidates(stripped, pinyin, mask, request.fuzzy_options), code,
                          helpcode_table_);
}

std::optional<WordItem> QuanpinEngine::find_word(const std::string& code, const std::string& text) {
    return dictionary_.find_word(code, text);
}

int QuanpinEngine::add_word(std::string code, std::string text) {
    return dictionary_.add_user_word(std::move(code), std::move(text));
}

int QuanpinEngine::add_user_word(std::string pinyin, std::string text) {
    return dictionary_.add_pinyin_word(std::move(pinyin), std::move(text));
}

int QuanpinEngine::delete_word(std::string code, std::string text) {
    return dictionary_.delete_user_word(std::move(code), std::move(text));
}

int QuanpinEngine::promote_word(std::string code, std::string text) {
    return dictionary_.promote_word(std::move(code), std::move(text));
}

int QuanpinEngine::adjust_word(const std::string& code, const std::string& text, std::int32_t kind) {
    return dictionary_.adjust_word(code, text, kind);
}

// The input, pinyin and mask are the ones query passes for a request without capitals, so the edit
// addresses the same query.
int QuanpinEngine::adjust_word_in_query(const schemes::QueryRequest& request, const std::string& text,
                                        std::int32_t kind) {
    return dictionary_.adjust_word_in_query(request.input, request.query_pinyin, typo_correction_mask(request), text,
                                            kind);
}

int QuanpinEngine::help_letters(const schemes::QueryRequest& request) const {
    // Without codes to match, every candidate would fail them: the capitals are letters then.
    return has_help_codes() ? schemes::quanpin_help_letters(request) : 0;
}

std::string QuanpinEngine::single_letter_input(const schemes::QueryRequest& request) const {
    if (request.scheme_type != schemes::SchemeType::Quanpin) return {};
    if (help_letters(request) > 0) return {};
    // Without an apostrophe, find gives npos and substr takes the whole pinyin: n and n'hao both
    // give n, while ni gives an empty string.
    const std::string first = request.query_pinyin.substr(0, request.query_pinyin.find('\''));
    return first.size() == 1 ? first : std::string();
}

bool QuanpinEngine::can_expand_single_letter(const schemes::QueryRequest& request,
                                             const std::vector<WordItem>& candidates) const {
    return has_full_letter_page(single_letter_input(request), candidates, kSingleLetterPage);
}

bool QuanpinEngine::expand_single_letter(const schemes::QueryRequest& request, std::vector<WordItem>& candidates) {
    const std::string letter = single_letter_input(request);
    // An empty letter stops here, so the dictionary is not called and the list stays as it was.
    return !letter.empty() && dictionary_.expand_single_letter(letter, candidates);
}

void QuanpinEngine::set_helpcode_table(helpcode::HelpcodeTable table) {
    helpcode_table_ = std::move(table);
    // The table decides whether trailing capitals are letters or a code, so lists cached under the
    // old table are dropped with it.
    dictionary_.clear_caches();
}

}  // namespace quanpin
