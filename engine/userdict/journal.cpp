/*
 * Writes and reads the journal of dictionary changes, one row for each dictionary, key and value,
 * and maps keys to the dictionary tables that hold them. A later change to an entry overwrites its
 * row through an upsert, so the journal holds the latest state and not a history. The write
 * functions differ mainly in the SQL they pass to `journal_write`, and the statements differ in
 * which flags they set, reset or leave alone. The `attached_` statements do the same job from a
 * dictionary connection that has the user database attached as candidate_journal.
 */
#include "engine/userdict/journal.h"

#include <algorithm>
#include <optional>

#include "app/text.h"
#include "engine/userdict/user_database.h"

namespace user_dictionary {

namespace journal_sql {
// Resets `weight_edited`, because a learned weight replaces one set by hand, but leaves
// `user_inserted` alone, so a word the user added still counts as theirs after learning.
const char* const learned_upsert =
    "INSERT INTO user_dictionary_operations(dictionary,key,value,operation,weight,display) "
    "VALUES(?1,?2,?3,'upsert',?4,?5) ON CONFLICT(dictionary,key,value) DO UPDATE SET operation='upsert',"
    "weight=excluded.weight, display=excluded.display,weight_edited=0,updated_at=unixepoch()";
// Needs a connection on which the user database is attached under the name candidate_journal; on
// any other connection it doesn't prepare.
const char* const attached_delete =
    "INSERT INTO candidate_journal.user_dictionary_operations(dictionary,key,value,operation) "
    "VALUES(?1,?2,?3,'delete') ON CONFLICT(dictionary,key,value) DO UPDATE SET operation='delete',weight=0,"
    "display='', updated_at=unixepoch()";
// Takes four parameters and stores an empty display. Unlike `learned_upsert` it leaves
// `weight_edited` as it was.
const char* const attached_code_upsert =
    "INSERT INTO candidate_journal.user_dictionary_operations(dictionary,key,value,operation,weight,display) "
    "VALUES(?1,?2,?3,'upsert',?4,'') ON CONFLICT(dictionary,key,value) DO UPDATE SET operation='upsert',"
    "weight=excluded.weight,display='',updated_at=unixepoch()";
// The counterpart of `kUserInsertUpsert` for an attached journal; a change to one has to be made
// in the other, or the same action would be recorded differently.
const char* const attached_user_insert =
    "INSERT INTO candidate_journal.user_dictionary_operations(dictionary,key,value,operation,weight,display,"
    "user_inserted) VALUES(?1,?2,?3,'upsert',?4,?5,1) ON CONFLICT(dictionary,key,value) DO UPDATE SET "
    "operation='upsert',weight=excluded.weight,display=excluded.display,user_inserted=1,updated_at=unixepoch()";
}  // namespace journal_sql

namespace {

constexpr const char* kUserInsertUpsert =
    "INSERT INTO user_dictionary_operations(dictionary,key,value,operation,weight,display,user_inserted) "
    "VALUES(?1,?2,?3,'upsert',?4,?5,1) ON CONFLICT(dictionary,key,value) DO UPDATE SET operation='upsert',"
    "weight=excluded.weight, display=excluded.display,user_inserted=1,updated_at=unixepoch()";
// Marks the weight as edited by hand. The mark stays until a learned upsert clears it.
constexpr const char* kWeightEditUpsert =
    "INSERT INTO user_dictionary_operations(dictionary,key,value,operation,weight,display,weight_edited) "
    "VALUES(?1,?2,?3,'upsert',?4,?5,1) ON CONFLICT(dictionary,key,value) DO UPDATE SET operation='upsert',"
    "weight=excluded.weight, display=excluded.display,weight_edited=1,updated_at=unixepoch()";
// The row is turned into a delete instead of being removed, so the deletion itself stays on
// record. `user_inserted` and `weight_edited` keep their values.
constexpr const char* kDelete =
    "INSERT INTO user_dictionary_operations(dictionary,key,value,operation) VALUES(?1,?2,?3,'delete') "
    "ON CONFLICT(dictionary,key,value) DO UPDATE SET operation='delete',weight=0,display='', "
    "updated_at=unixepoch()";

// One statement in autocommit mode on the thread's connection; weight and display are bound
// only when given.
bool journal_write(const std::string& user_db_path, const char* sql, DictionaryKind kind, const std::string& key,
                   const std::string& value, std::optional<std::int64_t> weight = std::nullopt,
                   const std::string* display = nullptr) {
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    app::sqlite::Statement statement(guard.get(), sql);
    if (!statement || !statement.bind_text(1, dictionary_name(kind)) || !statement.bind_text(2, key) ||
        !statement.bind_text(3, value))
        return false;
    // `kDelete` has three parameters, and SQLite rejects binding an index a statement doesn't
    // have, so 4 and 5 must be skipped for it. The display is a pointer so that an empty text can
    // still be bound.
    if (weight && !statement.bind_int64(4, *weight)) return false;
    if (display && !statement.bind_text(5, *display)) return false;
    return statement.step_done();
}

}  // namespace

// These names are stored in the journal's dictionary column, so changing one would cut off the
// rows already written under it. A value outside the enum gives an empty name.
std::string dictionary_name(DictionaryKind kind) {
    switch (kind) {
        case DictionaryKind::pinyin: return "pinyin";
        case DictionaryKind::wubi: return "wubi";
        case DictionaryKind::quick: return "quick";
        case DictionaryKind::english: return "english";
    }
    return {};
}

// Searches the names of `dictionary_name`, so the two can't disagree on spelling. A new kind has
// to be added to this list as well, or its rows will not be recognised.
std::optional<DictionaryKind> dictionary_kind(const std::string& name) {
    for (DictionaryKind kind : {DictionaryKind::pinyin, DictionaryKind::wubi, DictionaryKind::quick,
                                DictionaryKind::english})
        if (name == dictionary_name(kind)) return kind;
    return std::nullopt;
}

std::int64_t clamp_weight(std::int64_t weight) { return std::clamp(weight, min_weight, max_weight); }

// "ni'hao" gives "ni" and "hao". One empty piece, as in "ni''hao", rejects the whole key with an
// empty list, so callers can take the first letter of any piece they get.
std::vector<std::string> split_key_syllables(const std::string& key) {
    if (key.empty()) return {};
    std::vector<std::string> pieces = app::split_on_char(key, '\'');
    for (const auto& piece : pieces)
        if (piece.empty()) return {};
    return pieces;
}

// Two syllables starting with n give "tbl_2_n"; eight or more share "tbl_others_n". Any other
// first letter, upper case included, gives an empty name, which callers have to treat as no table.
std::string pinyin_table_name(std::size_t count, char letter) {
    if (count == 0 || letter < 'a' || letter > 'z') return {};
    const std::string middle = count >= 8 ? std::string("others") : std::to_string(count);
    return "tbl_" + middle + "_" + letter;
}

// Just the first syllable's first letter and the syllable count choose the table: "ni'hao" is in
// tbl_2_n.
std::string pinyin_table_for_key(const std::string& key) {
    const auto pieces = split_key_syllables(key);
    if (pieces.empty()) return {};
    return pinyin_table_name(pieces.size(), pieces.front().front());
}

// "ni" and "hao" give "nh". Takes the first byte of each piece, which is the whole letter for
// ASCII pinyin.
std::string syllable_initials(const std::vector<std::string>& pieces) {
    std::string initials;
    for (const auto& piece : pieces)
        if (!piece.empty()) initials += piece.front();
    return initials;
}

// Pinyin is the one kind whose table depends on the key, so it is also the one where a malformed
// key yields an empty name.
std::string dictionary_table(DictionaryKind kind, const std::string& key) {
    switch (kind) {
        case DictionaryKind::pinyin: return pinyin_table_for_key(key);
        case DictionaryKind::wubi: return "wubi86";
        case DictionaryKind::quick: return "quick_parases";
        case DictionaryKind::english: return "english_words";
    }
    return {};
}

// Lets a caller prepare once and pass the statement to `bind_learned_upsert` for many entries. The
// statement must not outlive the connection.
app::sqlite::Statement prepare_learned_upsert(sqlite3* db) { return app::sqlite::Statement(db, journal_sql::learned_upsert); }

bool bind_learned_upsert(app::sqlite::StatementView statement, DictionaryKind kind, const std::string& key,
                         const std::string& value, std::int64_t weight, const std::string& display) {
    if (!statement) return false;
    // A statement that has been stepped can't be bound again until it is reset. All five
    // parameters are then bound anew, so nothing carries over from the previous entry.
    statement.reset();
    return statement.bind_text(1, dictionary_name(kind)) && statement.bind_text(2, key) &&
           statement.bind_text(3, value) && statement.bind_int64(4, weight) && statement.bind_text(5, display) &&
           statement.step_done();
}

bool journal_learned_weight(const std::string& user_db_path, DictionaryKind kind, const std::string& key,
                            const std::string& value, std::int64_t weight, const std::string& display) {
    return journal_write(user_db_path, journal_sql::learned_upsert, kind, key, value, weight, &display);
}

bool journal_user_insert(const std::string& user_db_path, DictionaryKind kind, const std::string& key,
                         const std::string& value, std::int64_t weight, const std::string& display) {
    return journal_write(user_db_path, kUserInsertUpsert, kind, key, value, weight, &display);
}

bool journal_weight_edit(const std::string& user_db_path, DictionaryKind kind, const std::string& key,
                         const std::string& value, std::int64_t weight, const std::string& display) {
    return journal_write(user_db_path, kWeightEditUpsert, kind, key, value, weight, &display);
}

bool journal_delete(const std::string& user_db_path, DictionaryKind kind, const std::string& key,
                    const std::string& value) {
    return journal_write(user_db_path, kDelete, kind, key, value);
}

// Learned weights count as well as inserted words, since any upsert row matches; a row turned into
// a delete does not. False can also mean that the database didn't open.
bool has_user_entry(const std::string& user_db_path, DictionaryKind kind, const std::string& key) {
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    app::sqlite::Statement query(guard.get(),
                               "SELECT 1 FROM user_dictionary_operations WHERE dictionary=?1 AND key=?2 AND "
                               "operation='upsert' LIMIT 1");
    return query && query.bind_text(1, dictionary_name(kind)) && query.bind_text(2, key) && query.step_row();
}

// The operation is not looked at, and a deletion keeps the flag, so an inserted word that was
// later deleted still answers true.
bool is_user_inserted(const std::string& user_db_path, DictionaryKind kind, const std::string& key,
                      const std::string& value) {
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    app::sqlite::Statement query(guard.get(),
                               "SELECT user_inserted FROM user_dictionary_operations WHERE dictionary=?1 AND "
                               "key=?2 AND value=?3 LIMIT 1");
    if (!query || !query.bind_text(1, dictionary_name(kind)) || !query.bind_text(2, key) ||
        !query.bind_text(3, value) || !query.step_row())
        return false;
    return query.column_int64(0) != 0;
}

// Copies the weight an entry has now in the main dictionary into the journal as a learned one.
// Call it after the dictionary was changed, or the old weight is recorded. The read and the write
// use separate connections and share no transaction.
bool journal_pinyin_weight(const std::string& main_db_path, const std::string& key, const std::string& value,
                           const std::string& user_db_path) {
    const auto main_db = app::sqlite::open(main_db_path, app::sqlite::OpenMode::read_only, busy_timeout_ms);
    if (!main_db) return false;
    const std::string table = pinyin_table_for_key(key);
    if (table.empty()) return false;
    // A table name can't be a bound parameter, so it is quoted and joined into the text, while the
    // key and value are bound.
    app::sqlite::Statement select(main_db.get(), "SELECT weight FROM " + app::sqlite::quote_identifier(table) +
                                                   " WHERE key=?1 AND value=?2 LIMIT 1");
    if (!select || !select.bind_text(1, key) || !select.bind_text(2, value) || !select.step_row()) return false;
    const std::int64_t weight = select.column_int64(0);

    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    const auto upsert = prepare_learned_upsert(guard.get());
    return bind_learned_upsert(upsert, DictionaryKind::pinyin, key, value, weight, "");
}

bool purge_invalid_pinyin_operations(const std::string& user_db_path) {
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    // Drops pinyin upserts with a weight below 1, whoever made them; deletes are stored with
    // weight 0 and must be kept, hence the test on the operation.
    execute(guard.get(),
            "DELETE FROM user_dictionary_operations WHERE dictionary='pinyin' AND operation='upsert' AND weight < 1");
    // Drops pinyin upserts whose value contains at least one kana character of the listed ranges,
    // full or half width. Words the user inserted are spared.
    execute(guard.get(),
            "DELETE FROM user_dictionary_operations WHERE dictionary='pinyin' AND operation='upsert' AND "
            "user_inserted=0 AND value GLOB '*[\u3041-\u3096\u30A1-\u30FA\u31F0-\u31FF\uFF66-\uFF9D]*'");
    return true;
}

// An empty prefix addresses the connection's own tables, the other one those of the attached
// journal. Names in SQL can't be bound as parameters, so any other text is turned down.
bool is_known_schema_prefix(const std::string& prefix) { return prefix.empty() || prefix == attached_schema_prefix; }

}  // namespace user_dictionary
