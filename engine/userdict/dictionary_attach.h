#pragma once
// A dictionary database opened for writing with orvel_user.db attached as "candidate_journal",
// so a table change and its journal row commit in one transaction.

#include <string>

#include "app/sqlite_db.h"
#include "engine/userdict/journal.h"

namespace user_dictionary {

// The only names under which a database is attached to a dictionary connection, so that no
// other schema name ever reaches SQL text.
enum class AttachedSchema {
    candidate_journal,  // orvel_user.db, for learning and deletions
    personal_journal,   // orvel_user.db, for the personal dictionary editor
    replay_english,     // english.db, for replay and the personal dictionary editor
};
const char* attached_schema_name(AttachedSchema schema);
// "ATTACH DATABASE ?1 AS <name>" with the path bound.
bool attach_database(sqlite3* db, const std::string& path, AttachedSchema schema);

// Read-write, never creating the dictionary; empty when the open or the attach fails.
app::sqlite::Connection open_with_attached_journal(const std::string& dictionary_db_path,
                                                 const std::string& user_db_path);

// Gives (code, text) the highest weight of its code plus one (clamped) and journals it; the row
// must exist. The table is the kind's table of the code (dictionary_table): a pinyin table,
// "wubi86" or "quick_parases"; English entries are refused. Inside the caller's transaction.
bool raise_above_code(sqlite3* db, const std::string& table, DictionaryKind kind, const std::string& code,
                      const std::string& text);

}  // namespace user_dictionary
