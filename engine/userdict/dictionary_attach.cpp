/*
 * Connects a dictionary database with the user database, so that a row and its journal record can
 * be written through one connection. open_with_attached_journal() supplies the connection, the
 * caller starts a transaction on it, and raise_above_code() then updates the weight and journals
 * it. When that returns false the caller must not commit, because the row may already be changed.
 */
#include "engine/userdict/dictionary_attach.h"

#include "engine/userdict/user_database.h"

namespace user_dictionary {

const char* attached_schema_name(AttachedSchema schema) {
    switch (schema) {
        case AttachedSchema::candidate_journal: return "candidate_journal";
        case AttachedSchema::personal_journal: return "personal_journal";
        case AttachedSchema::replay_english: return "replay_english";
    }
    // Reached only by a value outside the enum; attach_database() treats the empty name as
    // failure.
    return "";
}

bool attach_database(sqlite3* db, const std::string& path, AttachedSchema schema) {
    const std::string name = attached_schema_name(schema);
    if (name.empty()) return false;
    app::sqlite::Statement attach(db, "ATTACH DATABASE ?1 AS " + name);
    return attach && attach.bind_text(1, path) && attach.step_done();
}

app::sqlite::Connection open_with_attached_journal(const std::string& dictionary_db_path,
                                                 const std::string& user_db_path) {
    auto db = app::sqlite::open(dictionary_db_path, app::sqlite::OpenMode::read_write, busy_timeout_ms);
    if (!db || !attach_database(db.get(), user_db_path, AttachedSchema::candidate_journal)) return {};
    return db;
}

bool raise_above_code(sqlite3* db, const std::string& table, DictionaryKind kind, const std::string& code,
                      const std::string& text) {
    // The table is worked out again from kind and code, so a name that does not belong to them is
    // refused before it becomes part of the SQL.
    if (kind == DictionaryKind::english || table.empty() || table != dictionary_table(kind, code)) return false;
    const std::string quoted = "main." + app::sqlite::quote_identifier(table);
    app::sqlite::Statement highest(db, "SELECT MAX(weight) FROM " + quoted + " WHERE \"key\"=?1");
    if (!highest || !highest.bind_text(1, code) || !highest.step_row()) return false;
    // MAX over no rows still returns one row, holding NULL, hence the null test. Comparing with
    // max_weight before adding keeps the + 1 from overflowing: a highest weight of 41 gives 42,
    // and one at the maximum stays there.
    const std::int64_t weight =
        highest.column_is_null(0) ? min_weight
                                  : clamp_weight(highest.column_int64(0) >= max_weight ? max_weight
                                                                                        : highest.column_int64(0) + 1);
    // Ends the read before the same table is written.
    highest.reset();
    app::sqlite::Statement update(db, "UPDATE " + quoted + " SET weight=?1 WHERE \"key\"=?2 AND \"value\"=?3");
    // No changed row means that the code does not have this text, and then nothing may be
    // journaled.
    if (!update || !update.bind_int64(1, weight) || !update.bind_text(2, code) || !update.bind_text(3, text) ||
        !update.step_done() || app::sqlite::changes(db) == 0)
        return false;
    // Records the resulting weight, not the step, so the journal holds the same number as the
    // table.
    app::sqlite::Statement journal(db, journal_sql::attached_code_upsert);
    return journal && journal.bind_text(1, dictionary_name(kind)) && journal.bind_text(2, code) &&
           journal.bind_text(3, text) && journal.bind_int64(4, weight) && journal.step_done();
}

}  // namespace user_dictionary
