#pragma once
// Words of the main dictionary for one span of the syllable lattice, fuzzy variants included.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/sqlite_db.h"
#include "engine/dictionaries/dictionary_types.h"
#include "engine/schemes/fuzzy_pinyin_options.h"

namespace quanpin {

// Every syllable in the spelling the dictionary keys use (ju for jv, lve for lue).
std::vector<std::string> normalize_syllables(const std::vector<std::string>& syllables);

// Binds a connection (not owned), its statement cache, the lexeme limit and the fuzzy options.
// The lookup, connection and cache serve one thread at a time.
// A dictionary's memo of lattice words by look-up key.
using LexemeMemo = std::unordered_map<std::string, std::vector<LatticeLexeme>>;
// The words of `key` from the memo, else from `inner`, stored under the key. A full memo
// (`capacity` entries) is emptied whole rather than trimmed, so that a hit costs one hash
// probe. `hits` or `misses` counts the look-up.
std::vector<LatticeLexeme> memoized_lexemes(LexemeMemo& memo, std::size_t capacity, std::string key,
                                            const LatticeLookup& inner, const std::vector<std::string>& syllables,
                                            std::uint64_t& hits, std::uint64_t& misses);

LatticeLookup make_lattice_db_lookup(sqlite3* db, app::sqlite::StatementCache& statements, int limit,
                                     tarnwick::FuzzyPinyinOptions options);

// Rows of every all-valid sequence, one IN statement per table (tables in byte order), then
// stably by weight. The limit applies to each table's statement.
std::vector<DictionaryRow> fetch_variant_rows(const std::vector<std::vector<std::string>>& sequences, sqlite3* db,
                                              app::sqlite::StatementCache& statements, std::int64_t limit);

std::vector<DictionaryRow> query_keys_in_table(sqlite3* db, app::sqlite::StatementCache& statements,
                                               const std::string& table, const std::vector<std::string>& keys,
                                               std::int64_t limit);

// Binds `texts` to ?1…?n and the limit to ?n+1, then reads key, value, weight of every row.
// Without a cache the statement is prepared for the call alone.
std::vector<DictionaryRow> run_row_query(sqlite3* db, app::sqlite::StatementCache* statements, const std::string& sql,
                                         const std::vector<std::string>& texts, std::int64_t limit);

}  // namespace quanpin
