#pragma once
// Replay of the operation journal onto fresh copies of orvel.db and english.db, in one
// transaction, with learned weights re-based after the shipped dictionary changed (its
// checksum is read from the dictionary-manifest.json beside the target). Also the
// per-operation appliers that the personal dictionary editor shares.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/sqlite_db.h"
#include "engine/userdict/journal.h"

namespace user_dictionary {

enum class JournalOperation { upsert, remove };
// "delete" removes; any other operation text inserts or updates.
JournalOperation parse_journal_operation(const std::string& text);

// A journal row that replay skipped because it can never be applied, and why.
struct RejectedRow {
    std::string dictionary;
    std::string key;
    std::string value;
    std::string reason;
};

struct ReplayResult {
    std::int32_t applied = 0;  // operations applied, plus upserts left alone by re-basing
    std::int32_t skipped = 0;  // rows skipped as invalid, rejected rows included
    std::int32_t failed = 0;   // operations that failed for a reason that may pass (the replay rolls back)
    std::uint32_t rebased = 0;  // journal weights re-based, counted once stored
    std::string message;        // empty on success
    std::vector<RejectedRow> rejected;  // the first max_reported_rejections rows that cannot apply

    bool succeeded() const { return failed == 0 && message.empty(); }
};

inline constexpr std::size_t max_reported_rejections = 100;

// A learned weight to write back into the journal after re-basing.
struct WeightRebase {
    std::string dictionary;
    std::string key;
    std::string value;
    std::int64_t weight = 0;
};

inline constexpr const char* dictionary_manifest_name = "dictionary-manifest.json";

// Replays the user database's journal onto the target main database, with english.db attached.
// Throws only the manifest's neural::json::ParseError and the file-system error of the test
// whether the user database exists.
ReplayResult replay_journal(const std::string& user_db_path, const std::string& target_path,
                            const std::string& english_path, const EnglishSchemaEnsurer& ensure_english_schema);

// files / orvel.db / sha256 of the manifest beside the target; nothing when the file cannot
// be read or holds no such non-empty string. Malformed JSON throws neural::json::ParseError.
std::optional<std::string> read_manifest_dictionary_sha256(const std::string& target_path);
std::optional<std::string> read_replayed_dictionary_sha256(sqlite3* user_db);
// The corrections and the checksum, stored in one transaction on the thread's connection.
bool record_replay_result(const std::string& user_db_path, const std::string& checksum,
                          const std::vector<WeightRebase>& corrections);

// One change on whatever connection is given; english.db must be attached as replay_english.
bool apply_pinyin_operation(sqlite3* db, const std::string& key, const std::string& value,
                            JournalOperation operation, std::int64_t weight);
// Wubi and quick phrases (wubi86, quick_parases); false for any other kind.
bool apply_keyed_operation(sqlite3* db, DictionaryKind kind, const std::string& key, const std::string& value,
                           JournalOperation operation, std::int64_t weight);
// An empty display form stands for the value.
bool apply_english_operation(sqlite3* db, const std::string& word, const std::string& value,
                             JournalOperation operation, std::int64_t weight, const std::string& display);
// The entry's highest weight in its table (wubi86 for "wubi", else the key's pinyin table).
std::optional<std::int64_t> current_dictionary_weight(sqlite3* db, const std::string& dictionary,
                                                      const std::string& key, const std::string& value);

}  // namespace user_dictionary
