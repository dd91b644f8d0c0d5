/*
 * Looks up English words by prefix and glosses in both directions in a SQLite database, keeps its
 * tables in the expected shape, and puts translations from a text file ahead of the stored ones.
 * An EnglishDictionary opens its read-only connection at the first lookup and keeps its statements
 * prepared. If preparing one fails, it closes everything, and the next lookup starts over. Schema
 * work and saves use short-lived connections of their own. Lookups report failure as an empty
 * result, while the schema and save functions return false.
 */
#include "engine/candidates/english/english_db.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "platform/ascii.h"
#include "platform/regular_file.h"

namespace english_db {

namespace {

// Readers and writers wait this long for another connection's lock before giving up, so a
// word being saved never makes a key stroke fail, nor a busy reader a save.
constexpr int kBusyTimeoutMs = 250;
// Every connection here has one owner that uses it from one thread at a time: SQLite's own
// mutex would guard nothing.
constexpr auto kOneThread = app::sqlite::Threading::one_thread_at_a_time;
// Caps the limit a caller may ask of query_distinct_words.
constexpr int kDistinctLimit = 32;

// The key is the pair, so one word may have several displays, such as "us" with "us" and "US".
// Without a rowid the rows are stored in key order, which makes a prefix one contiguous range.
constexpr const char* kWordTableDdl =
    "CREATE TABLE english_words(word TEXT COLLATE BINARY NOT NULL,display TEXT NOT NULL,"
    "weight INTEGER NOT NULL DEFAULT 0,PRIMARY KEY(word,display)) WITHOUT ROWID;";
// Can be run again on a finished database: existing tables are left alone and the version is
// written anew.
constexpr const char* kGlossTablesScript =
    "CREATE TABLE IF NOT EXISTS en_zh_glosses(english TEXT COLLATE BINARY PRIMARY KEY,chinese_gloss TEXT NOT NULL) "
    "WITHOUT ROWID;CREATE TABLE IF NOT EXISTS zh_en_glosses(chinese TEXT COLLATE BINARY PRIMARY KEY,english_gloss "
    "TEXT NOT NULL) WITHOUT ROWID;PRAGMA user_version=3;";
constexpr const char* kNewWordTableSql =
    "CREATE TABLE english_words_new(word TEXT COLLATE BINARY NOT NULL,display TEXT NOT NULL,"
    "weight INTEGER NOT NULL DEFAULT 0,PRIMARY KEY(word,display)) WITHOUT ROWID";
// OR IGNORE skips a row that repeats a (word, display) pair or breaks NOT NULL, where a plain
// INSERT would fail the whole migration.
constexpr const char* kCopyWithWeightSql =
    "INSERT OR IGNORE INTO english_words_new(word,display,weight) SELECT word,display,weight FROM english_words;";
// For a table without a weight column, where naming it in the SELECT would be an error.
constexpr const char* kCopyWithoutWeightSql =
    "INSERT OR IGNORE INTO english_words_new(word,display,weight) SELECT word,display,0 FROM english_words;";

// ?1 is the prefix and ?2 the exclusive upper bound. An exact match comes first whatever its
// weight, then heavier words, then shorter ones, and the last two keys make the order of ties
// fixed.
constexpr const char* kPrefixSql =
    "SELECT word,display,weight FROM english_words WHERE word >= ?1 AND word < ?2 ORDER BY CASE WHEN word = ?1 "
    "THEN 0 ELSE 1 END, weight DESC, length(word), word, display LIMIT ?3";
// The first part keeps one display per word, the heaviest, or the one that sorts first among
// equals. The second adds up to five rows of the plain prefix order, which may repeat a word, and
// UNION drops rows found in both. The result can exceed ?3: with us/US at 5, us/us at 3, use/use
// at 1 and a limit of 2, the parts give US, use and US, us, so three rows come back.
constexpr const char* kDistinctSql =
    "WITH distinct_words AS (SELECT candidate.word,candidate.display,candidate.weight FROM english_words AS "
    "candidate WHERE candidate.word >= ?1 AND candidate.word < ?2 AND NOT EXISTS (SELECT 1 FROM english_words AS "
    "better WHERE better.word = candidate.word AND (better.weight > candidate.weight OR (better.weight = "
    "candidate.weight AND better.display < candidate.display))) ORDER BY CASE WHEN candidate.word = ?1 THEN 0 ELSE "
    "1 END, candidate.weight DESC, length(candidate.word), candidate.word, candidate.display LIMIT ?3), "
    "legacy_displays AS (SELECT word,display,weight FROM english_words WHERE word >= ?1 AND word < ?2 ORDER BY "
    "CASE WHEN word = ?1 THEN 0 ELSE 1 END, weight DESC, length(word), word, display LIMIT min(?3,5)) SELECT "
    "word,display,weight FROM (SELECT word,display,weight FROM distinct_words UNION SELECT word,display,weight FROM "
    "legacy_displays) ORDER BY CASE WHEN word = ?1 THEN 0 ELSE 1 END, weight DESC, length(word), word, display";
constexpr const char* kEnglishToChineseSql = "SELECT chinese_gloss FROM en_zh_glosses WHERE english=?1";
constexpr const char* kChineseToEnglishSql = "SELECT english_gloss FROM zh_en_glosses WHERE chinese=?1";

// Plain comparisons, so the locale has no say and a negative char from a UTF-8 byte is harmless,
// which std::isspace would not allow.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trim_end(std::string text) {
    while (!text.empty() && is_c_space(text.back())) text.pop_back();
    return text;
}

std::string trim(std::string text) {
    text = trim_end(std::move(text));
    std::size_t start = 0;
    while (start < text.size() && is_c_space(text[start])) ++start;
    return text.substr(start);
}

bool has_non_ascii(const std::string& text) {
    // Where char is signed, UTF-8 bytes are negative, and without the cast none would reach 0x80.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Reads one "source TAB translation" line. Blank lines, lines starting with "#" and lines without
// both halves are skipped without an error, so one bad line does not cost the rest of the file.
void add_custom_line(std::string line, CustomTranslations& out) {
    line = trim(std::move(line));
    if (line.empty() || line.front() == '#') return;
    // Only the first tab splits the line; a later one inside the translation stays part of it.
    const auto tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) return;
    std::string source = trim_end(line.substr(0, tab));
    std::string translation = trim(line.substr(tab + 1));
    if (source.empty() || translation.empty()) return;
    // The source alone decides the direction: "hello TAB 你好" goes to english_to_chinese, "你好 TAB
    // hello" to chinese_to_english. When a source is repeated, the last line wins.
    auto& map = has_non_ascii(source) ? out.chinese_to_english : out.english_to_chinese;
    map.insert_or_assign(std::move(source), std::move(translation));
}

// The table's shape as PRAGMA table_info shows it.
struct WordTableShape {
    bool exists = false;
    bool has_weight = false;
    int key_columns = 0;
};

WordTableShape word_table_shape(sqlite3* db) {
    WordTableShape shape;
    app::sqlite::Statement info(db, "PRAGMA table_info(english_words)");
    if (!info) return shape;
    while (info.step_row()) {
        shape.exists = true;
        if (info.column_text(1) == "weight") shape.has_weight = true;
        if (info.column_int64(5) > 0) ++shape.key_columns;
    }
    return shape;
}

// SQLite cannot change a primary key in place, so the rows are copied to a new table that then
// takes the old name. One transaction covers all the steps, so a failure at any of them leaves the
// old table as it was.
bool migrate_word_table(sqlite3* db, bool had_weight) {
    app::sqlite::Transaction transaction(db);
    if (!transaction.active()) return false;
    if (!app::sqlite::execute(db, kNewWordTableSql) ||
        !app::sqlite::execute(db, had_weight ? kCopyWithWeightSql : kCopyWithoutWeightSql) ||
        !app::sqlite::execute(db, "DROP TABLE english_words") ||
        !app::sqlite::execute(db, "ALTER TABLE english_words_new RENAME TO english_words"))
        return false;  // the transaction rolls back
    return transaction.commit();
}

}  // namespace

bool ensure_word_table_schema(const std::string& database_path) {
    if (database_path.empty()) return false;
    // The check writes the schema version, so it needs the write lock. Failing at once on a
    // database that a reader or a gloss save holds for a moment would refuse the English word
    // the user is adding, or a personal dictionary edit: it waits like the other writers.
    const auto db = app::sqlite::open(database_path, app::sqlite::OpenMode::read_write_create, kBusyTimeoutMs);
    if (!db) return false;
    const WordTableShape shape = word_table_shape(db.get());
    bool ok = true;
    // A missing table is created, one without weights or with a key of other than two columns is
    // rebuilt, and one of the right shape is left alone.
    if (!shape.exists)
        ok = app::sqlite::execute(db.get(), kWordTableDdl);
    else if (!shape.has_weight || shape.key_columns != 2)
        ok = migrate_word_table(db.get(), shape.has_weight);
    // Runs only when the word table is in order, so a failed migration never gets the new schema
    // version.
    return ok && app::sqlite::execute(db.get(), kGlossTablesScript);
}

bool save_gloss(const std::string& database_path, bool chinese_to_english, const std::string& source,
                const std::string& gloss) {
    if (database_path.empty() || source.empty() || gloss.empty()) return false;
    // Makes sure the gloss tables exist before the insert is prepared, since preparing against a
    // missing table fails.
    if (!ensure_word_table_schema(database_path)) return false;
    const auto db = app::sqlite::open(database_path, app::sqlite::OpenMode::read_write, kBusyTimeoutMs, nullptr,
                                      kOneThread);
    if (!db) return false;
    app::sqlite::Statement insert(db.get(), chinese_to_english
                                              ? "INSERT OR REPLACE INTO zh_en_glosses(chinese,english_gloss) VALUES(?1,?2)"
                                              : "INSERT OR REPLACE INTO en_zh_glosses(english,chinese_gloss) VALUES(?1,?2)");
    // True only when the insert ran to its end; an existing gloss for the same source is replaced.
    return insert && insert.bind_text(1, source) && insert.bind_text(2, gloss) && insert.step_done();
}

CustomTranslations parse_custom_translations(const std::string& bytes) {
    CustomTranslations out;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first source.
    std::size_t pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", pos);
        // A last line without a line break ends at the size of the text. The comparison below
        // accepts that position, finds no CR LF there, and pos moves one past the end, which stops
        // the loop.
        if (end == std::string::npos) end = bytes.size();
        add_custom_line(bytes.substr(pos, end - pos), out);
        // CR, LF and CR LF each end one line.
        pos = bytes.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    }
    return out;
}

EnglishDictionary::EnglishDictionary(std::string database_path, bool migrate, std::string custom_translations_path)
    : custom_translations_path_(std::move(custom_translations_path)), database_path_(std::move(database_path)) {
    // The result is dropped on purpose: a dictionary that could not be migrated is still
    // constructed, and its custom translations still work.
    if (migrate) (void)ensure_word_table_schema(database_path_);
    load_custom_translations();
}

EnglishDictionary::~EnglishDictionary() { close(); }

bool EnglishDictionary::open() {
    // The prefix statement doubles as the sign that the dictionary is open: it is prepared last
    // here, and close() clears it.
    if (prefix_statement_) return true;
    if (!connection_)
        connection_ =
            app::sqlite::open(database_path_, app::sqlite::OpenMode::read_only, kBusyTimeoutMs, nullptr, kOneThread);
    if (connection_) prefix_statement_ = app::sqlite::Statement(connection_.get(), kPrefixSql);
    if (!prefix_statement_) {
        close();
        return false;
    }
    return true;
}

// Statements go before the connection, because SQLite does not fully close a connection that still
// has unfinalized statements.
void EnglishDictionary::close() {
    distinct_statement_ = {};
    english_to_chinese_statement_ = {};
    chinese_to_english_statement_ = {};
    prefix_statement_ = {};
    connection_.reset();
}

// Both gloss statements are ready or neither is used. A failure closes the whole connection,
// including the word statements, and the next word query opens it again.
bool EnglishDictionary::prepare_gloss_statements() {
    if (!open()) return false;
    if (english_to_chinese_statement_ && chinese_to_english_statement_) return true;
    english_to_chinese_statement_ = app::sqlite::Statement(connection_.get(), kEnglishToChineseSql);
    chinese_to_english_statement_ = app::sqlite::Statement(connection_.get(), kChineseToEnglishSql);
    if (english_to_chinese_statement_ && chinese_to_english_statement_) return true;
    close();
    return false;
}

bool EnglishDictionary::prepare_distinct_statement() {
    if (!open()) return false;
    if (distinct_statement_) return true;
    // Prepared at first use and kept, so callers that need only plain prefix queries never pay for
    // it.
    distinct_statement_ = app::sqlite::Statement(connection_.get(), kDistinctSql);
    if (distinct_statement_) return true;
    close();
    return false;
}

std::vector<schemes::WordItem> EnglishDictionary::run_word_query(app::sqlite::StatementView statement,
                                                                 const std::string& prefix, std::int64_t limit) {
    std::vector<schemes::WordItem> words;
    // Resets the statement on every way out, so that a finished lookup does not go on holding a
    // read lock against writers.
    app::sqlite::ResetOnExit reset_after(statement);
    statement.reset();
    // "{" follows "z", so [prefix, prefix + "{") holds exactly the words that begin with it.
    if (!statement.bind_text(1, prefix) || !statement.bind_text(2, prefix + "{") || !statement.bind_int64(3, limit))
        return {};
    for (;;) {
        const int step = statement.step();
        if (step == app::sqlite::result_done) return words;
        // An error midway, such as a lock held beyond the busy timeout, drops the rows read so
        // far: the caller gets the complete list or an empty one.
        if (step != app::sqlite::result_row) return {};
        if (statement.column_is_null(0) || statement.column_is_null(1)) continue;
        words.emplace_back(statement.column_text(0), statement.column_text(1), statement.column_int64(2),
                           schemes::CandidateKind::English, std::string());
    }
}

std::vector<schemes::WordItem> EnglishDictionary::query_words(const std::string& prefix, int limit) {
    // The upper bound in run_word_query is right only for the letters a to z, so the prefix is
    // checked first, before the database is opened. For "ca" the range runs up to "ca{", which
    // takes in "cat" and leaves out "cb".
    if (!platform::is_lowercase_ascii_word(prefix) || limit <= 0 || !open()) return {};
    return run_word_query(prefix_statement_, prefix, limit);
}

std::vector<schemes::WordItem> EnglishDictionary::query_distinct_words(const std::string& prefix, int limit) {
    if (!platform::is_lowercase_ascii_word(prefix) || limit <= 0 || !prepare_distinct_statement()) return {};
    return run_word_query(distinct_statement_, prefix, std::min(limit, kDistinctLimit));
}

// The statement is taken by reference because it may still be empty at the call:
// prepare_gloss_statements fills that same member before it is used. The custom map is searched
// first, so its entries override the database and are found even when the database cannot be
// opened.
std::string EnglishDictionary::gloss(const std::unordered_map<std::string, std::string>& custom,
                                     app::sqlite::Statement& statement, const std::string& text) {
    if (const auto found = custom.find(text); found != custom.end()) return found->second;
    if (text.empty() || !prepare_gloss_statements()) return {};
    app::sqlite::ResetOnExit reset_after(statement);
    statement.reset();
    // A missing row, a null gloss and a failed read all give the same empty string.
    if (!statement.bind_text(1, text) || !statement.step_row() || statement.column_is_null(0)) return {};
    return statement.column_text(0);
}

std::string EnglishDictionary::english_to_chinese_gloss(const std::string& english) {
    return gloss(custom_.english_to_chinese, english_to_chinese_statement_, english);
}

std::string EnglishDictionary::chinese_to_english_gloss(const std::string& chinese) {
    return gloss(custom_.chinese_to_english, chinese_to_english_statement_, chinese);
}

void EnglishDictionary::load_custom_translations() {
    // Cleared first, so that a load that finds no file leaves no earlier entries behind.
    custom_ = {};
    if (database_path_.empty()) return;
    // Without a path of its own the file is looked for beside the database: "data/en.db" leads to
    // "data/custom_translations.txt".
    const std::filesystem::path file = custom_translations_path_.empty()
                                           ? std::filesystem::path(database_path_).parent_path() / "custom_translations.txt"
                                           : std::filesystem::path(custom_translations_path_);
    if (const auto bytes = platform::read_whole_file(file)) custom_ = parse_custom_translations(*bytes);
}

}  // namespace english_db
