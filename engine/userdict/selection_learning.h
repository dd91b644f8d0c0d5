#pragma once
// Learning from picked candidates: after the policy's trigger count of picks a candidate's weight
// in orvel.db or english.db is raised so that it moves up to the row its mode gives. Every
// weight written is journalled.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/sqlite_db.h"
#include "config/learning_policy.h"
#include "engine/schemes/word_item.h"
#include "engine/userdict/journal.h"

namespace user_dictionary {

// Where a pick at `index` (> 0) moves: always below index.
std::size_t learning_target_position(std::size_t index, config::LearningMode mode, std::int64_t step, bool force);

// Counts one pick of `code` under "<key prefix><code>" and `entry_name` inside the caller's
// transaction; `reached` tells whether the count hit the threshold, in which case the counter
// row is deleted. `schema_prefix` is "" or "candidate_journal.".
bool count_learning_selection(sqlite3* db, const std::string& schema_prefix, const std::string& key_prefix,
                              const std::string& code, const std::string& entry_name, std::int64_t threshold,
                              bool& reached);

bool has_fixed_candidate_position(const std::string& user_db_path, const std::string& context_key,
                                  const std::string& entry_key, const std::string& value);

// The pinyin key a candidate is stored under.
std::string candidate_learning_key(const schemes::WordItem& candidate, const std::string& context_key);

// UPDATE of one entry's clamped weight, journalled on success. False when no row matched.
bool set_pinyin_weight(sqlite3* main_db, app::sqlite::StatementView journal, const std::string& key,
                       const std::string& value, std::int64_t weight);
bool set_wubi_weight(sqlite3* main_db, app::sqlite::StatementView journal, const std::string& key,
                     const std::string& value, std::int64_t weight);

// One pick from a candidate list that was shown.
struct CandidateSelection {
    std::string context_key;
    std::span<const schemes::WordItem> candidates;
    std::string entry_key;  // the pick's dictionary key: pinyin key, Wubi code or English word
    std::string value;      // the pick's text (English: its display form)
    bool force = false;     // the pin action: nothing counted, straight to the first row
};

enum class LearningOutcome {
    failed,           // nothing written; the caller reports it
    weights_kept,     // counted, or nothing to learn
    weights_written,  // the list changed: cached candidates are stale
};

// Pinyin learning, or Wubi learning for kind wubi.
LearningOutcome record_candidate_selection(const std::string& main_db_path, const std::string& user_db_path,
                                           const CandidateSelection& pick, const config::LearningPolicy& policy,
                                           DictionaryKind kind);

LearningOutcome record_english_selection(const std::string& english_db_path, const std::string& user_db_path,
                                         const CandidateSelection& pick, const config::LearningPolicy& policy);

// Internal pieces shared by the other learners.
namespace detail {
std::int64_t effective_threshold(std::int64_t threshold);
}  // namespace detail

}  // namespace user_dictionary
