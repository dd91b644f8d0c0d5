#pragma once
// Words of one typed syllable sequence from the main dictionary: exact key, then key prefix,
// then jianpin (initials) code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data_paths.h"
#include "app/sqlite_db.h"
#include "engine/dictionaries/dictionary_types.h"
#include "engine/schemes/word_item.h"

namespace quanpin {

// How abbreviated syllables are read.
inline constexpr int full_pinyin_matching = 0;
inline constexpr int double_pinyin_matching = 1;

struct LookupReportGroup {
    std::vector<std::string> syllables;
    std::string key;
    std::string table;
    std::vector<WeightedText> texts;
};

struct LookupReport {
    std::string input;
    std::string mode;
    std::vector<LookupReportGroup> groups;
};

std::string pinyin_table_for_syllables(const std::vector<std::string>& syllables);
std::string jianpin_key(const std::vector<std::string>& syllables);
// "ni'ha%" for ["ni","ha"], "n%'h%" for ["n","h"].
std::string key_prefix_pattern(const std::vector<std::string>& syllables);
std::int64_t jianpin_limit(std::int64_t limit);
bool has_abbreviation(const std::vector<std::string>& syllables, int match_mode);
bool key_matches_abbreviation(const std::string& key, const std::vector<std::string>& syllables, int match_mode);

std::vector<DictionaryRow> lookup_syllables(sqlite3* db, app::sqlite::StatementCache& statements,
                                            const std::vector<std::string>& syllables, std::int64_t limit,
                                            int match_mode);
std::vector<DictionaryRow> lookup_syllables_uncached(sqlite3* db, const std::vector<std::string>& syllables,
                                                     std::int64_t limit, int match_mode);
// First row of each value, heaviest first, cut to the limit.
std::vector<DictionaryRow> lookup_syllables_ranked(const std::vector<std::string>& syllables, sqlite3* db,
                                                   app::sqlite::StatementCache& statements, std::int64_t limit,
                                                   int match_mode);
std::vector<DictionaryRow> lookup_single_syllable_prefix(sqlite3* db, const std::string& prefix, std::int64_t limit);
// A row limit that keeps every row.
inline constexpr std::int64_t kNoRowLimit = 2147483647;
// The entries of one letter that fill its first page; exactly this many mean the page is full
// and the letter's remaining entries may be loaded.
inline constexpr std::size_t kSingleLetterPage = 24;

// True when a connection other than this one has written the database since the version in
// `seen` was read (a first poll only records it); `seen` then holds the current version.
bool data_version_moved(sqlite3* db, app::sqlite::StatementCache& statements, std::int64_t& seen);
// Opens orvel.db read-write when `connection` is still closed and the file exists now, then
// prepares the first statements; a missing file is never created. True when this call opened it.
bool open_dictionary_if_present(const std::string& path, int busy_timeout_ms, app::sqlite::Connection& connection,
                                app::sqlite::StatementCache& statements);
// Prepares the first statements a dictionary needs (word and lattice look-ups of "n" and
// "ni"), before the first key stroke.
void warm_up_lookup_statements(sqlite3* db, app::sqlite::StatementCache& statements);

// The word filed under exactly this full-pinyin code (syllables joined with apostrophes), with
// its weight; none without a database or such a row.
std::optional<schemes::WordItem> find_pinyin_word(sqlite3* db, app::sqlite::StatementCache& statements,
                                                  const std::string& code, const std::string& text);
std::vector<WeightedText> rows_to_weighted_texts(const std::vector<DictionaryRow>& rows);

// orvel.db in the data folder, as UTF-8; empty without a data folder.
std::string dictionary_database_path(const app::DataPaths& data);
// Opens an existing dictionary read-only (never creating it) with a 250 ms busy time-out;
// throws std::runtime_error with SQLite's message.
app::sqlite::Connection open_lookup_database(const std::string& path);

LookupReport report_precut_lookup(const std::vector<std::string>& syllables, const std::string& database_path,
                                  std::int64_t limit, int match_mode);
LookupReport report_segmented_lookup(const std::string& input, const std::string& database_path,
                                     const std::string& segmentation_mode, std::int64_t limit);
std::vector<WeightedText> precut_lookup_texts(const std::vector<std::string>& syllables,
                                              const std::string& database_path, std::int64_t limit, int match_mode);
std::vector<WeightedText> segmented_lookup_texts(const std::string& input, const std::string& database_path,
                                                 const std::string& segmentation_mode, std::int64_t limit);
std::vector<WeightedText> lookup_syllable_texts(const std::vector<std::string>& syllables, sqlite3* db,
                                                app::sqlite::StatementCache& statements, std::int64_t limit,
                                                int match_mode);
std::vector<DictionaryRow> lookup_syllables_in_database(const std::vector<std::string>& syllables,
                                                        const std::string& database_path, std::int64_t limit,
                                                        int match_mode);
std::vector<WeightedText> lookup_syllables_as_texts(sqlite3* db, app::sqlite::StatementCache& statements,
                                                    const std::vector<std::string>& syllables, std::int64_t limit,
                                                    int match_mode);
std::vector<WeightedText> lookup_syllables_as_texts_uncached(sqlite3* db, const std::vector<std::string>& syllables,
                                                             std::int64_t limit, int match_mode);

}  // namespace quanpin
