/*
 * Stores which entry is fixed to which row of a context, and the learned order of date/time
 * formats, then rearranges candidate lists to match. Both arranging functions first take the fixed
 * entries out of the list and then insert them in ascending position, so a later insertion does
 * not push an earlier one from its row. Learning reads the stored order merged with the offered
 * formats, moves one format forward and writes the whole order back in one transaction. When the
 * user database can't be opened, lists are left as they were and writers return false.
 */
#include "engine/userdict/fixed_positions.h"

#include <algorithm>

#include "engine/userdict/selection_learning.h"
#include "engine/userdict/user_database.h"

namespace user_dictionary {

namespace {

// One stored row held in memory, so that the connection can be released before candidates are
// looked up.
struct FixedRow {
    std::string entry_key;
    std::string value;
    std::int64_t position = 0;
};

// The index is zero-based and clamped to the list, so an entry fixed beyond the end is appended:
// index 4 in a list of 3 items becomes 3, and a negative index becomes 0.
template <typename T>
void insert_at(std::vector<T>& list, std::int64_t index, T item) {
    const auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(list.size())));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
}

}  // namespace

bool set_fixed_candidate_position(const std::string& user_db_path, const std::string& context_key,
                                  const std::string& entry_key, const std::string& value, int position) {
    // Checked before the database is opened, so a refused call doesn't even create the file.
    if (position < first_fixed_position || position > last_fixed_position || context_key.empty() ||
        entry_key.empty() || value.empty())
        return false;
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    // Freeing the position and storing the entry belong together; without the transaction a failed
    // insert would leave the previous holder unfixed and nothing in its place.
    app::sqlite::Transaction tx(guard.get());
    if (!tx.active()) return false;
    app::sqlite::Statement free_position(guard.get(),
                                       "DELETE FROM fixed_candidate_positions WHERE context_key=?1 AND position=?2");
    if (!free_position || !free_position.bind_text(1, context_key) || !free_position.bind_int64(2, position) ||
        !free_position.step_done())
        return false;
    // The conflict target is the entry itself, so an entry that was already fixed moves to the new
    // position instead of getting a second row.
    app::sqlite::Statement store(guard.get(),
                               "INSERT INTO fixed_candidate_positions(context_key,entry_key,value,position) "
                               "VALUES(?1,?2,?3,?4) ON CONFLICT(context_key,entry_key,value) DO UPDATE SET "
                               "position=excluded.position");
    if (!store || !store.bind_text(1, context_key) || !store.bind_text(2, entry_key) || !store.bind_text(3, value) ||
        !store.bind_int64(4, position) || !store.step_done())
        return false;
    return tx.commit();
}

// Removing an entry that isn't fixed deletes no rows and still returns true; false means that the
// database failed.
bool remove_fixed_candidate_position(const std::string& user_db_path, const std::string& context_key,
                                     const std::string& entry_key, const std::string& value) {
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    app::sqlite::Statement remove(guard.get(),
                                "DELETE FROM fixed_candidate_positions WHERE context_key=?1 AND entry_key=?2 AND value=?3");
    return remove && remove.bind_text(1, context_key) && remove.bind_text(2, entry_key) &&
           remove.bind_text(3, value) && remove.step_done();
}

void apply_fixed_candidate_positions(const std::string& user_db_path, const std::string& context_key,
                                     std::vector<schemes::WordItem>& candidates, bool lookup_allowed,
                                     const EntryLookup& lookup, bool keep_special) {
    if (context_key.empty() || candidates.empty()) return;
    // The block below reads the rows and then ends the statement and the guard, so `lookup` runs
    // with neither held.
    std::vector<FixedRow> rows;
    {
        ConnectionGuard guard(open_user_database(user_db_path));
        if (!guard) return;
        app::sqlite::Statement query(guard.get(),
                                   "SELECT entry_key,value,position FROM fixed_candidate_positions WHERE "
                                   "context_key=?1 ORDER BY position");
        if (!query || !query.bind_text(1, context_key)) return;
        while (query.step_row()) rows.push_back({query.column_text(0), query.column_text(1), query.column_int64(2)});
    }

    // Kind 2 and 3 candidates are set aside while the fixed ones are placed and put back last,
    // which gives them priority for their rows. With `keep_special` they stay in the list and
    // shift like ordinary candidates.
    std::vector<schemes::WordItem> special;
    if (!keep_special) {
        std::vector<schemes::WordItem> rest;
        for (auto& candidate : candidates)
            (candidate.kind == 2 || candidate.kind == 3 ? special : rest).push_back(std::move(candidate));
        candidates = std::move(rest);
    }

    std::vector<schemes::WordItem> placed;
    for (const auto& row : rows) {
        // The list is matched by text alone; the entry key matters just for the lookup. The hit is
        // copied, not moved, so the texts in the list stay intact for later rows and for the
        // removal below.
        const auto found = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const schemes::WordItem& c) { return c.text == row.value; });
        std::optional<schemes::WordItem> copy;
        if (found != candidates.end())
            copy = *found;
        else if (lookup_allowed && lookup)
            copy = lookup(row.entry_key, row.value);
        // An entry that is neither listed nor found by the lookup leaves no gap; the candidates
        // behind it move up.
        if (!copy) continue;
        copy->fixed_position = static_cast<std::int32_t>(row.position);
        placed.push_back(std::move(*copy));
    }
    // Removes each candidate whose text was placed, duplicates included, so "D" listed twice
    // appears once, at its fixed row. This must come before the insertions, or the placed copies
    // would be removed too.
    std::erase_if(candidates, [&](const schemes::WordItem& c) {
        return std::any_of(placed.begin(), placed.end(), [&](const schemes::WordItem& p) { return p.text == c.text; });
    });
    // `placed` follows the query's order by position. With D at 1 and X at 2 over A, B, C the
    // result is D, X, A, B, C.
    for (auto& copy : placed) {
        const std::int64_t index = copy.fixed_position - 1;
        insert_at(candidates, index, std::move(copy));
    }
    // Going in last, a special item pushes fixed ones down: a kind 2 item turns D, X, A into D,
    // item, X, A. X then sits in row 3 while its `fixed_position` still says 2.
    for (auto& item : special) {
        const std::int64_t index = item.kind == 2 ? 1 : 2;
        insert_at(candidates, index, std::move(item));
    }
}

// The prefix keeps these contexts apart from others in the same table; "date" becomes
// "date_time:date".
std::string date_time_context_key(const std::string& category) { return "date_time:" + category; }

// Stored formats that are no longer offered are skipped, as are repeats. On false `order` may hold
// part of the result, so callers must not use it.
bool read_date_time_format_order(sqlite3* db, const std::string& category, const std::vector<std::string>& offered,
                                 std::vector<std::string>& order) {
    order.clear();
    app::sqlite::Statement query(db, "SELECT format FROM date_time_format_order WHERE category=?1 ORDER BY position");
    if (!query || !query.bind_text(1, category)) return false;
    // The result code is kept so that a read error can be told from the end of the rows; a
    // truncated order taken as complete could be written back by the learning step.
    int rc;
    while ((rc = query.step()) == app::sqlite::result_row) {
        std::string format = query.column_text(0);
        if (std::find(offered.begin(), offered.end(), format) != offered.end() &&
            std::find(order.begin(), order.end(), format) == order.end())
            order.push_back(std::move(format));
    }
    if (rc != app::sqlite::result_done) return false;
    // Goes through the offered formats in ascending order, so each missing one is inserted after
    // the earlier ones are in place. Stored C with offered A, B, C gives A, C and then A, B, C;
    // stored B, A gives B, A, C.
    for (std::size_t i = 0; i < offered.size(); ++i)
        if (std::find(order.begin(), order.end(), offered[i]) == order.end())
            insert_at(order, static_cast<std::int64_t>(i), offered[i]);
    return true;
}

// Replaces the whole order of the category with zero-based positions. It opens no transaction, so
// a caller that needs the delete and the inserts to hold together must have one open, as
// `learn_date_time_format` does.
bool write_date_time_format_order(sqlite3* db, const std::string& category, const std::vector<std::string>& order) {
    app::sqlite::Statement clear(db, "DELETE FROM date_time_format_order WHERE category=?1");
    if (!clear || !clear.bind_text(1, category) || !clear.step_done()) return false;
    app::sqlite::Statement insert(db, "INSERT INTO date_time_format_order(category,format,position) VALUES(?1,?2,?3)");
    if (!insert) return false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        insert.reset();
        if (!insert.bind_text(1, category) || !insert.bind_text(2, order[i]) ||
            !insert.bind_int64(3, static_cast<std::int64_t>(i)) || !insert.step_done())
            return false;
    }
    return true;
}

void order_date_time_candidates(const std::string& user_db_path, const std::string& category,
                                std::vector<schemes::WordItem>& candidates, bool apply_saved_order) {
    if (category.empty() || candidates.empty()) return;
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return;

    // The format is carried in the candidate's key. If the saved order can't be read, the list
    // keeps its order and the fixed positions below still apply.
    if (apply_saved_order) {
        std::vector<std::string> offered;
        for (const auto& c : candidates) offered.push_back(c.key);
        std::vector<std::string> order;
        if (read_date_time_format_order(guard.get(), category, offered, order)) {
            auto rank = [&](const schemes::WordItem& c) {
                return std::find(order.begin(), order.end(), c.key) - order.begin();
            };
            // Stable, so candidates with the same key keep their relative order.
            std::stable_sort(candidates.begin(), candidates.end(),
                             [&](const schemes::WordItem& a, const schemes::WordItem& b) { return rank(a) < rank(b); });
        }
    }

    app::sqlite::Statement query(guard.get(),
                               "SELECT entry_key,position FROM fixed_candidate_positions WHERE context_key=?1 "
                               "ORDER BY position");
    if (!query || !query.bind_text(1, date_time_context_key(category))) return;
    // Fixed items leave the list before any is put back, so their indexes count in the final list.
    // A fixed format that is not offered is skipped; there is no lookup here.
    std::vector<schemes::WordItem> taken;
    while (query.step_row()) {
        const std::string entry_key = query.column_text(0);
        const auto found = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const schemes::WordItem& c) { return c.key == entry_key; });
        if (found == candidates.end()) continue;
        schemes::WordItem item = std::move(*found);
        candidates.erase(found);
        item.fixed_position = static_cast<std::int32_t>(query.column_int64(1));
        taken.push_back(std::move(item));
    }
    for (auto& item : taken) {
        const std::int64_t index = std::max<std::int64_t>(0, item.fixed_position - 1);
        insert_at(candidates, index, std::move(item));
    }
}

// With `force` the format moves at once, whatever the learning mode and without counting picks. A
// disabled mode counts as success and touches no database.
bool learn_date_time_format(const std::string& user_db_path, const std::string& category,
                            const std::vector<std::string>& offered, const std::string& selected,
                            const config::LearningPolicy& policy, bool force) {
    if (category.empty() || selected.empty()) return false;
    if (!force && policy.mode == config::LearningMode::disabled) return true;
    ConnectionGuard guard(open_user_database(user_db_path));
    if (!guard) return false;
    app::sqlite::Transaction tx(guard.get());
    if (!tx.active()) return false;

    std::vector<std::string> order;
    if (!read_date_time_format_order(guard.get(), category, offered, order)) return false;
    const auto at = std::find(order.begin(), order.end(), selected);
    // An unknown format, or one already in front, has nowhere to move; this is a success and the
    // pick isn't counted.
    if (at == order.end() || at == order.begin()) return tx.commit();
    const auto index = static_cast<std::size_t>(at - order.begin());

    if (!force) {
        bool reached = false;
        if (!count_learning_selection(guard.get(), "", "date_time_order:", selected, "promote", policy.trigger_count,
                                      reached))
            return false;
        // The commit keeps the raised pick count; leaving without it would lose the count, and the
        // trigger would not be reached.
        if (!reached) return tx.commit();
    }
    // The target is worked out from the old index, and the item is erased before it is inserted.
    // Moving index 3 to 2 in f0 f1 f2 f3 f4 first gives f0 f1 f2 f4 and then f0 f1 f3 f2 f4.
    const std::size_t target =
        learning_target_position(index, policy.mode, std::max<std::int64_t>(1, policy.linear_step), force);
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(index));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(target), selected);
    return write_date_time_format_order(guard.get(), category, order) && tx.commit();
}

bool record_date_time_format_selection(const std::string& user_db_path, const std::string& category,
                                       const std::vector<std::string>& offered, const std::string& selected,
                                       const config::LearningPolicy& policy) {
    return learn_date_time_format(user_db_path, category, offered, selected, policy, false);
}

bool pin_date_time_format(const std::string& user_db_path, const std::string& category,
                          const std::vector<std::string>& offered, const std::string& selected) {
    return learn_date_time_format(user_db_path, category, offered, selected, config::pin_policy, true);
}

}  // namespace user_dictionary
