/*
 * Deletes, adds and promotes single dictionary entries and journals the change in the user
 * database. The usual path is to check the input, open the dictionary with the journal attached,
 * begin a transaction, change the row, write the journal row and commit; a return before the
 * commit relies on the transaction to discard the work. add_english_word() differs: it writes the
 * two databases separately and takes its insert back when journaling fails.
 */
#include "engine/userdict/entry_edits.h"

#include <algorithm>

#include <utf8.h>

#include "engine/userdict/dictionary_attach.h"
#include "engine/userdict/user_database.h"
#include "platform/ascii.h"

namespace user_dictionary {

bool delete_entry(const std::string& dictionary_db_path, const std::string& user_db_path, DictionaryKind kind,
                  const std::string& key, const std::string& value) {
    if (key.empty() || value.empty()) return false;
    // Needs its own test, because quick phrases do have a table and would pass the check for an
    // empty name.
    if (kind == DictionaryKind::quick) return false;
    const std::string table = dictionary_table(kind, key);
    if (table.empty()) return false;
    // Works from the path of the user database, before that file is attached and the transaction
    // begins; if it fails, the dictionary is not touched.
    if (!purge_invalid_pinyin_operations(user_db_path)) return false;

    const auto db = open_with_attached_journal(dictionary_db_path, user_db_path);
    if (!db) return false;
    app::sqlite::Transaction tx(db.get());
    if (!tx.active()) return false;
    // The English table calls its columns word and display. Both columns must match, so other
    // entries under the same key stay.
    const std::string match = kind == DictionaryKind::english ? "word=?1 AND display=?2" : "key=?1 AND value=?2";
    app::sqlite::Statement remove(db.get(), "DELETE FROM main." + app::sqlite::quote_identifier(table) + " WHERE " + match);
    // A DELETE that matches nothing still succeeds in SQL, so the change count is what tells a
    // missing entry from a removed one.
    if (!remove || !remove.bind_text(1, key) || !remove.bind_text(2, value) || !remove.step_done() ||
        app::sqlite::changes(db.get()) == 0)
        return false;
    // Written in the same transaction as the removal, so neither is kept without the other.
    app::sqlite::Statement journal(db.get(), journal_sql::attached_delete);
    if (!journal || !journal.bind_text(1, dictionary_name(kind)) || !journal.bind_text(2, key) ||
        !journal.bind_text(3, value) || !journal.step_done())
        return false;
    return tx.commit();
}

bool delete_english_entry(const std::string& english_db_path, const std::string& user_db_path,
                          const std::string& word, const std::string& display) {
    // The word is the lower-case key and the display is the spelling with its case, as
    // add_english_word() stores them: "Hello" is found as "hello" and "Hello".
    return delete_entry(english_db_path, user_db_path, DictionaryKind::english, word, display);
}

// Returns true both for a new word and for one whose insert was ignored; only a new one is
// journaled.
bool add_english_word(const std::string& english_db_path, const std::string& user_db_path, const std::string& word,
                      std::int64_t weight, const EnglishSchemaEnsurer& ensure_schema) {
    // Only ASCII letters pass, so the size in bytes is also the number of letters, 1 to 64.
    if (word.empty() || word.size() > 64 || !std::all_of(word.begin(), word.end(), platform::is_ascii_letter)) return false;
    const std::string key = platform::ascii_lowercase_copy(word);
    // The insert below needs the current word table, whatever made english.db.
    if (!ensure_schema || !ensure_schema(english_db_path)) return false;

    const auto db = app::sqlite::open(english_db_path, app::sqlite::OpenMode::read_write, busy_timeout_ms);
    if (!db) return false;
    // Weights below 1 are stored as 0, so -5 becomes 0 while 1 stays 1.
    const std::int64_t stored = weight < 1 ? 0 : weight;
    app::sqlite::Statement insert(db.get(), "INSERT OR IGNORE INTO english_words(word,display,weight) VALUES(?1,?2,?3)");
    if (!insert || !insert.bind_text(1, key) || !insert.bind_text(2, word) || !insert.bind_int64(3, stored) ||
        !insert.step_done())
        return false;
    // No change means that OR IGNORE skipped the insert. The existing row keeps its weight, and no
    // journal row is added for it.
    if (app::sqlite::changes(db.get()) == 0) return true;
    // No transaction spans the two databases here, so the insert above already stands when this
    // runs. The journal gets the adjusted weight, not the one passed in.
    if (journal_user_insert(user_db_path, DictionaryKind::english, key, word, stored, word)) return true;
    // Without its journal row the word would vanish at the next replay: take it back out.
    app::sqlite::Statement undo(db.get(), "DELETE FROM english_words WHERE word=?1 AND display=?2");
    // A word that was there before the call has already returned above, so this removes only what
    // the call itself inserted.
    if (undo && undo.bind_text(1, key) && undo.bind_text(2, word)) undo.step();
    return false;
}

bool promote_wubi_word(const std::string& main_db_path, const std::string& user_db_path, const std::string& code,
                       const std::string& text) {
    if (code.empty() || text.empty()) return false;
    if (!purge_invalid_pinyin_operations(user_db_path)) return false;
    const auto db = open_with_attached_journal(main_db_path, user_db_path);
    if (!db) return false;
    app::sqlite::Transaction tx(db.get());
    if (!tx.active()) return false;
    // The commit runs only after both the weight and its journal row are written. An unknown pair
    // of code and text gives false, since promotion does not add entries.
    return raise_above_code(db.get(), "wubi86", DictionaryKind::wubi, code, text) && tx.commit();
}

AddResult add_pinyin_entry(const std::string& main_db_path, const std::string& user_db_path, const std::string& key,
                           const std::string& value, std::int64_t weight) {
    const std::string table = pinyin_table_for_key(key);
    // An empty table name means that the key has no pinyin table. The text must be valid UTF-8
    // before it is stored.
    if (table.empty() || value.empty() || !utf8::is_valid(value.begin(), value.end())) return AddResult::failed;
    // Creates orvel_user.db with its schema when it is missing, so that the attach below finds
    // the journal table.
    if (!ConnectionGuard(open_user_database(user_db_path))) return AddResult::failed;
    const auto db = open_with_attached_journal(main_db_path, user_db_path);
    if (!db) return AddResult::failed;
    app::sqlite::Transaction tx(db.get());
    if (!tx.active()) return AddResult::failed;

    const std::string quoted = "main." + app::sqlite::quote_identifier(table);
    app::sqlite::Statement exists(db.get(), "SELECT 1 FROM " + quoted + " WHERE key=?1 AND value=?2 LIMIT 1");
    if (!exists || !exists.bind_text(1, key) || !exists.bind_text(2, value)) return AddResult::failed;
    // Three outcomes have to be kept apart: a row means the entry exists, done means it does not,
    // and anything else is an error that must not be read as absence.
    const int found = exists.step();
    if (found == app::sqlite::result_row) return AddResult::already_present;
    if (found != app::sqlite::result_done) return AddResult::failed;

    // Clamped once, so the table and the journal receive the same weight.
    const std::int64_t stored = clamp_weight(weight);
    app::sqlite::Statement insert(db.get(), "INSERT INTO " + quoted + "(key,jp,value,weight) VALUES(?1,?2,?3,?4)");
    // The jp column is derived from the syllables of the key, so the two cannot disagree in a new
    // row.
    if (!insert || !insert.bind_text(1, key) || !insert.bind_text(2, syllable_initials(split_key_syllables(key))) ||
        !insert.bind_text(3, value) || !insert.bind_int64(4, stored) || !insert.step_done())
        return AddResult::failed;
    app::sqlite::Statement journal(db.get(), journal_sql::attached_user_insert);
    if (!journal || !journal.bind_text(1, dictionary_name(DictionaryKind::pinyin)) || !journal.bind_text(2, key) ||
        !journal.bind_text(3, value) || !journal.bind_int64(4, stored) || !journal.bind_text(5, "") ||
        !journal.step_done())
        return AddResult::failed;
    // Success is reported only once the commit has gone through; until then neither the entry nor
    // its journal row is final.
    return tx.commit() ? AddResult::added : AddResult::failed;
}

bool promote_pinyin_entry(const std::string& main_db_path, const std::string& user_db_path, const std::string& key,
                          const std::string& value) {
    const std::string table = pinyin_table_for_key(key);
    if (table.empty() || value.empty()) return false;
    // Opened first for the same reason as in add_pinyin_entry(): the attached database must
    // already have its journal table.
    if (!ConnectionGuard(open_user_database(user_db_path))) return false;
    const auto db = open_with_attached_journal(main_db_path, user_db_path);
    if (!db) return false;
    app::sqlite::Transaction tx(db.get());
    if (!tx.active()) return false;
    // raise_above_code() checks this table against the one it derives from the key, and fails if
    // the entry does not exist.
    return raise_above_code(db.get(), table, DictionaryKind::pinyin, key, value) && tx.commit();
}

}  // namespace user_dictionary
