/*
 * Reads the journalled dictionary changes in order and applies them to a main dictionary and an
 * attached English one inside a single transaction, which commits only if the whole journal was
 * read and no row failed for a passing reason. Each row ends as applied, skipped or failed, and
 * the shared result collects the counts and messages. When the manifest's checksum differs from
 * the stored one, learned weights that the dictionary already reaches are left alone and
 * remembered as corrections. These corrections and the new checksum go back into the user database
 * only after the dictionary commit. The per-operation appliers also work on a connection supplied
 * by another caller.
 */
#include "engine/userdict/journal_replay.h"

#include <filesystem>
#include <variant>

#include "app/json.h"
#include "engine/userdict/dictionary_attach.h"
#include "engine/userdict/user_database.h"
#include "platform/regular_file.h"

namespace user_dictionary {
namespace {

// Row name in dictionary_state; the reader and the writer below must use the same one, or every
// replay would look like the first after a dictionary change.
constexpr const char* kChecksumName = "replayed_dictionary_sha256";

// Same character class as the purge of learned kana rows.
constexpr const char* kInvalidKanaExpression =
    "(dictionary='pinyin' AND operation='upsert' AND user_inserted=0 AND value GLOB "
    "'*[\u3041-\u3096\u30A1-\u30FA\u31F0-\u31FF\uFF66-\uFF9D]*')";

// Every rejection is counted, but only the first 100 are kept with their texts: after 150
// rejections skipped has risen by 150 while the list holds 100. The list's size is therefore no
// measure of how many rows were rejected.
void reject(ReplayResult& result, std::string dictionary, std::string key, std::string value, std::string reason) {
    ++result.skipped;
    if (result.rejected.size() < max_reported_rejections)
        result.rejected.push_back({std::move(dictionary), std::move(key), std::move(value), std::move(reason)});
}

// Runs one statement of an applier with its values bound from ?1 on, finalised before it
// returns: after a failure the connection's error code is that statement's, which tells replay
// whether the row can ever apply.
using Binding = std::variant<std::string, std::int64_t>;

// False when preparing, binding or stepping fails. A statement that matches no row still succeeds,
// so deleting an entry that is already gone returns true; callers that need to know whether a row
// was hit ask for the change count right afterwards.
bool run(sqlite3* db, const std::string& sql, const std::vector<Binding>& values) {
    app::sqlite::Statement statement(db, sql);
    if (!statement) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        const bool bound = std::holds_alternative<std::string>(values[i])
                               ? statement.bind_text(index, std::get<std::string>(values[i]))
                               : statement.bind_int64(index, std::get<std::int64_t>(values[i]));
        if (!bound) return false;
    }
    return statement.step_done();
}

}  // namespace

JournalOperation parse_journal_operation(const std::string& text) {
    return text == "delete" ? JournalOperation::remove : JournalOperation::upsert;
}

// An upsert tries UPDATE first and inserts only when no row matched, so it does not rely on a
// unique constraint in the table. The key "ni'hao" has two syllables, so its row lives in a tbl_2_
// table and carries jp "nh".
bool apply_pinyin_operation(sqlite3* db, const std::string& key, const std::string& value,
                            JournalOperation operation, std::int64_t weight) {
    const auto pieces = split_key_syllables(key);
    const std::string table = pinyin_table_for_key(key);
    // This returns before any SQL has run, so the connection's error code says nothing about the
    // row. Replay screens out keys without a table beforehand and does not depend on that code
    // here.
    if (pieces.empty() || table.empty()) return false;
    const std::string quoted = app::sqlite::quote_identifier(table);
    if (operation == JournalOperation::remove)
        return run(db, "DELETE FROM " + quoted + " WHERE key=?1 AND value=?2", {key, value});

    const std::string jp = syllable_initials(pieces);
    if (!run(db, "UPDATE " + quoted + " SET jp=?1,weight=?2 WHERE key=?3 AND value=?4", {jp, weight, key, value}))
        return false;
    // SQLite counts the rows an UPDATE matched, even if they already held the same values, so zero
    // really means that the entry is absent. Another statement run in between could change the
    // count.
    if (app::sqlite::changes(db) > 0) return true;
    return run(db, "INSERT INTO " + quoted + "(key,jp,value,weight) VALUES(?1,?2,?3,?4)", {key, jp, value, weight});
}

// Same update-then-insert scheme as for pinyin, without the jp column. Other kinds are refused
// before a table name is built, since their rows have different columns or live in another
// database.
bool apply_keyed_operation(sqlite3* db, DictionaryKind kind, const std::string& key, const std::string& value,
                           JournalOperation operation, std::int64_t weight) {
    if (kind != DictionaryKind::wubi && kind != DictionaryKind::quick) return false;
    const std::string table = app::sqlite::quote_identifier(dictionary_table(kind, key));
    if (operation == JournalOperation::remove)
        return run(db, "DELETE FROM " + table + " WHERE \"key\"=?1 AND \"value\"=?2", {key, value});
    if (!run(db, "UPDATE " + table + " SET weight=?1 WHERE \"key\"=?2 AND \"value\"=?3", {weight, key, value}))
        return false;
    if (app::sqlite::changes(db) > 0) return true;
    return run(db, "INSERT INTO " + table + "(\"key\",\"value\",weight) VALUES(?1,?2,?3)", {key, value, weight});
}

// A row is identified by word and display together, so one word can have several written forms. ON
// CONFLICT needs a unique index or primary key on exactly these two columns; without it SQLite
// refuses to prepare the statement.
bool apply_english_operation(sqlite3* db, const std::string& word, const std::string& value,
                             JournalOperation operation, std::int64_t weight, const std::string& display) {
    // Both branches must use the same fallback: a row inserted with value "Hello" and no display
    // is stored under "Hello", and a later delete with an empty display finds it only because it
    // resolves to the same text.
    const std::string& shown = display.empty() ? value : display;
    if (operation == JournalOperation::remove)
        return run(db, "DELETE FROM replay_english.english_words WHERE word=?1 AND display=?2", {word, shown});
    return run(db,
               "INSERT INTO replay_english.english_words(word,display,weight) VALUES(?1,?2,?3) "
               "ON CONFLICT(word,display) DO UPDATE SET weight=excluded.weight",
               {word, shown, weight});
}

std::optional<std::int64_t> current_dictionary_weight(sqlite3* db, const std::string& dictionary,
                                                      const std::string& key, const std::string& value) {
    // Any name other than "wubi" is treated as pinyin here, so callers have to filter the other
    // dictionaries out first.
    const std::string table = dictionary == "wubi" ? std::string("wubi86") : pinyin_table_for_key(key);
    if (table.empty()) return std::nullopt;
    app::sqlite::Statement query(db, "SELECT MAX(weight) FROM " + app::sqlite::quote_identifier(table) +
                                       " WHERE key=?1 AND value=?2");
    // MAX without GROUP BY yields one row even when nothing matches, with NULL in it; the null
    // test is what tells a missing entry from a weight of 0. A failed prepare, for example on a
    // missing table, also gives nothing, and the row then goes on to its applier, where the error
    // surfaces.
    if (!query || !query.bind_text(1, key) || !query.bind_text(2, value) || !query.step_row() ||
        query.column_is_null(0))
        return std::nullopt;
    return query.column_int64(0);
}

std::optional<std::string> read_manifest_dictionary_sha256(const std::string& target_path) {
    const auto manifest = std::filesystem::path(target_path).parent_path() / dictionary_manifest_name;
    const auto text = platform::read_whole_file(manifest);
    if (!text) return std::nullopt;
    const neural::json::Value document = neural::json::parse(*text);
    const neural::json::Value* files = document.find("files");
    const neural::json::Value* main = files ? files->find("orvel.db") : nullptr;
    const neural::json::Value* sha = main ? main->find("sha256") : nullptr;
    if (!sha || sha->type != neural::json::Value::kString || sha->string.empty()) return std::nullopt;
    return sha->string;
}

std::optional<std::string> read_replayed_dictionary_sha256(sqlite3* user_db) {
    // A database without the dictionary_state table fails to prepare and gives the same answer as
    // one with no stored checksum.
    app::sqlite::Statement query(user_db, "SELECT value FROM dictionary_state WHERE name=?1");
    if (!query || !query.bind_text(1, kChecksumName) || !query.step_row() || query.column_is_null(0))
        return std::nullopt;
    return query.column_text(0);
}

// The checksum must not be stored without the corrections. Suppose the journal says 500 and the
// new dictionary 800: with the checksum current, the next replay would not re-base and would lower
// 800 to 500 on a fresh copy.
bool record_replay_result(const std::string& user_db_path, const std::string& checksum,
                          const std::vector<WeightRebase>& corrections) {
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    app::sqlite::Transaction tx(guard.get());
    if (!tx.active()) return false;
    // The conditions on operation and flags are repeated because the row may have changed since
    // replay read it. An entry that has meanwhile been deleted or edited by the user matches
    // nothing, keeps its state, and does not count as an error.
    app::sqlite::Statement update(guard.get(),
                                "UPDATE user_dictionary_operations SET weight=?4 WHERE dictionary=?1 AND key=?2 AND "
                                "value=?3 AND operation='upsert' AND user_inserted=0 AND weight_edited=0");
    if (!update) return false;
    for (const auto& correction : corrections) {
        update.reset();
        if (!update.bind_text(1, correction.dictionary) || !update.bind_text(2, correction.key) ||
            !update.bind_text(3, correction.value) || !update.bind_int64(4, correction.weight) || !update.step_done())
            return false;
    }
    if (!run(guard.get(),
             "INSERT INTO dictionary_state(name,value) VALUES(?1,?2) ON CONFLICT(name) DO UPDATE SET "
             "value=excluded.value",
             {std::string(kChecksumName), checksum}))
        return false;
    return tx.commit();
}

namespace {

// The two ends of a replay: the journal's database, read-only, and the target with english.db
// attached.
struct ReplayDatabases {
    app::sqlite::Connection user;
    app::sqlite::Connection target;
};

// False, with the result's message, when either end cannot be opened or prepared.
bool open_replay_databases(const std::string& user_db_path, const std::string& target_path,
                           const std::string& english_path, const EnglishSchemaEnsurer& ensure_english_schema,
                           ReplayDatabases& databases, ReplayResult& result) {
    databases.user = app::sqlite::open(user_db_path, app::sqlite::OpenMode::read_only, busy_timeout_ms);
    if (!databases.user) {
        result.message = "cannot open user dictionary database";
        return false;
    }
    // Runs before the attach, so the word table has its current layout when the English statements
    // are prepared. An empty function skips the step. It lies outside the replay transaction, so a
    // later rollback does not undo it.
    if (ensure_english_schema && !ensure_english_schema(english_path)) {
        result.message = "cannot migrate English dictionary database";
        return false;
    }
    databases.target = app::sqlite::open(target_path, app::sqlite::OpenMode::read_write, busy_timeout_ms);
    if (!databases.target) {
        result.message = "cannot open target dictionary database";
        return false;
    }
    // Attaching to the target connection, rather than opening a second one, lets one transaction
    // cover both dictionaries.
    if (!attach_database(databases.target.get(), english_path, AttachedSchema::replay_english)) {
        result.message = "cannot attach English dictionary database";
        return false;
    }
    return true;
}

// The journal's rows in the order they were made. Older journals lack the flag columns: then
// every upsert counts as learned.
std::string journal_query(sqlite3* user) {
    const bool has_user_inserted = table_has_column(user, "user_dictionary_operations", "user_inserted");
    const bool has_weight_edited = table_has_column(user, "user_dictionary_operations", "weight_edited");
    // The kana test names user_inserted, and SQLite would reject the whole query if that column
    // were missing, so a constant 0 takes its place and no row is flagged. With both columns
    // present the last result column is (user_inserted OR weight_edited), with neither it is (0).
    const std::string invalid_kana = has_user_inserted ? kInvalidKanaExpression : "0";
    const std::string user_owned =
        std::string(has_user_inserted ? "user_inserted" : "0") + (has_weight_edited ? " OR weight_edited" : "");
    return "SELECT dictionary,key,value,operation,weight,display," + invalid_kana + ",(" + user_owned +
           ") FROM user_dictionary_operations ORDER BY updated_at,rowid";
}

// The shipped dictionary's checksum when it differs from the one the journal was last re-based
// against; nothing when re-basing is off.
std::optional<std::string> checksum_to_rebase_against(const std::string& target_path, sqlite3* user) {
    auto manifest_checksum = read_manifest_dictionary_sha256(target_path);
    if (!manifest_checksum) return std::nullopt;
    const auto stored = read_replayed_dictionary_sha256(user);
    // A missing stored checksum counts as a difference, so the first replay beside a usable
    // manifest re-bases.
    if (stored && *stored == *manifest_checksum) return std::nullopt;
    return manifest_checksum;
}

struct JournalRow {
    std::string dictionary;
    std::string key;
    std::string value;
    JournalOperation operation = JournalOperation::upsert;
    std::int64_t weight = 0;
    std::string display;
    bool invalid_kana = false;
    bool owned = false;  // inserted or edited by the user
};

// The column numbers follow the SELECT list of journal_query; a change to one needs the same
// change in the other.
JournalRow read_journal_row(app::sqlite::Statement& journal) {
    JournalRow row;
    row.dictionary = journal.column_text(0);
    row.key = journal.column_text(1);
    row.value = journal.column_text(2);
    row.operation = parse_journal_operation(journal.column_text(3));
    row.weight = journal.column_int64(4);
    row.display = journal.column_text(5);
    row.invalid_kana = journal.column_int64(6) != 0;
    row.owned = journal.column_int64(7) != 0;
    return row;
}

// A learned weight that the target already reaches is left to it, and the journal's weight
// is corrected to the target's afterwards.
bool target_already_reaches(const JournalRow& row, DictionaryKind kind, sqlite3* target,
                            std::vector<WeightRebase>& corrections) {
    if (row.operation != JournalOperation::upsert || row.owned ||
        (kind != DictionaryKind::pinyin && kind != DictionaryKind::wubi))
        return false;
    // With a journal weight of 500, a target at 800 is kept and 800 noted as correction; a target
    // at exactly 500 is kept with nothing to correct; a target at 300, or without the entry,
    // returns false so that the applier writes 500.
    const auto current = current_dictionary_weight(target, row.dictionary, row.key, row.value);
    if (!current || *current < row.weight) return false;
    if (*current != row.weight) corrections.push_back({row.dictionary, row.key, row.value, *current});
    return true;
}

bool apply_row(const JournalRow& row, DictionaryKind kind, sqlite3* target) {
    switch (kind) {
        case DictionaryKind::pinyin:
            return apply_pinyin_operation(target, row.key, row.value, row.operation, row.weight);
        case DictionaryKind::wubi:
        case DictionaryKind::quick:
            return apply_keyed_operation(target, kind, row.key, row.value, row.operation, row.weight);
        case DictionaryKind::english:
            return apply_english_operation(target, row.key, row.value, row.operation, row.weight, row.display);
    }
    return false;
}

// Why no replay can ever apply a row of this dictionary and key, whatever the target holds;
// "" when one can.
std::string never_applies(const JournalRow& row, const std::optional<DictionaryKind>& kind) {
    if (!kind) return "unknown dictionary";
    if (*kind == DictionaryKind::pinyin && pinyin_table_for_key(row.key).empty())
        return "no dictionary table for the key";
    return {};
}

// A row that fails for a reason that may pass (a busy or full disk) fails the replay, which is
// then tried again whole. A row that can never apply, to any target or to this one (no such
// table, a constraint of the target), is skipped and reported instead: counted as failed it
// would roll back every later replay of the journal too.
void replay_row(JournalRow row, sqlite3* target, bool rebase, std::vector<WeightRebase>& corrections,
                ReplayResult& result) {
    const std::optional<DictionaryKind> kind = dictionary_kind(row.dictionary);
    // Has to come before the re-basing test: a learned weight of 0 would be reached by nearly any
    // existing entry and be counted as applied. These rows add to skipped but not to the rejected
    // list. Pinyin deletes pass whatever their weight.
    if ((kind == DictionaryKind::pinyin && row.operation == JournalOperation::upsert && row.weight < 1) ||
        row.invalid_kana) {
        ++result.skipped;
        return;
    }
    if (rebase && kind && target_already_reaches(row, *kind, target, corrections)) {
        ++result.applied;
        return;
    }
    if (std::string problem = never_applies(row, kind); !problem.empty()) {
        reject(result, std::move(row.dictionary), std::move(row.key), std::move(row.value), std::move(problem));
    } else if (apply_row(row, *kind, target)) {
        ++result.applied;
    } else if (app::sqlite::permanent_failure(app::sqlite::error_code(target))) {
        // The message belongs to the connection's latest error, so it is read before another
        // statement runs on the target. SQLite undoes only the statement that broke a constraint,
        // and the transaction carries on with the next row.
        reject(result, std::move(row.dictionary), std::move(row.key), std::move(row.value),
               app::sqlite::error_message(target));
    } else {
        // Reading continues after a failure, so failed ends up as the full count, and the rollback
        // follows once the journal is read.
        ++result.failed;
    }
}

// Commits the replay when the whole journal was read and nothing failed, else rolls it back;
// false, with the result's message, unless it committed.
bool end_replay_transaction(int last_step, app::sqlite::Transaction& tx, sqlite3* target, ReplayResult& result) {
    // An incomplete read is reported ahead of failed rows. In each branch the message depends on
    // whether the connection is still inside a transaction after the rollback or commit attempt.
    // The counts are not reset, so applied describes stored changes only when succeeded() is true.
    if (last_step != app::sqlite::result_done) {
        tx.rollback();
        result.message = app::sqlite::in_transaction(target)
                             ? "cannot read the complete user dictionary journal and rollback also failed"
                             : "cannot read the complete user dictionary journal; changes were rolled back";
        return false;
    }
    if (result.failed != 0) {
        tx.rollback();
        result.message = app::sqlite::in_transaction(target)
                             ? "one or more operations failed and rollback also failed"
                             : "one or more operations failed; changes were rolled back";
        return false;
    }
    if (!tx.commit()) {
        result.message = app::sqlite::in_transaction(target)
                             ? "cannot commit or roll back replay transaction"
                             : "cannot commit replay transaction; changes were rolled back";
        return false;
    }
    return true;
}

}  // namespace

ReplayResult replay_journal(const std::string& user_db_path, const std::string& target_path,
                            const std::string& english_path, const EnglishSchemaEnsurer& ensure_english_schema) {
    ReplayResult result;
    // No user database means nothing to replay: the empty result counts as success, and neither
    // dictionary is opened.
    if (!std::filesystem::exists(std::filesystem::path(user_db_path))) return result;
    // Declared before the journal statement and the transaction, so on every return path those are
    // destroyed while their connections still exist.
    ReplayDatabases databases;
    if (!open_replay_databases(user_db_path, target_path, english_path, ensure_english_schema, databases, result))
        return result;
    const std::string query = journal_query(databases.user.get());
    // Evaluated before the transaction starts, so a parse error from a malformed manifest leaves
    // the dictionaries' entries untouched.
    const std::optional<std::string> rebase_checksum = checksum_to_rebase_against(target_path, databases.user.get());

    app::sqlite::Statement journal(databases.user.get(), query);
    if (!journal) {
        result.message = "invalid user dictionary database";
        return result;
    }
    app::sqlite::Transaction tx(databases.target.get());
    if (!tx.active()) {
        result.message = "cannot start replay transaction";
        return result;
    }
    std::vector<WeightRebase> corrections;
    int step = 0;
    while ((step = journal.step()) == app::sqlite::result_row)
        replay_row(read_journal_row(journal), databases.target.get(), rebase_checksum.has_value(), corrections,
                   result);
    if (!end_replay_transaction(step, tx, databases.target.get(), result)) return result;

    if (rebase_checksum) {
        // The statement is released before its connection, and both before the user database is
        // written through another connection, since an open reader can block a SQLite commit. If
        // the recording fails, the replay still succeeds with rebased at 0, and the old checksum
        // makes the next replay re-base again.
        journal = app::sqlite::Statement();
        databases.user.reset();
        if (record_replay_result(user_db_path, *rebase_checksum, corrections))
            result.rebased = static_cast<std::uint32_t>(corrections.size());
    }
    return result;
}

}  // namespace user_dictionary
