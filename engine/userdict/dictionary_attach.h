#pragma once
// A dictionary database opened for writing with orvel_user.db attached as "candidate_journal",
// so a table change and its journal row commit in one transaction.

#include <string>

#include "app/sqlite_db.h"
#include "engine/userdict/journal.h"

namespace user_dictionary {

// Read-write, never creating the dictionary; empty when the open or the attach fails.
sqlite_db::Connection open_with_attached_journal(const std::string& dictionary_db_path,
                                                 const std::string& user_db_path);

// Gives (code, text) of a code table ("wubi86" or "quick_parases") the code's highest weight
// plus one (clamped) and journals it; the row must exist. Inside the caller's transaction.
bool raise_above_code(sqlite3* db, const std::string& table, DictionaryKind kind, const std::string& code,
                      const std::string& text);

}  // namespace user_dictionary
