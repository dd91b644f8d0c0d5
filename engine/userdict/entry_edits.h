#pragma once
// Deleting dictionary entries, adding typed English words and promoting Wubi entries, each
// change journalled in orvel_user.db.

#include <cstdint>
#include <string>

#include "engine/userdict/journal.h"

namespace user_dictionary {

// Kinds pinyin and wubi delete from orvel.db, english (key = word, value = display) from
// english.db. The row must exist.
bool delete_entry(const std::string& dictionary_db_path, const std::string& user_db_path, DictionaryKind kind,
                  const std::string& key, const std::string& value);
bool delete_english_entry(const std::string& english_db_path, const std::string& user_db_path,
                          const std::string& word, const std::string& display);

// A word of 1 to 64 ASCII letters, stored under its lower-case form with the typed form as
// display. An existing pair is a success without a journal row.
bool add_english_word(const std::string& english_db_path, const std::string& user_db_path, const std::string& word,
                      std::int64_t weight, const EnglishSchemaEnsurer& ensure_schema);

bool promote_wubi_word(const std::string& main_db_path, const std::string& user_db_path, const std::string& code,
                       const std::string& text);

}  // namespace user_dictionary
