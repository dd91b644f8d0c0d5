#pragma once
// Learned page slots of the English candidate and of the quick phrases of a code.

#include <cstdint>
#include <optional>
#include <string>

#include "app/sqlite_db.h"
#include "config/learning_policy.h"

namespace user_dictionary {

std::optional<int> english_slot(const std::string& user_db_path, const std::string& code);
bool save_english_slot(const std::string& user_db_path, const std::string& code, int slot);
bool upsert_english_slot(sqlite3* db, const std::string& code, std::int64_t slot);
bool promote_english_slot(const std::string& user_db_path, const std::string& code, std::int64_t english_position,
                          const config::LearningPolicy& policy);
bool demote_english_slot_after_bypass(const std::string& user_db_path, const std::string& code,
                                      std::int64_t english_position, std::int64_t chosen_position,
                                      const config::LearningPolicy& policy, std::int64_t limit);

// `schema_prefix` is "" or "candidate_journal.".
bool read_quick_phrase_slot(sqlite3* db, const std::string& schema_prefix, const std::string& code,
                            std::int64_t& slot);
bool write_quick_phrase_slot(sqlite3* db, const std::string& schema_prefix, const std::string& code,
                             std::int64_t slot);
int quick_phrase_slot(const std::string& user_db_path, const std::string& code);
bool demote_quick_phrase_after_bypass(const std::string& user_db_path, const std::string& code,
                                      std::int64_t chosen_position, const config::LearningPolicy& policy,
                                      std::int64_t limit);
// Moves the code's phrases' slot up and, unless it was first already, raises the phrase above
// the other phrases of its code in orvel.db (journalled as "quick").
bool promote_quick_phrase(const std::string& main_db_path, const std::string& user_db_path, const std::string& code,
                          const std::string& phrase, bool first_quick_phrase, const config::LearningPolicy& policy);

}  // namespace user_dictionary
