// The double-pinyin engine under the xiaohe layout: ni is typed ni, hao hc, ma ma, zhi vi.

#include <gtest/gtest.h>

#include <memory>

#include "catalogues/shuangpin_layout.h"
#include "engine/dictionaries/quanpin_dictionary.h"
#include "engine/dictionaries/shuangpin_engine.h"
#include "engine/schemes/query_request.h"
#include "platform/ascii.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace shuangpin {
namespace {

using schemes::QueryRequest;
using schemes::SchemeType;
using schemes::WordItem;
namespace CandidateKind = schemes::CandidateKind;
using V = std::vector<std::string>;

using testsupport::texts;

std::vector<testsupport::PinyinRow> fixture_rows() {
    return {
        {"ni", "你", 1000},      {"ni", "泥", 300},           {"hao", "好", 2000},    {"ma", "吗", 800},
        {"ni'hao", "你好", 500}, {"ni'hao'ma", "你好吗", 90}, {"hao'ma", "好吗", 70}, {"zi'ji", "自己", 900},
        {"zhi'ji", "知己", 400}, {"zhi", "知", 600},          {"zi", "字", 700},
    };
}

// 你 takes the help letters hc, 泥 sh, 好 dz, 吗 kq, 自 zi, 知 zk, 己 jj, 字 zb.
helpcode::HelpcodeTable fixture_table() {
    return std::make_shared<const helpcode::HelpcodeMap>(helpcode::HelpcodeMap{
        {"你", "hc"}, {"泥", "sh"}, {"好", "dz"}, {"吗", "kq"}, {"自", "zi"}, {"知", "zk"}, {"己", "jj"}, {"字", "zb"}});
}

// A double-pinyin request as the scheme leaves it: input lower-cased, raw as typed.
QueryRequest request_for(const std::string& raw) {
    QueryRequest request;
    request.scheme_type = SchemeType::Shuangpin;
    request.raw_input = raw;
    request.input = platform::ascii_lowercase_copy(raw);
    request.has_input = true;
    return request;
}

class ShuangpinEngineTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::build_main_dictionary(dir / "orvel.db", fixture_rows()); }
    std::unique_ptr<ShuangpinEngine> open() {
        auto engine = std::make_unique<ShuangpinEngine>(
            xiaohe_layout(), user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()}));
        engine->set_helpcode_table(fixture_table());
        return engine;
    }
    testsupport::TempDir dir;
};

std::string without_apostrophes(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\'') out += c;
    return out;
}

TEST_F(ShuangpinEngineTest, TrailingHelpLettersAreReadOffTheInput) {
    auto engine = open();
    struct Case {
        const char* typed;
        const char* pair_base;  // nullptr: no two-letter split
        const char* pair_code;
        const char* letter_base;  // nullptr: no one-letter split
        const char* letter_code;
    };
    const Case cases[] = {
        // Two pairs and an upper-case pair: the code is read swapped.
        {"nihcXy", "ni'hc", "yx", nullptr, nullptr},
        {"nihcxY", "ni'hc", "xy", nullptr, nullptr},
        // No capital, no two-letter code.
        {"nihcxy", nullptr, nullptr, nullptr, nullptr},
        // Four letters: the first pair is the input, the last two the code.
        {"niHc", "ni", "ch", nullptr, nullptr},
        // Two pairs and one letter, its case kept.
        {"nihcd", nullptr, nullptr, "ni'hc", "d"},
        {"nihcD", nullptr, nullptr, "ni'hc", "D"},
        {"ni", nullptr, nullptr, nullptr, nullptr},
        {"nih", nullptr, nullptr, "ni", "h"},
        // An apostrophe inside a key pair.
        {"n'ihcd", nullptr, nullptr, nullptr, nullptr},
        {"ni'hcd", nullptr, nullptr, "ni'hc", "d"},
    };
    for (const Case& c : cases) {
        const QueryRequest r = request_for(c.typed);
        const auto pair = engine->split_trailing_pair(r.input, r.raw_input);
        ASSERT_EQ(pair.has_value(), c.pair_base != nullptr) << c.typed;
        if (pair) {
            EXPECT_EQ(pair->base_pairs, c.pair_base) << c.typed;
            EXPECT_EQ(pair->base_letters, without_apostrophes(c.pair_base)) << c.typed;
            EXPECT_EQ(pair->code, c.pair_code) << c.typed;
        }
        const auto letter = engine->split_trailing_letter(r.input, without_apostrophes(c.typed));
        ASSERT_EQ(letter.has_value(), c.letter_base != nullptr) << c.typed;
        if (letter) {
            EXPECT_EQ(letter->base_pairs, c.letter_base) << c.typed;
            EXPECT_EQ(letter->code, c.letter_code) << c.typed;
        }
    }
}

TEST_F(ShuangpinEngineTest, EachReadingOfTheKeysGivesItsList) {
    auto engine = open();
    struct Case {
        const char* typed;
        bool end_helpcode;
        const char* helpcode;  // split off after a trigger
        V expected;
    };
    const Case cases[] = {
        {"nihcma", false, "", {"你好吗", "你好", "你", "泥"}},
        // The end help code, read straight after the pairs; the generation runs on nihc only.
        {"nihcDh", true, "", {"你好"}},
        {"nihcXy", true, "", {}},
        {"nihcDh", false, "", {"你好", "你", "泥"}},  // off: dh reads as a third pair (dang)
        // One letter ranks (s is 泥's first help letter), then lists the series with s as a
        // next key, then the rest.
        {"nihcs", true, "", {"泥", "你好", "你", "泥", "你好", "你"}},
        // A help code behind a trigger: two letters keep, one reorders without dropping.
        {"nihc", false, "hd", {"你好"}},
        {"nihc", false, "sh", {"泥"}},
        {"nihc", false, "s", {"泥", "你好", "你"}},
        {"nihc", false, "", {"你好", "你", "泥"}},
    };
    for (const Case& c : cases) {
        QueryRequest r = request_for(c.typed);
        r.trailing_helpcode = c.end_helpcode;
        r.helpcode = c.helpcode;
        EXPECT_EQ(texts(engine->query(r)), c.expected) << c.typed << " " << c.helpcode;
    }
    QueryRequest none = request_for("'");
    none.has_input = false;
    EXPECT_TRUE(engine->query(none).empty());
}

TEST_F(ShuangpinEngineTest, EndHelpLettersAreLettersWhileTheTableHasNoCodes) {
    auto engine = open();
    const auto plain = [&](const char* typed) { return texts(engine->query(request_for(typed))); };
    const char* const typed[] = {"nihcDh", "nihcXy", "nihcD", "nihcs", "niHc"};
    // No table of its own and none in the data folder, then an empty one.
    for (const helpcode::HelpcodeTable& table :
         {helpcode::HelpcodeTable{}, std::make_shared<const helpcode::HelpcodeMap>()}) {
        engine->set_helpcode_table(table);
        ASSERT_FALSE(engine->has_help_codes());
        for (const char* keys : typed) {
            QueryRequest r = request_for(keys);
            r.trailing_helpcode = true;
            EXPECT_FALSE(engine->reads_trailing_helpcode(r)) << keys;
            const V list = texts(engine->query(r));
            EXPECT_FALSE(list.empty()) << keys;
            EXPECT_EQ(list, plain(keys)) << keys;
        }
        QueryRequest r = request_for("nihcDh");
        r.trailing_helpcode = true;
        EXPECT_EQ(texts(engine->query(r)), (V{"你好", "你", "泥"})) << "dh reads as a third pair";
    }
    // Codes make them help letters again.
    engine->set_helpcode_table(fixture_table());
    QueryRequest r = request_for("nihcDh");
    r.trailing_helpcode = true;
    EXPECT_TRUE(engine->reads_trailing_helpcode(r));
    EXPECT_EQ(texts(engine->query(r)), (V{"你好"}));
}

TEST_F(ShuangpinEngineTest, MidSentenceFiltersApplyOnlyWhenSwitchedOn) {
    auto engine = open();
    QueryRequest r = request_for("nihcma");
    r.position_filters = {{1, 'k', 0}};
    EXPECT_EQ(texts(engine->query(r)).size(), 4u);
    EXPECT_TRUE(engine->dictionary().filters.empty());
    r.mid_sentence_helpcode = true;
    EXPECT_EQ(texts(engine->query(r)), (V{"你", "泥"}));  // single characters have nothing at index 1
    EXPECT_EQ(engine->dictionary().filters.size(), 1u);
}

TEST_F(ShuangpinEngineTest, RequestSettingsReachTheDictionary) {
    auto engine = open();
    QueryRequest r = request_for("nihc");
    r.context = "前文";
    r.mid_sentence_helpcode = true;
    r.position_filters = {{0, 'h', 0}};
    r.direct_helpcode = true;
    r.fuzzy_options = 8;
    engine->query(r);
    EXPECT_EQ(engine->dictionary().context(), "前文");
    EXPECT_TRUE(engine->dictionary().memoize_lexemes);
    EXPECT_EQ(engine->dictionary().fuzzy_options(), 8u);

    // Resolving direct help codes takes the options but leaves context and filters alone.
    QueryRequest d = request_for("nihcd");
    d.direct_helpcode = true;
    d.context = "别的";
    d.mid_sentence_helpcode = true;
    d.fuzzy_options = 0;
    engine->resolve_direct_helpcode(d);
    EXPECT_EQ(engine->dictionary().context(), "前文");
    EXPECT_EQ(engine->dictionary().filters, (std::vector<schemes::HelpLetterFilter>{{0, 'h', 0}}));
    EXPECT_EQ(engine->dictionary().fuzzy_options(), 0u);
    d.has_input = false;
    EXPECT_FALSE(engine->resolve_direct_helpcode(d));
}

TEST_F(ShuangpinEngineTest, SingleLetterKey) {
    auto engine = open();
    struct Case {
        const char* input;
        SchemeType scheme;
        const char* key;
    };
    const Case cases[] = {
        {"n", SchemeType::Shuangpin, "n"},      {"ni", SchemeType::Shuangpin, ""},
        {"nih", SchemeType::Shuangpin, ""},     {"n'i", SchemeType::Shuangpin, "n"},
        {"n", SchemeType::Quanpin, ""},         {"n", SchemeType::Wubi, ""},
    };
    for (const Case& c : cases) {
        QueryRequest r = request_for(c.input);
        r.scheme_type = c.scheme;
        EXPECT_EQ(engine->single_letter_key(r), c.key) << c.input;
    }
}

TEST(FuzzyMergeTest, DoublePinyinKeysCountBytesWithApostrophes) {
    // (key, text, weight, kind, fuzzy) of the list and of the fuzzy items, and the merged texts.
    struct Item {
        const char* key;
        const char* text;
        std::int64_t weight;
        std::int32_t kind;
        bool fuzzy;
    };
    struct Case {
        const char* name;
        std::vector<Item> list;
        std::vector<Item> fuzzy;
        V expected;
    };
    const Case cases[] = {
        {"a fifth of F outweighs A", {{"ab", "A", 10, 0, false}}, {{"ab", "F", 60, 0, true}}, {"F", "A"}},
        {"a fifth of F only equals A", {{"ab", "A", 10, 0, false}}, {{"ab", "F", 50, 0, true}}, {"A", "F"}},
        {"a longer fuzzy key goes first", {{"ab", "A", 1000, 0, false}}, {{"ab'cd", "F", 1, 0, true}}, {"F", "A"}},
        {"apostrophes count", {{"abcd", "A", 1000, 0, false}}, {{"ab'cd", "F", 1, 0, true}}, {"F", "A"}},
        {"same bytes: weights decide", {{"ab'cd", "A", 1000, 0, false}}, {{"ab'cd", "F", 1, 0, true}}, {"A", "F"}},
        {"a sentence is never passed", {{"ab", "S", 1, CandidateKind::Sentence, false}},
         {{"ab'cd", "F", 900, 0, true}}, {"S", "F"}},
        {"a fuzzy list item is never passed", {{"ab", "G", 1, 0, true}}, {{"ab'cd", "F", 900, 0, true}}, {"G", "F"}},
        {"texts already listed go", {{"ab", "A", 10, 0, false}}, {{"ab", "A", 900, 0, true}, {"ab", "F", 1, 0, true}},
         {"A", "F"}},
        {"repeated fuzzy texts keep the first",
         {},
         {{"ab", "F", 1, 0, true}, {"ab'cd", "G", 5, 0, true}, {"ab'cd", "F", 9, 0, true}},
         {"G", "F"}},
        {"the list itself keeps its repeats", {{"ab", "A", 9, 0, false}, {"ab", "A", 8, 0, false}}, {}, {"A", "A"}},
        {"fuzzy items sort by length then weight",
         {},
         {{"ab", "X", 1, 0, true}, {"ab", "Y", 5, 0, true}, {"ab'cd", "Z", 1, 0, true}},
         {"Z", "Y", "X"}},
    };
    auto items = [](const std::vector<Item>& in) {
        std::vector<WordItem> out;
        for (const Item& i : in) {
            WordItem item(i.key, i.text, i.weight, i.kind, "");
            item.fuzzy = i.fuzzy;
            out.push_back(std::move(item));
        }
        return out;
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(quanpin::merge_fuzzy_candidates(items(c.list), items(c.fuzzy), quanpin::FuzzyKeyLength::Bytes)),
                  c.expected)
            << c.name;
    // Full pinyin counts letters: ab'cd and abcd are equally long there.
    EXPECT_EQ(texts(quanpin::merge_fuzzy_candidates(items({{"abcd", "A", 1000, 0, false}}),
                                                    items({{"ab'cd", "F", 1, 0, true}}),
                                                    quanpin::FuzzyKeyLength::Letters)),
              (V{"A", "F"}));
}

TEST_F(ShuangpinEngineTest, FuzzySpellingsJoinUnderTheTypedPairs) {
    auto engine = open();
    // vi is zhi; with z/zh fuzzy, zi'ji and zi join.
    QueryRequest r = request_for("viji");
    EXPECT_EQ(texts(engine->query(r)), (V{"知己", "知"}));
    EXPECT_EQ(engine->quanpin_fallback(), nullptr);  // no fuzzy mask, no full-pinyin dictionary

    r.fuzzy_options = 1;
    const std::vector<WordItem> list = engine->query(r);
    ASSERT_NE(engine->quanpin_fallback(), nullptr);
    // Fuzzy keys are filed under the typed pairs: vi'ji is longer in bytes than viji, so 自己
    // goes before the double-pinyin word whatever the weights.
    EXPECT_EQ(texts(list), (V{"自己", "知己", "知", "字"}));
    for (const WordItem& item : list) {
        if (!item.fuzzy) continue;
        EXPECT_TRUE(item.key == "vi'ji" || item.key == "vi") << item.text << " " << item.key;
    }

    // Help letters apply to the fuzzy words too: two keep, one reorders.
    EXPECT_EQ(texts(engine->fuzzy_supplement({}, "vi'ji", 1, "zj")), (V{"自己"}));
    EXPECT_EQ(texts(engine->fuzzy_supplement({}, "vi", 1, "b")), (V{"字"}));
    EXPECT_EQ(texts(engine->fuzzy_supplement({}, "vi'ji", 1, "")), (V{"自己", "字"}));

    // Both cache families reach the full-pinyin dictionary.
    engine->clear_candidate_caches();
    EXPECT_EQ(engine->quanpin_fallback()->candidate_cache.size(), 0u);
}

}  // namespace
}  // namespace shuangpin
