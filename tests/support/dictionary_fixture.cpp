/*
 * Builds small SQLite databases from the rows a test gives and reads them back as text. Each
 * function that works on a file opens a connection of its own and closes it on return, so a test
 * can build a file, pass its path to the code under test and query it afterwards. Rows go in
 * through one insert helper that takes two texts, an integer and an optional third text. A failure
 * to open, prepare or run a statement is thrown as std::runtime_error, and the owning handles
 * clean up on the way out.
 */
#include "tests/support/dictionary_fixture.h"

#include <sqlite3.h>

#include <memory>
#include <set>
#include <stdexcept>

namespace testsupport {

namespace {

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// Creates the file when it does not exist, for queries too: a query on a mistyped path fails on
// the missing table, not on the open.
Db open_db(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.string().c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands back a handle even when the open fails, and it must be closed;
        // closing null does nothing.
        sqlite3_close(raw);
        throw std::runtime_error("fixture: cannot open " + path.string());
    }
    // Waits up to two seconds for a lock that another connection holds, where SQLite would
    // otherwise report busy at once.
    sqlite3_busy_timeout(raw, 2000);
    return Db(raw, &sqlite3_close);
}

void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before the free, because SQLite allocated the message and the exception needs its
        // text afterwards.
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("fixture: " + text + " in " + sql);
    }
}

using Stmt = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// The statement must be finalized before its connection closes, or sqlite3_close refuses and
// leaves the connection open. Callers declare the Db first, so destruction in reverse order sees
// to it.
Stmt prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("fixture: ") + sqlite3_errmsg(db) + " in " + sql);
    return Stmt(raw, &sqlite3_finalize);
}

// The parameter numbers in the SQL decide where values go, not the column order: ?1 and ?2 are the
// texts, ?3 the integer, ?4 the optional text. Pass jp whenever the SQL has a ?4, since an unbound
// parameter is NULL and the NOT NULL columns reject it.
void insert_three(sqlite3* db, const std::string& sql, const std::string& a, const std::string& b,
                  std::int64_t weight, const std::string* jp = nullptr) {
    Stmt stmt = prepare(db, sql);
    sqlite3_bind_text(stmt.get(), 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt.get(), 2, b.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt.get(), 3, weight);
    if (jp) sqlite3_bind_text(stmt.get(), 4, jp->c_str(), -1, SQLITE_TRANSIENT);
    // An INSERT yields no rows, so SQLITE_DONE is its one success. A broken constraint ends up
    // here as well.
    if (sqlite3_step(stmt.get()) != SQLITE_DONE)
        throw std::runtime_error(std::string("fixture: ") + sqlite3_errmsg(db) + " in " + sql);
}

// Splits at each apostrophe: "ni'hao" gives "ni" and "hao". The result has at least one part, an
// empty one for an empty key, so front() is valid for callers.
std::vector<std::string> split_key(const std::string& key) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = key.find('\'', start);
        parts.push_back(key.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

// Derives the table from the number of parts and the first letter: "ni'hao" gives tbl_2_n, and a
// key of eight or more parts starting with n gives tbl_others_n. An empty key, or one that starts
// with an apostrophe, has no first letter and throws std::invalid_argument.
std::string fixture_pinyin_table(const std::string& key) {
    const auto parts = split_key(key);
    if (key.empty() || parts.front().empty()) throw std::invalid_argument("fixture: bad key " + key);
    const std::string count = parts.size() >= 8 ? "others" : std::to_string(parts.size());
    return "tbl_" + count + "_" + parts.front().substr(0, 1);
}

void build_main_dictionary(const std::filesystem::path& path, const std::vector<PinyinRow>& pinyin,
                           const std::vector<CodeRow>& wubi, const std::vector<CodeRow>& quick) {
    Db db = open_db(path);
    // Tables and rows go in as one transaction. If a row throws, closing the connection rolls
    // everything back and the file keeps its former content.
    exec(db.get(), "BEGIN");
    exec(db.get(),
         "CREATE TABLE IF NOT EXISTS wubi86(key TEXT NOT NULL, value TEXT NOT NULL, weight INTEGER NOT NULL DEFAULT 0);"
         "CREATE TABLE IF NOT EXISTS quick_parases(key TEXT NOT NULL, value TEXT NOT NULL, weight INTEGER NOT NULL DEFAULT 0);");
    // Tables already handled in this call, so each is created once however many rows share it; IF
    // NOT EXISTS covers those from an earlier call.
    std::set<std::string> made;
    for (const auto& row : pinyin) {
        const std::string table = fixture_pinyin_table(row.key);
        if (made.insert(table).second)
            exec(db.get(), "CREATE TABLE IF NOT EXISTS \"" + table +
                               "\"(key TEXT NOT NULL, jp TEXT NOT NULL, value TEXT NOT NULL, weight INTEGER NOT NULL DEFAULT 0)");
        // The first letter of each part: "ni'hao" gives "nh".
        std::string jp;
        for (const auto& part : split_key(row.key)) jp += part.substr(0, 1);
        insert_three(db.get(), "INSERT INTO \"" + table + "\"(key,value,weight,jp) VALUES(?1,?2,?3,?4)", row.key,
                     row.value, row.weight, &jp);
    }
    for (const auto& row : wubi)
        insert_three(db.get(), "INSERT INTO wubi86(key,value,weight) VALUES(?1,?2,?3)", row.key, row.value, row.weight);
    for (const auto& row : quick)
        insert_three(db.get(), "INSERT INTO quick_parases(key,value,weight) VALUES(?1,?2,?3)", row.key, row.value,
                     row.weight);
    exec(db.get(), "COMMIT");
}

// Has no surrounding transaction, so each row commits by itself and a throw keeps the rows before
// it. A repeated pair of word and display breaks the primary key and throws.
void build_english_dictionary(const std::filesystem::path& path, const std::vector<EnglishRow>& rows) {
    Db db = open_db(path);
    exec(db.get(),
         "CREATE TABLE IF NOT EXISTS english_words(word TEXT COLLATE BINARY NOT NULL, display TEXT NOT NULL, "
         "weight INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(word,display)) WITHOUT ROWID");
    for (const auto& row : rows)
        insert_three(db.get(), "INSERT INTO english_words(word,display,weight) VALUES(?1,?2,?3)", row.word,
                     row.display, row.weight);
}

// Never returns false: a failure leaves as the exception from the builder.
bool create_empty_english_dictionary(const std::string& path) {
    build_english_dictionary(path, {});
    return true;
}

void build_others_database(const std::filesystem::path& path, const std::vector<EmojiRow>& emoji,
                           const std::vector<KaomojiRow>& kaomoji, const std::vector<SymbolRow>& symbols) {
    Db db = open_db(path);
    exec(db.get(),
         "BEGIN;"
         "CREATE TABLE IF NOT EXISTS emoji_pinyin(emoji TEXT NOT NULL, key TEXT NOT NULL, sort_order INTEGER NOT NULL);"
         "CREATE TABLE IF NOT EXISTS kaomoji(kaomoji TEXT NOT NULL, pinyin TEXT NOT NULL, jianpin TEXT NOT NULL, "
         "sort_order INTEGER NOT NULL);"
         "CREATE TABLE IF NOT EXISTS symbol_code(symbol TEXT NOT NULL, code TEXT NOT NULL, mixed INTEGER NOT NULL, "
         "sort_order INTEGER NOT NULL);");
    for (const auto& row : emoji)
        insert_three(db.get(), "INSERT INTO emoji_pinyin(emoji,key,sort_order) VALUES(?1,?2,?3)", row.emoji, row.key,
                     row.sort_order);
    for (const auto& row : kaomoji)
        insert_three(db.get(), "INSERT INTO kaomoji(kaomoji,pinyin,sort_order,jianpin) VALUES(?1,?2,?3,?4)",
                     row.kaomoji, row.pinyin, row.sort_order, &row.jianpin);
    // The flag is written into the SQL as a literal because insert_three has a single integer
    // slot, which the sort order takes.
    for (const auto& row : symbols)
        insert_three(db.get(),
                     "INSERT INTO symbol_code(symbol,code,sort_order,mixed) VALUES(?1,?2,?3," +
                         std::string(row.mixed ? "1" : "0") + ")",
                     row.symbol, row.code, row.sort_order);
    exec(db.get(), "COMMIT");
}

std::vector<std::vector<std::string>> query_rows(const std::filesystem::path& path, const std::string& sql) {
    Db db = open_db(path);
    Stmt stmt = prepare(db.get(), sql);
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
            // The pointer lasts only until the next step, so the text is copied into the row. NULL
            // becomes "" and cannot be told from an empty text.
            const auto* text = sqlite3_column_text(stmt.get(), i);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    // The loop ends on an error as well as on the last row; without this check a failed query
    // would pass for a short result.
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("fixture: ") + sqlite3_errmsg(db.get()));
    return rows;
}

std::string query_value(const std::filesystem::path& path, const std::string& sql) {
    const auto rows = query_rows(path, sql);
    if (rows.empty() || rows.front().empty()) return "<none>";
    return rows.front().front();
}

void execute_sql(const std::filesystem::path& path, const std::string& sql) {
    Db db = open_db(path);
    exec(db.get(), sql);
}

}  // namespace testsupport
