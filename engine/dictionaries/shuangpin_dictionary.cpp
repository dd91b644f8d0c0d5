#include "engine/dictionaries/shuangpin_dictionary.h"

#include <algorithm>
#include <utility>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/pinyin_user_words.h"
#include "engine/dictionaries/shuangpin_candidates.h"
#include "engine/dictionaries/shuangpin_filters.h"
#include "engine/dictionaries/word_lookup.h"
#include "engine/ngram/gram_db.h"
#include "engine/ngram/ngram_model.h"
#include "engine/schemes/helpcode.h"
#include "engine/schemes/quanpin_segmentation.h"
#include "engine/schemes/typed_pinyin.h"

namespace shuangpin {

ShuangpinDictionary::ShuangpinDictionary(const ShuangpinLayout& layout, user_dictionary::RuntimeDirectories directories)
    : layout_(layout),
      directories_(std::move(directories)),
      database_path_(directories_.dictionary_path("orvel.db").string()),
      pinyin_engine_(directories_.resource_path("dict_pinyin.dat"), directories_.user_data_path("user_dict.dat")),
      ngram_model_(ngram::NgramModel::get_shared(directories_.resource_path("sc.lm"))),
      keyboard_model_{directories_.resource_path("sentence-model.safetensors").string(), nullptr, false},
      helpcode_table_(helpcode::load_table(directories_.resource_directory, helpcode::current_schema())) {
    // Read-write for the user-word edits, but a missing file stays missing: an empty database
    // created here would be taken for the real one later. It is opened once it appears.
    quanpin::open_dictionary_if_present(database_path_, kBusyTimeoutMs, connection_, statements_);
    if (!connection_ && diagnostic_log::enabled())
        diagnostic_log::write("Dictionary database \"" + database_path_ +
                              "\" cannot be opened; double-pinyin look-ups find nothing");
    poll_data_version();
}

ShuangpinDictionary::~ShuangpinDictionary() = default;

sqlite_db::ReadTransaction ShuangpinDictionary::read_transaction() const {
    return sqlite_db::ReadTransaction(connection_.get());
}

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

void ShuangpinDictionary::poll_data_version() {
    // Whatever was found while the file was missing is stale once it appears.
    if (quanpin::open_dictionary_if_present(database_path_, kBusyTimeoutMs, connection_, statements_)) clear_caches();
    if (quanpin::data_version_moved(connection_.get(), statements_, data_version_)) clear_caches();
}

void ShuangpinDictionary::set_fuzzy_options(std::uint32_t mask) {
    if (mask == fuzzy_options_) return;
    fuzzy_options_ = mask;
    clear_caches();
}

void ShuangpinDictionary::set_sentence_options(const schemes::SentenceOptions& options) {
    if (quanpin::apply_sentence_options(options, sentence_options_, gram_db_, desktop_model_)) clear_caches();
}

void ShuangpinDictionary::set_context(const std::string& text) {
    if (text == context_) return;
    context_ = text;
    if (quanpin::context_reranks(sentence_options_, keyboard_model_, desktop_model_)) clear_candidate_caches();
}

void ShuangpinDictionary::set_helpcode_table(helpcode::HelpcodeTable table) {
    helpcode_table_ = std::move(table);
    clear_caches();
}

quanpin::LatticeLookup ShuangpinDictionary::lattice_lookup(int limit) {
    quanpin::LatticeLookup inner = quanpin::make_lattice_db_lookup(connection_.get(), statements_, limit,
                                                                   tarnwick::FuzzyPinyinOptions{fuzzy_options_});
    if (!memoize_lexemes) return inner;
    return [this, inner = std::move(inner), limit](const std::vector<std::string>& syllables) {
        return memoized_lookup(inner, syllables, limit);
    };
}

std::vector<quanpin::LatticeLexeme> ShuangpinDictionary::memoized_lookup(const quanpin::LatticeLookup& inner,
                                                                         const std::vector<std::string>& syllables,
                                                                         int limit) {
    // The fuzzy mask is not part of the key: a new mask empties the memo.
    std::string key = app::join_strings(syllables, "'") + "#" + std::to_string(limit);
    return quanpin::memoized_lexemes(lexeme_memo_, kLexemeMemoLimit, std::move(key), inner, syllables,
                                     lookup_counts_.memoised, lookup_counts_.database);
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

bool ShuangpinDictionary::can_add_word(const std::string& key, const std::string& initials,
                                       const std::string& word) const {
    const auto splits = quanpin::segment_input(pinyin::strip_apostrophes(key), "correction", true);
    return quanpin::can_add_word(key, splits.empty() ? std::vector<std::string>{} : splits.front(), initials, word,
                                 true);
}

}  // namespace shuangpin
