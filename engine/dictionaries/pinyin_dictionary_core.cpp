/*
 * Keeps the state both pinyin dictionaries share and decides when what they cached is stale. The
 * constructor opens the database once and records where its version and the engine's dictionary
 * file stand. From then on the polls and setters compare the new state with the stored one and, on
 * a difference that matters, call the virtual clear_caches or clear_finished_lists, which the
 * derived dictionary supplies. Look-ups pass the connection and the statement cache to free
 * functions, which do the searching.
 */
#include "engine/dictionaries/pinyin_dictionary_core.h"

#include <utility>

#include "app/diagnostic_log.h"
#include "engine/dictionaries/word_lookup.h"
#include "engine/ngram/gram_db.h"
#include "engine/ngram/ngram_model.h"

namespace quanpin {

// directories_ is declared first and so initialised first; the later initialisers must ask it for
// their paths, since the parameter it was moved from is spent.
PinyinDictionaryCore::PinyinDictionaryCore(std::string database_path, user_dictionary::RuntimeDirectories directories,
                                           std::string_view what)
    : directories_(std::move(directories)),
      database_path_(database_path.empty() ? directories_.dictionary_path("orvel.db").string()
                                           : std::move(database_path)),
      pinyin_engine_(directories_.resource_path("dict_pinyin.dat"), directories_.user_data_path("user_dict.dat")),
      ngram_model_(ngram::NgramModel::get_shared(directories_.resource_path("sc.lm"),
                                                 directories_.user_data_directory)),
      keyboard_model_{directories_.resource_path("sentence-model.safetensors").string(), nullptr, false} {
    // Read-write for the user-word edits, but a missing file stays missing: an empty database
    // created here would be taken for the real one later. Opened here only: a file installed
    // while the server runs is used from the next start.
    open_dictionary_if_present(database_path_, kBusyTimeoutMs, connection_, statements_);
    if (!connection_ && diagnostic_log::enabled())
        diagnostic_log::write("Dictionary database \"" + database_path_ + "\" cannot be opened; " + std::string(what) +
                              " look-ups find nothing");
    // Nothing is cached yet.
    data_changed();
}

PinyinDictionaryCore::~PinyinDictionaryCore() = default;

app::sqlite::ReadTransaction PinyinDictionaryCore::read_transaction() const {
    return app::sqlite::ReadTransaction(connection_.get());
}

// Both checks run before the results are joined, because each also stores the new state. A
// short-circuit would leave one change unrecorded and report it again at the next poll. A change
// is reported once, so the caller has to act on it.
bool PinyinDictionaryCore::data_changed() {
    const bool moved = data_version_moved(connection_.get(), statements_, data_version_);
    const platform::FileState dictionary = pinyin_engine_.dictionary_state();
    const bool replaced = !(dictionary == engine_dictionary_);
    engine_dictionary_ = dictionary;
    return moved || replaced;
}

void PinyinDictionaryCore::poll_data_version() {
    if (data_changed()) clear_caches();
}

bool PinyinDictionaryCore::poll_engine_open() {
    // While the engine is still opening the flag stays set, so a later poll tries again.
    if (!engine_answer_late_ || pinyin_engine_.opening()) return false;
    engine_answer_late_ = false;
    clear_caches();
    return true;
}

void PinyinDictionaryCore::set_fuzzy_options(std::uint32_t mask) {
    if (mask == fuzzy_options_) return;
    fuzzy_options_ = mask;
    clear_caches();
}

void PinyinDictionaryCore::set_sentence_options(const schemes::SentenceOptions& options) {
    if (apply_sentence_options(options, sentence_options_, gram_db_, desktop_model_)) clear_caches();
}

void PinyinDictionaryCore::set_context(const std::string& text) {
    if (text == context_) return;
    // The text is stored even when nothing is cleared, so the context is current if a model comes
    // into force later.
    context_ = text;
    if (context_reranks(sentence_options_, keyboard_model_, desktop_model_)) clear_finished_lists();
}

std::optional<schemes::WordItem> PinyinDictionaryCore::find_word(const std::string& code, const std::string& text) {
    return find_pinyin_word(connection_.get(), statements_, code, text);
}

std::vector<LatticeLexeme> PinyinDictionaryCore::memoized(const LatticeLookup& inner,
                                                          const std::vector<std::string>& syllables, std::string key) {
    return memoized_lexemes(lexeme_memo_, kLexemeMemoLimit, std::move(key), inner, syllables, lookup_counts_.memoised,
                            lookup_counts_.database);
}

std::string PinyinDictionaryCore::user_database_path() const {
    return directories_.user_data_path("orvel_user.db").string();
}

}  // namespace quanpin
