/*
 * Looks up emoji, kaomoji and symbols in SQLite by the letters typed and returns them as weighted
 * candidates. Emoji and kaomoji go through query_pinyin_keyed, which may search two spellings for
 * Shuangpin and then ranks, merges and trims the rows. Symbols take a simpler path with one key,
 * whose order comes straight from the SQL. Unusable input or a limit below 1 gives an empty
 * result, whereas a missing database or a failed statement gives a failure with a message.
 * Connections come from a shared read-only pool.
 */
#include "engine/schemes/local_lookups.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "app/sqlite_db.h"
#include "engine/schemes/readonly_db_pool.h"
#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/typed_pinyin.h"
#include "platform/ascii.h"

namespace tarnwick::local_modes {
namespace {

// Every prefix search binds ?1 to the key and ?2 to the key followed by 0x7F: the column is in
// [?1, ?2) exactly when it starts with the key and goes on in ASCII.
constexpr const char* kEmojiPrefixSql =
    "SELECT emoji,sort_order,key IS ?1 FROM emoji_pinyin WHERE key>=?1 AND key<?2 "
    "ORDER BY key IS NOT ?1,sort_order LIMIT ?3";
// The test key<?2 holds whenever key=?1 does, so it removes nothing; it gives ?2 a place, and the
// statement takes the same three bindings as the prefix search. The constant 1 marks each row as
// an exact match.
constexpr const char* kEmojiExactSql =
    "SELECT emoji,sort_order,1 FROM emoji_pinyin WHERE key=?1 AND key<?2 ORDER BY sort_order LIMIT ?3";
// A row qualifies through either column, but only equality with pinyin puts it first; an exact
// jianpin match ranks with the other rows.
constexpr const char* kKaomojiSql =
    "SELECT kaomoji,sort_order,pinyin IS ?1 FROM kaomoji WHERE (pinyin>=?1 AND pinyin<?2) OR "
    "(jianpin>=?1 AND jianpin<?2) ORDER BY pinyin IS NOT ?1,sort_order LIMIT ?3";
// An exact code comes first, then shorter codes before longer ones, then sort_order. The caller
// does not sort again, so this order is final.
constexpr const char* kSymbolPrefixSql =
    "SELECT symbol FROM symbol_code WHERE code>=?1 AND code<?2 ORDER BY code IS NOT ?1,length(code),sort_order "
    "LIMIT ?3";
constexpr const char* kSymbolExactMixedSql =
    "SELECT symbol FROM symbol_code WHERE code=?1 AND code<?2 AND mixed=1 ORDER BY sort_order LIMIT ?3";

constexpr int kMaxFourfoldSymbolLimit = 0x100000;

struct PrefixQueryKey {
    std::string key;
    bool exact_first = false;  // rows matching the key exactly rank before the others
};

// Rank 0 is an exact match on a key with exact_first, and 1 is everything else.
struct PrefixQueryRow {
    std::string text;
    std::int32_t rank = 1;
    std::int32_t sort_order = 0;
};

struct Messages {
    const char* unavailable;
    const char* failed;
};
constexpr Messages kEmojiMessages = {"Emoji database is unavailable.", "Emoji database could not be queried."};
constexpr Messages kKaomojiMessages = {"Kaomoji database is unavailable.", "Kaomoji database could not be queried."};
constexpr Messages kSymbolMessages = {"Symbol database is unavailable.", "Symbol database could not be queried."};

// For "ha" the range runs from "ha" up to "ha\x7F": it takes in "hao" and "hang" but not "hb".
std::string range_end(const std::string& key) { return key + '\x7F'; }

// The apostrophe is allowed as well as letters; an empty input is refused.
bool is_pinyin_key_input(const std::string& input) {
    return !input.empty() && std::all_of(input.begin(), input.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'';
    });
}

// One statement run for every key; the rows ranked, then ordered by sort_order across keys,
// each text once, cut to the limit. Nothing on any failure.
std::optional<std::vector<std::string>> query_prefix_ranges(sqlite3* db, const char* sql,
                                                            const std::vector<PrefixQueryKey>& keys, int limit) {
    app::sqlite::Statement statement(db, sql);
    if (!statement) return std::nullopt;
    std::vector<PrefixQueryRow> rows;
    for (const auto& key : keys) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset must come before the binds.
        statement.reset();
        // The limit applies to each key separately: two keys with a limit of 10 can collect 20
        // rows, which are cut after the merge.
        if (!statement.bind_text(1, key.key) || !statement.bind_text(2, range_end(key.key)) ||
            !statement.bind_int64(3, limit))
            return std::nullopt;
        for (;;) {
            const int step = statement.step();
            if (step == app::sqlite::result_done) break;
            // An error partway also discards the rows already read, so a caller never mistakes a
            // partial list for a full one.
            if (step != app::sqlite::result_row) return std::nullopt;
            if (statement.column_is_null(0)) continue;
            PrefixQueryRow row;
            row.text = statement.column_text(0);
            row.sort_order = static_cast<std::int32_t>(statement.column_int64(1));
            // The exact-match column counts only for a key with exact_first; for other keys even
            // an exact row gets rank 1.
            row.rank = key.exact_first && statement.column_int64(2) != 0 ? 0 : 1;
            rows.push_back(std::move(row));
        }
    }
    // The sort must be stable: rows equal in rank and sort_order keep the order of the keys and,
    // within a key, that of the SQL.
    std::stable_sort(rows.begin(), rows.end(), [](const PrefixQueryRow& a, const PrefixQueryRow& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.sort_order < b.sort_order;
    });
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    for (auto& row : rows) {
        // The cast needs a limit that is not negative, which query_pinyin_keyed ensures by
        // returning early.
        if (texts.size() >= static_cast<std::size_t>(limit)) break;
        // Duplicates are dropped after sorting, so the best-placed copy of a text survives. The
        // set takes its own copy, which leaves row.text free to be moved.
        if (seen.insert(row.text).second) texts.push_back(std::move(row.text));
    }
    return texts;
}

// Weights fall from the number of texts to 1, so three texts get 3, 2 and 1 and a sort by
// descending weight keeps their order.
CandidateQueryResult weighted_items(std::vector<std::string> texts, const std::string& key, std::int32_t kind) {
    CandidateQueryResult result;
    const auto count = static_cast<std::int64_t>(texts.size());
    for (std::int64_t i = 0; i < count; ++i)
        result.candidates.emplace_back(key, std::move(texts[static_cast<std::size_t>(i)]), count - i, kind,
                                       std::string());
    return result;
}

enum class KeyMode { prefix, exact };

// The shared path of the emoji and kaomoji lookups.
CandidateQueryResult query_pinyin_keyed(const app::DataPaths& data, const std::string& input,
                                        schemes::SchemeType scheme_type,
                                        const std::filesystem::path& path, int limit,
                                        const shuangpin::ShuangpinLayout& layout, KeyMode mode,
                                        const char* sql, std::int32_t kind,
                                        const Messages& messages) {
    // Input that cannot be a key is an ordinary empty result, not a failure.
    if (!is_pinyin_key_input(input) || limit <= 0) return {};
    if (path.empty()) return CandidateQueryResult::failure(messages.unavailable);
    const std::string key = platform::ascii_lowercase_copy(input);
    std::vector<PrefixQueryKey> keys{{key, true}};
    if (scheme_type == schemes::SchemeType::Shuangpin) {
        // In Shuangpin the typed letters may also spell a full pinyin. Exact mode then searches
        // the converted spelling alone. Prefix mode searches both, but only an exact match on the
        // converted spelling gets rank 0, so the typed letters lose their exact_first. An empty or
        // identical conversion leaves the single typed key in place.
        const std::string converted = shuangpin_text::to_quanpin_letters(key, layout);
        if (!converted.empty() && converted != key) {
            if (mode == KeyMode::exact) {
                keys = {{converted, true}};
            } else {
                keys.front().exact_first = false;
                keys.push_back({converted, true});
            }
        }
    }
    // The handle stays in scope until the rows are read, since the statement runs on its
    // connection.
    const auto db = shared_read_only_connection(data, path);
    if (!db) return CandidateQueryResult::failure(messages.unavailable);
    auto texts = query_prefix_ranges(db.get(), sql, keys, limit);
    if (!texts) return CandidateQueryResult::failure(messages.failed);
    // Candidates carry the lower-cased typed key even when the converted spelling found them.
    return weighted_items(std::move(*texts), key, kind);
}

}  // namespace

// A single byte that is not a letter voids the whole code: "aB" gives "ab", but "ab1" gives "".
// Apostrophes are refused too, unlike in the pinyin lookups.
std::string normalize_letter_code(const std::string& input) {
    std::string code;
    code.reserve(input.size());
    for (char c : input) {
        const char lower = platform::to_lower_ascii(c);
        if (lower < 'a' || lower > 'z') return {};
        code += lower;
    }
    return code;
}

CandidateQueryResult query_emoji(const app::DataPaths& data, const std::string& input,
                                 schemes::SchemeType scheme_type, const std::filesystem::path& path,
                                 int limit, const shuangpin::ShuangpinLayout& layout, bool exact) {
    // The key mode and the statement must be chosen together, because the mode decides which keys
    // are searched and the SQL how they are compared.
    return query_pinyin_keyed(data, input, scheme_type, path, limit, layout, exact ? KeyMode::exact : KeyMode::prefix,
                              exact ? kEmojiExactSql : kEmojiPrefixSql, schemes::CandidateKind::Emoji, kEmojiMessages);
}

CandidateQueryResult query_emoji_prefix(const app::DataPaths& data, const std::string& input,
                                        schemes::SchemeType scheme_type,
                                        const std::filesystem::path& path, int limit,
                                        const shuangpin::ShuangpinLayout& layout) {
    return query_emoji(data, input, scheme_type, path, limit, layout, false);
}

CandidateQueryResult query_emoji_exact(const app::DataPaths& data, const std::string& input,
                                       schemes::SchemeType scheme_type,
                                       const std::filesystem::path& path, int limit,
                                       const shuangpin::ShuangpinLayout& layout) {
    return query_emoji(data, input, scheme_type, path, limit, layout, true);
}

CandidateQueryResult query_emoji_in_data_folder(const app::DataPaths& data,
                                                const std::string& input,
                                                schemes::SchemeType scheme_type, int limit,
                                                const shuangpin::ShuangpinLayout& layout) {
    return query_emoji(data, input, scheme_type, data.others_database(), limit, layout, false);
}

CandidateQueryResult query_kaomoji(const app::DataPaths& data, const std::string& input,
                                   schemes::SchemeType scheme_type,
                                   const std::filesystem::path& path, int limit,
                                   const shuangpin::ShuangpinLayout& layout) {
    // Kaomoji have no exact mode, so a converted Shuangpin input is always searched under both
    // spellings.
    return query_pinyin_keyed(data, input, scheme_type, path, limit, layout, KeyMode::prefix, kKaomojiSql,
                              schemes::CandidateKind::Kaomoji, kKaomojiMessages);
}

CandidateQueryResult query_kaomoji_in_data_folder(const app::DataPaths& data,
                                                  const std::string& input,
                                                  schemes::SchemeType scheme_type, int limit,
                                                  const shuangpin::ShuangpinLayout& layout) {
    return query_kaomoji(data, input, scheme_type, data.others_database(), limit, layout);
}

// Asks for more rows than needed, because query_symbols skips nulls and repeated symbols. A limit
// of 5 reads up to 20 rows, and 1048576 reads up to 4194304; from 1048577 on the limit is used as
// it is.
std::int64_t symbol_row_limit(int limit) {
    return limit <= kMaxFourfoldSymbolLimit ? std::int64_t{4} * limit : limit;
}

CandidateQueryResult query_symbols(const app::DataPaths& data, const std::string& input,
                                   const std::filesystem::path& path, SymbolQuery query, int limit) {
    const std::string code = normalize_letter_code(input);
    if (code.empty() || limit <= 0) return {};
    if (path.empty()) return CandidateQueryResult::failure(kSymbolMessages.unavailable);
    const auto db = shared_read_only_connection(data, path);
    if (!db) return CandidateQueryResult::failure(kSymbolMessages.unavailable);

    // Both statements take the same three parameters, so the bindings below serve either one.
    app::sqlite::Statement statement(db.get(), query == SymbolQuery::prefix ? kSymbolPrefixSql : kSymbolExactMixedSql);
    if (!statement || !statement.bind_text(1, code) || !statement.bind_text(2, range_end(code)) ||
        !statement.bind_int64(3, symbol_row_limit(limit)))
        return CandidateQueryResult::failure(kSymbolMessages.failed);
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    // Stops once enough distinct symbols are found, leaving surplus rows unread. The limit is
    // positive here because of the early return above.
    while (texts.size() < static_cast<std::size_t>(limit)) {
        const int step = statement.step();
        if (step == app::sqlite::result_done) break;
        // As in the pinyin lookups, an error midway drops the symbols gathered so far.
        if (step != app::sqlite::result_row) return CandidateQueryResult::failure(kSymbolMessages.failed);
        if (statement.column_is_null(0)) continue;
        std::string symbol = statement.column_text(0);
        if (seen.insert(symbol).second) texts.push_back(std::move(symbol));
    }
    return weighted_items(std::move(texts), code, schemes::CandidateKind::Symbol);
}

// Finds symbols whose code equals the whole input and whose mixed flag is 1; longer codes that
// merely start with it do not match.
CandidateQueryResult query_mixed_symbols(const app::DataPaths& data, const std::string& code,
                                         const std::filesystem::path& path, int limit) {
    return query_symbols(data, code, path, SymbolQuery::exact_mixed, limit);
}

CandidateQueryResult query_symbols_in_data_folder(const app::DataPaths& data, const std::string& code, int limit) {
    return query_symbols(data, code, data.others_database(), SymbolQuery::prefix, limit);
}

}  // namespace tarnwick::local_modes
