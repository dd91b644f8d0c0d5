/*
 * Ties the double-pinyin caches to the look-ups that fill them and to the settings that make them
 * stale. Construction hands the folders to the shared core and then loads the help-code table;
 * after that, a new table empties every cache. Lattice look-ups run on the core's connection and
 * pass through the lexeme memo when that is switched on. The placing of candidates, the filter
 * test and the check of a new word are left to functions in quanpin.
 */
#include "engine/dictionaries/shuangpin_dictionary.h"

#include <algorithm>
#include <utility>

#include "app/text.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/pinyin_user_words.h"
#include "engine/dictionaries/shuangpin_candidates.h"
#include "engine/dictionaries/shuangpin_filters.h"
#include "engine/dictionaries/word_lookup.h"
#include "engine/ngram/gram_db.h"
#include "engine/schemes/helpcode.h"
#include "engine/schemes/quanpin_segmentation.h"
#include "engine/schemes/typed_pinyin.h"

namespace shuangpin {

// The base is built first and takes the folders over, so the table is loaded through its
// directories_ and not through the moved-from parameter.
ShuangpinDictionary::ShuangpinDictionary(const ShuangpinLayout& layout, user_dictionary::RuntimeDirectories directories)
    : PinyinDictionaryCore(std::string(), std::move(directories), "double-pinyin"),
      layout_(layout),
      helpcode_table_(helpcode::load_table(directories_.resource_directory, helpcode::current_schema())) {}

ShuangpinDictionary::~ShuangpinDictionary() = default;

// The resolver is emptied but not destroyed, so references handed out by resolver() stay valid.
void ShuangpinDictionary::clear_caches() {
    word_cache.clear();
    clear_candidate_caches();
    lexeme_memo_.clear();
    if (resolver_) resolver_->clear_caches();
}

void ShuangpinDictionary::clear_candidate_caches() {
    lower_helpcode_cache.clear();
    upper_helpcode_cache.clear();
    pair_helpcode_cache.clear();
    series_cache.clear();
}

// Lists ranked under the old table would be wrong under the new one. A null table is accepted and
// makes table_in_use fall back to the current schema.
void ShuangpinDictionary::set_helpcode_table(helpcode::HelpcodeTable table) {
    helpcode_table_ = std::move(table);
    clear_caches();
}

// The fuzzy mask and memoize_lexemes are read here, when the function is made; after a change of
// either, ask for a new one.
quanpin::LatticeLookup ShuangpinDictionary::lattice_lookup(int limit) {
    quanpin::LatticeLookup inner = quanpin::make_lattice_db_lookup(connection_.get(), statements_, limit,
                                                                   tarnwick::FuzzyPinyinOptions{fuzzy_options_});
    if (!memoize_lexemes) return inner;
    return [this, inner = std::move(inner), limit](const std::vector<std::string>& syllables) {
        return memoized_lookup(inner, syllables, limit);
    };
}

// The syllables ni and hao with a limit of 32 are kept under ni'hao#32. The limit belongs to the
// key because a list cut short at 32 would not serve a larger limit.
std::vector<quanpin::LatticeLexeme> ShuangpinDictionary::memoized_lookup(const quanpin::LatticeLookup& inner,
                                                                         const std::vector<std::string>& syllables,
                                                                         int limit) {
    // The fuzzy mask is not part of the key: a new mask empties the memo.
    return memoized(inner, syllables, app::join_strings(syllables, "'") + "#" + std::to_string(limit));
}

helpcode::HelpcodeTable ShuangpinDictionary::table_in_use() const {
    return helpcode_table_ ? helpcode_table_ : helpcode::current_table(directories_.resource_directory);
}

bool ShuangpinDictionary::matches_filter(const schemes::HelpLetterFilter& filter, const std::string& character) const {
    return quanpin::matches_filter(filter, character, table_in_use().get());
}

direct_helpcode::Resolver& ShuangpinDictionary::resolver() {
    if (!resolver_) resolver_ = std::make_unique<direct_helpcode::Resolver>(layout_);
    return *resolver_;
}

quanpin::ScoreFn ShuangpinDictionary::collocation_scorer() const {
    return quanpin::collocation_scorer(gram_db_, sentence_options_);
}

bool ShuangpinDictionary::patch_cached_list(quanpin::CandidateCache& cache, const std::string& key,
                                            std::int32_t kind, const std::string& text,
                                            const std::string& word_key) {
    std::optional<std::vector<schemes::WordItem>> list = cache.get(key);
    if (!list) return false;
    quanpin::place_candidate(*list, word_key, text, kind);
    cache.put(key, std::move(*list));
    return true;
}

// Apostrophes are stripped first, so ni'hao and nihao are split alike; no split at all is passed
// on as an empty list of syllables.
bool ShuangpinDictionary::can_add_word(const std::string& key, const std::string& initials,
                                       const std::string& word) const {
    const auto splits = quanpin::segment_input(pinyin::strip_apostrophes(key), "correction", true);
    return quanpin::can_add_word(key, splits.empty() ? std::vector<std::string>{} : splits.front(), initials, word,
                                 true);
}

}  // namespace shuangpin
