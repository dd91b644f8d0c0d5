/*
 * Runs the full-pinyin engine against small dictionary files written to a temporary folder. A
 * query case writes rows with build, opens an engine on the same folder, turns keys into a request
 * with typed, and compares the candidate texts in order. The row weights are chosen so that the
 * expected order shows which rule won, such as covered letters over weight. Other cases reach into
 * the dictionary's last answer and candidate cache to check what a query or an edit left behind.
 */
#include "engine/dictionaries/quanpin_engine.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/schemes/fuzzy_pinyin_options.h"
#include "engine/schemes/quanpin_scheme.h"
#include "engine/schemes/typed_keys.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/shown_candidates.h"
#include "tests/support/test_support.h"

namespace quanpin {
namespace {

using schemes::WordItem;
using tarnwick::FuzzyPinyinOptions;
using V = std::vector<std::string>;
namespace CandidateKind = schemes::CandidateKind;

using testsupport::texts;

// The request the full-pinyin scheme builds for typed keys (capitals typed as help letters).
schemes::QueryRequest typed(const std::string& keys, bool helpcode = false) {
    // A new scheme for each call means no composition carries over from earlier keys.
    schemes::QuanpinScheme scheme;
    schemes::type_text(scheme, keys);
    schemes::QueryRequest request = scheme.build_query();
    // The switch is set after the request is built, so the same keys can be tried as a help code
    // and as plain letters.
    request.quanpin_helpcode = helpcode;
    return request;
}

// One-syllable entries of the letter n, heaviest first: 1 … count.
std::vector<testsupport::PinyinRow> n_entries(int count) {
    // The syllables repeat every five rows while text and weight keep changing: row 0 is na, n1,
    // 1000 and row 5 is na, n6, 995. Distinct weights make the order, and so the last entry of a
    // page, predictable.
    static const char* const syllables[] = {"na", "ne", "ni", "nu", "nv"};
    std::vector<testsupport::PinyinRow> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({syllables[i % 5], "n" + std::to_string(i + 1), 1000 - i});
    return rows;
}

// build and folders meet at the same orvel.db, so a test writes its rows before it constructs an
// engine.
class QuanpinEngineTest : public ::testing::Test {
protected:
    void build(const std::vector<testsupport::PinyinRow>& rows) { testsupport::build_main_dictionary(dir / "orvel.db", rows); }
    user_dictionary::RuntimeDirectories folders() const {
        return user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()});
    }
    // As a fixture member, the folder outlives the engines that test bodies create as locals.
    testsupport::TempDir dir;
};

TEST_F(QuanpinEngineTest, TheTypoCorrectionMaskAddsOmissionsAndExtrasToEitherRepair) {
    struct Case {
        bool transposition, neighbor;
        std::uint32_t mask;
    };
    // The masks add up as 1 + 4 + 8 = 13, 2 + 4 + 8 = 14 and 1 + 2 + 4 + 8 = 15.
    for (const Case c : {Case{false, false, 0}, Case{true, false, 13}, Case{false, true, 14}, Case{true, true, 15}}) {
        schemes::QueryRequest request;
        request.autocorrect_transposition = c.transposition;
        request.autocorrect_neighbor = c.neighbor;
        EXPECT_EQ(typo_correction_mask(request), c.mask) << c.transposition << c.neighbor;
    }
}

TEST_F(QuanpinEngineTest, WordsAnswerTheInputAndARequestWithoutLettersLeavesNoTrace) {
    build({{"ni", "你", 1000}, {"ni", "泥", 500}, {"hao", "好", 900}, {"ni'hao", "你好", 2000}, {"ni'hao", "拟好", 10}});
    QuanpinEngine engine(folders());
    const auto list = engine.query(typed("nihao"));
    // Covered letters come before weight: 拟好 at 10 spans both syllables and precedes 你 at 1000,
    // which spans only the first. 好 is not offered, since it does not start the input.
    EXPECT_EQ(texts(list), (V{"你好", "拟好", "你", "泥"}));
    EXPECT_EQ(list.front().pinyin, "ni'hao");
    EXPECT_EQ(engine.dictionary().last_input, "nihao");

    EXPECT_TRUE(engine.query(typed("'")).empty());
    EXPECT_TRUE(engine.query(schemes::QueryRequest{}).empty());
    // The two requests above must not overwrite the last answer, so both checks still see the
    // nihao query.
    EXPECT_EQ(engine.dictionary().last_input, "nihao");
    EXPECT_EQ(texts(engine.dictionary().last_candidates), texts(list));
}

TEST_F(QuanpinEngineTest, ARepeatedQueryIsAnsweredFromTheCandidateCache) {
    build({{"ni'hao", "你好", 2000}, {"ni", "你", 1000}});
    QuanpinEngine engine(folders());
    const auto first = engine.query(typed("nihao"));
    // Its own connection's writes do not change the data version, so the cache stays valid.
    ASSERT_EQ(engine.dictionary().execute_sql("DELETE FROM tbl_2_n"), 0);
    EXPECT_EQ(texts(engine.query(typed("nihao"))), texts(first));

    // Another connection's write does.
    testsupport::execute_sql(dir / "orvel.db", "DELETE FROM tbl_1_n");
    // Both tables are empty by now. An empty list therefore proves that the query read the file
    // again, as a kept cache would still show 你好.
    EXPECT_TRUE(engine.query(typed("nihao")).empty());
}

TEST_F(QuanpinEngineTest, ALastSyllableStillBeingTypedOffersTheWordsItCanBecome) {
    build({{"zhong", "中", 9000}, {"zhou", "周", 800}, {"zhong", "种", 700}, {"zhou", "州", 400},
           {"zhe", "这", 5000}, {"zhong'ou", "中欧", 300}, {"ni", "你", 1000}, {"ni'hao", "你好", 2000},
           {"ni'hui", "你会", 500}, {"ni'men", "你们", 3000}});
    QuanpinEngine engine(folders());
    struct Case {
        const char* keys;
        V expected;
    };
    // Completions of one syllable are ordered by weight across syllables, so 周 at 800 falls
    // between 中 at 9000 and 种 at 700. For nih, the two-syllable words precede 你 although 你会 weighs
    // only 500 against 1000. 你们 is the heaviest of them at 3000 but stays out, because its second
    // syllable does not begin with h.
    const Case cases[] = {
        {"zho", {"中", "周", "种", "州"}},  // zhong and zhou, not zh'o
        {"zhon", {"中", "种"}},
        {"zh", {"中", "这", "周", "种", "州"}},
        {"nih", {"你好", "你会", "你"}},
        {"zhong", {"中", "种"}},  // a whole syllable keeps to its own words
    };
    for (const Case& c : cases) EXPECT_EQ(texts(engine.query(typed(c.keys))), c.expected) << c.keys;
}

TEST_F(QuanpinEngineTest, TwoHelpLettersFilterAndOneReorders) {
    build({{"hao", "好", 900}, {"hao", "号", 800}, {"hao", "毫", 700}, {"hao", "浩", 600}, {"ni'hao", "你好", 2000},
           {"ni'hao", "拟好", 1000}});
    QuanpinEngine engine(folders());
    // Each character has two code letters, and a one-character word can match on either. For haoN,
    // 好 (nz) and 浩 (ng) match on the first letter, 毫 (gn) on the second and 号 (kg) on neither, so
    // 浩 at weight 600 overtakes 号 at 800. For nihaoT, 拟 (tx) lifts 拟好 over the heavier 你好.
    engine.set_helpcode_table(std::make_shared<const helpcode::HelpcodeMap>(helpcode::HelpcodeMap{
        {"好", "nz"}, {"号", "kg"}, {"毫", "gn"}, {"浩", "ng"}, {"你", "rx"}, {"拟", "tx"}}));
    struct Case {
        const char* keys;
        bool helpcode;
        V expected;
    };
    const Case cases[] = {
        {"hao", true, {"好", "号", "毫", "浩"}},
        {"haoN", true, {"好", "浩", "毫", "号"}},  // first letter, then second letter, then the rest
        {"haoNG", true, {"浩"}},
        {"haoKG", true, {"号"}},
        {"haoXX", true, {}},
        {"nihaoRN", true, {"你好"}},  // first character's and last character's letters
        {"nihaoT", true, {"拟好", "你好"}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(engine.query(typed(c.keys, c.helpcode))), c.expected) << c.keys;
}

TEST_F(QuanpinEngineTest, CapitalsAreLettersWhileTheTableHasNoCodes) {
    build({{"xian", "先", 900}, {"xi'an", "西安", 800}, {"xi", "西", 700}, {"ni'hao", "你好", 2000},
           {"ni", "你", 1000}, {"hao", "好", 900}});
    QuanpinEngine engine(folders());  // the data folder ships no table
    ASSERT_TRUE(engine.helpcode_table() == nullptr || engine.helpcode_table()->empty());
    const auto empty_table = std::make_shared<const helpcode::HelpcodeMap>();
    struct Case {
        const char* keys;
        bool helpcode;
        const char* same_as;
    };
    const Case cases[] = {
        {"XIAN", true, "xian"},  {"xiAN", true, "xian"},   {"xiaN", true, "xian"},
        {"NIHAO", true, "nihao"}, {"nihAO", true, "nihao"}, {"XIAN", false, "xian"},
    };
    // A null table and an empty one must behave alike, so each case runs with both.
    for (const helpcode::HelpcodeTable& table : {helpcode::HelpcodeTable{}, empty_table}) {
        engine.set_helpcode_table(table);
        for (const Case& c : cases) {
            const auto list = texts(engine.query(typed(c.keys, c.helpcode)));
            // Two empty lists would also compare equal, so the list must hold something before the
            // comparison below means anything.
            EXPECT_FALSE(list.empty()) << c.keys;
            EXPECT_EQ(list, texts(engine.query(typed(c.same_as)))) << c.keys;
        }
    }
    // A table with codes makes them help letters again.
    engine.set_helpcode_table(std::make_shared<const helpcode::HelpcodeMap>(helpcode::HelpcodeMap{{"西", "an"}}));
    // The last two capitals are now the code, which leaves xi as the letters. 西 carries both a and
    // n and stays, while 先 and 西安 belong to the reading xian and drop out.
    EXPECT_EQ(texts(engine.query(typed("XIAN", true))), (V{"西"}));
}

// A capital or a v after a composition leaves letters that split into no syllables: they stay
// letters, with no word looked up and no candidate made up for them, whatever else is on.
TEST_F(QuanpinEngineTest, LettersThatSplitIntoNoSyllablesFindNoWords) {
    build({{"ni", "你", 1000}, {"hao", "好", 900}, {"ni'hao", "你好", 2000}, {"wo", "我", 800},
           {"zhong'guo", "中国", 3000}, {"a", "啊", 100}});
    struct Case {
        const char* keys;
        bool helpcode;
    };
    // The rows hold words for the leading letters of these keys, such as 你好 for nihaoI, so an
    // empty answer shows that the engine does not fall back to the part that does split.
    const Case cases[] = {
        {"nihaoI", false}, {"nihaoI", true}, {"nihaoV", false}, {"woV", true},
        {"zhongguoI", true}, {"AU.U", false}, {"AU.U", true}, {"nihaov", false},
    };
    schemes::SentenceOptions sentences;
    // Sentence building could put together a candidate that no row holds, so the cases run with it
    // off and on.
    sentences.sentence_wordlattice = true;
    sentences.sentence_show_next_on_duplicate = true;
    for (const bool lattice : {false, true}) {
        for (const Case& c : cases) {
            // A new engine for each case keeps cached lists and the last query of one case out of
            // the next.
            QuanpinEngine engine(folders());
            auto request = typed(c.keys, c.helpcode);
            if (lattice) request.sentence_options = sentences;
            EXPECT_EQ(texts(engine.query(request)), V{}) << c.keys << " lattice " << lattice;
            // The second query differs only in its fuzzy option, which checks that fuzzy matching
            // does not open another way to a word.
            request.fuzzy_options = FuzzyPinyinOptions::z_zh;
            EXPECT_EQ(texts(engine.query(request)), V{}) << c.keys << " fuzzy, lattice " << lattice;
        }
    }
}

// With typo repairs on, such letters may be read as a repaired reading, never as a made-up one.
TEST_F(QuanpinEngineTest, LettersThatSplitIntoNoSyllablesMayBeRepaired) {
    build({{"ni", "你", 1000}, {"hao", "好", 900}, {"ni'hao", "你好", 2000}, {"wo", "我", 800}});
    struct Case {
        const char* keys;
        V expected;
    };
    const Case cases[] = {
        {"nihaoI", {"你好", "你"}},  // the extra letter dropped
        {"nihaoV", {}},
        {"woV", {}},
        {"zhongguoI", {}},
        {"AU.U", {}},
    };
    for (const Case& c : cases) {
        QuanpinEngine engine(folders());
        auto request = typed(c.keys);
        // Either switch also turns on the extra-letter repair, which is the one that nihaoI needs.
        request.autocorrect_transposition = true;
        request.autocorrect_neighbor = true;
        EXPECT_EQ(texts(engine.query(request)), c.expected) << c.keys;
    }
}

TEST_F(QuanpinEngineTest, OnlyAFullFirstPageOfALetterExpands) {
    build(n_entries(30));
    QuanpinEngine engine(folders());
    const auto request = typed("n");
    EXPECT_EQ(engine.single_letter_input(request), "n");
    auto page = engine.query(request);
    // Only 24 of the 30 entries come back at first, which is the full page that the expansion
    // tests below depend on.
    ASSERT_EQ(page.size(), 24u);

    // Just 24 plain words count as a full page, neither one fewer nor one more. The second-class
    // entry added to each list must not be counted: with 24 words the list is 25 long and still
    // expands.
    for (const std::size_t entries : {23u, 24u, 25u}) {
        std::vector<WordItem> list;
        for (std::size_t i = 0; i < entries; ++i) list.emplace_back("n", "w" + std::to_string(i), 1, CandidateKind::Word, "ni");
        list.emplace_back("n", "other", 1, CandidateKind::WordSecondClass, "ni");
        EXPECT_EQ(engine.can_expand_single_letter(request, list), entries == 24u) << entries;
    }

    ASSERT_TRUE(engine.can_expand_single_letter(request, page));
    // Expansion changes the list in place and brings in the six entries left out, n25 to n30. The
    // lightest of them, at weight 971, ends the list.
    ASSERT_TRUE(engine.expand_single_letter(request, page));
    EXPECT_EQ(page.size(), 30u);
    EXPECT_EQ(page.back().text, "n30");

    // The letter's next query (typed again, or asked again for late results) pages as the first
    // did: its 24 entries, which expand again. A complete list there would be cut to its first
    // page by the candidate build, and could not be expanded.
    for (int again = 0; again < 2; ++again) {
        if (again == 1) engine.clear_candidate_cache();  // as the late results do before they ask again
        auto next = engine.query(request);
        ASSERT_EQ(next.size(), 24u) << again;
        ASSERT_TRUE(engine.can_expand_single_letter(request, next)) << again;
        ASSERT_TRUE(engine.expand_single_letter(request, next)) << again;
        EXPECT_EQ(next.size(), 30u) << again;
    }

    for (const char* keys : {"ni", "nA"}) {
        EXPECT_EQ(engine.single_letter_input(typed(keys, true)), "") << keys;
        EXPECT_FALSE(engine.can_expand_single_letter(typed(keys, true), page)) << keys;
    }
    // Only the scheme type changes in this copy. Its pinyin is still the single letter n, so the
    // empty result comes from the scheme check.
    auto wubi = request;
    wubi.scheme_type = schemes::SchemeType::Wubi;
    EXPECT_EQ(engine.single_letter_input(wubi), "");
}

TEST_F(QuanpinEngineTest, AFuzzyWordGoesFirstOnlyWhenItCoversMoreLettersOrOutweighsClearly) {
    struct Case {
        const char* name;
        std::vector<testsupport::PinyinRow> rows;
        const char* keys;
        V expected;
    };
    // Being heavier is not enough for the fuzzy word: 3000 against 650, about 4.6 times, stays
    // behind, while 4000, about 6.2 times, goes first. In the last case both rows have the same
    // text, which must be listed once.
    const Case cases[] = {
        {"same letters, light", {{"zi", "子", 650}, {"zhi", "只", 3000}}, "zi", {"子", "只"}},
        {"same letters, heavy", {{"zi", "子", 650}, {"zhi", "只", 4000}}, "zi", {"只", "子"}},
        {"already listed", {{"zi", "子", 650}, {"zhi", "子", 4000}}, "zi", {"子"}},
    };
    for (const Case& c : cases) {
        // Each case needs its own rows, so it gets its own folder instead of the fixture's.
        testsupport::TempDir folder;
        testsupport::build_main_dictionary(folder / "orvel.db", c.rows);
        QuanpinEngine engine(user_dictionary::RuntimeDirectories::defaults(app::DataPaths{folder.path()}));
        auto request = typed(c.keys);
        request.fuzzy_options = FuzzyPinyinOptions::z_zh;
        const auto list = engine.query(request);
        EXPECT_EQ(texts(list), c.expected) << c.name;
        // A candidate is marked fuzzy exactly when its reading is zhi, since zi is what was typed.
        for (const WordItem& item : list) EXPECT_EQ(item.fuzzy, item.pinyin == "zhi") << c.name << " " << item.text;
    }
}

TEST_F(QuanpinEngineTest, WordEditsReachTheNextQuery) {
    build({{"ni'hao", "你好", 2000}, {"ni'hao", "拟好", 10}});
    QuanpinEngine engine(folders());
    const auto request = typed("nihao");
    EXPECT_EQ(texts(engine.query(request)), (V{"你好", "拟好"}));
    // Promotion has to lift 拟好 from weight 10 over 你好 at 2000. The same request is asked again
    // after each edit, so a stale cached list would fail the next check.
    ASSERT_EQ(engine.promote_word("nihao", "拟好"), 0);
    EXPECT_EQ(texts(engine.query(request)), (V{"拟好", "你好"}));
    ASSERT_EQ(engine.add_word("nihao", "泥好"), 0);
    // Only the count is checked, so the place of a newly added word is left open.
    EXPECT_EQ(texts(engine.query(request)).size(), 3u);
    // The word was added under nihao and is deleted under ni'hao, so both spellings of the code
    // must reach the same entry.
    ASSERT_EQ(engine.delete_word("ni'hao", "泥好"), 0);
    EXPECT_EQ(texts(engine.query(request)), (V{"拟好", "你好"}));
    ASSERT_EQ(engine.add_user_word("ni'hao", "倪好"), 0);
    EXPECT_EQ(texts(engine.query(request)).size(), 3u);
    // Promoting a word that is not in the dictionary is refused rather than adding it.
    EXPECT_EQ(engine.promote_word("nihao", "没有"), -1);
}

TEST_F(QuanpinEngineTest, AChosenCandidateIsPlacedInTheListCachedForItsCode) {
    build({{"xian", "先", 900}, {"xi'an", "西安", 800}});
    QuanpinEngine engine(folders());
    QuanpinDictionary& dictionary = engine.dictionary();
    // The list is put into the cache by hand, so the steps below depend on its four entries and
    // not on how a query would rank the rows.
    dictionary.candidate_cache.put("A:xian", {WordItem("xian", "a", 5, 0, "xian"), WordItem("xian", "b", 4, 0, "xian"),
                                              WordItem("xian", "c", 3, 0, "xian"), WordItem("xian", "d", 2, 0, "xian")});
    using testsupport::Shown;
    struct Step {
        const char* text;
        std::int32_t kind;
        std::vector<Shown> expected;
    };
    // Each step works on the list the previous one left, so their order matters. The number beside
    // a text is the place it is held at, counted from 1, with 0 for a word that is not held. The
    // cloud word z replaces x because there is one cloud place. When c is chosen, z goes and y
    // must stay third, so b moves up in front of it.
    const Step steps[] = {
        {"x", CandidateKind::Cloud, {{"a", 0}, {"x", 2}, {"b", 0}, {"c", 0}, {"d", 0}}},
        {"y", CandidateKind::Ai, {{"a", 0}, {"x", 2}, {"y", 3}, {"b", 0}, {"c", 0}, {"d", 0}}},
        {"z", CandidateKind::Cloud, {{"a", 0}, {"z", 2}, {"y", 3}, {"b", 0}, {"c", 0}, {"d", 0}}},
        // c is listed already and stays; the cloud word leaves, the AI answer keeps slot 3.
        {"c", CandidateKind::Cloud, {{"a", 0}, {"b", 0}, {"y", 3}, {"c", 0}, {"d", 0}}},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(engine.adjust_word("xian", s.text, s.kind), 0);
        EXPECT_EQ(testsupport::shown(*dictionary.candidate_cache.get("A:xian")), s.expected) << s.text;
    }

    ASSERT_EQ(engine.adjust_word("xi'an", "夕", CandidateKind::Cloud), 0);
    // No list was cached under this code, so the edit creates one. The word keeps its place number
    // 2 even though it is alone there.
    EXPECT_EQ(testsupport::shown(*dictionary.candidate_cache.get("M:xi'an")), (std::vector<Shown>{{"夕", 2}}));
    // An empty code or an empty text is refused.
    EXPECT_EQ(engine.adjust_word("", "夕", 2), -1);
    EXPECT_EQ(engine.adjust_word("xian", "", 2), -1);

    // The current query's list is the one its generation cached.
    const auto request = typed("xian");
    engine.query(request);
    // The rows hold no 鲜, so finding it in the next answer shows that the edit changed the list
    // this request reads.
    ASSERT_EQ(engine.adjust_word_in_query(request, "鲜", CandidateKind::Ai), 0);
    const auto placed = texts(engine.query(request));
    ASSERT_GE(placed.size(), 3u);
    // Index 2 is the third place, the same one the AI answer y held above.
    EXPECT_EQ(placed[2], "鲜");
    // A request without input has no list to edit, so the call is refused.
    EXPECT_EQ(engine.adjust_word_in_query(schemes::QueryRequest{}, "鲜", 3), -1);
}

}  // namespace
}  // namespace quanpin
