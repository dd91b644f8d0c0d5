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
// display, once `ensure_schema` brought the word table to its layout (without one, false). An
// existing pair is a success without a journal row.
bool add_english_word(const std::string& english_db_path, const std::string& user_db_path, const std::string& word,
                      std::int64_t weight, const EnglishSchemaEnsurer& ensure_schema);

bool promote_wubi_word(const std::string& main_db_path, const std::string& user_db_path, const std::string& code,
                       const std::string& text);

enum class AddResult { added, already_present, failed };

// Inserts a pinyin row (key, its initials as jp, value, weight) and journals it as inserted by
// the user, both in one transaction, so that no crash leaves the word in orvel.db without its
// journal row or the other way round. A row of the same key and value is left as it is, with
// nothing journalled. Fails for a value that is not well-formed UTF-8.
AddResult add_pinyin_entry(const std::string& main_db_path, const std::string& user_db_path, const std::string& key,
                           const std::string& value, std::int64_t weight);

// Raises a pinyin row to one above the highest weight of its key (clamped) and journals the new
// weight, in one transaction. False when the row does not exist.
bool promote_pinyin_entry(const std::string& main_db_path, const std::string& user_db_path, const std::string& key,
                          const std::string& value);

}  // namespace user_dictionary
