/*
 * Exercises the rule for which words a key may take, and the edits built on it, against real
 * database files. The fixture writes a small dictionary; a test opens a QuanpinDictionary on it,
 * edits through that object and reads back the rows of the dictionary file, the rows of the user
 * journal and the size of the word cache. An edit that writes must show in both files and empty
 * the cache, while one that is refused or finds nothing to do leaves all three alone. The cache is
 * seeded with a probe entry so that clearing can be seen.
 */
#include "engine/dictionaries/pinyin_user_words.h"

#include <gtest/gtest.h>

#include "engine/dictionaries/quanpin_dictionary.h"
#include "engine/userdict/journal_replay.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/user_database_fixture.h"

namespace quanpin {
namespace {

using testsupport::query_rows;
using testsupport::query_value;
using Rows = std::vector<std::vector<std::string>>;
using V = std::vector<std::string>;

TEST(CanAddWord, OneSyllableAndOneInitialPerCharacter) {
    struct Case {
        std::string key;
        V split;
        std::string initials;
        std::string word;
        bool pairs;
        bool expected;
    };
    // The refusals by count: ni'hao'ma brings three initials for two characters, the next ni'hao
    // only one, and nih three letters where pairs need four. nihk has no split, so it passes only
    // when two-letter codes are allowed.
    const Case cases[] = {
        {"ni'hao", {"ni", "hao"}, "nh", "你好", false, true},
        {"nihao", {"ni", "hao"}, "nh", "你好", false, true},
        {"ni'hao'ma", {"ni", "hao", "ma"}, "nhm", "你好", false, false},
        {"ni'hao", {"ni", "hao"}, "n", "你好", false, false},
        {"''", {}, "", "", false, false},
        {"ni'hao", {"ni", "hao"}, "nh", "你\xff", false, false},  // ill-formed text
        {"nihk", {}, "nh", "你好", false, false},
        {"nihk", {}, "nh", "你好", true, true},  // two letters per character
        {"nih", {}, "nh", "你好", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(can_add_word(c.key, c.split, c.initials, c.word, c.pairs), c.expected) << c.key << " " << c.word;
}

class PinyinUserWords : public testsupport::UserDatabaseTest {
protected:
    void SetUp() override {
        testsupport::build_main_dictionary(main, {{"ni'hao", "你好", 2000},
                                                  {"ni'hao", "拟好", 50},
                                                  {"ni", "你", 1000},
                                                  {"zui'gao", "最高", 100000000},
                                                  {"zui'gao", "最搞", 7},
                                                  // tables the added words go into
                                                  {"xin'qing", "心情", 10},
                                                  {"ai'ni'ya", "爱你呀", 10},
                                                  {"li", "里", 10}});
    }
    user_dictionary::RuntimeDirectories folders() const {
        return user_dictionary::RuntimeDirectories::defaults(data);
    }
    Rows journal() {
        // A user database that does not exist yet counts as an empty journal, so a test can ask
        // before any edit has made one.
        if (!std::filesystem::exists(user)) return {};
        return query_rows(user, "SELECT key,value,operation,weight,user_inserted FROM user_dictionary_operations "
                                "ORDER BY rowid");
    }
    Rows rows(const std::string& table, const std::string& value = "") {
        return query_rows(main, "SELECT key,jp,value,weight FROM " + table +
                                    (value.empty() ? "" : " WHERE value='" + value + "'") + " ORDER BY rowid");
    }
    // Something in a cache, to see whether an edit empties it.
    static void fill(QuanpinDictionary& dictionary) { dictionary.word_cache.put("probe", {}); }
};

TEST_F(PinyinUserWords, AddingJournalsOnceAndASecondAddChangesNothing) {
    QuanpinDictionary dictionary("", folders());
    fill(dictionary);
    ASSERT_EQ(dictionary.add_user_word("xinci", "新词"), 0);
    // The typed xinci is split to xin'ci; two syllables and the first letter x pick the table
    // tbl_2_x, and xc are the initials.
    EXPECT_EQ(rows("tbl_2_x", "新词"), (Rows{{"xin'ci", "xc", "新词", "10000"}}));
    // The last column is 1 for a word the user inserted; promoting a word the dictionary already
    // had writes 0.
    EXPECT_EQ(journal(), (Rows{{"xin'ci", "新词", "upsert", "10000", "1"}}));
    EXPECT_EQ(dictionary.word_cache.size(), 0u);

    fill(dictionary);
    EXPECT_EQ(dictionary.add_user_word("xin'ci", "新词"), 0);
    EXPECT_EQ(dictionary.add_pinyin_word("xin'ci", "新词"), 0);
    EXPECT_EQ(rows("tbl_2_x", "新词").size(), 1u);
    EXPECT_EQ(journal().size(), 1u);
    EXPECT_EQ(dictionary.word_cache.size(), 1u) << "nothing written, nothing cleared";
    EXPECT_EQ(dictionary.find_word("xin'ci", "新词")->weight, 10000);
}

TEST_F(PinyinUserWords, AWordWithAnApostropheIsStoredIntact) {
    QuanpinDictionary dictionary("", folders());
    // Three characters, I, the apostrophe and m, match the three syllables ai'ya'mu, so the word
    // passes the count.
    ASSERT_EQ(dictionary.add_user_word("aiyamu", "I'm"), 0);
    EXPECT_EQ(rows("tbl_3_a", "I''m"), (Rows{{"ai'ya'mu", "aym", "I'm", "10000"}}));
    EXPECT_EQ(journal(), (Rows{{"ai'ya'mu", "I'm", "upsert", "10000", "1"}}));
    EXPECT_EQ(dictionary.add_user_word("aiyamu", "I'm"), 0) << "found again, quote and all";
    ASSERT_EQ(dictionary.delete_user_word("aiyamu", "I'm"), 0);
    EXPECT_EQ(rows("tbl_3_a", "I''m"), Rows{});
}

TEST_F(PinyinUserWords, RefusedAddsWriteNothing) {
    struct Case {
        bool from_pinyin;
        std::string code;
        std::string word;
    };
    // The first field picks the entry point: false goes to add_user_word, which splits the code
    // itself, true to add_pinyin_word, which wants a ready key. There ni''hao has an empty
    // syllable and ni'xq one that is no pinyin.
    const Case cases[] = {
        {false, "nihaoma", "你好"},  // two characters under three syllables
        {false, "nihao", "你好吗"},
        {false, "", "你"},
        {false, "'", "你"},
        {false, "123", "一"},
        {false, "ni", ""},
        {false, "ni", "\xe4\xbd"},  // a cut-off character
        {true, "ni'hao", "你"},
        {true, "ni''hao", "你好"},
        {true, "ni'xq", "你好"},
        {true, "", ""},
    };
    QuanpinDictionary dictionary("", folders());
    for (const Case& c : cases) {
        fill(dictionary);
        const int result = c.from_pinyin ? dictionary.add_pinyin_word(c.code, c.word)
                                         : dictionary.add_user_word(c.code, c.word);
        EXPECT_EQ(result, -1) << c.code << " " << c.word;
        EXPECT_EQ(dictionary.word_cache.size(), 1u) << c.code;
    }
    // These are the counts SetUp left: two words of two syllables and one of one syllable under n,
    // and 心情 under x.
    EXPECT_EQ(rows("tbl_2_n").size(), 2u);
    EXPECT_EQ(rows("tbl_1_n").size(), 1u);
    EXPECT_EQ(rows("tbl_2_x").size(), 1u);
    EXPECT_EQ(journal(), Rows{});
    EXPECT_EQ(dictionary.delete_user_word("nihaoma", "你好"), -1) << "no row under three syllables";
    EXPECT_EQ(rows("tbl_2_n").size(), 2u);
}

TEST_F(PinyinUserWords, PinyinWordsAreFiledInTheStoredSpelling) {
    QuanpinDictionary dictionary("", folders());
    // The spelling lue is stored as lve, and find_word, which takes the exact stored code, finds
    // it under that.
    ASSERT_EQ(dictionary.add_pinyin_word("lue", "掠"), 0);
    EXPECT_EQ(rows("tbl_1_l", "掠"), (Rows{{"lve", "l", "掠", "10000"}}));
    EXPECT_TRUE(dictionary.find_word("lve", "掠"));
}

TEST_F(PinyinUserWords, PromotionRaisesAboveTheKeyAndJournals) {
    QuanpinDictionary dictionary("", folders());
    fill(dictionary);
    // 拟好 goes to 2001, one above 你好 at 2000. Then 你好 goes to 2002, one above that. 最搞 would reach
    // 100000001 and is held at 100000000, level with 最高.
    ASSERT_EQ(dictionary.promote_word("nihao", "拟好"), 0);
    EXPECT_EQ(dictionary.word_cache.size(), 0u);
    // A code longer than the word: the key of its first two syllables.
    ASSERT_EQ(dictionary.promote_word("nihaoma", "你好"), 0);
    ASSERT_EQ(dictionary.promote_word("zuigao", "最搞"), 0);  // the weight is capped
    EXPECT_EQ(rows("tbl_2_n"), (Rows{{"ni'hao", "nh", "你好", "2002"}, {"ni'hao", "nh", "拟好", "2001"}}));
    EXPECT_EQ(query_value(main, "SELECT weight FROM tbl_2_z WHERE value='最搞'"), "100000000");
    EXPECT_EQ(journal(), (Rows{{"ni'hao", "拟好", "upsert", "2001", "0"},
                               {"ni'hao", "你好", "upsert", "2002", "0"},
                               {"zui'gao", "最搞", "upsert", "100000000", "0"}}));

    fill(dictionary);
    // 泥好 is not in the dictionary, ni has one syllable for two characters, x is no whole syllable,
    // and the last two lack a code or a word.
    for (const auto& [code, word] : std::vector<std::pair<std::string, std::string>>{
             {"nihao", "泥好"}, {"ni", "你好"}, {"x", "你"}, {"", "你"}, {"nihao", ""}})
        EXPECT_EQ(dictionary.promote_word(code, word), -1) << code << " " << word;
    EXPECT_EQ(dictionary.word_cache.size(), 1u);
    EXPECT_EQ(journal().size(), 3u);
}

TEST_F(PinyinUserWords, DeletionRemovesTheRowAndJournalsIt) {
    QuanpinDictionary dictionary("", folders());
    fill(dictionary);
    ASSERT_EQ(dictionary.delete_user_word("nihao", "拟好"), 0);
    EXPECT_EQ(rows("tbl_2_n"), (Rows{{"ni'hao", "nh", "你好", "2000"}}));
    // A word that came with the dictionary leaves a delete entry in the journal, since replay onto
    // a dictionary that still has the row must remove it again.
    EXPECT_EQ(journal(), (Rows{{"ni'hao", "拟好", "delete", "0", "0"}}));
    EXPECT_EQ(dictionary.word_cache.size(), 0u);
    EXPECT_EQ(dictionary.delete_user_word("nihao", "拟好"), -1);
}

// An edit that fails between the dictionary write and the journal write (here the journal
// refuses the row) takes the dictionary write back too, so replay never misses a word.
TEST_F(PinyinUserWords, AFailureBetweenTheTwoWritesLosesNothingOnReplay) {
    QuanpinDictionary dictionary("", folders());
    // The user database is opened first so that the table exists for the trigger to hang on.
    ASSERT_TRUE(user_dictionary::open_user_database(user));
    testsupport::execute_sql(user, "CREATE TRIGGER refuse BEFORE INSERT ON user_dictionary_operations "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(dictionary.add_user_word("xinci", "新词"), -1);
    EXPECT_EQ(dictionary.promote_word("nihao", "拟好"), -1);
    EXPECT_EQ(rows("tbl_2_x", "新词"), Rows{});
    EXPECT_EQ(query_value(main, "SELECT weight FROM tbl_2_n WHERE value='拟好'"), "50");
    EXPECT_EQ(journal(), Rows{});

    testsupport::execute_sql(user, "DROP TRIGGER refuse");
    // The same edits on the same object now succeed, so the failed ones left no transaction open.
    ASSERT_EQ(dictionary.add_user_word("xinci", "新词"), 0);
    ASSERT_EQ(dictionary.promote_word("nihao", "拟好"), 0);

    const auto copy = dir / "fresh" / "orvel.db";
    std::filesystem::create_directories(copy.parent_path());
    // The copy has the starting weights and none of the edits; 心情 is there to give 新词 its table.
    // Replay alone must bring 新词 at 10000 and 拟好 at 2001.
    testsupport::build_main_dictionary(copy, {{"ni'hao", "你好", 2000}, {"ni'hao", "拟好", 50}, {"xin'qing", "心情", 10}});
    const auto english = dir / "fresh" / "english.db";
    testsupport::build_english_dictionary(english, {});
    const auto replayed = user_dictionary::replay_journal(user, copy.string(), english.string(), nullptr);
    ASSERT_TRUE(replayed.succeeded()) << replayed.message;
    EXPECT_EQ(query_rows(copy, "SELECT key,value,weight FROM tbl_2_x WHERE value='新词'"),
              (Rows{{"xin'ci", "新词", "10000"}}));
    EXPECT_EQ(query_value(copy, "SELECT weight FROM tbl_2_n WHERE value='拟好'"), "2001");
}

TEST_F(PinyinUserWords, WithoutADatabaseEveryEditFails) {
    // The file goes before the dictionary is built, since the constructor is where it is opened.
    std::filesystem::remove(main);
    QuanpinDictionary dictionary("", folders());
    EXPECT_EQ(dictionary.add_user_word("xinci", "新词"), -1);
    EXPECT_EQ(dictionary.add_pinyin_word("xin'ci", "新词"), -1);
    EXPECT_EQ(dictionary.promote_word("nihao", "你好"), -1);
    EXPECT_EQ(dictionary.delete_user_word("nihao", "你好"), -1);
    EXPECT_FALSE(std::filesystem::exists(main));
}

}  // namespace
}  // namespace quanpin
