/*
 * Finds the dictionary words for a list of syllables. The number of syllables and the first letter
 * choose the table; lookup_with then tries an exact key, a key prefix and the initials code in
 * turn, and stops at the first stage that gives rows. Around it stand two kinds of entry points:
 * those that work on the caller's open connection, mostly with its statement cache, and those that
 * take a path, open the database read-only for the call and throw if that fails. The rest opens
 * and warms up the long-lived connection, finds one exact word and notices writes by others.
 */
#include "engine/dictionaries/word_lookup.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

#include "app/text.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/lattice_order.h"
#include "engine/schemes/quanpin_segmentation.h"
#include "engine/schemes/syllables.h"
#include "engine/userdict/journal.h"

namespace quanpin {

namespace {

constexpr std::int64_t kLargestInt = 2147483647;
constexpr int kLookupBusyTimeoutMs = 250;

bool is_retroflex_initial(const std::string& s) { return s == "zh" || s == "ch" || s == "sh"; }

// The condition is pasted into the SQL as it stands, so it has to be a fixed text with ? in place
// of values. Plain ? marks are numbered from left to right, which makes the limit the last
// parameter, after the one or two of the condition.
std::string select_from(const std::string& table, const char* where) {
    return "SELECT \"key\", \"value\", \"weight\" FROM " + app::sqlite::quote_identifier(table) + " WHERE " + where +
           " ORDER BY \"weight\" DESC LIMIT ?";
}

// Stages are not merged: a single exact hit for ni'ha hides longer words such as ni'hao, which the
// prefix stage would have found. A null cache means the queries run without one.
std::vector<DictionaryRow> lookup_with(sqlite3* db, app::sqlite::StatementCache* statements,
                                       const std::vector<std::string>& syllables, std::int64_t limit, int match_mode) {
    const std::string table = pinyin_table_for_syllables(syllables);
    if (table.empty() || !db) return {};
    const std::string key = app::join_strings(syllables, "'");
    const std::string jianpin = jianpin_key(syllables);
    // The prefix pattern becomes a half-open key range. For ni and ha it is ni'ha up to ni'ha{,
    // and as { directly follows z in ASCII, it takes in each key that goes on with a letter or an
    // apostrophe. The pattern ends in %, since the empty list has already returned, so pop_back
    // removes just that sign.
    std::string lo = key_prefix_pattern(syllables);
    lo.pop_back();
    const std::string hi = lo + "{";

    if (pinyin::all_valid_syllables(syllables)) {
        auto rows = run_row_query(db, statements, select_from(table, "\"key\" = ?"), {key}, limit);
        if (!rows.empty()) return rows;
    }
    // A % left inside the bounds is compared as a plain character, not as a wildcard. For n and
    // hao the range starts at n%'hao and misses ni'hao, so shortened syllables before the last one
    // are left to the initials stage below.
    if (auto rows = run_row_query(db, statements, select_from(table, "\"key\" >= ? AND \"key\" < ?"), {lo, hi}, limit);
        !rows.empty())
        return rows;
    const std::string jianpin_sql = select_from(table, "\"jp\" = ?");
    if (has_abbreviation(syllables, match_mode)) {
        std::vector<DictionaryRow> kept;
        // The initials code says nothing about the spelled-out syllables, so more rows are read
        // than wanted and then checked. For n and hao, nan'hai has the right initials but is
        // dropped, and ni'hao is kept. Rows arrive heaviest first, so the first ones kept are the
        // heaviest matches.
        for (auto& row : run_row_query(db, statements, jianpin_sql, {jianpin}, jianpin_limit(limit))) {
            if (static_cast<std::int64_t>(kept.size()) >= limit) break;
            if (key_matches_abbreviation(row.key, syllables, match_mode)) kept.push_back(std::move(row));
        }
        if (!kept.empty()) return kept;
    }
    const bool all_initials =
        std::all_of(syllables.begin(), syllables.end(), [](const std::string& s) { return s.size() == 1; });
    // This last resort takes rows by initials without the check. Under double pinyin matching z
    // and g reject zhong'guo in the stage above; it can still appear here, but only when that
    // stage kept nothing.
    if (all_initials) return run_row_query(db, statements, jianpin_sql, {jianpin}, limit);
    return {};
}

// Duplicates go before the sort, so the row met first decides which weight a value keeps. A limit
// of 0 empties the list, and a negative one leaves it uncut.
std::vector<DictionaryRow> ranked(std::vector<DictionaryRow> rows, std::int64_t limit) {
    std::unordered_set<std::string> seen;
    std::erase_if(rows, [&](const DictionaryRow& r) { return !seen.insert(r.value).second; });
    std::sort(rows.begin(), rows.end(), [](const DictionaryRow& a, const DictionaryRow& b) { return row_weight_order(a, b); });
    if (limit >= 0 && rows.size() > static_cast<std::uint64_t>(limit)) rows.resize(static_cast<std::size_t>(limit));
    return rows;
}

// First occurrence of each text, heaviest first, cut to the limit.
std::vector<WeightedText> ranked_texts(std::vector<WeightedText> texts, std::int64_t limit) {
    std::unordered_set<std::string> seen;
    std::erase_if(texts, [&](const WeightedText& t) { return !seen.insert(t.text).second; });
    std::sort(texts.begin(), texts.end(), [](const WeightedText& a, const WeightedText& b) { return row_weight_order(a, b); });
    if (limit >= 0 && texts.size() > static_cast<std::uint64_t>(limit)) texts.resize(static_cast<std::size_t>(limit));
    return texts;
}

// Each group can hold up to the limit, so the joined list is cut again. A text found in two groups
// keeps the weight from the earlier group, even if the later one is heavier.
std::vector<WeightedText> report_texts(const LookupReport& report, std::int64_t limit) {
    std::vector<WeightedText> texts;
    for (const auto& group : report.groups) texts.insert(texts.end(), group.texts.begin(), group.texts.end());
    return ranked_texts(std::move(texts), limit);
}

}  // namespace

std::string pinyin_table_for_syllables(const std::vector<std::string>& syllables) {
    // Calling front() on an empty list or string is undefined, so both are caught here. The empty
    // name tells callers that there is no table to query.
    if (syllables.empty() || syllables.front().empty()) return {};
    return user_dictionary::pinyin_table_name(syllables.size(), syllables.front().front());
}

std::string jianpin_key(const std::vector<std::string>& syllables) { return user_dictionary::syllable_initials(syllables); }

std::string key_prefix_pattern(const std::vector<std::string>& syllables) {
    std::string pattern;
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        if (i != 0) pattern += '\'';
        pattern += syllables[i];
        // The last syllable is open-ended even when spelled out, because it may still be in the
        // middle of being typed. An earlier one is open only when it is a single letter: n and hao
        // give n%'hao%.
        if (i + 1 == syllables.size() || syllables[i].size() == 1) pattern += '%';
    }
    return pattern;
}

// Reads 16 rows for each one wanted, with a floor of 128: a limit of 5 gives 128, a limit of 10
// gives 160. The largest limit that is scaled, 134217727, gives 2147483632, which still fits a
// signed 32-bit integer; one more would not, so from there on the cap is returned.
std::int64_t jianpin_limit(std::int64_t limit) {
    if (limit > 134217727) return kLargestInt;
    return std::max<std::int64_t>(16 * limit, 128);
}

// The last syllable is left out on purpose, as a short ending is served by the prefix range: ni
// and h do not count as abbreviated, n and hao do. A bare zh, ch or sh before the end counts only
// under double pinyin matching.
bool has_abbreviation(const std::vector<std::string>& syllables, int match_mode) {
    if (syllables.size() < 2) return false;
    for (std::size_t i = 0; i + 1 < syllables.size(); ++i) {
        if (syllables[i].size() == 1) return true;
        if (match_mode == double_pinyin_matching && is_retroflex_initial(syllables[i])) return true;
    }
    return false;
}

// Compares syllable by syllable, and both sides must have the same number. Under full pinyin a
// single z accepts zi and zhong alike; under double pinyin z accepts zi but not zhong, which needs
// zh. A syllable that is not an abbreviation must be equal in full, the last one too, so n and ha
// do not match ni'hao.
bool key_matches_abbreviation(const std::string& key, const std::vector<std::string>& syllables, int match_mode) {
    if (key.empty() && syllables.empty()) return true;
    const auto parts = app::split_on_char(key, '\'');
    if (parts.size() != syllables.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& syllable = syllables[i];
        const std::string& part = parts[i];
        // Guards the front() calls below, and makes a key with an empty part fail.
        if (syllable.empty() || part.empty()) return false;
        if (match_mode == double_pinyin_matching && (syllable.size() == 1 || is_retroflex_initial(syllable))) {
            // The part is cut to its own initial before comparing: zhong to zh, zi to z.
            const bool retroflex = part.size() >= 2 && is_retroflex_initial(part.substr(0, 2));
            if ((retroflex ? part.substr(0, 2) : part.substr(0, 1)) != syllable) return false;
        } else if (match_mode != double_pinyin_matching && syllable.size() == 1) {
            if (part.front() != syllable.front()) return false;
        } else if (part != syllable) {
            return false;
        }
    }
    return true;
}

std::vector<DictionaryRow> lookup_syllables(sqlite3* db, app::sqlite::StatementCache& statements,
                                            const std::vector<std::string>& syllables, std::int64_t limit,
                                            int match_mode) {
    return lookup_with(db, &statements, syllables, limit, match_mode);
}

std::vector<DictionaryRow> lookup_syllables_uncached(sqlite3* db, const std::vector<std::string>& syllables,
                                                     std::int64_t limit, int match_mode) {
    return lookup_with(db, nullptr, syllables, limit, match_mode);
}

std::vector<DictionaryRow> lookup_syllables_ranked(const std::vector<std::string>& syllables, sqlite3* db,
                                                   app::sqlite::StatementCache& statements, std::int64_t limit,
                                                   int match_mode) {
    if (!db || syllables.empty()) return {};
    return ranked(lookup_syllables(db, statements, syllables, limit, match_mode), limit);
}

std::vector<DictionaryRow> lookup_single_syllable_prefix(sqlite3* db, const std::string& prefix, std::int64_t limit) {
    // The letter check comes first because the table name is built from that letter. A limit below
    // 1 is turned away, since SQLite would read a negative one as unlimited.
    if (!db || prefix.empty() || prefix.front() < 'a' || prefix.front() > 'z' || limit < 1) return {};
    const std::string table = user_dictionary::pinyin_table_name(1, prefix.front());
    const std::string sql = "SELECT \"key\", \"value\", \"weight\" FROM " + app::sqlite::quote_identifier(table) +
                            " WHERE \"key\" >= ?1 AND \"key\" < ?2 ORDER BY \"weight\" DESC LIMIT ?3";
    // The same { bound as in the general look-up: the prefix n covers n up to n{, and so ni and
    // nan.
    return run_row_query(db, nullptr, sql, {prefix, prefix + "{"}, limit);
}

// False does not mean that the database is closed: it is also the answer when the connection was
// open already. True comes once per opening, after the warm-up, so a caller can hang its one-time
// work on it.
bool open_dictionary_if_present(const std::string& path, int busy_timeout_ms, app::sqlite::Connection& connection,
                                app::sqlite::StatementCache& statements) {
    if (connection || path.empty()) return false;
    std::error_code error;
    // A cheap check first: a missing file is polled at every key stroke.
    if (!std::filesystem::exists(std::filesystem::path(path), error)) return false;
    connection = app::sqlite::open(std::filesystem::path(path), app::sqlite::OpenMode::read_write, busy_timeout_ms);
    if (!connection) return false;
    warm_up_lookup_statements(connection.get(), statements);
    return true;
}

void warm_up_lookup_statements(sqlite3* db, app::sqlite::StatementCache& statements) {
    // The returned sets are dropped; the calls matter for having run once before typing starts,
    // and they run even without a database.
    pinyin::syllable_set();
    pinyin::syllable_prefix_set();
    if (!db) return;
    const LatticeLookup lattice = make_lattice_db_lookup(db, statements, 1, tarnwick::FuzzyPinyinOptions{});
    // Both share one table, as each is a single syllable starting with n. The SQL text contains
    // the table name, so words in other tables still need statements of their own later.
    for (const char* syllable : {"n", "ni"}) {
        lookup_syllables(db, statements, {syllable}, 1, full_pinyin_matching);
        lattice({syllable});
    }
}

std::vector<WeightedText> rows_to_weighted_texts(const std::vector<DictionaryRow>& rows) {
    std::vector<WeightedText> texts;
    texts.reserve(rows.size());
    for (const auto& row : rows) texts.push_back({row.value, row.weight});
    return texts;
}

std::string dictionary_database_path(const app::DataPaths& data) {
    const auto path = data.main_dictionary();
    return path.empty() ? std::string() : app::sqlite::path_text(path);
}

app::sqlite::Connection open_lookup_database(const std::string& path) {
    std::string refusal;
    app::sqlite::Connection db = app::sqlite::open(path, app::sqlite::OpenMode::read_only, kLookupBusyTimeoutMs, &refusal);
    if (!db) throw std::runtime_error(refusal);
    return db;
}

// The syllables are used as given, so the report holds at most one group, and its input text is
// the joined key.
LookupReport report_precut_lookup(const std::vector<std::string>& syllables, const std::string& database_path,
                                  std::int64_t limit, int match_mode) {
    LookupReport report{app::join_strings(syllables, "'"), "precut", {}};
    // Returns before opening, so an empty list gives an empty report even when the database is
    // missing and opening it would throw.
    if (syllables.empty()) return report;
    const auto db = open_lookup_database(database_path);
    report.groups.push_back({syllables, report.input, pinyin_table_for_syllables(syllables),
                             lookup_syllables_as_texts_uncached(db.get(), syllables, limit, match_mode)});
    return report;
}

// One connection serves all the segmentations, and each becomes a group of its own, even when it
// found no words. The limit holds for each group: three segmentations with a limit of 10 can bring
// 30 texts, which segmented_lookup_texts cuts back to 10.
LookupReport report_segmented_lookup(const std::string& input, const std::string& database_path,
                                     const std::string& segmentation_mode, std::int64_t limit) {
    LookupReport report{input, segmentation_mode, {}};
    const auto segmentations = segment_input(input, segmentation_mode, true);
    if (segmentations.empty()) return report;
    const auto db = open_lookup_database(database_path);
    for (const auto& syllables : segmentations)
        report.groups.push_back({syllables, app::join_strings(syllables, "'"), pinyin_table_for_syllables(syllables),
                                 lookup_syllables_as_texts_uncached(db.get(), syllables, limit, full_pinyin_matching)});
    return report;
}

std::vector<WeightedText> precut_lookup_texts(const std::vector<std::string>& syllables,
                                              const std::string& database_path, std::int64_t limit, int match_mode) {
    return report_texts(report_precut_lookup(syllables, database_path, limit, match_mode), limit);
}

std::vector<WeightedText> segmented_lookup_texts(const std::string& input, const std::string& database_path,
                                                 const std::string& segmentation_mode, std::int64_t limit) {
    return report_texts(report_segmented_lookup(input, database_path, segmentation_mode, limit), limit);
}

std::vector<WeightedText> lookup_syllable_texts(const std::vector<std::string>& syllables, sqlite3* db,
                                                app::sqlite::StatementCache& statements, std::int64_t limit,
                                                int match_mode) {
    if (!db || syllables.empty()) return {};
    return ranked_texts(lookup_syllables_as_texts(db, statements, syllables, limit, match_mode), limit);
}

// Opens the database for this one call, so it suits single queries; a caller that looks up
// repeatedly does better with lookup_syllables_ranked and a connection it keeps.
std::vector<DictionaryRow> lookup_syllables_in_database(const std::vector<std::string>& syllables,
                                                        const std::string& database_path, std::int64_t limit,
                                                        int match_mode) {
    if (syllables.empty()) return {};
    const auto db = open_lookup_database(database_path);
    return ranked(lookup_syllables_uncached(db.get(), syllables, limit, match_mode), limit);
}

std::vector<WeightedText> lookup_syllables_as_texts(sqlite3* db, app::sqlite::StatementCache& statements,
                                                    const std::vector<std::string>& syllables, std::int64_t limit,
                                                    int match_mode) {
    return rows_to_weighted_texts(lookup_syllables(db, statements, syllables, limit, match_mode));
}

std::vector<WeightedText> lookup_syllables_as_texts_uncached(sqlite3* db, const std::vector<std::string>& syllables,
                                                             std::int64_t limit, int match_mode) {
    return rows_to_weighted_texts(lookup_syllables_uncached(db, syllables, limit, match_mode));
}

// The code has to be the complete stored key, since the look-up does not fall back to prefixes or
// initials. It is split only to choose the table, and the item returned uses it both as key and as
// reading.
std::optional<schemes::WordItem> find_pinyin_word(sqlite3* db, app::sqlite::StatementCache& statements,
                                                  const std::string& code, const std::string& text) {
    if (!db) return std::nullopt;
    const std::vector<std::string> syllables = app::split_at_apostrophes(code);
    if (syllables.empty() || syllables.front().empty()) return std::nullopt;
    const std::string table = user_dictionary::pinyin_table_name(syllables.size(), syllables.front().front());
    if (table.empty()) return std::nullopt;
    const std::string sql =
        "SELECT weight FROM " + app::sqlite::quote_identifier(table) + " WHERE key=?1 AND value=?2 LIMIT 1";
    app::sqlite::StatementView statement = statements.acquire(db, sql);
    if (!statement) return std::nullopt;
    // The cached statement outlives this call. Resetting it on each way out ends its read and
    // leaves it ready for the next use; a SELECT left in mid-step would keep its read transaction
    // open.
    const app::sqlite::ResetOnExit reset(statement);
    if (!statement.bind_text(1, code) || !statement.bind_text(2, text) || !statement.step_row()) return std::nullopt;
    // A stored weight outside the range is pulled to the nearer end, so -5 becomes 0.
    const std::int64_t weight = std::clamp<std::int64_t>(statement.column_int64(0), 0, user_dictionary::max_weight);
    return schemes::WordItem(code, text, weight, schemes::CandidateKind::Word, code);
}

// A negative value in seen means that nothing has been recorded yet. Starting from -1, a first
// poll reading 3 stores 3 and returns false; a later one reading 4 returns true. When the query
// fails, seen stays as it was, so a change is still noticed by the next poll that works. The
// numbers can be compared only within one connection, so seen must be set back to a negative value
// when the database is reopened.
bool data_version_moved(sqlite3* db, app::sqlite::StatementCache& statements, std::int64_t& seen) {
    if (!db) return false;
    app::sqlite::StatementView statement = statements.acquire(db, "PRAGMA data_version");
    if (!statement) return false;
    const app::sqlite::ResetOnExit reset(statement);
    if (!statement.step_row()) return false;
    const std::int64_t version = statement.column_int64(0);
    const bool moved = seen >= 0 && version != seen;
    seen = version;
    return moved;
}

}  // namespace quanpin
