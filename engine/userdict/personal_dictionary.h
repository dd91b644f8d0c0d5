#pragma once
// The personal dictionary: the entries the user added by hand (journal upserts with
// user_inserted = 1). Entries are validated, listed page by page, and edited in one transaction
// over orvel.db, english.db and the journal, made idempotent by request receipts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/sqlite_db.h"
#include "engine/userdict/journal.h"
#include "engine/userdict/journal_replay.h"
#include "engine/userdict/runtime_directories.h"

namespace user_dictionary {

struct PersonalEntry {
    DictionaryKind kind = DictionaryKind::pinyin;
    std::string key;    // pinyin syllables joined by "'", a Wubi code, a quick-phrase code or the English word
    std::string value;  // the word or phrase; for English the word as displayed
    std::int64_t weight = 0;

    bool operator==(const PersonalEntry&) const = default;
};

struct ValidatedEntry {
    PersonalEntry entry;  // normalised: lower-case key, pinyin syllables joined by "'"
    bool ok = false;
    std::string message;
};

struct EditResult {
    bool ok = false;
    std::string message;  // empty on success
};

struct PersonalDictionaryPage {
    std::vector<PersonalEntry> entries;
    bool has_more = false;
    std::string message;  // empty on success
};

inline constexpr std::size_t max_request_id_length = 128;
inline constexpr std::int64_t max_page_limit = 1000;
inline constexpr std::int64_t max_page_offset = 1000000;

ValidatedEntry validate_personal_entry(const PersonalEntry& entry);
// 0 to 128 characters of A-Z, a-z, 0-9, "-" and "_"; empty means no receipt.
bool is_valid_request_id(const std::string& request_id);
// "none;" for an absent entry, else "<kind>;<weight>;<key bytes>:<key><value bytes>:<value>".
void append_receipt_payload(std::string& payload, const std::optional<PersonalEntry>& entry);

// Entries ordered by dictionary, key and value. Throws std::invalid_argument for relative
// folders, and the file-system error of the test whether orvel_user.db exists.
PersonalDictionaryPage read_personal_dictionary(const RuntimeDirectories& dirs, std::int64_t offset,
                                                std::int64_t limit);

// Replaces the old entry by the new one (either may be absent). The old entry must still be
// stored as given. With a request ID, a repeated request with the same entries succeeds
// without a second change. Throws std::invalid_argument for relative folders.
EditResult edit_personal_dictionary(const RuntimeDirectories& dirs, const std::optional<PersonalEntry>& old_entry,
                                    const std::optional<PersonalEntry>& new_entry, const std::string& request_id,
                                    const EnglishSchemaEnsurer& ensure_english_schema);

// One table change and its journal row, on an orvel.db connection with orvel_user.db attached
// as personal_journal and english.db as replay_english.
bool apply_personal_edit(sqlite3* db, const PersonalEntry& entry, JournalOperation operation);

}  // namespace user_dictionary
