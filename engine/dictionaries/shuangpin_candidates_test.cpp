// Under the xiaohe layout ni is typed ni, hao hc, ma ma, and the key v types zh.

#include "engine/dictionaries/shuangpin_candidates.h"

#include <gtest/gtest.h>

#include "catalogues/shuangpin_layout.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/shown_candidates.h"
#include "tests/support/test_support.h"

namespace quanpin {
namespace {

using schemes::WordItem;
namespace CandidateKind = schemes::CandidateKind;
using V = std::vector<std::string>;

const shuangpin::ShuangpinLayout& xiaohe() { return shuangpin::xiaohe_layout(); }

using testsupport::texts;

class ShuangpinCandidatesTest : public ::testing::Test {
protected:
    // The file has to be built before it is opened, because a read-only open does not create one.
    // The seven entries hold two words each for ni and zhong, which lets the tests see the order
    // by weight, and one word of two syllables.
    void SetUp() override {
        testsupport::build_main_dictionary(path(), {{"ni", "你", 1000},
                                                    {"ni", "泥", 300},
                                                    {"hao", "好", 2000},
                                                    {"ni'hao", "你好", 500},
                                                    {"zhong", "中", 900},
                                                    {"zhong", "钟", 800},
                                                    {"zi", "字", 700}});
        connection_ = app::sqlite::open(path(), app::sqlite::OpenMode::read_only, 250);
    }
    std::filesystem::path path() const { return dir_ / "orvel.db"; }
    sqlite3* db() const { return connection_.get(); }

    // Declared before the connection and so destroyed after it: the database is closed before its
    // folder goes.
    testsupport::TempDir dir_;
    app::sqlite::Connection connection_;
    // Declared after the connection, so that whatever it holds is released while the connection is
    // still open.
    app::sqlite::StatementCache statements_;
};

TEST_F(ShuangpinCandidatesTest, WordsOfPairsAndOfOneKey) {
    // The two forms of the input do different work: the pairs ni'hc are turned into the reading
    // ni'hao for the look-up, while the plain letters nihc become the key of each word found.
    const std::vector<WordItem> words = pair_words(db(), statements_, xiaohe(), "nihc", "ni'hc");
    ASSERT_EQ(texts(words), V{"你好"});
    EXPECT_EQ(words[0].key, "nihc");
    EXPECT_EQ(words[0].pinyin, "ni'hao");
    EXPECT_EQ(texts(pair_words(db(), statements_, xiaohe(), "ni", "ni")), (V{"你", "泥"}));
    // No pairs, or no database, is an ordinary empty result and not an error.
    EXPECT_TRUE(pair_words(db(), statements_, xiaohe(), "", "").empty());
    EXPECT_TRUE(pair_words(nullptr, statements_, xiaohe(), "ni", "ni").empty());

    // v types zh: the entries of zh, not those of z.
    const std::vector<WordItem> letter = letter_words(db(), xiaohe(), "v", 24);
    // 字 (zi) stays out although its reading also begins with z, and 中 (900) comes before 钟 (800).
    EXPECT_EQ(texts(letter), (V{"中", "钟"}));
    EXPECT_EQ(letter[0].key, "v");
    // The limit applies after the ordering by weight, so the heavier word is the one that stays.
    EXPECT_EQ(texts(letter_words(db(), xiaohe(), "v", 1)), V{"中"});
    // A capital is not folded to its lower-case key.
    EXPECT_TRUE(letter_words(db(), xiaohe(), "V", 24).empty());

    // Six of the seven entries come back: ni'hao has two syllables and lies in another table.
    const auto rows = letter_rows(db());
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_TRUE(letter_rows(nullptr).empty());
}

TEST(ShuangpinHelpLetters, OneLetterRanksTwoLettersKeep) {
    const helpcode::HelpcodeMap codes = {{"你", "hc"}, {"好", "dz"}, {"泥", "sh"}, {"大", "dh"}};
    const std::vector<WordItem> base = {
        {"k", "你好", 3, 0, ""}, {"k", "你", 2, 0, ""}, {"k", "泥", 1, 0, ""}, {"k", "好大", 1, 0, ""}};
    struct Case {
        char code;
        V matched;
        V rest;
    };
    // For a word of two characters the first letter of each character's code counts, so h leaves
    // 好大 apart although 大 is dh. A single character is tested with both letters of its code, which
    // is how 泥 (sh) takes h. Within each group the order of the base list is kept.
    const Case cases[] = {
        {'h', {"你好", "你", "泥"}, {"好大"}},          // first characters, then last ones (泥 is sh)
        {'D', {"你好", "好大"}, {"你", "泥"}},          // upper case: last characters first
        {'d', {"好大", "你好"}, {"你", "泥"}},          // 好大 takes d at both ends
        {'x', {}, {"你好", "你", "泥", "好大"}},
    };
    for (const Case& c : cases) {
        const HelpLetterRanking ranking = rank_by_help_letter(base, c.code, codes);
        EXPECT_EQ(texts(ranking.matched), c.matched) << c.code;
        EXPECT_EQ(texts(ranking.rest), c.rest) << c.code;
    }
    // In 你好 the h is taken by 你 (hc) and the d by 好 (dz). 好大 has d at both ends and no h, so it
    // goes.
    EXPECT_EQ(texts(keep_help_pair(base, "hd", codes)), V{"你好"});
    // A single character has to supply both letters itself, in order: 泥 is sh.
    EXPECT_EQ(texts(keep_help_pair(base, "sh", codes)), V{"泥"});
    EXPECT_TRUE(keep_help_pair(base, "xy", codes).empty());
}

TEST(ShuangpinLetterPages, ExpandOnlyAFullPageWithMoreBehindIt) {
    // Items of kind 0 filed under v, the ones that count towards a page of that letter.
    auto entries = [](std::size_t count) {
        std::vector<WordItem> list;
        for (std::size_t i = 0; i < count; ++i) list.emplace_back("v", "中" + std::to_string(i), 100, 0, "zhong");
        return list;
    };
    struct Case {
        std::size_t shown;
        std::size_t total;
        bool expands;
    };
    // With a page of 24, 23 shown is not a full page even though 30 exist; 24 of 24 is full but
    // has nothing behind it; 24 of 30 is full and grows to 30.
    for (const Case& c : {Case{23, 30, false}, Case{24, 24, false}, Case{24, 30, true}}) {
        std::vector<WordItem> list = entries(c.shown);
        // Two items under another key surround the page. They must neither count towards the 24
        // nor be lost when the letter's entries are replaced.
        list.insert(list.begin(), WordItem("x", "pinned", 1, CandidateKind::Cloud, ""));
        list.emplace_back("x", "sentence", 1, CandidateKind::Literal, "");
        const bool full = has_full_letter_page("v", list, 24);
        // The page test comes first and guards the expansion: on its own, the expansion would
        // accept 23 shown out of 30.
        EXPECT_EQ(full && expand_letter_page("v", list, entries(c.total)), c.expands) << c.shown << "/" << c.total;
        EXPECT_EQ(list.size(), (c.expands ? c.total : c.shown) + 2);
        EXPECT_EQ(list.front().text, "pinned");
        EXPECT_EQ(list.back().text, "sentence");
    }
}

TEST(ShuangpinPlacing, PinnedAndLateCandidates) {
    const std::vector<WordItem> five = {{"k", "A", 5, 0, ""}, {"k", "B", 4, 0, ""}, {"k", "C", 3, 0, ""},
                                        {"k", "D", 2, 0, ""}, {"k", "E", 1, 0, ""}};
    std::vector<WordItem> list = five;
    place_candidate(list, "k", "X", CandidateKind::Ai);
    EXPECT_EQ(texts(list), (V{"A", "B", "X", "C", "D", "E"}));
    // Y goes second and pushes X to the fourth place (A, Y, B, X, and so on); settling then brings
    // X back to the third.
    place_candidate(list, "k", "Y", CandidateKind::Cloud);
    settle_late_candidate(list);
    EXPECT_EQ(texts(list), (V{"A", "Y", "X", "B", "C", "D", "E"}));
    // A text already shown is not added again, but the old one of its kind still goes.
    place_candidate(list, "k", "C", CandidateKind::Ai);
    EXPECT_EQ(texts(list), (V{"A", "Y", "B", "C", "D", "E"}));

    struct Case {
        V before;
        std::int32_t kind;
        const char* text;
        V after;
    };
    // Lists too short for the usual place take the new text at their end. An ordinary word goes
    // second and removes nothing, and one already shown leaves the list as it was.
    const Case cases[] = {
        {{}, CandidateKind::Ai, "X", {"X"}},
        {{"A"}, CandidateKind::Ai, "X", {"A", "X"}},
        {{"A"}, CandidateKind::Word, "X", {"A", "X"}},
        {{"A", "B"}, CandidateKind::Word, "X", {"A", "X", "B"}},
        {{"A", "B"}, CandidateKind::Word, "A", {"A", "B"}},
    };
    for (const Case& c : cases) {
        std::vector<WordItem> items;
        for (const std::string& text : c.before) items.emplace_back("k", text, 1, 0, "");
        place_candidate(items, "k", c.text, c.kind);
        EXPECT_EQ(texts(items), c.after);
    }
}

TEST(ShuangpinEditKeys, CodesOfEitherKindBecomeFullPinyin) {
    struct Case {
        const char* code;
        const char* text;
        const char* delete_key;
        const char* promote_key;
    };
    // The text helps decide how a code is read. For two characters nihc is taken as two key pairs,
    // ni and hao; for one character it is split as ni'h'c, which the delete key keeps whole and
    // the promotion key cuts to ni. In vsgo, vs gives zhong and go gives guo. An empty code gives
    // two empty keys.
    const Case cases[] = {
        {"ni'hao", "你好", "ni'hao", "ni'hao"},  // already full pinyin
        {"nihao", "你好", "ni'hao", "ni'hao"},
        {"nihc", "你好", "ni'hao", "ni'hao"},    // double pinyin, converted
        {"nihc", "你", "ni'h'c", "ni"},          // a shorter text promotes the first syllables
        {"vsgo", "中国", "zhong'guo", "zhong'guo"},
        {"", "你", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(delete_key(c.code, c.text, xiaohe()), c.delete_key) << c.code;
        EXPECT_EQ(promote_key(c.code, c.text, xiaohe()), c.promote_key) << c.code;
    }
}

}  // namespace
}  // namespace quanpin
