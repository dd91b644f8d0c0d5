/*
 * Checks validation, receipt text, editing and paging of the entries a user adds by hand. The
 * validation tests need no database; the others edit through edit_personal_dictionary or the
 * fixture's edit helper, then read the dictionary tables and the journal back with plain SQL, so
 * they see what reached the files. Steps inside a database test build on each other: a replacement
 * or removal needs the entry that an earlier step stored, and the page contents depend on the
 * insertions before them.
 */
#include "engine/userdict/personal_dictionary.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/userdict/user_database.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/user_database_fixture.h"

namespace {

using namespace user_dictionary;
using testsupport::query_rows;
using testsupport::query_value;
using Rows = std::vector<std::vector<std::string>>;

PersonalEntry entry(DictionaryKind kind, std::string key, std::string value, std::int64_t weight) {
    return PersonalEntry{kind, std::move(key), std::move(value), weight};
}

// Where one entry breaks two rules, the expected message fixes which check comes first: a
// quick-phrase key of 513 letters gets the general bounds message, while one of 33 letters passes
// that check and gets the quick-phrase message.
TEST(PersonalEntryValidation, Rules) {
    const struct {
        // The bytes E4 BD begin a three-byte UTF-8 sequence and stop one byte short, so that value
        // is malformed rather than too long. In the value 你 plus a tab, the tab makes up a second
        // character for ni'hao, which leaves the control character as the only fault.
        PersonalEntry given;
        const char* message;  // "" when valid
        std::string normal_key;
    } cases[] = {
        {entry(DictionaryKind::pinyin, "ni", "你", 0), "Weight must be between 1 and 100000000", ""},
        {entry(DictionaryKind::pinyin, "ni", "你", 100000001), "Weight must be between 1 and 100000000", ""},
        {entry(DictionaryKind::pinyin, "ni", "你", 1), "", "ni"},
        {entry(DictionaryKind::pinyin, "ni", "你", 100000000), "", "ni"},
        {entry(DictionaryKind::pinyin, "", "你", 5), "A valid, bounded UTF-8 word and input code are required", ""},
        {entry(DictionaryKind::pinyin, "ni", "", 5), "A valid, bounded UTF-8 word and input code are required", ""},
        {entry(DictionaryKind::quick, std::string(513, 'a'), "x", 5),
         "A valid, bounded UTF-8 word and input code are required", ""},
        {entry(DictionaryKind::quick, "a", std::string(4097, 'x'), 5),
         "A valid, bounded UTF-8 word and input code are required", ""},
        {entry(DictionaryKind::quick, "a", "\xE4\xBD", 5), "A valid, bounded UTF-8 word and input code are required", ""},
        {entry(DictionaryKind::pinyin, "ni hao", "你好", 5), "", "ni'hao"},
        {entry(DictionaryKind::pinyin, "Ni'Hao", "你好", 5), "", "ni'hao"},
        {entry(DictionaryKind::pinyin, "ni''hao", "你好", 5),
         "Use complete pinyin syllables separated by apostrophes or spaces", ""},
        {entry(DictionaryKind::pinyin, "nih'ao", "你好", 5),
         "Use complete pinyin syllables separated by apostrophes or spaces", ""},
        {entry(DictionaryKind::pinyin, "ni'hao", "你好吗", 5), "Each character must have one pinyin syllable (maximum 64)",
         ""},
        {entry(DictionaryKind::pinyin, "ni\thao", "你好", 5),
         "Use complete pinyin syllables separated by apostrophes or spaces", ""},
        {entry(DictionaryKind::pinyin, "ni'hao", "你\t", 5), "The word contains an unsupported control character", ""},
        {entry(DictionaryKind::quick, "dz", "第一行\n\t第二行", 5), "", "dz"},
        {entry(DictionaryKind::quick, "dz", "a\x7F", 5), "The word contains an unsupported control character", ""},
        {entry(DictionaryKind::quick, "dz", "a\rb", 5), "The word contains an unsupported control character", ""},
        {entry(DictionaryKind::quick, "A1b2", "x", 5), "", "a1b2"},
        {entry(DictionaryKind::quick, std::string(33, 'a'), "x", 5),
         "Quick-phrase codes contain one to 32 letters or digits", ""},
        {entry(DictionaryKind::quick, "a-b", "x", 5), "Quick-phrase codes contain one to 32 letters or digits", ""},
        {entry(DictionaryKind::wubi, "GGGG", "王", 5), "", "gggg"},
        {entry(DictionaryKind::wubi, "ggggg", "王", 5), "Wubi codes contain one to four letters", ""},
        {entry(DictionaryKind::wubi, "g1", "王", 5), "Wubi codes contain one to four letters", ""},
        {entry(DictionaryKind::english, "hello", "Hello", 5), "", "hello"},
        {entry(DictionaryKind::english, "Hello", "HELLO", 5), "", "hello"},
        {entry(DictionaryKind::english, "hello", "World", 5), "English code must match the word's letters, ignoring case",
         ""},
        {entry(DictionaryKind::english, std::string(65, 'a'), std::string(65, 'a'), 5),
         "English code must match the word's letters, ignoring case", ""},
        {entry(static_cast<DictionaryKind>(7), "a", "b", 5), "Unsupported dictionary kind", ""},
    };
    for (const auto& c : cases) {
        const ValidatedEntry result = validate_personal_entry(c.given);
        EXPECT_EQ(result.message, c.message) << c.given.key;
        EXPECT_EQ(result.ok, std::string(c.message).empty()) << c.given.key;
        if (result.ok) {
            EXPECT_EQ(result.entry.key, c.normal_key);
            // Only the key is normalised. The English entry with key Hello and word HELLO comes
            // back with key hello and the word still HELLO.
            EXPECT_EQ(result.entry.value, c.given.value);
        }
    }
    // Builds a key of 64 one-letter syllables, with an apostrophe before each but the first, and
    // 64 matching characters. That is 64 + 63 = 127 key bytes and 64 * 3 = 192 value bytes, well
    // under the sizes refused above, so the syllable limit alone decides.
    std::string sixty_four;
    std::string characters;
    for (int i = 0; i < 64; ++i) {
        sixty_four += i ? "'a" : "a";
        characters += "啊";
    }
    EXPECT_TRUE(validate_personal_entry(entry(DictionaryKind::pinyin, sixty_four, characters, 1)).ok);
    // Key and word grow together, so their counts still match at 65 and the refusal can come only
    // from the maximum.
    EXPECT_EQ(validate_personal_entry(entry(DictionaryKind::pinyin, sixty_four + "'a", characters + "啊", 1)).message,
              "Each character must have one pinyin syllable (maximum 64)");
}

TEST(PersonalEntryValidation, ReceiptPayloadAndRequestIds) {
    std::string payload;
    // The second call appends to the same string, old entry first and new entry second, so the
    // payload of an addition starts with "none;".
    append_receipt_payload(payload, std::nullopt);
    append_receipt_payload(payload, entry(DictionaryKind::pinyin, "ni", "你", 5));
    // Kind 0, weight 5, then each text behind its length in bytes: ni has 2, 你 has 3. The lengths
    // mark where a text ends even if it contains a colon or semicolon itself.
    EXPECT_EQ(payload, "none;0;5;2:ni3:你");
    payload.clear();
    append_receipt_payload(payload, entry(DictionaryKind::english, "hi", "Hi", -1));
    EXPECT_EQ(payload, "3;-1;2:hi2:Hi");

    EXPECT_TRUE(is_valid_request_id(""));
    EXPECT_TRUE(is_valid_request_id("edit-42_A"));
    EXPECT_TRUE(is_valid_request_id(std::string(128, 'x')));
    EXPECT_FALSE(is_valid_request_id(std::string(129, 'x')));
    EXPECT_FALSE(is_valid_request_id("edit 42"));
    EXPECT_FALSE(is_valid_request_id("edit.42"));
}

class PersonalDictionary : public testsupport::UserDatabaseTest {
protected:
    // The pinyin table name follows from the number of syllables and the first letter. So ni'ta
    // provides tbl_2_n for ni'hao, and le provides tbl_1_l for lue.
    void SetUp() override {
        // Every table that an entry below needs, as the shipped dictionary has them all.
        testsupport::build_main_dictionary(main, {{"ni", "你", 100}, {"ni'ta", "你他", 1}, {"le", "了", 1}},
                                           {{"gggg", "王", 3}});
        testsupport::build_english_dictionary(data.folder / "english.db", {});
    }

    EditResult edit(const std::optional<PersonalEntry>& old_entry, const std::optional<PersonalEntry>& new_entry,
                    const std::string& request_id = "") {
        return edit_personal_dictionary(dirs, old_entry, new_entry, request_id, testsupport::create_empty_english_dictionary);
    }

    Rows journal() {
        return query_rows(user, "SELECT dictionary,key,value,operation,weight,display,user_inserted FROM "
                                "user_dictionary_operations ORDER BY dictionary,key,value");
    }

    RuntimeDirectories dirs = RuntimeDirectories::defaults(data);
};

TEST_F(PersonalDictionary, AddReplaceAndRemove) {
    ASSERT_TRUE(edit(std::nullopt, entry(DictionaryKind::pinyin, "ni hao", "你好", 50)).ok);
    // The key was given with a space and is stored with an apostrophe; jp holds the first letter
    // of each syllable, n and h.
    EXPECT_EQ(query_rows(main, "SELECT key,jp,value,weight FROM tbl_2_n WHERE key='ni''hao'"),
              (Rows{{"ni'hao", "nh", "你好", "50"}}));
    EXPECT_EQ(journal(), (Rows{{"pinyin", "ni'hao", "你好", "upsert", "50", "", "1"}}));

    const EditResult replaced = edit(entry(DictionaryKind::pinyin, "ni'hao", "你好", 50),
                                     entry(DictionaryKind::pinyin, "ni'hao", "妳好", 60));
    ASSERT_TRUE(replaced.ok) << replaced.message;
    EXPECT_EQ(query_rows(main, "SELECT value,weight FROM tbl_2_n WHERE key='ni''hao'"), (Rows{{"妳好", "60"}}));
    // The replaced word keeps a journal row, turned into a delete with weight 0, beside the upsert
    // for the new word.
    EXPECT_EQ(journal(), (Rows{{"pinyin", "ni'hao", "你好", "delete", "0", "", "1"},
                               {"pinyin", "ni'hao", "妳好", "upsert", "60", "", "1"}}));

    ASSERT_TRUE(edit(std::nullopt, entry(DictionaryKind::english, "corvane", "Corvane", 9)).ok);
    EXPECT_EQ(query_rows(data.folder / "english.db", "SELECT word,display,weight FROM english_words"),
              (Rows{{"corvane", "Corvane", "9"}}));
    ASSERT_TRUE(edit(entry(DictionaryKind::english, "corvane", "Corvane", 9), std::nullopt).ok);
    EXPECT_EQ(query_value(data.folder / "english.db", "SELECT count(*) FROM english_words"), "0");

    // The fixture already has this Wubi word with weight 3, so the addition has to overwrite the
    // weight of an existing row.
    ASSERT_TRUE(edit(std::nullopt, entry(DictionaryKind::wubi, "gggg", "王", 40)).ok);
    ASSERT_TRUE(edit(std::nullopt, entry(DictionaryKind::quick, "dz", "地址\n第二行", 2)).ok);
    EXPECT_EQ(query_value(main, "SELECT weight FROM wubi86 WHERE key='gggg'"), "40");
    EXPECT_EQ(query_value(main, "SELECT value FROM quick_parases"), "地址\n第二行");
}

TEST_F(PersonalDictionary, NewPinyinKeysTakeTheStoredSpelling) {
    // The typed lue is stored as lve, so looking the word up under the typed key would find
    // nothing; the query selects by value instead.
    ASSERT_TRUE(edit(std::nullopt, entry(DictionaryKind::pinyin, "lue", "略", 5)).ok);
    EXPECT_EQ(query_value(main, "SELECT key FROM tbl_1_l WHERE value='略'"), "lve");
}

TEST_F(PersonalDictionary, RequestReceiptsMakeEditsIdempotent) {
    const auto added = entry(DictionaryKind::pinyin, "ni", "妮", 5);
    ASSERT_TRUE(edit(std::nullopt, added, "r1").ok);
    EXPECT_EQ(query_value(user, "SELECT payload FROM personal_dictionary_receipts WHERE request_id='r1'"),
              "none;0;5;2:ni3:妮");
    // Changes the weight behind the edit's back. Were the repeated request applied again, the
    // weight would return to 5; it stays 77 because the receipt for r1 already has the same
    // payload.
    testsupport::execute_sql(main, "UPDATE tbl_1_n SET weight=77 WHERE value='妮'");
    EXPECT_TRUE(edit(std::nullopt, added, "r1").ok);
    EXPECT_EQ(query_value(main, "SELECT weight FROM tbl_1_n WHERE value='妮'"), "77");  // not applied twice
    EXPECT_EQ(edit(std::nullopt, entry(DictionaryKind::pinyin, "ni", "尼", 5), "r1").message,
              "Request ID was already used for another edit");
    EXPECT_EQ(query_value(main, "SELECT count(*) FROM tbl_1_n WHERE value='尼'"), "0");
    EXPECT_EQ(edit(std::nullopt, added, "bad id").message, "Invalid personal dictionary request ID");
}

TEST_F(PersonalDictionary, AnOldEntryThatChangedIsNotTouched) {
    ASSERT_TRUE(edit(std::nullopt, entry(DictionaryKind::pinyin, "ni", "妮", 5)).ok);
    // Only the path of the user database is passed, so the weight becomes 8 in the journal while
    // the main table keeps 5. The edit below names weight 5 and must count as outdated.
    ASSERT_TRUE(journal_weight_edit(user, DictionaryKind::pinyin, "ni", "妮", 8, ""));
    const EditResult result = edit(entry(DictionaryKind::pinyin, "ni", "妮", 5), entry(DictionaryKind::pinyin, "ni", "尼", 5));
    EXPECT_EQ(result.message, "The entry changed; reload it before editing");
    // Neither half of the refused replacement took effect: 妮 was not removed and 尼 was not added.
    EXPECT_EQ(query_rows(main, "SELECT value FROM tbl_1_n ORDER BY value"), (Rows{{"你"}, {"妮"}}));
    EXPECT_EQ(edit(std::nullopt, std::nullopt).message, "An entry is required");
    EXPECT_EQ(edit(std::nullopt, entry(DictionaryKind::pinyin, "ni", "妮", 0)).message,
              "Weight must be between 1 and 100000000");
}

TEST_F(PersonalDictionary, StorageFailures) {
    RuntimeDirectories no_dictionary = dirs;
    no_dictionary.dictionary_directory = dir / "elsewhere";
    // The folder exists but holds no orvel.db, so the failure comes from opening the database, and
    // the attempt must not leave an empty file there.
    std::filesystem::create_directories(no_dictionary.dictionary_directory);
    EXPECT_EQ(edit_personal_dictionary(no_dictionary, std::nullopt, entry(DictionaryKind::pinyin, "ni", "妮", 5), "",
                                       testsupport::create_empty_english_dictionary)
                  .message,
              "Cannot open dictionary");
    EXPECT_FALSE(std::filesystem::exists(no_dictionary.dictionary_directory / "orvel.db"));
    EXPECT_EQ(edit_personal_dictionary(dirs, std::nullopt, entry(DictionaryKind::pinyin, "ni", "妮", 5), "",
                                       [](const std::string&) { return false; })
                  .message,
              "Cannot prepare personal dictionary storage");
    RuntimeDirectories relative = dirs;
    // One relative folder is enough, and this is reported by an exception instead of a message in
    // the result.
    relative.cache_directory = "cache";
    EXPECT_THROW(edit_personal_dictionary(relative, std::nullopt, entry(DictionaryKind::pinyin, "ni", "妮", 5), "",
                                          testsupport::create_empty_english_dictionary),
                 std::invalid_argument);
}

TEST_F(PersonalDictionary, PagesListOnlyPersonalEntries) {
    EXPECT_TRUE(read_personal_dictionary(dirs, 0, 10).entries.empty());  // no orvel_user.db yet
    EXPECT_FALSE(std::filesystem::exists(user));

    ASSERT_TRUE(edit(std::nullopt, entry(DictionaryKind::pinyin, "ni", "妮", 5)).ok);
    ASSERT_TRUE(edit(std::nullopt, entry(DictionaryKind::wubi, "gggg", "王", 6)).ok);
    ASSERT_TRUE(edit(std::nullopt, entry(DictionaryKind::english, "hi", "Hi", 7)).ok);
    // Learned weights also go into the journal, but 你 was not added by hand, so it must appear on
    // neither page.
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "ni", "你", 9, ""));

    const PersonalDictionaryPage first = read_personal_dictionary(dirs, 0, 2);
    EXPECT_TRUE(first.message.empty());
    EXPECT_TRUE(first.has_more);
    ASSERT_EQ(first.entries.size(), 2u);
    // Order goes by the dictionary's name as text, not by kind number: english (3) comes before
    // pinyin (0).
    EXPECT_EQ(first.entries[0], entry(DictionaryKind::english, "hi", "Hi", 7));
    EXPECT_EQ(first.entries[1], entry(DictionaryKind::pinyin, "ni", "妮", 5));
    // The offset counts entries, not pages: 2 skips the two already read and leaves one of three.
    const PersonalDictionaryPage second = read_personal_dictionary(dirs, 2, 2);
    EXPECT_FALSE(second.has_more);
    ASSERT_EQ(second.entries.size(), 1u);
    EXPECT_EQ(second.entries[0], entry(DictionaryKind::wubi, "gggg", "王", 6));

    const std::pair<std::int64_t, std::int64_t> bad_pages[] = {{0, 0}, {0, 1001}, {1000001, 1}, {-1, 1}};
    for (const auto& [offset, limit] : bad_pages)
        EXPECT_EQ(read_personal_dictionary(dirs, offset, limit).message, "Invalid personal dictionary page");
    EXPECT_EQ(read_personal_dictionary(dirs, 1000000, 1000).entries.size(), 0u);
}

}  // namespace
