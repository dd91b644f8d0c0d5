#pragma once
// Learning from picked candidates: after `threshold` picks a candidate's weight in orvel.db or
// english.db is raised so that it moves up to the position the frequency-adjustment mode gives.
// Every weight written is journalled. Modes are the setting's words: "disabled", "pin",
// "halve", "linear", "promote".

#include <cstdint>
#include <string>
#include <vector>

#include "app/sqlite_db.h"
#include "engine/schemes/word_item.h"

namespace user_dictionary {

// Where a pick at `index` (> 0) moves: always below index.
std::size_t learning_target_position(std::size_t index, const std::string& mode, std::int64_t step, bool force);

// Counts one pick of `code` under "<key prefix><code>" and `entry_name` inside the caller's
// transaction; `reached` tells whether the count hit the threshold, in which case the counter
// row is deleted. `schema_prefix` is "" or "candidate_journal.".
bool count_learning_selection(sqlite3* db, const std::string& schema_prefix, const std::string& key_prefix,
                              const std::string& code, const std::string& entry_name, std::int64_t threshold,
                              bool& reached);

bool has_fixed_candidate_position(const std::string& user_db_path, const std::string& context_key,
                                  const std::string& entry_key, const std::string& value);

// The pinyin key a candidate is stored under.
std::string candidate_learning_key(const WordItem& candidate, const std::string& context_key);

// UPDATE of one entry's clamped weight, journalled on success. False when no row matched.
bool set_pinyin_weight(sqlite3* main_db, sqlite_db::StatementView journal, const std::string& key,
                       const std::string& value, std::int64_t weight);
bool set_wubi_weight(sqlite3* main_db, sqlite_db::StatementView journal, const std::string& key,
                     const std::string& value, std::int64_t weight);

// Pinyin (or, with `wubi`, Wubi) learning. `changed` (may be null) becomes true only when
// weights were written.
bool record_candidate_selection(const std::string& main_db_path, const std::string& user_db_path,
                                const std::string& context_key, const std::vector<WordItem>& candidates,
                                const std::string& entry_key, const std::string& value, const std::string& mode,
                                std::int64_t step, std::int64_t threshold, bool force, bool* changed, bool wubi);

bool record_english_selection(const std::string& english_db_path, const std::string& user_db_path,
                              const std::string& context_key, const std::vector<WordItem>& candidates,
                              const std::string& word, const std::string& display, const std::string& mode,
                              std::int64_t step, std::int64_t threshold, bool force, bool* changed);

// Internal pieces shared by the other learners.
namespace detail {
std::int64_t effective_threshold(std::int64_t threshold);
}  // namespace detail

}  // namespace user_dictionary
