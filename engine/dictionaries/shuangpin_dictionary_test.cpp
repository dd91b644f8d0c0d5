/*
 * Runs the dictionary against small database and help-code files in a temporary folder, and checks
 * above all which event empties which cache. Most tests follow one path: fill puts one entry in
 * each cache and one in the lexeme memo, a setting, context or outside write follows, and sizes
 * tells what is left. The other tests cover missing resources, the limit of the memo, help-letter
 * filters, patching a cached list, the life of the resolver and the check of a new word.
 */
#include "engine/dictionaries/shuangpin_dictionary.h"

#include <gtest/gtest.h>

#include "app/diagnostic_log.h"
#include "engine/ngram/gram_db.h"
#include "engine/schemes/fuzzy_pinyin_options.h"
#include "engine/schemes/helpcode.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/safetensors_fixture.h"
#include "tests/support/test_support.h"

namespace shuangpin {
namespace {

using schemes::WordItem;
using tarnwick::FuzzyPinyinOptions;
using V = std::vector<std::string>;
namespace CandidateKind = schemes::CandidateKind;

V values(const std::vector<quanpin::LatticeLexeme>& lexemes) {
    V out;
    for (const auto& l : lexemes) out.push_back(l.value);
    return out;
}

using testsupport::texts;

class ShuangpinDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::build_main_dictionary(dir / "orvel.db", {{"ni", "你", 1000},
                                                              {"ni", "泥", 500},
                                                              {"ni'hao", "你好", 2000},
                                                              {"zhi", "只", 700}});
        // Must be in place before a dictionary is constructed, since the constructor loads the
        // help-code table.
        testsupport::write_file(dir / "helpcodes/helpcode.txt", "你=rx\n好=nz\n");
    }
    user_dictionary::RuntimeDirectories folders() const {
        return user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()});
    }
    // Something in every cache and in the memo.
    static void fill(ShuangpinDictionary& dictionary) {
        // An empty list still counts as an entry, so the size of each cache goes to one without a
        // real query.
        for (quanpin::CandidateCache* cache :
             {&dictionary.word_cache, &dictionary.lower_helpcode_cache, &dictionary.upper_helpcode_cache,
              &dictionary.pair_helpcode_cache, &dictionary.series_cache})
            cache->put("a", {});
        // Has to be set before the look-up is made, because lattice_lookup decides at that moment
        // whether to go through the memo. It stays on for the rest of the test.
        dictionary.memoize_lexemes = true;
        dictionary.lattice_lookup(32)({"ni"});
    }
    // Entries in: the word cache, the four candidate caches, the memo.
    static std::vector<std::size_t> sizes(const ShuangpinDictionary& dictionary) {
        // The four caches of finished lists are added up, so after fill a 4 means one entry in
        // each.
        return {dictionary.word_cache.size(),
                dictionary.lower_helpcode_cache.size() + dictionary.upper_helpcode_cache.size() +
                    dictionary.pair_helpcode_cache.size() + dictionary.series_cache.size(),
                dictionary.lexeme_memo_size()};
    }

    testsupport::TempDir dir;
};

using Sizes = std::vector<std::size_t>;
const Sizes kFull{1, 4, 1};
const Sizes kEmpty{0, 0, 0};

TEST_F(ShuangpinDictionaryTest, OpensItsResourcesFromTheFolders) {
    ShuangpinDictionary dictionary(xiaohe_layout(), folders());
    EXPECT_EQ(dictionary.layout().name, "xiaohe");
    EXPECT_EQ(dictionary.database_path(), (dir / "orvel.db").string());
    EXPECT_TRUE(dictionary.has_database());
    EXPECT_GE(dictionary.data_version(), 0);
    EXPECT_GT(dictionary.statement_count(), 0u) << "warmed up before the first key";
    // The path is set although the fixture writes no such file: having a path does not mean a
    // model is there.
    EXPECT_EQ(dictionary.keyboard_model().path, (dir / "sentence-model.safetensors").string());
    EXPECT_TRUE(dictionary.desktop_model().path.empty());
    ASSERT_TRUE(dictionary.helpcode_table());
    EXPECT_EQ(dictionary.helpcode_table()->at("好"), "nz");
    EXPECT_EQ(dictionary.sentence_options(), schemes::SentenceOptions{});
    EXPECT_EQ(values(dictionary.lattice_lookup(32)({"ni"})), (V{"你", "泥"}));
}

TEST_F(ShuangpinDictionaryTest, AMissingDatabaseIsNeverCreatedAndFindsNothing) {
    testsupport::TempDir empty;
    {
        // The inner scope closes the dictionary before the folder is looked at, so a file made at
        // any point of its life would be noticed.
        ShuangpinDictionary dictionary(xiaohe_layout(),
                                       user_dictionary::RuntimeDirectories::defaults(app::DataPaths{empty.path()}));
        EXPECT_FALSE(dictionary.has_database());
        // Stands for having no database; an open one reports 0 or more.
        EXPECT_EQ(dictionary.data_version(), -1);
        EXPECT_TRUE(dictionary.lattice_lookup(32)({"ni"}).empty());
        // Polling and starting a read transaction must both be harmless without a connection.
        dictionary.poll_data_version();
        EXPECT_FALSE(dictionary.read_transaction().began());
    }
    EXPECT_FALSE(std::filesystem::exists(empty / "orvel.db"));
}

TEST_F(ShuangpinDictionaryTest, AWriteFromAnotherConnectionEmptiesEveryCacheAtTheNextPoll) {
    ShuangpinDictionary dictionary(xiaohe_layout(), folders());
    fill(dictionary);
    // This poll takes the version that later ones are compared with. Without it, the poll after
    // the insert would be the first read and would empty nothing.
    dictionary.poll_data_version();
    EXPECT_EQ(sizes(dictionary), kFull) << "the first version read empties nothing";

    // The statement is run on the file and not through the dictionary, so the dictionary can learn
    // of it only by polling. The weight of 9 puts 妮 last.
    testsupport::execute_sql(dir / "orvel.db", "INSERT INTO tbl_1_n(key,jp,value,weight) VALUES('ni','n','妮',9)");
    dictionary.poll_data_version();
    EXPECT_EQ(sizes(dictionary), kEmpty);
    EXPECT_EQ(values(dictionary.lattice_lookup(32)({"ni"})), (V{"你", "泥", "妮"}));
}

TEST_F(ShuangpinDictionaryTest, SettingsEmptyTheCachesOnlyWhenTheyChange) {
    ShuangpinDictionary dictionary(xiaohe_layout(), folders());
    fill(dictionary);
    // Zero is already the mask in force, so nothing may be dropped.
    dictionary.set_fuzzy_options(0);
    EXPECT_EQ(sizes(dictionary), kFull);
    // The fixture has zhi but no zi, so finding 只 under zi below proves that the new mask reached
    // the look-up.
    dictionary.set_fuzzy_options(FuzzyPinyinOptions::z_zh);
    EXPECT_EQ(sizes(dictionary), kEmpty);
    EXPECT_EQ(values(dictionary.lattice_lookup(32)({"zi"})), (V{"只"})) << "the new mask is in force";

    schemes::SentenceOptions options;
    options.sentence_wordlattice = true;
    // Filled again because the change of mask has just emptied everything; otherwise the next
    // check would pass without testing anything.
    fill(dictionary);
    dictionary.set_sentence_options(options);
    EXPECT_EQ(sizes(dictionary), kEmpty);
    fill(dictionary);
    // The same options a second time compare equal and leave the caches alone.
    dictionary.set_sentence_options(options);
    EXPECT_EQ(sizes(dictionary), kFull);

    dictionary.set_helpcode_table(helpcode::parse_table("你=ab\n"));
    EXPECT_EQ(sizes(dictionary), kEmpty);
    EXPECT_EQ(dictionary.helpcode_table()->at("你"), "ab");

    fill(dictionary);
    // The narrower clearing: the word cache and the memo keep their entries.
    dictionary.clear_candidate_caches();
    EXPECT_EQ(sizes(dictionary), (Sizes{1, 0, 1}));
}

TEST_F(ShuangpinDictionaryTest, AContextChangeDropsFinishedListsOnlyWhileAModelCanRerank) {
    ShuangpinDictionary dictionary(xiaohe_layout(), folders());
    fill(dictionary);
    dictionary.set_context("你好");
    EXPECT_EQ(dictionary.context(), "你好");
    EXPECT_EQ(sizes(dictionary), kFull) << "no sentence model switched on";

    schemes::SentenceOptions options;
    options.sentence_neural_keyboard = true;
    dictionary.set_sentence_options(options);
    // Filling comes after the options, since changing those empties every cache and would hide
    // what the new context does.
    fill(dictionary);
    dictionary.set_context("你");
    EXPECT_EQ(sizes(dictionary), kFull) << "switched on, but no model file";
    // The model was asked for and not found, and that alone does not make the finished lists
    // stale.
    EXPECT_TRUE(dictionary.keyboard_model().tried);
}

TEST_F(ShuangpinDictionaryTest, AContextChangeWithAKeyboardModelDropsTheFinishedLists) {
    // Random weights will do, because the test looks at which caches are dropped and not at any
    // ranking. The file is written before the dictionary is made.
    testsupport::write_file(dir / "sentence-model.safetensors", testsupport::random_sentence_model({}).bytes());
    ShuangpinDictionary dictionary(xiaohe_layout(), folders());
    schemes::SentenceOptions options;
    options.sentence_neural_keyboard = true;
    dictionary.set_sentence_options(options);
    fill(dictionary);
    dictionary.set_context("你");
    // The words of an input and the lexemes do not depend on the context, so they stay; finished
    // lists may have been reranked under the old one.
    EXPECT_EQ(sizes(dictionary), (Sizes{1, 0, 1}));
    fill(dictionary);
    dictionary.set_context("你");
    EXPECT_EQ(sizes(dictionary), kFull) << "the same text changes nothing";
}

TEST_F(ShuangpinDictionaryTest, TheLexemeMemoKeysByLimitAndIsEmptiedWholeAtItsLimit) {
    ShuangpinDictionary dictionary(xiaohe_layout(), folders());
    EXPECT_EQ(values(dictionary.lattice_lookup(32)({"ni"})), (V{"你", "泥"}));
    // The first look-up was made with the memo off, so it left nothing behind.
    EXPECT_EQ(dictionary.lexeme_memo_size(), 0u) << "memoised only when asked for";

    dictionary.memoize_lexemes = true;
    const auto lookup = dictionary.lattice_lookup(32);
    lookup({"ni"});
    lookup({"ni"});
    // The same syllable under another limit is a second entry, not a hit.
    dictionary.lattice_lookup(4096)({"ni"});
    EXPECT_EQ(dictionary.lexeme_memo_size(), 2u);
    // Of the three look-ups with the memo on, only the repeated one at 32 was answered from it.
    EXPECT_EQ(dictionary.lookup_counts().memoised, 1u);

    // Keys that name no syllables cost no statement, so the memo fills quickly.
    for (std::size_t i = dictionary.lexeme_memo_size(); i < ShuangpinDictionary::kLexemeMemoLimit; ++i)
        lookup({"x" + std::to_string(i)});
    // The loop starts from the two entries already there and adds x2 to x8191, which makes 2 +
    // 8190 = 8192.
    EXPECT_EQ(dictionary.lexeme_memo_size(), 8192u);
    lookup({"x3"});
    EXPECT_EQ(dictionary.lexeme_memo_size(), 8192u) << "a hit adds nothing";
    // A new key at the limit empties the whole memo before it is stored, so it is the one entry
    // left. The older entries are not dropped one at a time.
    lookup({"new"});
    EXPECT_EQ(dictionary.lexeme_memo_size(), 1u);
}

TEST_F(ShuangpinDictionaryTest, CharactersAreTestedAgainstHelpLetters) {
    ShuangpinDictionary dictionary(xiaohe_layout(), folders());
    dictionary.set_helpcode_table(helpcode::parse_table("甲=ab\n乙=a\n"));
    struct Case {
        char first;
        char second;
        std::string character;
        bool accepted;
    };
    // The first letter must be the start of the code, so b does not accept 甲 (ab). A second letter
    // must be there to match: 乙 has the code a alone and fails a with b. A character without a
    // code, like 丙, is refused.
    const Case cases[] = {
        {'a', 0, "甲", true},  {'a', 'b', "甲", true}, {'a', 'c', "甲", false}, {'b', 0, "甲", false},
        {'a', 0, "乙", true},  {'a', 'b', "乙", false}, {'a', 0, "丙", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dictionary.matches_filter({0, c.first, c.second}, c.character), c.accepted)
            << c.character << c.first << (c.second ? c.second : '_');

    // Without a table of its own the dictionary uses the one in its folder, where 你 is rx.
    dictionary.set_helpcode_table(nullptr);
    EXPECT_TRUE(dictionary.matches_filter({0, 'r', 'x'}, "你")) << "the current schema's table of the folder";
}

TEST_F(ShuangpinDictionaryTest, PatchesACachedListInPlace) {
    // One ordinary word and one late candidate, so each case shows whether B is replaced.
    const std::vector<WordItem> cached{WordItem("k", "A", 9, CandidateKind::Word, ""),
                                       WordItem("k", "B", 1, CandidateKind::Ai, "")};
    struct Case {
        std::int32_t kind;
        std::string text;
        V expected;
    };
    // A late X removes B first and then, with A alone left, goes to the end instead of the third
    // place. A late A also removes B but is not added twice. A word or a pinned X goes second and
    // leaves B, which is of another kind.
    const Case cases[] = {
        {CandidateKind::Ai, "X", {"A", "X"}},
        {CandidateKind::Ai, "A", {"A"}},
        {CandidateKind::Word, "X", {"A", "X", "B"}},
        {CandidateKind::Cloud, "X", {"A", "X", "B"}},
    };
    ShuangpinDictionary dictionary(xiaohe_layout(), folders());
    for (const Case& c : cases) {
        dictionary.series_cache.clear();
        dictionary.series_cache.put("k", cached);
        EXPECT_TRUE(dictionary.patch_cached_list(dictionary.series_cache, "k", c.kind, c.text, "typed"));
        const auto patched = dictionary.series_cache.get("k");
        ASSERT_TRUE(patched);
        EXPECT_EQ(texts(*patched), c.expected) << c.kind << " " << c.text;
        // The new item carries the key passed for the word, not the key the list is cached under.
        for (const WordItem& item : *patched) {
            if (item.text == "X") {
                EXPECT_EQ(item.key, "typed");
            }
        }
    }
    dictionary.series_cache.clear();
    // A cached empty list is still a hit and can be patched, unlike an absent key, which is
    // reported and not created.
    dictionary.series_cache.put("k", {});
    ASSERT_TRUE(dictionary.patch_cached_list(dictionary.series_cache, "k", CandidateKind::Ai, "X", "typed"));
    EXPECT_EQ(texts(*dictionary.series_cache.get("k")), (V{"X"}));
    EXPECT_FALSE(dictionary.patch_cached_list(dictionary.series_cache, "missing", CandidateKind::Word, "X", "t"));
    EXPECT_FALSE(dictionary.series_cache.get("missing"));
}

TEST_F(ShuangpinDictionaryTest, TheResolverIsMadeOnceAndKept) {
    ShuangpinDictionary dictionary(xiaohe_layout(), folders());
    EXPECT_FALSE(dictionary.has_resolver());
    direct_helpcode::Resolver& made = dictionary.resolver();
    // Clearing empties the resolver's caches but keeps the object, so the reference taken before
    // still names the same one.
    dictionary.clear_caches();
    EXPECT_TRUE(dictionary.has_resolver());
    EXPECT_EQ(&dictionary.resolver(), &made);
}

TEST_F(ShuangpinDictionaryTest, AKeyWithoutASplitMayHoldTwoLettersPerCharacter) {
    ShuangpinDictionary dictionary(xiaohe_layout(), folders());
    struct Case {
        std::string key;
        std::string initials;
        std::string word;
        bool accepted;
    };
    // For two characters, ni'hao gives two syllables and two initials, while ni'hao'ma gives three
    // of each. iuiu does not split, so its length decides: four letters fit two characters and the
    // five of iuiuu do not. An empty word is refused although all its counts agree at zero.
    const Case cases[] = {
        {"ni'hao", "nh", "你好", true},  {"nihao", "nh", "你好", true},   {"ni'hao'ma", "nhm", "你好", false},
        {"iuiu", "ii", "你好", true},    {"iuiuu", "ii", "你好", false}, {"", "", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dictionary.can_add_word(c.key, c.initials, c.word), c.accepted) << c.key;
}

}  // namespace
}  // namespace shuangpin
