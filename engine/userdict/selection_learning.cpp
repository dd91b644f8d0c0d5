/*
 * Turns a picked candidate into a higher stored weight. A pick is first counted in the user
 * database; below the threshold that count is committed and the work ends. Once it is reached, or
 * when the pick is forced, the pick's row in the filtered candidate list gives a target row, and
 * the neighbours there give the new weight. The weight goes to the dictionary database and to a
 * journal in the user database, whose transaction stays open from the counting onwards and commits
 * before the dictionary change is final. Pinyin and Wubi may also rewrite neighbours; English
 * changes a single word.
 */
#include "engine/userdict/selection_learning.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "app/text.h"
#include "app/utf8_walk.h"
#include "engine/userdict/journal.h"
#include "engine/userdict/user_database.h"

namespace user_dictionary {

namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
// Above this limit, adding the usual step of 1000 would overflow a 64-bit weight.
constexpr std::int64_t kSaturationLimit = kLargest - 1000;
constexpr std::size_t kRewriteSpan = 16;
constexpr int kMaxCollisions = 16;

using Wide = __int128;

// Weights are worked out in 128 bits, where sums and differences of 64-bit values cannot overflow,
// and are narrowed only here, after clamping.
std::int64_t clamp_wide(Wide value) {
    return static_cast<std::int64_t>(std::clamp<Wide>(value, min_weight, max_weight));
}

// Caps at the top end only, which is enough because the callers here add a positive delta.
std::int64_t saturating_add(std::int64_t value, std::int64_t delta) {
    return static_cast<std::int64_t>(std::min<Wide>(Wide(value) + delta, kLargest));
}

std::optional<std::int64_t> increment_selection_count(sqlite3* db, const std::string& schema_prefix,
                                                      const std::string& context_key, const std::string& entry_key,
                                                      const std::string& value) {
    // A schema name cannot be a bound parameter and is pasted into the SQL text, so only known
    // prefixes get through.
    if (!is_known_schema_prefix(schema_prefix)) return std::nullopt;
    // The first pick inserts a count of 1 and later picks add one to it. The conflict clause needs
    // a unique constraint over exactly these three columns, or the statement does not prepare.
    app::sqlite::Statement count(db, "INSERT INTO " + schema_prefix +
                                       "candidate_selection_state(context_key,entry_key,value,selection_count) "
                                       "VALUES(?1,?2,?3,1) ON CONFLICT(context_key,entry_key,value) DO UPDATE SET "
                                       "selection_count=selection_count+1 RETURNING selection_count");
    if (!count || !count.bind_text(1, context_key) || !count.bind_text(2, entry_key) ||
        !count.bind_text(3, value) || !count.step_row())
        return std::nullopt;
    const std::int64_t result = count.column_int64(0);
    // Let the RETURNING statement run to its end so the row is written before it goes.
    if (!count.step_done()) return std::nullopt;
    return result;
}

bool delete_selection_count(sqlite3* db, const std::string& schema_prefix, const std::string& context_key,
                            const std::string& entry_key, const std::string& value) {
    if (!is_known_schema_prefix(schema_prefix)) return false;
    app::sqlite::Statement remove(db, "DELETE FROM " + schema_prefix +
                                        "candidate_selection_state WHERE context_key=?1 AND entry_key=?2 AND value=?3");
    // Also true when no row matched: completion is what counts. Forced picks depend on this, as
    // they are not counted and may have no counter row.
    return remove && remove.bind_text(1, context_key) && remove.bind_text(2, entry_key) &&
           remove.bind_text(3, value) && remove.step_done();
}

LearningOutcome kept_if(bool ok) { return ok ? LearningOutcome::weights_kept : LearningOutcome::failed; }

using WeightWriter = std::function<bool(const std::string& value, std::int64_t weight)>;

// Writes the new weight of L[s] so that it lands at t, rewriting up to 16 neighbours of the
// same key in a block where the weights leave no room.
bool place_learned_weight(const std::vector<schemes::WordItem>& list, std::size_t t,
                          const std::function<bool(const schemes::WordItem&)>& same_key, const std::string& value,
                          const WeightWriter& write) {
    // Needs a list sorted by falling weight and t < n, since the weights at t and t - 1 are taken
    // as the neighbours of the gap.
    const std::size_t n = list.size();
    auto weight_at = [&](std::size_t i) { return list[i].weight; };
    const bool saturated = t == 0 && weight_at(0) > kSaturationLimit;
    // The first row has nothing above it, so a neighbour 1000 higher is assumed. With a top weight
    // of 400 the gap runs from 400 to 1400, and the pick gets 900.
    const std::int64_t above = t == 0 ? saturating_add(weight_at(0), 1000) : weight_at(t - 1);
    const std::int64_t below = weight_at(t);
    // A neighbour beyond max_weight cannot be outranked or matched by halving the gap, because the
    // written value is clamped to max_weight.
    const bool big = above > max_weight || below > max_weight;
    const std::size_t m = std::min(t + kRewriteSpan, n);
    Wide new_weight = 0;

    // Spaces the entries from t to m - 1 at steps of 1000 and puts the pick 500 above the entry at
    // t when t > 0. For t = 2 and above = 5000, top is 6000: entry 2 gets 4000, entry 3 gets 3000
    // and the pick 4500. For t = 0 the entries start at 99999000 and the pick is set 1000 higher,
    // before clamping.
    auto block_rewrite = [&]() -> bool {
        Wide top = max_weight;
        if (t == 0)
            top = 99999000;
        else if (!big && !saturated)
            top = std::min<Wide>(Wide(above) + Wide(1000) * Wide(t - 1), max_weight);
        // Entries under another key are skipped but still use up their step, because the weight
        // follows the list index. One failed write stops the block, and the callers then return
        // without committing.
        for (std::size_t i = t; i < m; ++i)
            if (same_key(list[i]) && !write(list[i].text, clamp_wide(top - Wide(1000) * Wide(i)))) return false;
        new_weight = t == 0 ? top + 1000 : top - Wide(1000) * Wide(t) + 500;
        return true;
    };
    auto fallback = [&]() -> bool {
        // A block stepping down from a small weight would fall below 1. With above = 5000 and 16
        // entries, 5000 - 16000 is negative, so no neighbour is touched and the pick takes the
        // larger neighbour plus 1000, here 6000.
        if (Wide(above) - Wide(1000) * Wide(m - t) < 1 && std::max(above, below) <= kSaturationLimit) {
            new_weight = Wide(std::max(above, below)) + 1000;
            return true;
        }
        return block_rewrite();
    };

    bool placed = false;
    if (!saturated && below != kLargest && above > below) {
        if (big) {
            placed = block_rewrite();
        } else if (Wide(above) - Wide(below) >= 2) {
            // A gap of at least 2 always has a whole number strictly inside: 500 and 400 give 450,
            // 7 and 5 give 6.
            new_weight = Wide(below) + (Wide(above) - Wide(below)) / 2;
            placed = true;
        } else {
            // A gap of exactly 1 has no room, so the search starts just over the upper neighbour
            // and climbs past weights already in use. With 11, 10, 9 and t = 2 it tries 11, finds
            // it taken and settles on 12. The first row does not get here, as its gap is 1000.
            new_weight = Wide(above) + 1;
            int collisions = 0;
            bool fall_back = false;
            // Testing before the decrement lets the unsigned index reach 0 without wrapping round.
            for (std::size_t i = t; i-- > 0;) {
                const Wide w = weight_at(i);
                if (w < new_weight) continue;
                if (w > new_weight) break;
                // A long run of occupied weights, or one that reaches max_weight, ends the search
                // in favour of the fallback.
                if (++collisions >= kMaxCollisions || new_weight >= max_weight) {
                    fall_back = true;
                    break;
                }
                ++new_weight;
            }
            placed = fall_back ? fallback() : true;
        }
    } else {
        // Equal neighbours end up here. With three entries, t = 1 and both neighbours at 50000,
        // the block gives entries 1 and 2 the weights 49000 and 48000, and the pick gets 49500.
        placed = (big || saturated || t == 0) ? block_rewrite() : fallback();
    }
    // The pick's own write must come last: its old row may lie inside the rewritten block and have
    // just received a block weight.
    return placed && write(value, clamp_wide(new_weight));
}

}  // namespace

namespace detail {
// Keeps the threshold within 1 to 10, so 0 learns on the first pick and 25 on the tenth.
std::int64_t effective_threshold(std::int64_t threshold) { return std::max<std::int64_t>(1, std::min<std::int64_t>(threshold, 10)); }
}  // namespace detail

// Callers index the list with the result, so for index > 0 it has to be smaller than index.
// Halving takes 7 to 3. A linear step of 3 takes 5 to 2, and 2 to 0. Promotion takes 9 to 4, and
// from row 4 upwards moves one row at a time.
std::size_t learning_target_position(std::size_t index, config::LearningMode mode, std::int64_t step, bool force) {
    if (force || index == 0) return 0;
    switch (mode) {
        case config::LearningMode::halve:
            return index / 2;
        case config::LearningMode::linear: {
            // A zero or negative step counts as 1, which also makes the unsigned cast valid.
            const auto by = static_cast<std::uint64_t>(std::max<std::int64_t>(1, step));
            return by < index ? index - by : 0;
        }
        case config::LearningMode::promote:
            return index > 4 ? 4 : index - 1;
        case config::LearningMode::disabled:
        case config::LearningMode::pin:
            break;
    }
    return 0;
}

bool count_learning_selection(sqlite3* db, const std::string& schema_prefix, const std::string& key_prefix,
                              const std::string& code, const std::string& entry_name, std::int64_t threshold,
                              bool& reached) {
    reached = false;
    const std::string context_key = key_prefix + code;
    // The code serves twice, as the tail of the context key and as the counted value.
    const auto count = increment_selection_count(db, schema_prefix, context_key, entry_name, code);
    if (!count) return false;
    reached = *count >= detail::effective_threshold(threshold);
    if (!reached) return true;
    // Removing the row restarts the count at 1 on the next pick. When this fails the function
    // returns false with reached already true, so the flag means something only after a true
    // return.
    return delete_selection_count(db, schema_prefix, context_key, entry_name, code);
}

bool has_fixed_candidate_position(const std::string& user_db_path, const std::string& context_key,
                                  const std::string& entry_key, const std::string& value) {
    ConnectionGuard guard(open_user_database(user_db_path));
    // False covers a database that cannot be opened and a failed query as well as a missing row.
    if (!guard) return false;
    app::sqlite::Statement query(guard.get(),
                               "SELECT 1 FROM fixed_candidate_positions WHERE context_key=?1 AND entry_key=?2 AND value=?3");
    return query && query.bind_text(1, context_key) && query.bind_text(2, entry_key) && query.bind_text(3, value) &&
           query.step_row();
}

// The candidate's own pinyin wins. Otherwise the key comes from the typed context, cut to one
// syllable per character of the text: ni, hao, ma with a two-character text gives "ni'hao". A
// context of fewer than two syllables falls back to the candidate's key.
std::string candidate_learning_key(const schemes::WordItem& candidate, const std::string& context_key) {
    if (!candidate.pinyin.empty()) return candidate.pinyin;
    std::vector<std::string> syllables = split_key_syllables(context_key);
    if (syllables.size() < 2) return candidate.key;
    const std::size_t letters = app::utf8_walk::piece_count(candidate.text);
    if (letters > 0 && letters < syllables.size()) syllables.resize(letters);
    return app::join_strings(syllables, "'");
}

bool set_pinyin_weight(sqlite3* main_db, app::sqlite::StatementView journal, const std::string& key,
                       const std::string& value, std::int64_t weight) {
    const std::string table = pinyin_table_for_key(key);
    if (table.empty() || !main_db || !journal) return false;
    // Clamped once up front, so that the table and the journal receive the same number.
    const std::int64_t clamped = clamp_weight(weight);
    app::sqlite::Statement update(main_db, "UPDATE " + app::sqlite::quote_identifier(table) +
                                             " SET weight=?1 WHERE key=?2 AND value=?3");
    if (!update || !update.bind_int64(1, clamped) || !update.bind_text(2, key) || !update.bind_text(3, value) ||
        !update.step_done())
        return false;
    // An entry that is not in the table was not learned: never report it as written.
    if (app::sqlite::changes(main_db) == 0) return false;
    return bind_learned_upsert(journal, DictionaryKind::pinyin, key, value, clamped, "");
}

bool set_wubi_weight(sqlite3* main_db, app::sqlite::StatementView journal, const std::string& key,
                     const std::string& value, std::int64_t weight) {
    if (!main_db || !journal || key.empty() || value.empty()) return false;
    const std::int64_t clamped = clamp_weight(weight);
    // An UPDATE that matches no row still completes normally, so the change count is what tells a
    // missing entry apart. The journal is bound only after a row has really changed.
    app::sqlite::Statement update(main_db, "UPDATE wubi86 SET weight=?1 WHERE key=?2 AND value=?3");
    if (!update || !update.bind_int64(1, clamped) || !update.bind_text(2, key) || !update.bind_text(3, value) ||
        !update.step_done() || app::sqlite::changes(main_db) == 0)
        return false;
    return bind_learned_upsert(journal, DictionaryKind::wubi, key, value, clamped, "");
}

// The user-database side of one learning step: the connection, the journal statement and the
// open transaction, with the selection counted towards the threshold.
struct UserLearningStep {
    // A failure at any stage leaves the transaction unset or inactive. Callers need not check the
    // construction, because count_selection tests for that first.
    explicit UserLearningStep(const std::string& user_db_path) : user(open_user_database(user_db_path)) {
        if (!user) return;
        journal = prepare_learned_upsert(user.get());
        if (journal) transaction.emplace(user.get());
    }

    // A result when the step ends here (failure, or the count is still below the threshold);
    // nothing when the weights are to be learned.
    std::optional<bool> count_selection(const std::string& context_key, const std::string& key,
                                        const std::string& value, std::int64_t threshold, bool force) {
        if (!transaction || !transaction->active()) return false;
        if (force) return std::nullopt;
        const auto count = increment_selection_count(user.get(), "", context_key, key, value);
        if (!count) return false;
        // Below the threshold the commit is what makes the count last. At the threshold the
        // transaction stays open, so the raised count shares the fate of the weight change that
        // follows.
        if (*count < detail::effective_threshold(threshold)) return transaction->commit();
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the transaction and the statement go before the
    // connection they use. Keep the connection first.
    ConnectionGuard user;
    app::sqlite::Statement journal;
    std::optional<app::sqlite::Transaction> transaction;
};

LearningOutcome record_candidate_selection(const std::string& main_db_path, const std::string& user_db_path,
                                           const CandidateSelection& pick, const config::LearningPolicy& policy,
                                           DictionaryKind kind) {
    const std::string& context_key = pick.context_key;
    const std::string& entry_key = pick.entry_key;
    const std::string& value = pick.value;
    const bool wubi = kind == DictionaryKind::wubi;
    if (entry_key.empty() || value.empty() || pick.candidates.empty()) return LearningOutcome::failed;
    // A candidate with a fixed position is turned away before anything is counted, even when the
    // pick is forced.
    if (has_fixed_candidate_position(user_db_path, context_key, entry_key, value)) return LearningOutcome::failed;
    if (!pick.force && policy.mode == config::LearningMode::disabled) return LearningOutcome::weights_kept;

    UserLearningStep learning(user_db_path);
    if (const auto done = learning.count_selection(context_key, entry_key, value, policy.trigger_count, pick.force))
        return kept_if(*done);

    std::vector<schemes::WordItem> list;
    // The rows s and t count only these kinds; other candidates shown in between do not take up a
    // place.
    for (const auto& candidate : pick.candidates)
        if (candidate.kind == 0 || candidate.kind == 1) list.push_back(candidate);
    // The placement step relies on falling weights. A stable sort keeps equal weights in the order
    // shown, so the pick's row is predictable among ties.
    std::stable_sort(list.begin(), list.end(), [](const schemes::WordItem& a, const schemes::WordItem& b) { return a.weight > b.weight; });
    const auto chosen = std::find_if(list.begin(), list.end(), [&](const schemes::WordItem& c) { return c.text == value; });
    if (chosen == list.end()) return LearningOutcome::failed;
    const auto s = static_cast<std::size_t>(chosen - list.begin());
    // Already first, so there is nothing to raise. The counter is cleared and committed, and the
    // dictionary is not opened.
    if (s == 0)
        return kept_if(delete_selection_count(learning.user.get(), "", context_key, entry_key, value) &&
                       learning.transaction->commit());

    const std::size_t t = learning_target_position(s, policy.mode, policy.linear_step, pick.force);
    const auto main_db = app::sqlite::open(main_db_path, app::sqlite::OpenMode::read_write, busy_timeout_ms);
    if (!main_db) return LearningOutcome::failed;
    // One placement can update up to 16 neighbours and the pick, so they share a transaction and a
    // half-spaced block is never committed.
    app::sqlite::Transaction main_tx(main_db.get());
    if (!main_tx.active()) return LearningOutcome::failed;

    // The writer below stores every text under entry_key. A neighbour with a different key would
    // match no row there and make the whole placement fail, so it must be filtered out.
    auto same_key = [&](const schemes::WordItem& c) {
        return (wubi ? c.key : candidate_learning_key(c, context_key)) == entry_key;
    };
    auto write = [&](const std::string& text, std::int64_t weight) {
        return wubi ? set_wubi_weight(main_db.get(), learning.journal, entry_key, text, weight)
                    : set_pinyin_weight(main_db.get(), learning.journal, entry_key, text, weight);
    };
    if (!place_learned_weight(list, t, same_key, value, write)) return LearningOutcome::failed;
    // The counter is dropped in the same transaction that holds the journal entries, so both take
    // effect together.
    if (!delete_selection_count(learning.user.get(), "", context_key, entry_key, value)) return LearningOutcome::failed;
    // The journal commits first: should the dictionary's commit fail, replay repairs it.
    if (!learning.transaction->commit()) return LearningOutcome::failed;
    if (!main_tx.commit()) return LearningOutcome::failed;
    return LearningOutcome::weights_written;
}

LearningOutcome record_english_selection(const std::string& english_db_path, const std::string& user_db_path,
                                         const CandidateSelection& pick, const config::LearningPolicy& policy) {
    const std::string& context_key = pick.context_key;
    const std::string& word = pick.entry_key;
    const std::string& display = pick.value;
    if (word.empty() || display.empty() || pick.candidates.empty()) return LearningOutcome::failed;
    if (has_fixed_candidate_position(user_db_path, context_key, word, display)) return LearningOutcome::failed;
    if (!pick.force && policy.mode == config::LearningMode::disabled) return LearningOutcome::weights_kept;

    UserLearningStep learning(user_db_path);
    if (const auto done = learning.count_selection(context_key, word, display, policy.trigger_count, pick.force))
        return kept_if(*done);

    std::vector<schemes::WordItem> list;
    // This list is not sorted by weight: rows follow the order in which the candidates were shown.
    for (const auto& candidate : pick.candidates)
        if (candidate.kind == 4) list.push_back(candidate);
    // Both fields must match, since the same word can be listed with different display forms.
    const auto chosen = std::find_if(list.begin(), list.end(),
                                     [&](const schemes::WordItem& c) { return c.key == word && c.text == display; });
    if (chosen == list.end()) return LearningOutcome::failed;
    const auto s = static_cast<std::size_t>(chosen - list.begin());
    // The count is committed as it stands, not cleared, so a later pick from a lower row already
    // meets the threshold.
    if (s == 0) return kept_if(learning.transaction->commit());

    const std::size_t t =
        learning_target_position(s, policy.mode, std::max<std::int64_t>(1, policy.linear_step), pick.force);
    std::int64_t new_weight = 0;
    // For the first row the whole list is scanned, because the heaviest entry need not be on top:
    // 700 and 900 give 1900. Otherwise the pick takes one more than row t - 1, 41 over 40, and no
    // other word is rewritten.
    if (t == 0) {
        std::int64_t heaviest = 0;
        for (const auto& c : list) heaviest = std::max(heaviest, c.weight);
        new_weight = saturating_add(heaviest, 1000);
    } else {
        new_weight = saturating_add(list[t - 1].weight, 1);
    }

    const auto english_db = app::sqlite::open(english_db_path, app::sqlite::OpenMode::read_write, busy_timeout_ms);
    if (!english_db) return LearningOutcome::failed;
    app::sqlite::Statement update(english_db.get(), "UPDATE english_words SET weight=?1 WHERE word=?2 AND display=?3");
    app::sqlite::Statement exists(english_db.get(), "SELECT 1 FROM english_words WHERE word=?1 AND display=?2");
    // Both statements are prepared and the word is looked up before the journal is touched, so a
    // missing table or word ends here with nothing committed.
    if (!update || !exists || !exists.bind_text(1, word) || !exists.bind_text(2, display) || !exists.step_row())
        return LearningOutcome::failed;
    // Ends the read, so that no open row holds a lock on the English database during the
    // user-database commit.
    exists.reset();
    if (!bind_learned_upsert(learning.journal, DictionaryKind::english, word, display, new_weight, display))
        return LearningOutcome::failed;
    if (!delete_selection_count(learning.user.get(), "", context_key, word, display)) return LearningOutcome::failed;
    if (!learning.transaction->commit()) return LearningOutcome::failed;

    // A single UPDATE is atomic by itself, so no transaction is opened on this database. It runs
    // after the journal commit, which means the new weight is already journalled if this step
    // fails.
    if (!update.bind_int64(1, new_weight) || !update.bind_text(2, word) || !update.bind_text(3, display) ||
        !update.step_done() || app::sqlite::changes(english_db.get()) == 0)
        return LearningOutcome::failed;
    return LearningOutcome::weights_written;
}

}  // namespace user_dictionary
