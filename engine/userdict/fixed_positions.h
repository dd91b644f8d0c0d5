#pragma once
// Candidates the user fixed to one of the first five rows of a context, and the learned order
// of date/time formats.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/sqlite_db.h"
#include "config/learning_policy.h"
#include "engine/schemes/word_item.h"

namespace user_dictionary {

// Finds a stored entry by (entry key, value) when it is not in the list.
using EntryLookup = std::function<std::optional<schemes::WordItem>(const std::string& entry_key, const std::string& value)>;

inline constexpr int first_fixed_position = 1;
inline constexpr int last_fixed_position = 5;

// Takes the position from whichever entry held it in the context.
bool set_fixed_candidate_position(const std::string& user_db_path, const std::string& context_key,
                                  const std::string& entry_key, const std::string& value, int position);
bool remove_fixed_candidate_position(const std::string& user_db_path, const std::string& context_key,
                                     const std::string& entry_key, const std::string& value);
// Moves the fixed entries of the context to their rows (setting their fixed_position), keeping
// kind 2 and 3 candidates at rows 2 and 3 unless keep_special. Unchanged when the database is
// unavailable.
void apply_fixed_candidate_positions(const std::string& user_db_path, const std::string& context_key,
                                     std::vector<schemes::WordItem>& candidates, bool lookup_allowed,
                                     const EntryLookup& lookup, bool keep_special);

std::string date_time_context_key(const std::string& category);
void order_date_time_candidates(const std::string& user_db_path, const std::string& category,
                                std::vector<schemes::WordItem>& candidates, bool apply_saved_order);
// The stored order restricted to the offered formats, with missing ones at their offered index.
bool read_date_time_format_order(sqlite3* db, const std::string& category, const std::vector<std::string>& offered,
                                 std::vector<std::string>& order);
bool write_date_time_format_order(sqlite3* db, const std::string& category, const std::vector<std::string>& order);
bool learn_date_time_format(const std::string& user_db_path, const std::string& category,
                            const std::vector<std::string>& offered, const std::string& selected,
                            const config::LearningPolicy& policy, bool force);
bool record_date_time_format_selection(const std::string& user_db_path, const std::string& category,
                                       const std::vector<std::string>& offered, const std::string& selected,
                                       const config::LearningPolicy& policy);
bool pin_date_time_format(const std::string& user_db_path, const std::string& category,
                          const std::vector<std::string>& offered, const std::string& selected);

}  // namespace user_dictionary
