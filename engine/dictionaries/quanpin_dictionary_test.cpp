/*
 * Checks a full-pinyin dictionary against small SQLite files: what its look-ups return, what its
 * caches hold and what empties them. The fixture writes orvel.db into a temporary folder, and a
 * test then constructs a dictionary over that folder, so extra rows or model files must be written
 * before the constructor that should see them. Cache tests plant entries straight into the public
 * caches, change options, context or data, and read the sizes back. Writes through another
 * connection take effect once the dictionary polls its data version. The FinishedLists tests use
 * no database and pass hand-made lists or texts to free functions.
 */
#include "engine/dictionaries/quanpin_dictionary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/diagnostic_log.h"
#include "engine/ngram/gram_db.h"
#include "engine/schemes/fuzzy_pinyin_options.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace quanpin {
namespace {

using tarnwick::FuzzyPinyinOptions;
using V = std::vector<std::string>;

using testsupport::texts;

// Keeps the order of the lexemes, so comparing the result checks the ranking as well as the words
// found.
std::vector<std::string> values(const std::vector<LatticeLexeme>& lexemes) {
    std::vector<std::string> out;
    for (const auto& l : lexemes) out.push_back(l.value);
    return out;
}

class QuanpinDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The weights fix the expected order: 你 (1000) comes before 泥 (500) under the same key.
        // The zhi and zi rows are paired so that the z/zh equivalence has something to find in
        // both one-syllable and two-syllable keys. Tests that write SQL by hand rely on ni rows
        // being in tbl_1_n and zhi rows in tbl_1_z.
        testsupport::build_main_dictionary(db_path(), {
                                                          {"ni", "你", 1000},
                                                          {"ni", "泥", 500},
                                                          {"hao", "好", 900},
                                                          {"ni'hao", "你好", 2000},
                                                          {"zhi'shi", "知识", 800},
                                                          {"zi'shi", "姿势", 600},
                                                          {"zhi", "只", 700},
                                                          {"zi", "子", 650},
                                                          {"lve", "略", 300},
                                                      });
    }
    std::filesystem::path db_path() const { return dir / "orvel.db"; }
    user_dictionary::RuntimeDirectories data() const { return folders(dir.path()); }
    // Static and given its folder, so a test can also point a dictionary at a second temporary
    // folder that SetUp has not filled.
    static user_dictionary::RuntimeDirectories folders(const std::filesystem::path& folder) {
        return user_dictionary::RuntimeDirectories::defaults(app::DataPaths{folder});
    }

    // As a fixture member it outlives the dictionaries, which are locals of the test bodies, so
    // the folder object is still there when their connections close.
    testsupport::TempDir dir;
};

TEST_F(QuanpinDictionaryTest, OpensTheDataFolderDictionaryOrTheGivenPath) {
    QuanpinDictionary folder("", data());
    EXPECT_EQ(folder.database_path(), db_path().string());
    EXPECT_TRUE(folder.has_database());
    EXPECT_GE(folder.data_version(), 0);
    EXPECT_GT(folder.statement_count(), 0u) << "warmed up before the first key";
    EXPECT_EQ(folder.keyboard_model().path, (dir / "sentence-model.safetensors").string());
    EXPECT_TRUE(folder.desktop_model().path.empty());

    const auto other = dir / "other.db";
    // 拟 is only in this file, so finding it, and not 你 or 泥, shows that the look-up reads the
    // given path and not the folder's orvel.db.
    testsupport::build_main_dictionary(other, {{"ni", "拟", 5}});
    QuanpinDictionary given(other.string(), data());
    EXPECT_EQ(given.database_path(), other.string());
    EXPECT_EQ(values(given.lattice_lookup(32, false)({"ni"})), (V{"拟"}));

    // A model that loaded is shared; one that did not is tried again once its file changes.
    QuanpinDictionary twin("", data());
    EXPECT_FALSE(twin.ngram_model()->loaded()) << "no sc.lm here";
    EXPECT_EQ(twin.ngram_model(), folder.ngram_model()) << "not tried again while there is still none";
    // A minimal ARPA language model. The counts in its header must agree with the entries below:
    // three 1-grams and one 2-gram. Writing it changes the file that the earlier attempts did not
    // find, so the next constructor tries to load again.
    testsupport::write_file(dir / "sc.lm",
                            "\\data\\\nngram 1=3\nngram 2=1\n\n\\1-grams:\n-1\t<unk>\t0\n-1\t<s>\t0\n-1\t</s>\t0\n\n"
                            "\\2-grams:\n-1\t<s> </s>\n\n\\end\\\n");
    QuanpinDictionary loaded("", data());
    ASSERT_TRUE(loaded.ngram_model()->loaded()) << loaded.ngram_model()->error();
    EXPECT_EQ(QuanpinDictionary("", data()).ngram_model(), loaded.ngram_model()) << "one model per path in the process";

    // The first folder supplies the sentence model and sc.lm, the last one orvel.db. Passing
    // different folders shows which file is taken from where; with the defaults, all of them come
    // from one folder.
    const user_dictionary::RuntimeDirectories apart(dir / "resources", dir / "user", dir / "cache", dir.path());
    QuanpinDictionary separate("", apart);
    EXPECT_EQ(separate.database_path(), db_path().string()) << "orvel.db of the dictionary folder";
    EXPECT_EQ(separate.keyboard_model().path, (dir / "resources" / "sentence-model.safetensors").string());
    // Neither dictionary has a loaded model at this point, yet the pointers differ because the
    // sc.lm paths differ: models are shared by path, not by being equally empty.
    EXPECT_NE(separate.ngram_model(), folder.ngram_model()) << "sc.lm of the resource folder";
}

TEST_F(QuanpinDictionaryTest, AMissingDatabaseIsNeverCreatedAndFindsNothing) {
    testsupport::TempDir empty;
    const auto log = dir / "diagnostic.log";
    // The capture has to be in place and logging switched on before the dictionary is constructed,
    // because the message looked for below is about opening its database.
    testsupport::fresh_log(log);
    diagnostic_log::set_enabled(true);
    {
        QuanpinDictionary dictionary("", folders(empty.path()));
        EXPECT_FALSE(dictionary.has_database());
        EXPECT_TRUE(dictionary.lattice_lookup(32, true)({"ni"}).empty());
        EXPECT_FALSE(dictionary.find_word("ni", "你"));
        dictionary.set_fuzzy_options(FuzzyPinyinOptions::z_zh);
        EXPECT_TRUE(dictionary.fuzzy_candidates("zhi", FuzzyPinyinOptions::z_zh).empty());
        EXPECT_TRUE(dictionary.single_letter_words("n", 10).empty());
        EXPECT_EQ(dictionary.execute_sql("CREATE TABLE t(x)"), -1);
        EXPECT_EQ(dictionary.data_version(), -1);
        // Asking for a transaction without a database still gives a scope object; callers learn
        // from began() that nothing was started.
        const auto scope = dictionary.read_transaction();
        EXPECT_FALSE(scope.began());
    }
    QuanpinDictionary no_folder("", user_dictionary::RuntimeDirectories{});
    EXPECT_FALSE(no_folder.has_database());
    diagnostic_log::set_enabled(false);
    // Ends the capture on this log before its text is read back below, so later tests do not write
    // into it.
    testsupport::fresh_log();

    EXPECT_FALSE(std::filesystem::exists(empty / "orvel.db"));
    const std::string text = testsupport::read_file(log);
    EXPECT_NE(text.find((empty / "orvel.db").string() + "\" cannot be opened"), std::string::npos) << text;
}

TEST_F(QuanpinDictionaryTest, AWriteFromAnotherConnectionEmptiesTheCachesAtTheNextPoll) {
    QuanpinDictionary dictionary("", data());
    dictionary.set_fuzzy_options(FuzzyPinyinOptions::z_zh);
    // Leaves one entry each in the word cache, the analysis cache and the lexeme memo. It can be
    // called repeatedly because the keys are the same each time and the sizes stay at one.
    auto fill = [&] {
        dictionary.word_cache.put("ni", {});
        dictionary.analysis_cache.put("ni", {});
        dictionary.lattice_lookup(32, false)({"ni"});
    };
    fill();
    const std::int64_t before = dictionary.data_version();
    dictionary.poll_data_version();
    EXPECT_EQ(dictionary.word_cache.size(), 1u) << "no write, no change";
    EXPECT_EQ(dictionary.lexeme_memo_size(), 1u);

    EXPECT_EQ(texts(dictionary.fuzzy_candidates("zi", FuzzyPinyinOptions::z_zh)), (V{"只"}));
    // The helper writes through a connection of its own, which is what makes the data version
    // move. The new row outweighs the old one (900 against 700), so a fresh look-up must list 之
    // first, while a stale cached list would hold 只 alone.
    testsupport::execute_sql(db_path(), "INSERT INTO tbl_1_z(key,jp,value,weight) VALUES('zhi','z','之',900)");
    // The fuzzy look-up polls before it answers from its cache.
    EXPECT_EQ(texts(dictionary.fuzzy_candidates("zi", FuzzyPinyinOptions::z_zh)), (V{"之", "只"}));
    EXPECT_NE(dictionary.data_version(), before);

    fill();
    testsupport::execute_sql(db_path(), "DELETE FROM tbl_1_z WHERE value='之'");
    dictionary.poll_data_version();
    EXPECT_EQ(dictionary.word_cache.size(), 0u);
    EXPECT_EQ(dictionary.lexeme_memo_size(), 0u);
    // This cache held the fuzzy list for "zi" from above; it has to go as well, since that list
    // still names the deleted 之.
    EXPECT_EQ(dictionary.candidate_cache.size(), 0u);
    EXPECT_EQ(dictionary.analysis_cache.size(), 1u) << "analyses do not depend on the database";

    // Its own writes count as no change.
    fill();
    // A statement run through the dictionary's own connection does not move the version it polls.
    // The planted entry therefore survives, and whoever changes rows with execute_sql must empty
    // the caches separately if cached lists depend on them.
    ASSERT_EQ(dictionary.execute_sql("UPDATE tbl_1_n SET weight=weight+1 WHERE value='泥'"), 0);
    dictionary.poll_data_version();
    EXPECT_EQ(dictionary.word_cache.size(), 1u);
}

TEST_F(QuanpinDictionaryTest, TheLexemeMemoIsEmptiedWholeAtItsLimit) {
    QuanpinDictionary dictionary("", data());
    dictionary.set_fuzzy_options(FuzzyPinyinOptions::z_zh);
    const auto lookup = dictionary.lattice_lookup(32, false);
    EXPECT_EQ(values(lookup({"ni"})), (V{"你", "泥"}));
    // The repeat is the one memoised answer counted below. The first call, the one with limit 8
    // and the one with the fuzzy mask each go to the database, which makes three.
    lookup({"ni"});
    dictionary.lattice_lookup(8, false)({"ni"});
    dictionary.lattice_lookup(32, true)({"ni"});
    EXPECT_EQ(dictionary.lexeme_memo_size(), 3u) << "limit and fuzzy mask are part of the key";
    EXPECT_EQ(dictionary.lookup_counts().memoised, 1u);
    EXPECT_EQ(dictionary.lookup_counts().database, 3u);

    // Keys that name no syllables cost no statement, so the memo fills quickly.
    for (std::size_t i = dictionary.lexeme_memo_size(); i < QuanpinDictionary::kLexemeMemoLimit; ++i)
        lookup({"x" + std::to_string(i)});
    EXPECT_EQ(dictionary.lexeme_memo_size(), 8192u);
    lookup({"x3"});
    EXPECT_EQ(dictionary.lexeme_memo_size(), 8192u) << "a hit adds nothing";
    lookup({"new"});
    EXPECT_EQ(dictionary.lexeme_memo_size(), 1u);
}

TEST_F(QuanpinDictionaryTest, ClearingLeavesWhatDoesNotDependOnTheDatabase) {
    QuanpinDictionary dictionary("", data());
    auto fill = [&] {
        dictionary.word_cache.put("a", {});
        dictionary.candidate_cache.put("a", {});
        dictionary.segmentation_cache.put("a", {});
        dictionary.empty_key_cache.put("a", true);
        dictionary.analysis_cache.put("a", {});
        dictionary.path_cache.put("a", std::nullopt);
        dictionary.lattice_lookup(32, false)({"ni"});
    };
    fill();
    // Prepared statements are not cached results: clearing must leave their number unchanged, so
    // the next query need not prepare them again.
    const std::size_t statements = dictionary.statement_count();
    dictionary.clear_candidate_cache();
    EXPECT_EQ(dictionary.candidate_cache.size(), 0u);
    EXPECT_EQ(dictionary.word_cache.size(), 1u);
    dictionary.clear_caches();
    for (const std::size_t size : {dictionary.word_cache.size(), dictionary.candidate_cache.size(),
                                   dictionary.segmentation_cache.size(), dictionary.empty_key_cache.size(),
                                   dictionary.path_cache.size(), dictionary.lexeme_memo_size()})
        EXPECT_EQ(size, 0u);
    EXPECT_EQ(dictionary.analysis_cache.size(), 1u);
    EXPECT_EQ(dictionary.statement_count(), statements);

    // One entry more than the path cache holds. Nothing is read in between, so "0" is the least
    // recently used key and the one dropped.
    for (int i = 0; i < 65; ++i) dictionary.path_cache.put(std::to_string(i), std::nullopt);
    EXPECT_EQ(dictionary.path_cache.size(), 64u);
    EXPECT_FALSE(dictionary.path_cache.get("0"));
    EXPECT_EQ(dictionary.word_cache.capacity(), 128u);
}

TEST_F(QuanpinDictionaryTest, TheSameSentenceOptionsEmptyTheCachesOnce) {
    QuanpinDictionary dictionary("", data());
    // The file exists but cannot be read as a grammar. The dictionary still keeps a database
    // object for the path, with is_open() false, so the pointer comparisons below work without a
    // real model.
    testsupport::write_file(dir / "models/c/c.gram", "not a grammar file");
    schemes::SentenceOptions options;
    options.sentence_wordlattice = true;
    options.collocation_model_path = (dir / "models/c/c.gram").string();
    options.collocation_active = true;

    // Plants a marker and reports whether applying the options removed it. The marker is put back
    // on every call, so each result speaks for that one call only.
    auto applying_clears = [&](const schemes::SentenceOptions& o) {
        dictionary.word_cache.put("a", {});
        dictionary.set_sentence_options(o);
        return dictionary.word_cache.size() == 0;
    };
    EXPECT_TRUE(applying_clears(options));
    EXPECT_FALSE(applying_clears(options));
    const gram::GramDb* grammar = dictionary.gram_db();
    ASSERT_NE(grammar, nullptr);
    EXPECT_FALSE(grammar->is_open());

    options.collocation_weight = 0.5;
    EXPECT_TRUE(applying_clears(options));
    EXPECT_EQ(dictionary.gram_db(), grammar) << "the same path keeps the same database";

    options.collocation_weight = std::numeric_limits<double>::quiet_NaN();
    // Options are compared by value, and NaN is unequal to itself. Setting the same options again
    // therefore counts as a change each time and empties the caches, unlike the repeated call
    // above.
    EXPECT_TRUE(applying_clears(options));
    EXPECT_TRUE(applying_clears(options)) << "a NaN never equals itself";

    options.collocation_model_path.clear();
    options.collocation_active = false;
    EXPECT_TRUE(applying_clears(options));
    EXPECT_EQ(dictionary.gram_db(), nullptr);
    EXPECT_EQ(dictionary.analysis_cache.size(), 0u);
}

TEST_F(QuanpinDictionaryTest, AContextChangeDropsListsOnlyWhileAModelReranks) {
    QuanpinDictionary dictionary("", data());
    schemes::SentenceOptions options;
    options.sentence_neural_keyboard = true;
    dictionary.set_sentence_options(options);
    // Planted after the options are set, because applying changed options empties the caches and
    // would remove the entry before the context change is tested.
    dictionary.candidate_cache.put("a", {});
    dictionary.set_context("你好");
    EXPECT_EQ(dictionary.context(), "你好");
    EXPECT_EQ(dictionary.candidate_cache.size(), 1u) << "no keyboard model in this folder";
    EXPECT_TRUE(dictionary.keyboard_model().tried);
}

TEST_F(QuanpinDictionaryTest, LooksUpWordsOfASpanBestFirst) {
    QuanpinDictionary dictionary("", data());
    EXPECT_EQ(values(dictionary.lattice_lookup(32, true)({"ni", "hao"})), (V{"你好"}));
    EXPECT_EQ(values(dictionary.lattice_lookup(1, false)({"ni"})), (V{"你"}));
    // Asking for fuzzy variants has no effect while no fuzzy option is set: only the exact 姿势 is
    // found. Both the argument and the option are needed, as the two calls after set_fuzzy_options
    // show.
    EXPECT_TRUE(dictionary.lattice_lookup(32, true)({"zi", "shi"}).size() == 1);
    dictionary.set_fuzzy_options(FuzzyPinyinOptions::z_zh);
    // Exact spellings rank ahead of fuzzy ones whatever their weight: 姿势 (600) precedes 知识 (800),
    // although the list is otherwise ordered by weight.
    EXPECT_EQ(values(dictionary.lattice_lookup(32, true)({"zi", "shi"})), (V{"姿势", "知识"}));
    EXPECT_EQ(values(dictionary.lattice_lookup(32, false)({"zi", "shi"})), (V{"姿势"}));
}

TEST_F(QuanpinDictionaryTest, FindsOneWordAndRunsOneStatement) {
    QuanpinDictionary dictionary("", data());
    const auto word = dictionary.find_word("ni'hao", "你好");
    ASSERT_TRUE(word);
    EXPECT_EQ(word->key, "ni'hao");
    EXPECT_EQ(word->pinyin, "ni'hao");
    EXPECT_EQ(word->weight, 2000);
    EXPECT_EQ(word->kind, schemes::CandidateKind::Word);
    // Codes that must find nothing: an empty one, one that belongs to another word, one with a
    // leading apostrophe, one that is no pinyin, and one with more syllables than the word.
    for (const auto& [code, text] : std::vector<std::pair<std::string, std::string>>{
             {"", "你"}, {"ni", "好"}, {"'ni", "你"}, {"1", "你"}, {"ni'hao'ma", "你好"}})
        EXPECT_FALSE(dictionary.find_word(code, text)) << code;

    EXPECT_EQ(dictionary.execute_sql("INSERT INTO tbl_1_n(key,jp,value,weight) VALUES('ni','n','妮',1)"), 0);
    EXPECT_TRUE(dictionary.find_word("ni", "妮"));
    EXPECT_EQ(dictionary.execute_sql("INSERT INTO nowhere VALUES(1)"), -1);
    EXPECT_EQ(dictionary.execute_sql("SELECT 1"), -1) << "a row is not completion";
}

TEST_F(QuanpinDictionaryTest, SegmentsOnceAndReadsTheStoredSpelling) {
    QuanpinDictionary dictionary("", data());
    EXPECT_EQ(dictionary.first_segmentation("nihao", true), (V{"ni", "hao"}));
    // The cache key is the correction flag as a digit, a colon and the input. Splits made with and
    // without typo correction are thus kept apart, and the query with the flag on leaves "0:nihao"
    // absent.
    EXPECT_TRUE(dictionary.segmentation_cache.get("1:nihao"));
    EXPECT_FALSE(dictionary.segmentation_cache.get("0:nihao"));
    EXPECT_TRUE(dictionary.first_segmentation("", true).empty());
    EXPECT_TRUE(dictionary.segmentation_cache.get("1:")) << "no split is stored too";

    EXPECT_EQ(dictionary.syllables_for("lue", "", false), (V{"lve"}));
    // A given pinyin text takes precedence, so the input is not read at all. Each syllable is
    // turned into the stored spelling: jv becomes ju and lue becomes lve.
    EXPECT_EQ(dictionary.syllables_for("anything", "jv'lue", false), (V{"ju", "lve"}));
}

TEST_F(QuanpinDictionaryTest, FuzzyCandidatesCarryTheTypedPrefixAndTheMatchedKey) {
    QuanpinDictionary dictionary("", data());
    EXPECT_TRUE(dictionary.fuzzy_candidates("zi'shi", 0).empty());
    // A mask of 0 returns before the cache is touched, so no empty list is stored for it.
    EXPECT_EQ(dictionary.candidate_cache.size(), 0u);

    // The whole key is tried first and gives zhi'shi, then the prefix zi gives zhi. The exact
    // words 姿势 and 子 are left out, since only changed spellings count here. In each item, key
    // holds the typed part and pinyin the stored key that matched.
    const auto items = dictionary.fuzzy_candidates("zi'shi", FuzzyPinyinOptions::z_zh);
    ASSERT_EQ(texts(items), (V{"知识", "只"}));
    EXPECT_EQ(items[0].key, "zi'shi");
    EXPECT_EQ(items[0].pinyin, "zhi'shi");
    EXPECT_EQ(items[1].key, "zi");
    EXPECT_EQ(items[1].pinyin, "zhi");
    for (const auto& item : items) EXPECT_TRUE(item.fuzzy);
    // Fuzzy lists share the candidate cache under a key made of "fuzzy", the mask in decimal and
    // the typed key. A different mask therefore misses the planted entry below and looks the words
    // up again.
    EXPECT_TRUE(dictionary.candidate_cache.get("fuzzy:1:zi'shi"));

    dictionary.candidate_cache.put("fuzzy:1:zi'shi", {schemes::WordItem("x", "cached", 1, 0, "x")});
    EXPECT_EQ(texts(dictionary.fuzzy_candidates("zi'shi", FuzzyPinyinOptions::z_zh)), (V{"cached"}));
    EXPECT_EQ(texts(dictionary.fuzzy_candidates("zi'shi", FuzzyPinyinOptions::z_zh | FuzzyPinyinOptions::s_sh)),
              (V{"知识", "只"}));
}

TEST_F(QuanpinDictionaryTest, ExpandsAFullSingleLetterPageOnly) {
    std::vector<testsupport::PinyinRow> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({i % 2 ? "na" : "nu", "字" + std::to_string(i), 100 - i});
    testsupport::build_main_dictionary(db_path(), rows);
    QuanpinDictionary dictionary("", data());
    EXPECT_EQ(dictionary.single_letter_words("n", 3).size(), 3u);
    // The 30 rows added here join the fixture's 你 and 泥, which also begin with n, giving 32
    // although the limit is far higher.
    EXPECT_EQ(dictionary.single_letter_words("n", 1000).size(), 32u);
    EXPECT_TRUE(dictionary.single_letter_words("ni", 10).empty());

    // Builds a list with the given number of entries for the letter n between two items that are
    // not such entries: a word with another key in front and a sentence at the end. Expansion must
    // leave both in place.
    auto page = [](std::size_t letter_entries) {
        std::vector<schemes::WordItem> list{schemes::WordItem("n'h", "嗯哼", 5, 0, "n'h")};
        for (std::size_t i = 0; i < letter_entries; ++i) list.emplace_back("n", "页" + std::to_string(i), 1, 0, "ni");
        list.emplace_back("nh", "你好", 1, 8, "ni'hao");
        return list;
    };
    // One below and one above the page size. Only exactly 24 entries of the letter mark a list
    // that was cut off at the page limit; other counts are left as they are.
    for (const std::size_t count : {23u, 25u}) {
        auto list = page(count);
        EXPECT_FALSE(dictionary.expand_single_letter("n", list)) << count;
        EXPECT_EQ(list.size(), count + 2);
    }
    auto list = page(24);
    EXPECT_FALSE(dictionary.expand_single_letter("", list));
    // Marks the list as belonging to the last generation, so the expansion is also written to
    // last_candidates, as checked below.
    dictionary.last_input = "n";
    ASSERT_TRUE(dictionary.expand_single_letter("n", list));
    // The 24 page entries give way to all 32 words of the letter, and the two surrounding items
    // remain: 32 + 2 = 34. The second item reads "ni" because 你, with weight 1000, leads the
    // complete list.
    ASSERT_EQ(list.size(), 34u);
    EXPECT_EQ(list.front().text, "嗯哼");
    EXPECT_EQ(list[1].key, "n");
    EXPECT_EQ(list[1].pinyin, "ni");
    EXPECT_EQ(list.back().text, "你好");
    EXPECT_EQ(dictionary.last_candidates.size(), 34u);

    // A complete list no longer than the page changes nothing.
    testsupport::TempDir small;
    std::vector<testsupport::PinyinRow> few;
    for (int i = 0; i < 24; ++i) few.push_back({"na", "字" + std::to_string(i), 1});
    testsupport::build_main_dictionary(small / "orvel.db", few);
    QuanpinDictionary short_list("", folders(small.path()));
    auto unchanged = page(24);
    EXPECT_FALSE(short_list.expand_single_letter("n", unchanged));
}

TEST_F(QuanpinDictionaryTest, OneReadTransactionCoversAKeyStroke) {
    QuanpinDictionary dictionary("", data());
    auto writer = app::sqlite::open(db_path(), app::sqlite::OpenMode::read_write, 10);
    ASSERT_TRUE(writer);
    {
        const auto scope = dictionary.read_transaction();
        EXPECT_TRUE(scope.began());
        const auto nested = dictionary.read_transaction();
        // The outer scope already holds the transaction, so the inner one begins nothing and must
        // not end it when it is destroyed.
        EXPECT_FALSE(nested.began());
        const auto lookup = dictionary.lattice_lookup(32, false);
        EXPECT_EQ(values(lookup({"ni"})), (V{"你", "泥"}));
        EXPECT_EQ(values(lookup({"hao"})), (V{"好"}));
        dictionary.poll_data_version();
        // The look-ups leave a shared lock that lasts until the outer scope ends, so another
        // connection cannot commit. Without the transaction each read would release its lock, and
        // a write could fall between two look-ups of one key stroke. Polling just before shows
        // that it does not end the transaction either.
        EXPECT_FALSE(app::sqlite::execute(writer.get(), "DELETE FROM tbl_1_n")) << "the reads hold one lock";
    }
    EXPECT_TRUE(app::sqlite::execute(writer.get(), "DELETE FROM tbl_1_n WHERE value='泥'"));
    // Needed before the next look-up: the memo still holds 你 and 泥 for this key and limit, and
    // only the poll notices the other connection's delete and drops them.
    dictionary.poll_data_version();
    EXPECT_EQ(values(dictionary.lattice_lookup(32, false)({"ni"})), (V{"你"}));
}

TEST(FinishedLists, PromoteTheExactReading) {
    struct Case {
        const char* name;
        std::vector<schemes::WordItem> list;
        std::string input;
        V expected;
    };
    const schemes::WordItem ren("xian'ren", "先人", 9, 0, "xian'ren");
    // Apostrophes and letter case do not count when readings are compared, so xi'an reads as xian.
    // The third case also fixes how the move is done: the word is lifted out and the items it
    // passes keep their order (先人, 仙), which a plain swap with the first item would not give.
    const Case cases[] = {
        {"moves the first word reading as the input",
         {ren, schemes::WordItem("xi'an", "西安", 8, 0, "xi'an"), schemes::WordItem("xian", "先", 5, 0, "xian")},
         "xian",
         {"西安", "先人", "先"}},
        {"a first item reading as the input stays, sentence or not",
         {schemes::WordItem("xian", "线安", 1, 8, "xian"), ren, schemes::WordItem("xian", "先", 5, 0, "xian")},
         "XI'AN",
         {"线安", "先人", "先"}},
        {"only dictionary words are moved",
         {ren, schemes::WordItem("xian", "仙", 5, 2, "xian"), schemes::WordItem("xi'an", "西安", 8, 1, "xi'an")},
         "xian",
         {"西安", "先人", "仙"}},
        {"the key stands in for an empty pinyin", {ren, schemes::WordItem("xian", "先", 5, 1, "")}, "xian", {"先", "先人"}},
        {"nothing reads as the input", {ren, schemes::WordItem("xian", "仙", 5, 2, "xian")}, "xian", {"先人", "仙"}},
        {"an empty list", {}, "xian", {}},
    };
    for (const Case& c : cases) {
        auto list = c.list;
        promote_exact_reading(list, c.input);
        EXPECT_EQ(texts(list), c.expected) << c.name;
    }
}

TEST(FinishedLists, OrderByInputMatchMovesDictionaryWordsOnly) {
    const std::vector<schemes::WordItem> list{
        schemes::WordItem("zh'g", "不配", 1, 0, "zhi'gou"),
        schemes::WordItem("zhong'g'r", "句子", 1, 8, "zhong'guo'ren"),  // a sentence: never moved
        schemes::WordItem("zhong'g", "部分", 1, 0, "zhong'guo"),        // a partial syllable follows
        schemes::WordItem("zhong'g'r", "整体", 1, 1, "zhong'guo'ren"),  // whole
    };
    auto ordered = list;
    order_by_input_match(ordered, "zhonggr");
    // The whole match comes first, then the word ending in a partial syllable. 不配 and the sentence
    // 句子 form the rest and keep their order from the list.
    EXPECT_EQ(texts(ordered), (V{"整体", "部分", "不配", "句子"}));
    ordered = list;
    order_by_input_match(ordered, "zhong'gr");
    EXPECT_EQ(texts(ordered), texts(list)) << "input with an apostrophe matches nothing";
}

TEST_F(QuanpinDictionaryTest, FinishMarksCandidatesOfACorrectedReading) {
    QuanpinDictionary dictionary("", data());
    const std::vector<schemes::WordItem> list{
        schemes::WordItem("ni'hao", "你好", 9, 0, "ni'hao"),
        schemes::WordItem("ni'hao", "你号", 8, 8, "ni'hao"),
        schemes::WordItem("nihao", "尼好", 7, 0, ""),
        schemes::WordItem("ni'hao", "拟好", 6, 0, "ni'hao"),
    };
    // Set by hand in place of a generation: finish_candidates compares each candidate's reading
    // with the reading last generated, and marks it when the typed letters differ from that
    // reading.
    dictionary.last_pinyin = "ni'hao";
    auto same = dictionary.finish_candidates(list, "NiHao");
    for (const auto& item : same) EXPECT_EQ(item.comment, "") << "the same letters as typed";

    auto marked = list;
    marked[3].comment = "kept";
    marked = dictionary.finish_candidates(marked, "nihoa");
    EXPECT_EQ(marked[0].comment, "nihoa");
    EXPECT_EQ(marked[1].comment, "nihoa");
    // This item has no pinyin, so its key is compared instead. The next one shows that a comment
    // already present is not overwritten.
    EXPECT_EQ(marked[2].comment, "nihoa");
    EXPECT_EQ(marked[3].comment, "kept");

    dictionary.last_pinyin.clear();
    // With no analysed pinyin, the joined segmentation of the last generation serves as the
    // reading to compare with.
    dictionary.last_segmentations = {"ni'hao"};
    EXPECT_EQ(dictionary.finish_candidates(list, "nihoa")[0].comment, "nihoa");
}

TEST(FinishedLists, CompactReading) {
    EXPECT_EQ(compact_reading("Ni'HAO'"), "nihao");
    // Lower-casing touches ASCII letters only, so the bytes of multi-byte characters pass through
    // unchanged and only the apostrophe is removed.
    EXPECT_EQ(compact_reading("你'好"), "你好");
}

}  // namespace
}  // namespace quanpin
