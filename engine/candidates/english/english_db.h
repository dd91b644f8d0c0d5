#pragma once
// english.db: English words by prefix and short glosses between English and Chinese, with the
// user's own glosses from custom_translations.txt beside the database taking precedence.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/sqlite_db.h"
#include "engine/schemes/word_item.h"

namespace english_db {

// The schema version this code writes and expects.
inline constexpr int kSchemaVersion = 3;

// Creates english_words when missing, migrates an old table (no weight column, or a primary
// key other than (word, display)) to the current one, adds the gloss tables and sets the
// schema version. A failed migration is rolled back and leaves the old table as it was.
bool ensure_word_table_schema(const std::string& database_path);

// Stores (or replaces) one gloss; false for an empty path, source or gloss, or any failure.
bool save_gloss(const std::string& database_path, bool chinese_to_english, const std::string& source,
                const std::string& gloss);

// The entries of a custom translations text. Sources holding any non-ASCII byte (Chinese
// text) translate to English, all others to Chinese; keys are kept exactly as written.
struct CustomTranslations {
    std::unordered_map<std::string, std::string> english_to_chinese;
    std::unordered_map<std::string, std::string> chinese_to_english;
};
CustomTranslations parse_custom_translations(const std::string& bytes);

// The read side, owned by one thread. The connection is opened on first use, read-only, and
// after any failure the next call starts again.
class EnglishDictionary {
public:
    // With `migrate` set the schema check runs on the database first. An empty custom path
    // means custom_translations.txt in the database's folder. Opens no connection.
    EnglishDictionary(std::string database_path, bool migrate, std::string custom_translations_path);
    ~EnglishDictionary();
    EnglishDictionary(const EnglishDictionary&) = delete;
    EnglishDictionary& operator=(const EnglishDictionary&) = delete;

    // Every display form of the words that begin with the prefix: the exact word first, then
    // by weight, shorter words, word and display. Empty for a prefix that is not lower-case
    // letters or a limit of 0, without touching the database; empty too when a step fails.
    std::vector<schemes::WordItem> query_words(const std::string& prefix, int limit);
    // The best display form of each word (limit cut to 32), plus the first min(limit, 5) rows
    // of the plain order, without duplicates, in the same order.
    std::vector<schemes::WordItem> query_distinct_words(const std::string& prefix, int limit);

    // "" when there is none.
    std::string english_to_chinese_gloss(const std::string& english);
    std::string chinese_to_english_gloss(const std::string& chinese);

    bool open();
    void close();
    void load_custom_translations();
    // The open connection; null before the first use and after a failure.
    sqlite3* connection() const { return connection_.get(); }

private:
    bool prepare_gloss_statements();
    bool prepare_distinct_statement();
    std::vector<schemes::WordItem> run_word_query(app::sqlite::StatementView statement, const std::string& prefix,
                                                  std::int64_t limit);
    std::string gloss(const std::unordered_map<std::string, std::string>& custom, app::sqlite::Statement& statement,
                      const std::string& text);

    std::string custom_translations_path_;
    std::string database_path_;
    // Declared before the statements, so they are finalised before it closes.
    app::sqlite::Connection connection_;
    app::sqlite::Statement prefix_statement_;
    app::sqlite::Statement distinct_statement_;
    app::sqlite::Statement english_to_chinese_statement_;
    app::sqlite::Statement chinese_to_english_statement_;
    CustomTranslations custom_;
};

}  // namespace english_db
