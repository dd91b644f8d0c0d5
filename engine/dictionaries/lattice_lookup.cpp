/*
 * Finds dictionary words for a run of syllables in SQLite tables picked by syllable count and
 * first letter. make_lattice_db_lookup normalizes the spelling, adds the fuzzy variants and hands
 * all sequences to fetch_variant_rows, which groups their keys by table and reaches the database
 * through query_keys_in_table and run_row_query. Rows come back with weights in range and
 * well-formed text, then get a cost per differing syllable and are ranked by score. A failure
 * shortens or empties the answer instead of raising an error.
 */
#include "engine/dictionaries/lattice_lookup.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include <utf8.h>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "engine/dictionaries/lattice_order.h"
#include "engine/schemes/fuzzy_pinyin.h"
#include "engine/schemes/syllables.h"
#include "engine/userdict/journal.h"
#include "platform/utf16.h"

namespace quanpin {

namespace {

// Handed to the fuzzy expansion as its bound, because the choices per syllable multiply: two
// spellings for each of five syllables would already make 32 sequences.
constexpr std::size_t kSequenceCap = 16;

// The weight column into 0 … max_weight: learning and the data builder write at most that,
// and sums and steps over larger stored values (or REALs, which read saturated) would overflow.
// Below, 0 is the weight a NULL reads as.
std::int64_t read_weight(const app::sqlite::StatementView& statement) {
    return std::clamp<std::int64_t>(statement.column_int64(2), 0, user_dictionary::max_weight);
}

// A database that cannot be read finds nothing. The first such failure on a connection is
// logged and kept in its statement cache, where the owner can read it.
void note_unreadable(sqlite3* db, app::sqlite::StatementCache* statements, int code) {
    if (!app::sqlite::unreadable_database(code)) return;
    std::string message = app::sqlite::error_message(db);
    // With a cache, false means that a failure was noted before, so nothing more is logged. The
    // note comes before the logging switch is read, so the owner learns of the failure even when
    // logging is off.
    if (statements && !statements->note_database_failure(message)) return;
    if (!diagnostic_log::enabled()) return;
    diagnostic_log::write(platform::utf8_to_utf16("Dictionary database " + app::sqlite::file_name(db) +
                                                  " cannot be read; its look-ups find nothing: " + message));
}

// Counts the positions at which a stored key differs from the asked syllables: zhong'guo against
// zong, guo gives 1.0. Positions beyond the shorter of the two lists are not compared.
double key_cost(const std::string& key, const std::vector<std::string>& asked) {
    if (key.empty()) return 0.0;
    const auto parts = app::split_on_char(key, '\'');
    double cost = 0.0;
    for (std::size_t i = 0; i < parts.size() && i < asked.size(); ++i)
        if (parts[i] != asked[i]) cost += 1.0;
    return cost;
}

}  // namespace

std::vector<std::string> normalize_syllables(const std::vector<std::string>& syllables) {
    std::vector<std::string> out;
    out.reserve(syllables.size());
    for (const auto& s : syllables) out.push_back(pinyin::alternate_ue_spelling(s));
    return out;
}

std::vector<DictionaryRow> run_row_query(sqlite3* db, app::sqlite::StatementCache* statements, const std::string& sql,
                                         const std::vector<std::string>& texts, std::int64_t limit) {
    std::vector<DictionaryRow> rows;
    if (!db) return rows;
    // Declared outside the branch because the view only refers to it: an uncached statement has to
    // stay alive until the last step.
    app::sqlite::Statement owned;
    app::sqlite::StatementView statement;
    if (statements) {
        statement = statements->acquire(db, sql);
    } else {
        owned = app::sqlite::Statement(db, sql);
        statement = owned;
    }
    if (!statement) {
        note_unreadable(db, statements, app::sqlite::error_code(db));
        return rows;
    }
    // Declared after `owned`, so on each return below it is destroyed first, while the statement
    // still exists.
    app::sqlite::ResetOnExit reset(statement);
    int index = 1;
    for (const auto& text : texts)
        if (!statement.bind_text(index++, text)) return rows;
    if (!statement.bind_int64(index, limit)) return rows;
    int result;
    while ((result = statement.step()) == app::sqlite::result_row) {
        DictionaryRow row{statement.column_text(0), statement.column_text(1), read_weight(statement)};
        // One damaged row must not reach the text handling of a whole key stroke.
        if (utf8::is_valid(row.key.begin(), row.key.end()) && utf8::is_valid(row.value.begin(), row.value.end()))
            rows.push_back(std::move(row));
    }
    // The loop ends on "done" or on an error. Rows read before an error are still returned.
    if (result != app::sqlite::result_done) note_unreadable(db, statements, result);
    return rows;
}

std::vector<DictionaryRow> query_keys_in_table(sqlite3* db, app::sqlite::StatementCache& statements,
                                               const std::string& table, const std::vector<std::string>& keys,
                                               std::int64_t limit) {
    if (!db || table.empty() || keys.empty() || limit <= 0) return {};
    std::string placeholders;
    // Three keys give ?,?,? here. The count is part of the SQL text, so look-ups in one table with
    // different numbers of keys are different statements to the cache.
    for (std::size_t i = 0; i < keys.size(); ++i) placeholders += i == 0 ? "?" : ",?";
    const std::string sql = "SELECT \"key\", \"value\", \"weight\" FROM " + app::sqlite::quote_identifier(table) +
                            " WHERE \"key\" IN (" + placeholders + ") ORDER BY \"weight\" DESC LIMIT ?";
    return run_row_query(db, &statements, sql, keys, limit);
}

std::vector<DictionaryRow> fetch_variant_rows(const std::vector<std::vector<std::string>>& sequences, sqlite3* db,
                                              app::sqlite::StatementCache& statements, std::int64_t limit) {
    if (!db || sequences.empty() || limit <= 0) return {};
    std::map<std::string, std::vector<std::string>> keys_by_table;  // byte order of table names
    std::unordered_set<std::string> taken;
    for (const auto& sequence : sequences) {
        // Checked before front().front(), which needs a first syllable with at least one letter.
        if (!pinyin::all_valid_syllables(sequence)) continue;
        const std::string table = user_dictionary::pinyin_table_name(sequence.size(), sequence.front().front());
        const std::string key = app::join_strings(sequence, "'");
        if (table.empty() || key.empty()) continue;
        // Variants can fall together once normalized. A repeated key would not repeat rows inside
        // IN, but it would take another placeholder and so change the statement text.
        if (!taken.insert(table + "\n" + key).second) continue;
        keys_by_table[table].push_back(key);
    }
    std::vector<DictionaryRow> rows;
    for (const auto& [table, keys] : keys_by_table) {
        auto part = query_keys_in_table(db, statements, table, keys, limit);
        rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    // Each table's part is already sorted, but the parts stand one after another. The stable sort
    // keeps table order among equal weights.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const DictionaryRow& a, const DictionaryRow& b) { return row_weight_order(a, b); });
    return rows;
}

// The returned function keeps the connection pointer and a reference to the cache, so both must
// outlive it. The limit and the options are copied.
LatticeLookup make_lattice_db_lookup(sqlite3* db, app::sqlite::StatementCache& statements, int limit,
                                     tarnwick::FuzzyPinyinOptions options) {
    return [db, &statements, limit, options](const std::vector<std::string>& syllables) {
        std::vector<LatticeLexeme> lexemes;
        if (!db || syllables.empty() || limit <= 0) return lexemes;
        const std::vector<std::string> asked = normalize_syllables(syllables);
        std::vector<std::vector<std::string>> sequences{asked};
        for (const auto& variant : tarnwick::fuzzy_sequence_variants(asked, options, kSequenceCap))
            sequences.push_back(normalize_syllables(variant));
        // Up to 16 × INT_MAX: wider than int.
        const std::int64_t total = static_cast<std::int64_t>(sequences.size()) * limit;
        // A single sequence costs nothing, so its SQL order is final and the rescoring below is
        // skipped. With several, the larger total leaves room in SQL for lighter exact rows, which
        // heavy variant rows could otherwise push out before their discount is applied.
        const bool several = sequences.size() > 1;
        for (auto& row : fetch_variant_rows(sequences, db, statements, total)) {
            const double cost = several ? key_cost(row.key, asked) : 0.0;
            lexemes.push_back({std::move(row.key), std::move(row.value), row.weight, cost});
        }
        if (!several) return lexemes;
        // Sorting first makes the erase below keep the best-scoring copy of each value. The cut to
        // the limit comes last, so duplicates take up no places.
        std::stable_sort(lexemes.begin(), lexemes.end(), lexeme_score_order);
        std::unordered_set<std::string> seen;
        std::erase_if(lexemes, [&](const LatticeLexeme& l) { return !seen.insert(l.value).second; });
        if (lexemes.size() > static_cast<std::size_t>(limit)) lexemes.resize(static_cast<std::size_t>(limit));
        return lexemes;
    };
}

// The key must stand for everything the result depends on, since a hit returns the stored words
// without asking `inner` again.
std::vector<LatticeLexeme> memoized_lexemes(LexemeMemo& memo, std::size_t capacity, std::string key,
                                            const LatticeLookup& inner, const std::vector<std::string>& syllables,
                                            std::uint64_t& hits, std::uint64_t& misses) {
    if (const auto hit = memo.find(key); hit != memo.end()) {
        ++hits;
        return hit->second;
    }
    if (memo.size() >= capacity) memo.clear();
    ++misses;
    std::vector<LatticeLexeme> lexemes = inner(syllables);
    // Empty results are stored too, so a span without words is not queried again while the memo
    // keeps it.
    memo.emplace(std::move(key), lexemes);
    return lexemes;
}

}  // namespace quanpin
