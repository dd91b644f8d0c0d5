#pragma once
// What the full- and double-pinyin dictionaries share: the connection to orvel.db with its
// prepared statements, the language resources (the PinyinIME engine, the n-gram model, the
// collocation grammar, the sentence models), the sentence and fuzzy options in force, the text
// before the caret, and the lexeme memo. Each dictionary keeps its own caches and says how to
// empty them. One object is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/sqlite_db.h"
#include "engine/decoders/pinyin_engine.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/sentence_sources.h"
#include "engine/schemes/sentence_options.h"
#include "engine/schemes/word_item.h"
#include "engine/userdict/runtime_directories.h"

namespace gram {
class GramDb;
}

namespace quanpin {

class PinyinDictionaryCore {
public:
    // The lexeme memo is emptied whole when it holds this many entries and a new one comes.
    static constexpr std::size_t kLexemeMemoLimit = 8192;
    static constexpr int kBusyTimeoutMs = 250;

    PinyinDictionaryCore(const PinyinDictionaryCore&) = delete;
    PinyinDictionaryCore& operator=(const PinyinDictionaryCore&) = delete;

    // Holds one read transaction on orvel.db while it lives, so that the look-ups of one key
    // stroke take SQLite's read lock and check the file once rather than at every statement.
    // A scope opened while another is open shares it. Nothing may be written through the
    // dictionary while one is open: a writer elsewhere waits for it (at most its busy time-out).
    [[nodiscard]] app::sqlite::ReadTransaction read_transaction() const;

    // Empties every cache of the dictionary, the lexeme memo included.
    virtual void clear_caches() = 0;
    // Empties every cache when another connection has written orvel.db since the last poll, or
    // the engine's dictionary file changed: a mended file answers what a refused one could not.
    // Asked before a cached list is served.
    void poll_data_version();
    // Empties every cache once the engine's open, which a decode of this dictionary found still
    // unanswered, has been answered: the lists made meanwhile lack the engine's sentences. True
    // when it emptied them.
    bool poll_engine_open();
    // A new fuzzy mask empties every cache first.
    void set_fuzzy_options(std::uint32_t mask);
    // Applies the block when it differs from the one in force, then empties every cache.
    void set_sentence_options(const schemes::SentenceOptions& options);
    // A new text before the caret; finished lists go stale only while a sentence model in force
    // can rerank them.
    void set_context(const std::string& text);

    // The word filed under exactly this full-pinyin code.
    std::optional<schemes::WordItem> find_word(const std::string& code, const std::string& text);

    // Look-ups that reached the database, and look-ups answered by the memo.
    struct LookupCounts {
        std::uint64_t database = 0;
        std::uint64_t memoised = 0;
    };
    const LookupCounts& lookup_counts() const { return lookup_counts_; }

    const user_dictionary::RuntimeDirectories& directories() const { return directories_; }
    bool has_database() const { return connection_ != nullptr; }
    const std::string& database_path() const { return database_path_; }
    std::int64_t data_version() const { return data_version_; }
    std::size_t lexeme_memo_size() const { return lexeme_memo_.size(); }
    std::size_t statement_count() const { return statements_.size(); }
    const schemes::SentenceOptions& sentence_options() const { return sentence_options_; }
    std::uint32_t fuzzy_options() const { return fuzzy_options_; }
    const std::string& context() const { return context_; }
    const gram::GramDb* gram_db() const { return gram_db_.get(); }
    SentenceModelSlot& desktop_model() { return desktop_model_; }
    SentenceModelSlot& keyboard_model() { return keyboard_model_; }
    ngram::NgramModel* ngram_model() const { return ngram_model_.get(); }
    decoders::GooglePinyinEngineRef& pinyin_engine() { return pinyin_engine_; }

protected:
    // Opens `database_path`, or orvel.db of the dictionary folder when it is empty; the engine,
    // n-gram and sentence model files are resolved under the resource folder, the engine's user
    // dictionary under the user-data folder. A missing database is never created: the
    // dictionary then finds nothing until the next start, and says so once in the diagnostic
    // log, naming `what`.
    PinyinDictionaryCore(std::string database_path, user_dictionary::RuntimeDirectories directories,
                         std::string_view what);
    virtual ~PinyinDictionaryCore();

    // Empties the finished lists that a sentence model may order by the context.
    virtual void clear_finished_lists() = 0;
    // The words of `inner` for the syllables, memoised under `key` until the memo is emptied.
    std::vector<LatticeLexeme> memoized(const LatticeLookup& inner, const std::vector<std::string>& syllables,
                                        std::string key);
    std::string user_database_path() const;

    const user_dictionary::RuntimeDirectories directories_;
    const std::string database_path_;
    app::sqlite::Connection connection_;
    // Declared after the connection: its statements are finalised before the connection closes.
    app::sqlite::StatementCache statements_;
    std::int64_t data_version_ = -1;
    decoders::GooglePinyinEngineRef pinyin_engine_;
    // A decode's answer was only late (see poll_engine_open), so the caches may hold lists without it.
    bool engine_answer_late_ = false;
    // Never null; the process-wide model, or one that did not load, which the next dictionary
    // built tries again.
    std::shared_ptr<ngram::NgramModel> ngram_model_;
    std::shared_ptr<gram::GramDb> gram_db_;
    SentenceModelSlot desktop_model_;
    SentenceModelSlot keyboard_model_;
    schemes::SentenceOptions sentence_options_;
    std::uint32_t fuzzy_options_ = 0;
    std::string context_;
    LexemeMemo lexeme_memo_;
    LookupCounts lookup_counts_;

private:
    // Whether what the caches hold went stale: the data version moved, or the engine's
    // dictionary file is another than at the last poll.
    bool data_changed();

    platform::FileState engine_dictionary_;
};

}  // namespace quanpin
