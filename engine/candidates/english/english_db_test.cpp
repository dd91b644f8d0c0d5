/*
 * Runs the dictionary, its schema code and the custom translations parser on small hand-made
 * inputs whose expected results can be worked out by eye. Rows go into a temporary SQLite file
 * through the fixture builder, raw SQL or save_gloss and come back through an EnglishDictionary,
 * so writer and reader meet in the file alone. The word tests fix ranking and limits, the
 * migration test starts from two old table layouts, and the gloss tests set database entries
 * against custom ones. The last test reads a prepared data folder and is skipped when there is
 * none.
 */
#include "engine/candidates/english/english_db.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/dictionary_fixture.h"
#include "tests/support/sqlite_locking.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using english_db::EnglishDictionary;
using testsupport::EnglishRow;

// Keeps the order of the query, so comparing the result with a list checks the ranking as well as
// the content.
std::vector<std::string> displays(const std::vector<schemes::WordItem>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

// Each test gets its own folder, where english.db does not exist until build, save_gloss or the
// schema check creates it. dir must stay declared before db, whose initialiser uses it.
class EnglishDb : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    fs::path db = dir / "english.db";

    void build(const std::vector<EnglishRow>& rows) { testsupport::build_english_dictionary(db, rows); }
    std::string path() const { return db.string(); }
};

TEST_F(EnglishDb, PrefixThatIsNotLowerCaseLettersFindsNothing) {
    // Rows whose words equal the bad prefixes: a missing check would find them.
    build({{"He", "He", 5}, {"h3", "h3", 5}, {"he'", "he'", 5}, {"h e", "h e", 5}, {"he", "he", 5}});
    EnglishDictionary dictionary(path(), false, "");
    // The empty prefix belongs in this list because, taken as a plain prefix, it would match every
    // row.
    for (const std::string prefix : {"He", "h3", "he'", "h e", ""}) {
        EXPECT_TRUE(dictionary.query_words(prefix, 10).empty()) << prefix;
        EXPECT_TRUE(dictionary.query_distinct_words(prefix, 10).empty()) << prefix;
    }
    EXPECT_TRUE(dictionary.query_words("he", 0).empty());
    // Matching respects case and spaces: "He" and "h e" do not begin with "he", but "he'" does.
    // Both matches weigh 5, and the exact word leads.
    EXPECT_EQ(displays(dictionary.query_words("he", 10)), (std::vector<std::string>{"he", "he'"}));
}

// For "he", the exact word leads despite its weight of 1, then "hello" with 100. The other three
// tie at 50: "hem" has three letters and goes first, and "heap" precedes "help" in byte order.
// "hi" and "h" weigh 1000 but do not begin with "he", so their weight must not bring them in.
TEST_F(EnglishDb, ExactWordFirstThenWeightThenShorterWords) {
    build({{"hello", "hello", 100}, {"help", "help", 50}, {"heap", "heap", 50}, {"hem", "hem", 50},
           {"he", "he", 1}, {"hi", "hi", 1000}, {"h", "h", 1000}});
    EnglishDictionary dictionary(path(), false, "");
    EXPECT_EQ(displays(dictionary.query_words("he", 10)),
              (std::vector<std::string>{"he", "hello", "hem", "heap", "help"}));
    // The limit cuts the ranked list and counts the exact word, so 2 leaves room for just one
    // other.
    EXPECT_EQ(displays(dictionary.query_words("he", 2)), (std::vector<std::string>{"he", "hello"}));
    const auto words = dictionary.query_words("hell", 10);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].key, "hello");
    EXPECT_EQ(words[0].weight, 100);
    EXPECT_EQ(words[0].kind, schemes::CandidateKind::English);
    EXPECT_TRUE(words[0].pinyin.empty());
}

// The loop adds 52 words of weight 1, "maaa" to "mazb", so that more words match than the internal
// cap of 32 lets through.
TEST_F(EnglishDb, DistinctWordsTakeTheBestDisplayAndTheTopRows) {
    std::vector<EnglishRow> rows{{"may", "may", 10}, {"may", "May", 10}, {"mad", "MAD", 3}, {"mad", "mad", 9}};
    for (char c = 'a'; c <= 'z'; ++c)
        for (char d = 'a'; d <= 'b'; ++d) rows.push_back({std::string("ma") + c + d, std::string("ma") + c + d, 1});
    build(rows);
    EnglishDictionary dictionary(path(), false, "");

    const auto few = dictionary.query_distinct_words("ma", 1);
    // The one best word ("May" beats "may" on a tie, byte-wise), and the single top row, which is the same.
    EXPECT_EQ(displays(few), std::vector<std::string>{"May"});
    // By word the best three are may (10), mad (9) and "maaa" (1, first of the fillers). By row
    // they are "May", "may" and "mad". Merging the two without duplicates gives four entries, so a
    // result can be longer than the limit asked for.
    const auto three = dictionary.query_distinct_words("ma", 3);
    // The three best words, and the three top rows, which add may's second form.
    EXPECT_EQ(displays(three), (std::vector<std::string>{"May", "may", "mad", "maaa"}));
    // The bound is 32 distinct words plus 5 top rows, before duplicates are dropped. Limits of 100
    // and 32 must agree because the word limit is cut to 32.
    EXPECT_LE(dictionary.query_distinct_words("ma", 100).size(), 37u);
    EXPECT_EQ(dictionary.query_distinct_words("ma", 100).size(), dictionary.query_distinct_words("ma", 32).size());
}

// The same object is used before and after the file appears. The early calls must return empty
// results without creating the database, and must not leave a failed state that blocks the later
// query.
TEST_F(EnglishDb, OpensLazilyAndTriesAgainAfterAFailure) {
    EnglishDictionary dictionary(path(), false, "");
    EXPECT_FALSE(dictionary.open());
    EXPECT_TRUE(dictionary.query_words("he", 5).empty());
    EXPECT_EQ(dictionary.english_to_chinese_gloss("he"), "");
    build({{"he", "he", 1}});
    EXPECT_EQ(displays(dictionary.query_words("he", 5)), std::vector<std::string>{"he"});
}

TEST_F(EnglishDb, TheReaderOwnsItsConnectionWithoutSqlitesMutex) {
    build({{"he", "he", 1}});
    EnglishDictionary dictionary(path(), false, "");
    // Constructing the dictionary opens nothing; the query below does.
    EXPECT_EQ(dictionary.connection(), nullptr);
    EXPECT_EQ(displays(dictionary.query_words("he", 5)), std::vector<std::string>{"he"});
    ASSERT_NE(dictionary.connection(), nullptr);
    EXPECT_FALSE(testsupport::has_sqlite_mutex(dictionary.connection()));
}

// Each case builds an old table with one row, migrates it and checks that the row survived.
// Without a weight column the row gets 0; with one it keeps its 42.
TEST_F(EnglishDb, MigratesOldWordTables) {
    struct Case {
        const char* name;
        const char* create;
        const char* insert;
        std::string expected_weight;
    };
    const Case cases[] = {
        {"no weight column", "CREATE TABLE english_words(word TEXT NOT NULL, display TEXT NOT NULL, PRIMARY KEY(word,display))",
         "INSERT INTO english_words VALUES('apple','Apple')", "0"},
        {"key on word only", "CREATE TABLE english_words(word TEXT PRIMARY KEY, display TEXT NOT NULL, weight INTEGER)",
         "INSERT INTO english_words VALUES('apple','Apple',42)", "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same path, so the table migrated by the first has to go before the
        // second creates its own.
        fs::remove(db);
        testsupport::execute_sql(db, std::string(c.create) + ";" + c.insert + ";");
        ASSERT_TRUE(english_db::ensure_word_table_schema(path()));
        EXPECT_EQ(testsupport::query_value(db, "PRAGMA user_version"), "3");
        EXPECT_EQ(testsupport::query_value(db, "SELECT weight FROM english_words WHERE word='apple'"), c.expected_weight);
        // SQLite reports pk as 0 for columns outside the primary key and as a position from 1 for
        // those in it, so a count of 2 means the key spans two columns.
        EXPECT_EQ(testsupport::query_value(db, "SELECT count(*) FROM pragma_table_info('english_words') WHERE pk>0"), "2");
        EXPECT_EQ(testsupport::query_value(
                      db, "SELECT count(*) FROM sqlite_master WHERE name IN ('en_zh_glosses','zh_en_glosses')"),
                  "2");
        // A second run changes nothing.
        const auto before = testsupport::query_rows(db, "SELECT sql FROM sqlite_master ORDER BY name");
        EXPECT_TRUE(english_db::ensure_word_table_schema(path()));
        EXPECT_EQ(testsupport::query_rows(db, "SELECT sql FROM sqlite_master ORDER BY name"), before);
    }
}

TEST_F(EnglishDb, SchemaCheckCreatesAMissingDatabase) {
    ASSERT_TRUE(english_db::ensure_word_table_schema(path()));
    EXPECT_EQ(testsupport::query_value(db, "PRAGMA user_version"), "3");
    EXPECT_EQ(testsupport::query_value(db, "SELECT count(*) FROM english_words"), "0");
    EXPECT_FALSE(english_db::ensure_word_table_schema(""));
}

// A refused gloss must not leave an empty database behind, hence the check that no file exists.
// The first accepted one creates the file and its tables without any earlier schema call.
TEST_F(EnglishDb, SavedGlossesAreFoundAndTheLastOneWins) {
    EXPECT_FALSE(english_db::save_gloss(path(), false, "apple", ""));
    EXPECT_FALSE(fs::exists(db));
    ASSERT_TRUE(english_db::save_gloss(path(), false, "apple", "苹果"));
    ASSERT_TRUE(english_db::save_gloss(path(), false, "apple", "苹果；苹果树"));
    ASSERT_TRUE(english_db::save_gloss(path(), true, "水", "water"));
    // The second gloss for "apple" replaced the first; an added row would make this 2.
    EXPECT_EQ(testsupport::query_value(db, "SELECT count(*) FROM en_zh_glosses"), "1");

    EnglishDictionary dictionary(path(), false, "");
    EXPECT_EQ(dictionary.english_to_chinese_gloss("apple"), "苹果；苹果树");
    EXPECT_EQ(dictionary.chinese_to_english_gloss("水"), "water");
    // The directions are kept apart: a source saved for one is not found through the other.
    EXPECT_EQ(dictionary.english_to_chinese_gloss("水"), "");
    EXPECT_EQ(dictionary.chinese_to_english_gloss("apple"), "");
    EXPECT_EQ(dictionary.english_to_chinese_gloss(""), "");
}

TEST_F(EnglishDb, CustomTranslationsBesideTheDatabaseComeFirst) {
    ASSERT_TRUE(english_db::save_gloss(path(), false, "apple", "苹果"));
    ASSERT_TRUE(english_db::save_gloss(path(), false, "pear", "梨"));
    testsupport::write_file(dir / "custom_translations.txt", "apple\t苹果公司\n水\tH2O\n");
    EnglishDictionary dictionary(path(), false, "");
    EXPECT_EQ(dictionary.english_to_chinese_gloss("apple"), "苹果公司");
    // Custom keys are matched with their case, so the entry for "apple" does not answer for
    // "Apple".
    EXPECT_EQ(dictionary.english_to_chinese_gloss("Apple"), "");
    EXPECT_EQ(dictionary.english_to_chinese_gloss("pear"), "梨");
    EXPECT_EQ(dictionary.chinese_to_english_gloss("水"), "H2O");

    // An explicit path replaces the file beside the database.
    testsupport::write_file(dir / "mine.txt", "pear\t鸭梨\n");
    EnglishDictionary explicit_file(path(), false, (dir / "mine.txt").string());
    EXPECT_EQ(explicit_file.english_to_chinese_gloss("pear"), "鸭梨");
    // The custom file beside the database still maps "apple" to another gloss. Getting the
    // database's gloss here proves that the explicit path replaces that file instead of adding to
    // it.
    EXPECT_EQ(explicit_file.english_to_chinese_gloss("apple"), "苹果");
}

TEST(CustomTranslations, LineRules) {
    const auto plain = english_db::parse_custom_translations("apple\t苹果\n你好\thello\n");
    // The same two entries wrapped in noise that must not change the result: a byte order mark, a
    // comment, blank lines, padding around both fields, and CRLF, lone CR and LF line ends. Lines
    // without a tab, a source or a translation are dropped.
    const auto decorated = english_db::parse_custom_translations(
        "\xEF\xBB\xBF# a comment\r\n\r\n  apple \t 苹果 \r\n\t\r\n你好\thello\rnotab\n\tonly translation\nonly source\t\n");
    EXPECT_EQ(decorated.english_to_chinese, plain.english_to_chinese);
    EXPECT_EQ(decorated.chinese_to_english, plain.chinese_to_english);
    EXPECT_EQ(plain.english_to_chinese.at("apple"), "苹果");
    EXPECT_EQ(plain.chinese_to_english.at("你好"), "hello");
    EXPECT_EQ(decorated.english_to_chinese.size(), 1u);

    // A repeated source takes its last translation, "go" and "Go" are separate keys, and just the
    // first tab splits a line, so later tabs stay in the translation.
    const auto later = english_db::parse_custom_translations("go\t去\ngo\t走\nGo\t围棋\na\tb\tc\n");
    EXPECT_EQ(later.english_to_chinese.at("go"), "走");
    EXPECT_EQ(later.english_to_chinese.at("Go"), "围棋");
    EXPECT_EQ(later.english_to_chinese.at("a"), "b\tc");
}

// The prepared data folder, when it has been built.
TEST(EnglishDbPreparedData, CommonWordsAndCharacterGlosses) {
    fs::path folder;
    // The environment variable wins over the folder compiled in.
    if (const char* env = std::getenv("CORVANE_PREPARED_DATA")) folder = env;
#ifdef CORVANE_PREPARED_DATA
    if (folder.empty()) folder = CORVANE_PREPARED_DATA;
#endif
    const fs::path file = folder / "english.db";
    // The folder is tested as well as the file, because an empty folder would turn the path into a
    // plain "english.db" in the working directory.
    if (folder.empty() || !fs::is_regular_file(file))
        GTEST_SKIP() << "no prepared data folder with english.db (run tools/prepare-resources.py --out build/data)";
    EnglishDictionary dictionary(file.string(), false, "");
    const auto he = dictionary.query_words("he", 50);
    ASSERT_GE(he.size(), 2u);
    EXPECT_EQ(he[0].text, "he");
    // The most frequent word right after the exact match "Th" (thorium).
    const auto th = dictionary.query_distinct_words("th", 5);
    ASSERT_GE(th.size(), 2u);
    EXPECT_EQ(th[1].text, "the");
    EXPECT_NE(dictionary.chinese_to_english_gloss("水"), "");
    // No schema check ran on this file here, so the version is the one it was prepared with.
    EXPECT_EQ(testsupport::query_value(file, "PRAGMA user_version"), "3");
}

}  // namespace
