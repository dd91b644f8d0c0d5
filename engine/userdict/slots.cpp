/*
 * Stores how far down the page the English candidate and the quick phrases of a code appear, and
 * moves those slots as the user picks or passes over them. Each learning function first rejects
 * bad input, then counts the event and changes the slot inside one transaction, so a failure keeps
 * neither. Picks and bypasses have separate counters under the same code. Slots count from zero,
 * and for quick phrases a missing row means slot 0.
 */
#include "engine/userdict/slots.h"

#include <algorithm>

#include "engine/userdict/dictionary_attach.h"
#include "engine/userdict/journal.h"
#include "engine/userdict/selection_learning.h"
#include "engine/userdict/user_database.h"

namespace user_dictionary {

namespace {

// The position is raised to 0 before the cast, since a negative number would turn into a huge
// unsigned index. A linear step below 1 is treated as 1, so a linear pick still moves.
std::size_t target_of(std::int64_t position, const config::LearningPolicy& policy) {
    return learning_target_position(static_cast<std::size_t>(std::max<std::int64_t>(0, position)), policy.mode,
                                    std::max<std::int64_t>(1, policy.linear_step), false);
}

}  // namespace

// An empty result covers an empty code, a database that does not open and a code without a row. It
// differs from a stored 0, which says that the candidate was learned to be first.
std::optional<int> english_slot(const std::string& user_db_path, const std::string& code) {
    if (code.empty()) return std::nullopt;
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return std::nullopt;
    app::sqlite::Statement query(guard.get(), "SELECT slot FROM english_slots WHERE code=?1");
    if (!query || !query.bind_text(1, code) || !query.step_row()) return std::nullopt;
    return static_cast<int>(std::clamp<std::int64_t>(query.column_int64(0), 0, INT32_MAX));
}

// Runs on the caller's connection and so joins its transaction. A negative slot is stored as 0,
// because the table's CHECK would reject it; an existing row for the code is overwritten.
bool upsert_english_slot(sqlite3* db, const std::string& code, std::int64_t slot) {
    app::sqlite::Statement upsert(db, "INSERT INTO english_slots(code,slot) VALUES(?1,?2) ON CONFLICT(code) DO UPDATE "
                                    "SET slot=excluded.slot");
    return upsert && upsert.bind_text(1, code) && upsert.bind_int64(2, std::max<std::int64_t>(0, slot)) &&
           upsert.step_done();
}

bool save_english_slot(const std::string& user_db_path, const std::string& code, int slot) {
    if (code.empty()) return false;
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    return upsert_english_slot(guard.get(), code, slot);
}

// Moves the English candidate up after it was picked. In promote mode with a trigger count of 1,
// position 3 is stored as slot 2; with a higher trigger count the earlier picks just commit their
// count. A pick at position 0, or with learning disabled, succeeds without opening the database.
bool promote_english_slot(const std::string& user_db_path, const std::string& code, std::int64_t english_position,
                          const config::LearningPolicy& policy) {
    if (code.empty() || english_position < 0) return false;
    if (policy.mode == config::LearningMode::disabled || english_position == 0) return true;
    const std::size_t target = target_of(english_position, policy);
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    app::sqlite::Transaction tx(guard.get());
    if (!tx.active()) return false;
    bool reached = false;
    if (!count_learning_selection(guard.get(), "", "english_slot:", code, "promote", policy.trigger_count, reached))
        return false;
    // Returning here without a commit also drops the count, so the next pick tries the move again.
    if (reached && !upsert_english_slot(guard.get(), code, static_cast<std::int64_t>(target))) return false;
    return tx.commit();
}

// Moves the English candidate one place down when the user picked something behind it. The
// positions must show that order, otherwise the call fails.
bool demote_english_slot_after_bypass(const std::string& user_db_path, const std::string& code,
                                      std::int64_t english_position, std::int64_t chosen_position,
                                      const config::LearningPolicy& policy, std::int64_t limit) {
    if (code.empty() || english_position < 0 || english_position >= chosen_position) return false;
    // Nothing is counted if the English candidate is already at the limit, or stands before the
    // place the chosen candidate would itself move to. In promote mode a choice at 3 aims for 2:
    // an English candidate at 1 is left alone, while one at 2 is in the way and goes to 3.
    if (policy.mode == config::LearningMode::disabled || english_position >= limit ||
        english_position < static_cast<std::int64_t>(target_of(chosen_position, policy)))
        return true;
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    app::sqlite::Transaction tx(guard.get());
    if (!tx.active()) return false;
    bool reached = false;
    if (!count_learning_selection(guard.get(), "", "english_slot:", code, "bypass", policy.trigger_count, reached))
        return false;
    if (reached && !upsert_english_slot(guard.get(), code, std::min(limit, english_position + 1))) return false;
    return tx.commit();
}

// Returns true with slot 0 if the code has no row, and false if the query failed, so callers can
// tell a default from an error.
bool read_quick_phrase_slot(sqlite3* db, const std::string& schema_prefix, const std::string& code,
                            std::int64_t& slot) {
    slot = 0;
    // The prefix becomes part of the SQL text, as a schema name cannot be bound as a parameter, so
    // it must be a known one.
    if (!is_known_schema_prefix(schema_prefix)) return false;
    app::sqlite::Statement query(db, "SELECT slot FROM " + schema_prefix + "quick_phrase_slots WHERE code=?1");
    if (!query || !query.bind_text(1, code)) return false;
    const int rc = query.step();
    if (rc == app::sqlite::result_row) {
        slot = std::max<std::int64_t>(0, query.column_int64(0));
        return true;
    }
    return rc == app::sqlite::result_done;
}

bool write_quick_phrase_slot(sqlite3* db, const std::string& schema_prefix, const std::string& code,
                             std::int64_t slot) {
    if (!is_known_schema_prefix(schema_prefix)) return false;
    // Slot 0 is kept as the absence of a row, so moving to the front deletes it. Deleting a code
    // that has no row also succeeds.
    if (slot > 0) {
        app::sqlite::Statement upsert(db, "INSERT INTO " + schema_prefix +
                                            "quick_phrase_slots(code,slot) VALUES(?1,?2) ON CONFLICT(code) DO UPDATE "
                                            "SET slot=excluded.slot");
        return upsert && upsert.bind_text(1, code) && upsert.bind_int64(2, slot) && upsert.step_done();
    }
    app::sqlite::Statement remove(db, "DELETE FROM " + schema_prefix + "quick_phrase_slots WHERE code=?1");
    return remove && remove.bind_text(1, code) && remove.step_done();
}

// For display: errors and unknown codes both give 0, which puts the phrases in front.
int quick_phrase_slot(const std::string& user_db_path, const std::string& code) {
    if (code.empty()) return 0;
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return 0;
    std::int64_t slot = 0;
    if (!read_quick_phrase_slot(guard.get(), "", code, slot)) return 0;
    return static_cast<int>(std::min<std::int64_t>(slot, INT32_MAX));
}

bool demote_quick_phrase_after_bypass(const std::string& user_db_path, const std::string& code,
                                      std::int64_t chosen_position, const config::LearningPolicy& policy,
                                      std::int64_t limit) {
    if (code.empty() || chosen_position < 0) return false;
    if (policy.mode == config::LearningMode::disabled || limit < 1) return true;
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    app::sqlite::Transaction tx(guard.get());
    if (!tx.active()) return false;
    std::int64_t slot = 0;
    // The slot is read inside the transaction that later changes it, so the decision and the
    // update rest on the same value.
    if (!read_quick_phrase_slot(guard.get(), "", code, slot)) return false;
    // A choice at the slot's own number counts as standing behind the phrases, hence the + 1. With
    // slot 0 and choice 0 in promote mode, target_of(1) is 0, the test 0 < 0 fails, and the
    // phrases can move to 1.
    if (chosen_position < slot || slot >= limit ||
        slot < static_cast<std::int64_t>(target_of(chosen_position + 1, policy)))
        return tx.commit();
    bool reached = false;
    if (!count_learning_selection(guard.get(), "", "quick_phrase:", code, "bypass", policy.trigger_count, reached))
        return false;
    if (reached && !write_quick_phrase_slot(guard.get(), "", code, std::min(limit, slot + 1))) return false;
    return tx.commit();
}

bool promote_quick_phrase(const std::string& main_db_path, const std::string& user_db_path, const std::string& code,
                          const std::string& phrase, bool first_quick_phrase, const config::LearningPolicy& policy) {
    if (code.empty() || phrase.empty()) return false;
    if (policy.mode == config::LearningMode::disabled) return true;
    if (!purge_invalid_pinyin_operations(user_db_path)) return false;
    // One connection reaches both databases, so the slot, the counter and the phrase's weight
    // change under a single transaction.
    const auto db = open_with_attached_journal(main_db_path, user_db_path);
    if (!db) return false;
    app::sqlite::Transaction tx(db.get());
    if (!tx.active()) return false;

    std::int64_t slot = 0;
    if (!read_quick_phrase_slot(db.get(), attached_schema_prefix, code, slot)) return false;
    if (slot == 0 && first_quick_phrase) return tx.commit();
    bool reached = false;
    // The counter belongs to the code, not to the phrase: picks of different phrases of one code
    // add up, and the one that reaches the trigger count is raised.
    if (!count_learning_selection(db.get(), attached_schema_prefix, "quick_phrase:", code, "promote",
                                  policy.trigger_count, reached))
        return false;
    if (!reached) return tx.commit();
    // The two moves are independent. A leading phrase at slot 3 moves the slot alone, while a
    // later phrase at slot 0 changes its weight alone.
    if (slot > 0 &&
        !write_quick_phrase_slot(db.get(), attached_schema_prefix, code,
                                 static_cast<std::int64_t>(target_of(slot, policy))))
        return false;
    if (!first_quick_phrase) {
        if (!raise_above_code(db.get(), "quick_parases", DictionaryKind::quick, code, phrase)) return false;
    }
    return tx.commit();
}

}  // namespace user_dictionary
