/*
 * Lists the entries a user has added and adds, changes or removes them. An edit is first validated
 * and normalised, then written on one connection to the main dictionary with the user journal and
 * the English dictionary attached, so that dictionary and journal change in the same transaction.
 * The journal row is also what the listing reads and what a later edit must match exactly. An edit
 * may carry a request ID, whose receipt lets a repeated request succeed without being applied
 * twice.
 */
#include "engine/userdict/personal_dictionary.h"

#include <utf8.h>

#include <algorithm>
#include <filesystem>

#include "app/text.h"
#include "engine/schemes/code_points.h"
#include "engine/schemes/typed_pinyin.h"
#include "catalogues/syllable_inventory.h"
#include "engine/userdict/dictionary_attach.h"
#include "engine/userdict/user_database.h"
#include "platform/ascii.h"

namespace user_dictionary {
namespace {

// Key and value limits count bytes, not characters, and apply to every kind before the narrower
// limits below.
constexpr std::size_t kMaxKeyBytes = 512;
constexpr std::size_t kMaxValueBytes = 4096;
// The refusal messages further down spell out this limit and those for wubi and quick codes, so a
// change here needs the text changed too.
constexpr std::size_t kMaxSyllables = 64;
constexpr std::size_t kMaxWubiCode = 4;
constexpr std::size_t kMaxQuickCode = 32;
constexpr std::size_t kMaxEnglishWord = 64;

// Also used for deletes: ?4 holds the operation, and user_inserted is 1 either way. The ON
// CONFLICT clause needs a unique index over dictionary, key and value, which keeps one row per
// entry. The schema name has to match the one used when the journal is attached.
constexpr const char* kJournalUpsert =
    "INSERT INTO personal_journal.user_dictionary_operations(dictionary,key,value,operation,weight,display,"
    "user_inserted) VALUES(?1,?2,?3,?4,?5,?6,1) ON CONFLICT(dictionary,key,value) DO UPDATE SET "
    "operation=excluded.operation, weight=excluded.weight,display=excluded.display,user_inserted=1,"
    "updated_at=unixepoch()";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text; the callers rely on the empty key having been refused earlier.
bool all_of(const std::string& text, bool (*test)(char)) { return std::all_of(text.begin(), text.end(), test); }

ValidatedEntry refused(const char* message) { return ValidatedEntry{{}, false, message}; }

// Refuses bytes below 32 and the byte 127. Quick phrases may span lines, so newline and tab are
// allowed for them alone.
bool has_unsupported_control(const std::string& value, DictionaryKind kind) {
    return std::any_of(value.begin(), value.end(), [&](char c) {
        // Where char is signed, the bytes of Chinese text are negative and would fall below 32
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 127) return true;
        if (byte >= 32) return false;
        return !(kind == DictionaryKind::quick && (c == '\n' || c == '\t'));
    });
}

// The stored form of new pinyin keys: jv for ju, lve for lue.
std::string dictionary_spelling(const std::string& key) {
    // Syllables are converted one by one and put back in place, so their number still equals the
    // number of characters that validation checked.
    std::vector<std::string> syllables = app::split_on_char(key, '\'');
    for (auto& syllable : syllables) syllable = pinyin::alternate_ue_spelling(syllable);
    return app::join_strings(syllables, "'");
}

}  // namespace

// Works on a copy and returns it in normal form; the word itself is kept as given. "Ni Hao" with
// 你好 becomes ni'hao: both syllables are known and the word has two characters. Checks that hold
// for every kind come first, and the first failure gives the message.
ValidatedEntry validate_personal_entry(const PersonalEntry& entry) {
    if (entry.weight < min_weight || entry.weight > max_weight) return refused("Weight must be between 1 and 100000000");
    // UTF-8 is checked here because the character count for pinyin further down needs well-formed
    // text.
    if (entry.key.empty() || entry.key.size() > kMaxKeyBytes || entry.value.empty() ||
        entry.value.size() > kMaxValueBytes || !utf8::is_valid(entry.key.begin(), entry.key.end()) ||
        !utf8::is_valid(entry.value.begin(), entry.value.end()))
        return refused("A valid, bounded UTF-8 word and input code are required");
    if (has_unsupported_control(entry.value, entry.kind))
        return refused("The word contains an unsupported control character");

    PersonalEntry normal = entry;
    normal.key = platform::ascii_lowercase_copy(entry.key);
    switch (entry.kind) {
        case DictionaryKind::pinyin: {
            std::replace(normal.key.begin(), normal.key.end(), ' ', '\'');
            const auto syllables = app::split_on_char(normal.key, '\'');
            const auto& known = pinyin::syllable_set();
            if (!std::all_of(syllables.begin(), syllables.end(),
                             [&](const std::string& s) { return known.count(s) != 0; }))
                return refused("Use complete pinyin syllables separated by apostrophes or spaces");
            // Counts code points, not bytes: 你好 has 6 bytes but 2 code points, which matches the
            // two syllables of ni'hao.
            if (syllables.size() > kMaxSyllables || schemes::utf8_code_point_count(normal.value) != syllables.size())
                return refused("Each character must have one pinyin syllable (maximum 64)");
            break;
        }
        case DictionaryKind::wubi:
            if (normal.key.size() > kMaxWubiCode || !all_of(normal.key, platform::is_ascii_lower))
                return refused("Wubi codes contain one to four letters");
            break;
        case DictionaryKind::quick:
            if (normal.key.size() > kMaxQuickCode ||
                !all_of(normal.key, [](char c) { return platform::is_ascii_lower(c) || is_digit(c); }))
                return refused("Quick-phrase codes contain one to 32 letters or digits");
            break;
        case DictionaryKind::english:
            // The key must be the word in lower case, such as hello for Hello. As the key may hold
            // only letters, words with a hyphen, an apostrophe or a space are refused as well.
            if (normal.key.size() > kMaxEnglishWord || !all_of(normal.key, platform::is_ascii_lower) ||
                normal.key != platform::ascii_lowercase_copy(normal.value))
                return refused("English code must match the word's letters, ignoring case");
            break;
        // An enum value cast from an unknown number ends here, before anything is written for it.
        default:
            return refused("Unsupported dictionary kind");
    }
    return ValidatedEntry{std::move(normal), true, {}};
}

// An empty ID is valid and means that the edit is made without a receipt.
bool is_valid_request_id(const std::string& request_id) {
    return request_id.size() <= max_request_id_length &&
           std::all_of(request_id.begin(), request_id.end(), [](char c) {
               return platform::is_ascii_lower(c) || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '_';
           });
}

// Appends one entry in a form that can be compared as a string. Lengths come before the texts so
// that key and value cannot run into each other: ni'hao, 你好 and weight 10 give, after the kind
// number, ";10;6:ni'hao6:你好". These strings are stored, so after a change of format a repeated
// request would no longer match its old receipt.
void append_receipt_payload(std::string& payload, const std::optional<PersonalEntry>& entry) {
    if (!entry) {
        // Written for a missing side too, so adding an entry and removing the same entry give
        // different payloads.
        payload += "none;";
        return;
    }
    payload += std::to_string(static_cast<int>(entry->kind)) + ";" + std::to_string(entry->weight) + ";" +
               std::to_string(entry->key.size()) + ":" + entry->key + std::to_string(entry->value.size()) + ":" +
               entry->value;
}

PersonalDictionaryPage read_personal_dictionary(const RuntimeDirectories& dirs, std::int64_t offset,
                                                std::int64_t limit) {
    PersonalDictionaryPage page;
    if (limit < 1 || limit > max_page_limit || offset < 0 || offset > max_page_offset) {
        page.message = "Invalid personal dictionary page";
        return page;
    }
    dirs.require_absolute();
    const auto user_db_path = dirs.user_data_path("orvel_user.db");
    // No user database yet means no personal entries: an empty page without a message, not an
    // error.
    if (!std::filesystem::exists(user_db_path)) return page;

    const auto db = app::sqlite::open(user_db_path, app::sqlite::OpenMode::read_only, busy_timeout_ms);
    // Deleted entries stay in the journal as "delete" rows and are left out here. Sorting by all
    // three key columns gives a fixed order, without which OFFSET could repeat or miss rows
    // between pages.
    app::sqlite::Statement query(db.get(),
                               "SELECT dictionary,key,value,weight FROM user_dictionary_operations WHERE "
                               "user_inserted=1 AND operation='upsert' ORDER BY dictionary,key,value LIMIT ?1 OFFSET ?2");
    // Asks for one row more than the page holds. With limit 20, a 21st row that arrives when 20
    // entries are in shows that another page follows.
    if (!query || !query.bind_int64(1, limit + 1) || !query.bind_int64(2, offset)) {
        page.message = "Cannot read personal dictionary";
        return page;
    }
    int step = 0;
    while ((step = query.step()) == app::sqlite::result_row) {
        if (page.entries.size() >= static_cast<std::size_t>(limit)) {
            page.has_more = true;
            break;
        }
        const auto kind = dictionary_kind(query.column_text(0));
        if (!kind) continue;
        page.entries.push_back({*kind, query.column_text(1), query.column_text(2), query.column_int64(3)});
    }
    // Leaving the loop by break keeps step at result_row, which is no error, hence the has_more
    // test. Any other end than result_done means that reading failed midway, and the partial list
    // is dropped so that it cannot pass for a complete page.
    if (!page.has_more && step != app::sqlite::result_done) {
        page.entries.clear();
        page.message = "Cannot finish reading personal dictionary";
    }
    return page;
}

// Changes the dictionary first and journals the change only if that succeeded. The caller must
// have attached the journal and English databases and started the transaction, as a false result
// can come after the dictionary was already written.
bool apply_personal_edit(sqlite3* db, const PersonalEntry& entry, JournalOperation operation) {
    bool changed = false;
    switch (entry.kind) {
        case DictionaryKind::pinyin:
            changed = apply_pinyin_operation(db, entry.key, entry.value, operation, entry.weight);
            break;
        case DictionaryKind::wubi:
        case DictionaryKind::quick:
            changed = apply_keyed_operation(db, entry.kind, entry.key, entry.value, operation, entry.weight);
            break;
        case DictionaryKind::english:
            // The value goes in twice, the second time as display text: the key is in lower case,
            // while the value keeps the capitals the user typed.
            changed = apply_english_operation(db, entry.key, entry.value, operation, entry.weight, entry.value);
            break;
    }
    if (!changed) return false;
    const bool remove = operation == JournalOperation::remove;
    // Written on the same connection, so the row belongs to the caller's transaction. A delete is
    // stored with weight 0, and display is filled for English entries only.
    app::sqlite::Statement journal(db, kJournalUpsert);
    return journal && journal.bind_text(1, dictionary_name(entry.kind)) && journal.bind_text(2, entry.key) &&
           journal.bind_text(3, entry.value) && journal.bind_text(4, remove ? "delete" : "upsert") &&
           journal.bind_int64(5, remove ? 0 : entry.weight) &&
           journal.bind_text(6, entry.kind == DictionaryKind::english ? entry.value : std::string()) &&
           journal.step_done();
}

// An old entry alone removes, a new one alone adds, and both together replace. Returns before the
// final commit leave the edit uncommitted, and the message names the step that failed.
EditResult edit_personal_dictionary(const RuntimeDirectories& dirs, const std::optional<PersonalEntry>& old_entry,
                                    const std::optional<PersonalEntry>& new_entry, const std::string& request_id,
                                    const EnglishSchemaEnsurer& ensure_english_schema) {
    const auto failure = [](const char* message) { return EditResult{false, message}; };
    if (!is_valid_request_id(request_id)) return failure("Invalid personal dictionary request ID");
    if (!old_entry && !new_entry) return failure("An entry is required");

    std::optional<PersonalEntry> old_normal;
    std::optional<PersonalEntry> new_normal;
    // Pairs each input with its place for the result, so both go through the same checks. This
    // happens before any database is opened: a bad new entry cannot leave the old one removed.
    for (const auto& [given, normal] : {std::pair{&old_entry, &old_normal}, std::pair{&new_entry, &new_normal}}) {
        if (!*given) continue;
        ValidatedEntry checked = validate_personal_entry(**given);
        if (!checked.ok) return EditResult{false, checked.message};
        *normal = std::move(checked.entry);
    }
    // The old entry keeps its validated form: it must match the journal row as stored.
    if (new_normal && new_normal->kind == DictionaryKind::pinyin) new_normal->key = dictionary_spelling(new_normal->key);

    dirs.require_absolute();
    const std::string user_db_path = app::sqlite::path_text(dirs.user_data_path("orvel_user.db"));
    const std::string main_db_path = app::sqlite::path_text(dirs.dictionary_path("orvel.db"));
    const std::string english_db_path = app::sqlite::path_text(dirs.dictionary_path("english.db"));
    // Both calls work by path and run before the transaction begins, so what they change remains
    // even if the edit is then refused. An empty ensurer is skipped.
    if (!purge_invalid_pinyin_operations(user_db_path) ||
        (ensure_english_schema && !ensure_english_schema(english_db_path)))
        return failure("Cannot prepare personal dictionary storage");

    const auto db = app::sqlite::open(main_db_path, app::sqlite::OpenMode::read_write, busy_timeout_ms);
    if (!db) return failure("Cannot open dictionary");
    // The statements below address the journal as personal_journal, so both attachments have to
    // succeed before any of them is prepared.
    if (!attach_database(db.get(), user_db_path, AttachedSchema::personal_journal) ||
        !attach_database(db.get(), english_db_path, AttachedSchema::replay_english))
        return failure("Cannot attach personal dictionary storage");
    // Begins before the receipt and the old entry are read, so the checks and the writes that
    // depend on them belong to one transaction.
    app::sqlite::Transaction tx(db.get());
    if (!tx.active()) return failure("Cannot begin personal dictionary edit");

    std::string payload;
    if (!request_id.empty()) {
        // Built from the normalised entries, old before new: a retry that writes "Ni Hao" instead
        // of ni'hao still gives the same payload.
        append_receipt_payload(payload, old_normal);
        append_receipt_payload(payload, new_normal);
        app::sqlite::Statement receipt(db.get(),
                                     "SELECT payload FROM personal_journal.personal_dictionary_receipts WHERE "
                                     "request_id=?1");
        if (!receipt || !receipt.bind_text(1, request_id)) return failure("Cannot read edit receipt");
        const int step = receipt.step();
        // The edit was already made. This must be decided before the old entry is looked up,
        // because the first run has removed or changed that row and a retry would be told that the
        // entry changed.
        if (step == app::sqlite::result_row) {
            if (receipt.column_text(0) != payload) return failure("Request ID was already used for another edit");
            // Ends the read, which still stands on its row; an unfinished SELECT would keep
            // SQLite's read lock beyond the commit.
            receipt = app::sqlite::Statement();
            return tx.commit() ? EditResult{true, {}} : failure("Cannot finish edit retry");
        }
        if (step != app::sqlite::result_done) return failure("Cannot finish reading edit receipt");
    }

    if (old_normal) {
        app::sqlite::Statement stored(db.get(),
                                    "SELECT 1 FROM personal_journal.user_dictionary_operations WHERE dictionary=?1 AND "
                                    "key=?2 AND value=?3 AND weight=?4 AND operation='upsert' AND user_inserted=1");
        // The weight is compared too. If it has been learned or edited since the user loaded the
        // entry, the edit is refused instead of overwriting the newer state.
        if (!stored || !stored.bind_text(1, dictionary_name(old_normal->kind)) ||
            !stored.bind_text(2, old_normal->key) || !stored.bind_text(3, old_normal->value) ||
            !stored.bind_int64(4, old_normal->weight) || !stored.step_row())
            return failure("The entry changed; reload it before editing");
        // Ends the read on the journal table before the same table is written.
        stored = app::sqlite::Statement();
        // Removal has to come before the insert. When only the weight changes, both steps hit the
        // same journal row: it becomes "delete" and then "upsert" with the new weight. In the
        // opposite order the entry would end up deleted.
        if (!apply_personal_edit(db.get(), *old_normal, JournalOperation::remove))
            return failure("Cannot remove previous personal entry");
    }
    if (new_normal && !apply_personal_edit(db.get(), *new_normal, JournalOperation::upsert))
        return failure("Cannot save personal entry");
    // Saved in the transaction of the edit itself. If any step fails, no receipt is committed and
    // the same ID can be used to try again.
    if (!request_id.empty()) {
        app::sqlite::Statement save(db.get(),
                                  "INSERT INTO personal_journal.personal_dictionary_receipts(request_id,payload) "
                                  "VALUES(?1,?2)");
        if (!save || !save.bind_text(1, request_id) || !save.bind_text(2, payload) || !save.step_done())
            return failure("Cannot save edit receipt");
    }
    if (!tx.commit()) return failure("Cannot commit personal dictionary edit");
    return EditResult{true, {}};
}

}  // namespace user_dictionary
