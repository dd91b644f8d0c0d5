#pragma once
// The operation journal in orvel_user.db: the latest state of every dictionary entry that the
// user or learning changed, so that it can be replayed onto fresh dictionaries. Also the naming
// of the main database's pinyin tables.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/sqlite_db.h"

namespace user_dictionary {

enum class DictionaryKind : int { pinyin = 0, wubi = 1, quick = 2, english = 3 };

// "pinyin", "wubi", "quick", "english"; "" for any other value.
std::string dictionary_name(DictionaryKind kind);
// The kind of a journal name; nothing for any other text.
std::optional<DictionaryKind> dictionary_kind(const std::string& name);

// Brings english.db's word table to its current layout (creating the file when missing); the
// English word database's owner provides it.
using EnglishSchemaEnsurer = std::function<bool(const std::string& english_db_path)>;

inline constexpr std::int64_t min_weight = 1;
inline constexpr std::int64_t max_weight = 100000000;
// Into 1 … 100000000, the range written to orvel.db.
std::int64_t clamp_weight(std::int64_t weight);

// The key cut at apostrophes; empty when the key or any piece is empty.
std::vector<std::string> split_key_syllables(const std::string& key);
// "tbl_<count>_<letter>" for 1 to 7 syllables, "tbl_others_<letter>" from 8; "" for a count
// of 0 or a letter outside a-z. The only way a pinyin table name reaches SQL text.
std::string pinyin_table_name(std::size_t count, char letter);
std::string pinyin_table_for_key(const std::string& key);
// First byte of every piece: the jp column ("ni'hao" gives "nh").
std::string syllable_initials(const std::vector<std::string>& pieces);
// The table an entry of the kind lives in: the key's pinyin table, "wubi86", "quick_parases"
// (orvel.db) or "english_words" (english.db); "" when there is none.
std::string dictionary_table(DictionaryKind kind, const std::string& key);

// The learned-weight upsert prepared on a connection (invalid when the prepare fails), and
// one row through it: reset, bind, step. Reusable inside one transaction.
app::sqlite::Statement prepare_learned_upsert(sqlite3* db);
bool bind_learned_upsert(app::sqlite::StatementView statement, DictionaryKind kind, const std::string& key,
                         const std::string& value, std::int64_t weight, const std::string& display);

// One-shot writers and queries on the calling thread's connection, in autocommit mode. The
// writers journal whatever they are given, a kind without a name under "": replay skips a row
// it can never apply and reports it.
bool journal_learned_weight(const std::string& user_db_path, DictionaryKind kind, const std::string& key,
                            const std::string& value, std::int64_t weight, const std::string& display);
bool journal_user_insert(const std::string& user_db_path, DictionaryKind kind, const std::string& key,
                         const std::string& value, std::int64_t weight, const std::string& display);
bool journal_weight_edit(const std::string& user_db_path, DictionaryKind kind, const std::string& key,
                         const std::string& value, std::int64_t weight, const std::string& display);
bool journal_delete(const std::string& user_db_path, DictionaryKind kind, const std::string& key,
                    const std::string& value);
// Any current upsert of the key, whatever its value.
bool has_user_entry(const std::string& user_db_path, DictionaryKind kind, const std::string& key);
bool is_user_inserted(const std::string& user_db_path, DictionaryKind kind, const std::string& key,
                      const std::string& value);

// Reads the entry's weight from its pinyin table in orvel.db and journals it as learned.
bool journal_pinyin_weight(const std::string& main_db_path, const std::string& key, const std::string& value,
                           const std::string& user_db_path);

// Drops learned pinyin rows that replay would refuse (weight below 1, kana text).
bool purge_invalid_pinyin_operations(const std::string& user_db_path);

// Statement texts shared with the operations that attach orvel_user.db to another connection.
namespace journal_sql {
extern const char* const learned_upsert;
extern const char* const attached_delete;
extern const char* const attached_code_upsert;
extern const char* const attached_user_insert;
}  // namespace journal_sql

// The schema prefixes under which orvel_user.db is reached: "" on its own connection,
// "candidate_journal." when attached to a dictionary connection.
bool is_known_schema_prefix(const std::string& prefix);
inline constexpr const char* attached_schema_prefix = "candidate_journal.";

}  // namespace user_dictionary
