/*
 * Reads phrases from the quick_parases table over a shared read-only connection and merges them
 * into a candidate list. The four public query forms differ only in the path and the exact flag
 * they pass to query, which checks the input, then the path, then the database. merge_into works
 * on lists in memory, and no state is kept here between calls.
 */
#include "engine/candidates/quick_phrase.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "engine/schemes/readonly_db_pool.h"
#include "platform/ascii.h"

namespace quick_phrase {

namespace {

// Both statements take the same three parameters, so query can bind them in one place; for the
// exact form it binds the input twice.
constexpr const char* kExactSql =
    "SELECT key,value,weight FROM quick_parases WHERE key=?1 AND key=?2 ORDER BY weight DESC,value LIMIT ?3";
constexpr const char* kPrefixSql =
    "SELECT key,value,weight FROM quick_parases WHERE key>=?1 AND key<?2 ORDER BY weight DESC,key,value LIMIT ?3";

using schemes::CandidateQueryResult;
using schemes::WordItem;

}  // namespace

CandidateQueryResult query(const app::DataPaths& data, const std::string& input, const std::filesystem::path& path,
                           int limit, bool exact) {
    // This check comes before the path check, so input such as "ab1" gives an empty result and no
    // error even where there is no database.
    if (!platform::is_lowercase_ascii_word(input) || limit <= 0) return {};
    if (path.empty()) return CandidateQueryResult::failure(kUnavailable);
    const auto db = tarnwick::local_modes::shared_read_only_connection(data, path);
    if (!db) return CandidateQueryResult::failure(kUnavailable);

    app::sqlite::Statement statement(db.get(), exact ? kExactSql : kPrefixSql);
    // [input, input + 0x7F) holds the keys that begin with the input.
    if (!statement || !statement.bind_text(1, input) || !statement.bind_text(2, exact ? input : input + '\x7F') ||
        !statement.bind_int64(3, limit))
        return CandidateQueryResult::failure(kQueryFailed);
    CandidateQueryResult result;
    for (;;) {
        const int step = statement.step();
        if (step == app::sqlite::result_done) return result;
        // An error part way drops the rows gathered so far, so the caller never gets a partial
        // list.
        if (step != app::sqlite::result_row) return CandidateQueryResult::failure(kQueryFailed);
        // A skipped row has already counted towards the LIMIT, so fewer than limit candidates may
        // come back although more rows match.
        if (statement.column_is_null(0) || statement.column_is_null(1)) continue;
        result.candidates.emplace_back(statement.column_text(0), statement.column_text(1), statement.column_int64(2),
                                       schemes::CandidateKind::QuickPhrase, std::string());
    }
}

CandidateQueryResult query_prefix(const app::DataPaths& data, const std::string& input,
                                  const std::filesystem::path& path, int limit) {
    return query(data, input, path, limit, false);
}

CandidateQueryResult query_exact(const app::DataPaths& data, const std::string& input,
                                 const std::filesystem::path& path, int limit) {
    return query(data, input, path, limit, true);
}

CandidateQueryResult query_prefix_in_data_folder(const app::DataPaths& data, const std::string& input, int limit) {
    return query(data, input, data.main_dictionary(), limit, false);
}

CandidateQueryResult query_exact_in_data_folder(const app::DataPaths& data, const std::string& input, int limit) {
    return query(data, input, data.main_dictionary(), limit, true);
}

void merge_into(std::vector<WordItem>& list, std::vector<WordItem>&& phrases, int slot) {
    std::unordered_set<std::string> texts;
    for (const auto& phrase : phrases) texts.insert(phrase.text);
    // This also removes a pinned candidate whose text a new phrase repeats.
    std::erase_if(list, [&](const WordItem& item) {
        return item.kind == schemes::CandidateKind::QuickPhrase || texts.count(item.text) != 0;
    });
    // Old phrases are gone by now, and with nothing to insert the pinned candidates stay at their
    // present indexes.
    if (phrases.empty()) return;

    // Pinned candidates are lifted out so that inserting the phrases cannot shift them.
    std::vector<WordItem> pinned;
    for (auto& item : list)
        if (item.is_pinned()) pinned.push_back(std::move(item));
    // The moved-from items are still in the list, so is_pinned() has to hold after a move for this
    // pass to drop them.
    std::erase_if(list, [](const WordItem& item) { return item.is_pinned(); });

    // With an English candidate e before the words a and b and slot 1, e is passed uncounted, a
    // counts, and `at` stops at 2.
    std::size_t at = 0;
    for (int counted = 0; at < list.size() && counted < slot; ++at)
        if (schemes::WordItem::is_dictionary_candidate(list[at])) ++counted;
    // `at` is just past the slot-th dictionary candidate, or the end when there are fewer.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(phrases.begin()),
                std::make_move_iterator(phrases.end()));
    phrases.clear();

    // Ascending order keeps a later insertion from pushing an earlier one off its place. For equal
    // places the later item goes in at the same index and so ends up in front.
    std::stable_sort(pinned.begin(), pinned.end(),
                     [](const WordItem& a, const WordItem& b) { return a.fixed_position < b.fixed_position; });
    for (auto& item : pinned) {
        // fixed_position counts from 1; place 9 in a list of two becomes index 2, the end.
        const std::size_t place = std::min(list.size(), static_cast<std::size_t>(item.fixed_position - 1));
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(place), std::move(item));
    }
}

}  // namespace quick_phrase
