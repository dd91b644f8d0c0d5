/*
 * Passes queries, word look-ups and word edits on to one of two dictionaries, Quanpin or
 * Shuangpin, according to the scheme, and marks the words found with that scheme. For another
 * scheme, queries come back empty, adjust_word_in_query returns -1 and the yes-or-no questions
 * answer false, while find_word and the plain edits treat it as Quanpin. Cache clearing and the
 * help-code table go to both dictionaries. adjust_word_in_query does the most work itself: it
 * finds out from the request which reading the candidate list came from, so that the edit applies
 * to the same reading.
 */
#include "engine/dictionaries/pinyin_candidate_provider.h"

#include <utility>

#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/typed_pinyin.h"

namespace quanpin {

using schemes::SchemeType;
using schemes::WordItem;

namespace {

void stamp(std::vector<WordItem>& items, SchemeType scheme) {
    for (WordItem& item : items) item.source_scheme = scheme;
}

}  // namespace

// quanpin_ gets a copy of the directories and shuangpin_ the moved original. This needs quanpin_
// to be declared before shuangpin_, since members are initialized in the order of their
// declaration and not of this list.
PinyinCandidateProvider::PinyinCandidateProvider(const shuangpin::ShuangpinLayout& layout,
                                                 user_dictionary::RuntimeDirectories directories)
    : layout_(layout), quanpin_(directories), shuangpin_(layout, std::move(directories)) {}

std::vector<WordItem> PinyinCandidateProvider::query(const schemes::QueryRequest& request) {
    if (!request.has_input) return {};
    std::vector<WordItem> list;
    if (request.scheme_type == SchemeType::Quanpin)
        list = quanpin_.query(request);
    else if (request.scheme_type == SchemeType::Shuangpin)
        list = shuangpin_.query(request);
    stamp(list, request.scheme_type);
    return list;
}

std::optional<WordItem> PinyinCandidateProvider::find_word(SchemeType scheme_type, const std::string& code,
                                                           const std::string& text) {
    const bool shuangpin = scheme_type == SchemeType::Shuangpin;
    std::optional<WordItem> word = shuangpin ? shuangpin_.find_word(code, text) : quanpin_.find_word(code, text);
    // The mark names the dictionary that answered, so a word found for a scheme other than these
    // two is marked Quanpin.
    if (word) word->source_scheme = shuangpin ? SchemeType::Shuangpin : SchemeType::Quanpin;
    return word;
}

void PinyinCandidateProvider::clear_caches() {
    quanpin_.clear_caches();
    shuangpin_.clear_caches();
}

// Only the chosen branch runs, so each string is moved once. The result is the dictionary's own,
// passed on unchanged; the same holds for promoting and deleting.
int PinyinCandidateProvider::add_word(SchemeType scheme_type, std::string code, std::string text) {
    return scheme_type == SchemeType::Shuangpin ? shuangpin_.add_word(std::move(code), std::move(text))
                                                : quanpin_.add_word(std::move(code), std::move(text));
}

int PinyinCandidateProvider::promote_word(SchemeType scheme_type, std::string code, std::string text) {
    return scheme_type == SchemeType::Shuangpin ? shuangpin_.promote_word(std::move(code), std::move(text))
                                                : quanpin_.promote_word(std::move(code), std::move(text));
}

int PinyinCandidateProvider::delete_word(SchemeType scheme_type, std::string code, std::string text) {
    return scheme_type == SchemeType::Shuangpin ? shuangpin_.delete_word(std::move(code), std::move(text))
                                                : quanpin_.delete_word(std::move(code), std::move(text));
}

int PinyinCandidateProvider::adjust_word(SchemeType scheme_type, const std::string& code, const std::string& text,
                                         int kind) {
    return scheme_type == SchemeType::Shuangpin ? shuangpin_.adjust_word(code, text, kind)
                                                : quanpin_.adjust_word(code, text, kind);
}

int PinyinCandidateProvider::adjust_word_in_query(const schemes::QueryRequest& request, const std::string& text,
                                                  int kind) {
    if (request.scheme_type == SchemeType::Quanpin) return quanpin_.adjust_word_in_query(request, text, kind);
    if (request.scheme_type != SchemeType::Shuangpin) return -1;
    // The reading the query made: without codes it built the plain series.
    if (!shuangpin_.reads_trailing_helpcode(request)) return shuangpin_.adjust_word(request.input, text, kind);

    // Which end help code, if any, the shown list was built with.
    const std::string letters = pinyin::strip_apostrophes(request.input);
    // `letters` comes from the request's input and `source` from the typed text. The pairs are
    // counted on the first, while the help code is taken from the second.
    const std::string source = pinyin::strip_apostrophes(request.typed());
    // The help code found by has_trailing_helpcode is tried first; the single-letter reading below
    // is considered only when there is none.
    if (shuangpin_text::has_trailing_helpcode(source, layout_))
        return shuangpin_.adjust_word_with_helpcode(request.input, text, kind,
                                                    shuangpin_text::trailing_helpcode_pair(source));
    // A syllable takes two letters, so an odd count of three or more leaves one over. With five
    // letters the first four are the body, two pairs, and the fifth is read as the help letter.
    if (letters.size() >= 3 && letters.size() % 2 == 1) {
        const std::string body = letters.substr(0, letters.size() - 1);
        const char help_letter = source.empty() ? letters.back() : source.back();  // its case chooses the list
        // The last letter counts as a help code only if the body before it splits into aligned
        // pairs.
        if (shuangpin_text::pairs_are_aligned(body, shuangpin_text::split_into_pairs(body, layout_)))
            return shuangpin_.adjust_word_with_helpcode(request.input, text, kind, std::string(1, help_letter));
    }
    // Even counts, a lone letter and a body whose pairs do not align end here and are adjusted
    // without a help code.
    return shuangpin_.adjust_word(request.input, text, kind);
}

// Works on the caller's list in place. After an expansion the whole list is marked again, so that
// added words carry the scheme too; if nothing was expanded, the marks stay as they were.
bool PinyinCandidateProvider::expand_single_letter(const schemes::QueryRequest& request,
                                                   std::vector<WordItem>& candidates) {
    bool expanded = false;
    if (request.scheme_type == SchemeType::Quanpin)
        expanded = quanpin_.expand_single_letter(request, candidates);
    else if (request.scheme_type == SchemeType::Shuangpin)
        expanded = shuangpin_.expand_single_letter(request, candidates);
    if (expanded) stamp(candidates, request.scheme_type);
    return expanded;
}

// Asks the same dictionary as expand_single_letter would, but takes the list as const and so
// leaves it alone.
bool PinyinCandidateProvider::can_expand_single_letter(const schemes::QueryRequest& request,
                                                       const std::vector<WordItem>& candidates) const {
    if (request.scheme_type == SchemeType::Quanpin) return quanpin_.can_expand_single_letter(request, candidates);
    if (request.scheme_type == SchemeType::Shuangpin) return shuangpin_.can_expand_single_letter(request, candidates);
    return false;
}

// Both dictionaries get the table, whichever scheme is in use, so a change of scheme needs no
// second call.
void PinyinCandidateProvider::set_helpcode_table(const helpcode::HelpcodeTable& table) {
    quanpin_.set_helpcode_table(table);
    shuangpin_.set_helpcode_table(table);
}

bool PinyinCandidateProvider::has_help_codes(SchemeType scheme_type) const {
    if (scheme_type == SchemeType::Quanpin) return quanpin_.has_help_codes();
    if (scheme_type == SchemeType::Shuangpin) return shuangpin_.has_help_codes();
    return false;
}

void PinyinCandidateProvider::clear_candidate_caches() {
    quanpin_.clear_candidate_cache();
    shuangpin_.clear_candidate_caches();
}

// The request is passed by reference and may be changed by the Shuangpin dictionary. For other
// schemes the && stops first, so the request stays as it was and the answer is false.
bool PinyinCandidateProvider::resolve_direct_helpcode(schemes::QueryRequest& request) {
    return request.scheme_type == SchemeType::Shuangpin && shuangpin_.resolve_direct_helpcode(request);
}

}  // namespace quanpin
