/*
 * Checks the lattice decoder from the bottom up: splitting text into characters, scoring the arcs
 * expand_lattice builds over a list of syllables, then the paths beam_search joins from them under
 * filters, a scorer, a bigram model and memos. TableLookup serves fixed words, and its call counts
 * show which spans were really looked up, which is how caching and memo reuse become visible. The
 * model fixture writes a tiny bigram model to a temporary directory and loads it before each of
 * its tests. The memo tests take a search without memos as the reference and require the same
 * paths from one that has them.
 */
#include "engine/decoders/lattice_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>

#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace quanpin {
namespace {

// A lookup over a fixed table of span keys that counts its calls.
class TableLookup {
public:
    explicit TableLookup(std::map<std::string, std::vector<LatticeLexeme>> table) : table_(std::move(table)) {}
    // The returned function holds a pointer to this object, so the TableLookup must outlive it and
    // must not be moved meanwhile. Functions made by repeated calls share one set of counts.
    LatticeLookup lookup() {
        return [this](const std::vector<std::string>& syllables) {
            const std::string key = join_syllables(syllables);
            // Counted before the table is searched, so a span without words is counted too. That
            // lets a test ask about "hao'ni", which ni_hao_table does not hold.
            ++calls_[key];
            const auto found = table_.find(key);
            return found == table_.end() ? std::vector<LatticeLexeme>{} : found->second;
        };
    }
    int calls(const std::string& key) const {
        const auto found = calls_.find(key);
        // A key that was never looked up gives 0, so a test can prove that a span was left alone.
        return found == calls_.end() ? 0 : found->second;
    }

private:
    std::map<std::string, std::vector<LatticeLexeme>> table_;
    std::map<std::string, int> calls_;
};

// The text 你好 can be reached in two ways, as one word over both syllables or as 你 followed by 好,
// so these words also exercise the dropping of duplicate texts.
TableLookup ni_hao_table() {
    return TableLookup({
        {"ni", {{"ni", "你", 1000, 0.0}, {"ni", "泥", 100, 0.0}}},
        {"hao", {{"hao", "好", 2000, 0.0}}},
        {"ni'hao", {{"ni'hao", "你好", 500, 0.0}}},
    });
}

// A bigram model of the words above, in the text form the model loader reads.
const char* const kArpa =
    "\\data\\\nngram 1=7\nngram 2=1\n\n"
    "\\1-grams:\n-2.0\t<unk>\t0\n-0.5\t<s>\t-0.3\n-1.0\t</s>\t0\n"
    "-1.0\t你\t-0.2\n-2.0\t泥\t-0.2\n-1.5\t好\t-0.1\n-1.2\t你好\t-0.1\n\n"
    "\\2-grams:\n-0.1\t你 好\n\n\\end\\\n";

// A character's length comes from its first byte alone, whatever follows; counting skips only
// continuation bytes.
TEST(LatticeText, SplitAndCountByTheirByteRules) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
        std::size_t count;
    };
    // Some literals are broken in two because a hex escape takes every hex digit that follows it:
    // without the break, A and B after E4 would be read as part of the escape.
    const Case cases[] = {
        {"", {}, 0},
        {"a你\xF0\x9F\x98\x80", {"a", "你", "\xF0\x9F\x98\x80"}, 3},
        {"你\xE5\xA5", {"你", "\xE5\xA5"}, 2},                // cut short by the end
        {"\xE4" "AB", {"\xE4" "AB"}, 3},                       // a lead byte takes what follows
        {"\xC3" "a\xC3", {"\xC3" "a", "\xC3"}, 3},
        {"\x80", {"\x80"}, 0},                               // a stray continuation byte
        {"\x80" "abcd", {"\x80" "abc", "d"}, 4},
        {"\xF8\x80\x80\x80\x80", {"\xF8\x80\x80\x80", "\x80"}, 1},  // 11111xxx takes four
        {"\xFF" "a", {"\xFF" "a"}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_characters(c.text), c.pieces) << testing::PrintToString(c.text);
        // The two functions can disagree on malformed text. The bytes E4 41 42 form one piece but
        // count as 3, because none of them is a continuation byte, so the number of pieces cannot
        // replace the count.
        EXPECT_EQ(count_characters(c.text), c.count) << testing::PrintToString(c.text);
    }
}

TEST(LatticeText, Join) {
    EXPECT_EQ(join_syllables({"ni", "hao"}), "ni'hao");
    EXPECT_EQ(join_syllables({}), "");
}

// Works the scores by hand. A one-syllable word gets ln(weight) - ln(1e6), so 你 gives 6.9078 -
// 13.8155 = -6.9078. A longer word gets ln(weight) plus 3 per syllable, so 你好 gives 6.2146 + 6 =
// 12.2146. The outer index of the lattice is the syllable where an arc starts.
TEST(LatticeDecoder, WorkedExampleWithoutModel) {
    TableLookup table = ni_hao_table();
    const auto lattice = expand_lattice({"ni", "hao"}, table.lookup(), DecodeOptions{});
    ASSERT_EQ(lattice.size(), 2u);
    ASSERT_EQ(lattice[0].size(), 3u);  // by span length, then lexeme order
    EXPECT_EQ(lattice[0][0].text, "你");
    EXPECT_NEAR(lattice[0][0].score, -6.9078, 1e-4);
    EXPECT_EQ(lattice[0][1].text, "泥");
    EXPECT_NEAR(lattice[0][1].score, -9.2103, 1e-4);
    EXPECT_EQ(lattice[0][2].text, "你好");
    EXPECT_EQ(lattice[0][2].end, 2u);
    EXPECT_NEAR(lattice[0][2].score, 12.2146, 1e-4);
    ASSERT_EQ(lattice[1].size(), 1u);
    EXPECT_NEAR(lattice[1][0].score, -6.2146, 1e-4);
    // Without a model an arc carries word index 0.
    EXPECT_EQ(lattice[1][0].word, 0u);

    const auto paths = beam_search({"ni", "hao"}, table.lookup(), DecodeOptions{});
    // Three routes reach the end but two paths remain: 你 then 好 sums to -13.1224 and spells the
    // same text as the whole word at 12.2146, so the better one stands for both. 泥 then 好 sums to
    // -9.2103 - 6.2146 = -15.4249.
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].text, "你好");
    EXPECT_EQ(paths[0].key, "ni'hao");
    EXPECT_EQ(paths[0].pieces, (std::vector<std::string>{"你好"}));
    EXPECT_NEAR(paths[0].score, 12.2146, 1e-4);
    EXPECT_EQ(paths[1].text, "泥好");
    EXPECT_EQ(paths[1].key, "ni'hao");
    EXPECT_EQ(paths[1].pieces, (std::vector<std::string>{"泥", "好"}));
    EXPECT_NEAR(paths[1].score, -15.4249, 1e-4);
}

TEST(LatticeDecoder, EachSpanIsLookedUpOncePerCall) {
    TableLookup table = ni_hao_table();
    // The spans "ni", "hao" and "ni'hao" each occur twice in this input, at syllables 0 and 2 or 1
    // and 3, yet one lookup has to serve both places. A span that finds nothing must be remembered
    // as well, as "hao'ni" shows.
    beam_search({"ni", "hao", "ni", "hao"}, table.lookup(), DecodeOptions{});
    EXPECT_EQ(table.calls("ni"), 1);
    EXPECT_EQ(table.calls("ni'hao"), 1);
    EXPECT_EQ(table.calls("hao'ni"), 1);
    EXPECT_EQ(table.calls("ni'hao'ni'hao"), 1);
}

TEST(LatticeDecoder, ArcScoresWithoutModel) {
    struct Case {
        std::vector<std::string> syllables;
        LatticeLexeme lexeme;
        double expected;
    };
    // The expected values are written as formulas so that each part stays visible. The case with a
    // cost gives 0 - 13.8155 - 0.5 = -14.3155, and the last one gives ln(1) + 3 × 3 = 9.
    const std::vector<Case> cases = {
        {{"ni", "hao"}, {"ni'hao", "你好", 1000, 0.0}, std::log(1000.0) + 6.0},  // about 12.9078
        {{"ni"}, {"ni", "你", 1000, 0.0}, std::log(1000.0) - std::log(1e6)},     // about -6.9078
        {{"ni"}, {"ni", "你", 0, 0.0}, -std::log(1e6)},                          // weight 0 scores as 1
        {{"ni"}, {"ni", "你", -5, 0.5}, -std::log(1e6) - 0.5},                   // cost is subtracted
        {{"ni", "hao", "a"}, {"", "你好啊", 1, 0.0}, 9.0},
    };
    for (const Case& c : cases) {
        // The table holds the joined key alone, so the arc over the whole input is the one found
        // at syllable 0, and back() picks it.
        TableLookup table({{join_syllables(c.syllables), {c.lexeme}}});
        const auto lattice = expand_lattice(c.syllables, table.lookup(), DecodeOptions{});
        const auto& arcs = lattice[0];
        // This must stop the test, since back() on an empty vector is undefined.
        ASSERT_FALSE(arcs.empty()) << c.lexeme.value;
        EXPECT_NEAR(arcs.back().score, c.expected, 1e-9) << c.lexeme.value;
        EXPECT_EQ(arcs.back().key, join_syllables(c.syllables)) << "an empty key becomes the span's";
    }
}

TEST(LatticeDecoder, OneSyllableGivesOneArcPathPerText) {
    TableLookup table({{"ni",
                        {{"ni", "你", 1000, 0.0},
                         {"ni", "", 900, 0.0},  // no text: no arc
                         {"ni", "泥", 100, 0.0},
                         {"ni", "尼", 10, 0.0}}}});
    DecodeOptions options;
    // The limit counts lexemes as the lookup returns them, before those without text are dropped.
    // The empty one therefore uses up a place, and 尼, the fourth, is not reached.
    options.max_words_per_span = 3;
    const auto paths = beam_search({"ni"}, table.lookup(), options);
    ASSERT_EQ(paths.size(), 2u) << "only the first three lexemes count, one of which has no text";
    EXPECT_EQ(paths[0].text, "你");
    EXPECT_EQ(paths[1].text, "泥");
    EXPECT_NEAR(paths[1].score, std::log(100.0) - std::log(1e6), 1e-9);

    options.max_results = 1;
    EXPECT_EQ(beam_search({"ni"}, table.lookup(), options).size(), 1u);
}

TEST(LatticeDecoder, NothingToDecode) {
    TableLookup table = ni_hao_table();
    DecodeOptions options;
    EXPECT_TRUE(beam_search({}, table.lookup(), options).empty());
    // An empty std::function throws when it is called, so the decoder has to test for it before
    // the first span.
    EXPECT_TRUE(beam_search({"ni"}, LatticeLookup{}, options).empty());
    // "ni" gives an arc from 0 to 1, but neither "xyz" nor "ni'xyz" has words. A path that stops
    // halfway is not returned as a partial result.
    EXPECT_TRUE(beam_search({"ni", "xyz"}, table.lookup(), options).empty()) << "no arc reaches the end";
    options.beam_width = 0;
    EXPECT_TRUE(beam_search({"ni"}, table.lookup(), options).empty());
    // Put back to a usable width, so that the limit of 0 results is the sole reason for the empty
    // answer below.
    options.beam_width = 32;
    options.max_results = 0;
    EXPECT_TRUE(beam_search({"ni"}, table.lookup(), options).empty());
}

TEST(LatticeDecoder, PositionFiltersKeepWholeWordsWithAcceptedCharacters) {
    TableLookup table({
        {"ni", {{"ni", "你", 1000, 0.0}}},
        {"hao", {{"hao", "好", 2000, 0.0}, {"hao", "号", 1500, 0.0}}},
        {"ni'hao", {{"ni'hao", "你好", 500, 0.0}, {"ni'hao", "拟号", 400, 0.0}, {"ni'hao", "你好啊", 900, 0.0}}},
    });
    DecodeOptions options;
    options.max_results = 10;
    // Positions count characters from 0, so this filter concerns the second character of the
    // sentence. It touches the spans "hao" and "ni'hao" but not "ni".
    options.position_filters = {{1, [](const std::string& c) { return c == "号"; }}};
    const auto paths = beam_search({"ni", "hao"}, table.lookup(), options);
    std::vector<std::string> texts;
    // The order follows from the scores: 拟号 gives ln(400) + 6 = 11.9915, while 你 and 号 together
    // give -6.9078 - 6.5023 = -13.4101.
    for (const auto& p : paths) texts.push_back(p.text);
    // 你好 fails the filter, 你好啊 has the wrong length even though its second character would not matter.
    EXPECT_EQ(texts, (std::vector<std::string>{"拟号", "你号"}));
    EXPECT_EQ(table.calls("ni"), 1) << "a span without a filter goes through the cache";

    // A filter without a test is ignored, so its spans use the cache and keep every word.
    TableLookup again = ni_hao_table();
    // An empty test function would throw if it were called, so such a filter has to be recognised
    // before use.
    options.position_filters = {{1, {}}};
    EXPECT_EQ(beam_search({"ni", "hao"}, again.lookup(), options).front().text, "你好");
}

TEST(LatticeDecoder, FilteredSpansUseTheFilteredLookup) {
    TableLookup plain = ni_hao_table();
    // The second table answers for the spans that the filter touches. Its entry for "ni'hao" is
    // empty, so had that span gone to the plain table, 你好 would have come first with 12.2146.
    TableLookup wide({{"hao", {{"hao", "号", 5, 0.0}}}, {"ni'hao", {}}});
    DecodeOptions options;
    options.filtered_lookup = wide.lookup();
    // This filter accepts every character, so the outcome depends on which lookup was asked and
    // not on what was filtered out.
    options.position_filters = {{1, [](const std::string&) { return true; }}};
    const auto paths = beam_search({"ni", "hao"}, plain.lookup(), options);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0].text, "你号");
    EXPECT_EQ(plain.calls("hao"), 0);
    EXPECT_EQ(wide.calls("hao"), 1);
}

TEST(LatticeDecoder, ScorerSeesContextAndTheFinalWord) {
    TableLookup table = ni_hao_table();
    std::vector<std::tuple<std::string, std::string, bool>> calls;
    DecodeOptions options;
    options.scorer = [&](std::string_view context, std::string_view word, bool is_final) {
        // The views are copied into strings, so the record does not depend on how long the decoder
        // keeps the characters behind them.
        calls.emplace_back(std::string(context), std::string(word), is_final);
        return word == "好" ? 100.0 : 0.0;
    };
    options.scorer_weight = 0.0;
    beam_search({"ni", "hao"}, table.lookup(), options);
    EXPECT_TRUE(calls.empty()) << "a weight of 0 never calls the scorer";

    options.scorer_weight = 0.5;
    const auto paths = beam_search({"ni", "hao"}, table.lookup(), options);
    ASSERT_FALSE(paths.empty());
    // The bonus for 好 lifts the two-arc 你好 above the one-arc word, which is dropped as a duplicate.
    EXPECT_EQ(paths[0].text, "你好");
    EXPECT_EQ(paths[0].pieces, (std::vector<std::string>{"你", "好"}));
    // The scorer's 100 enters at weight 0.5, as 50. The two-arc path rises from -13.1224 to
    // 36.8776 and passes the whole word, whose own bonus is 0 and which stays at 12.2146.
    EXPECT_NEAR(paths[0].score, -13.1224 + 50.0, 1e-4);
    EXPECT_EQ(paths[1].text, "泥好");
    for (const auto& [context, word, is_final] : calls) {
        // A word is final when its arc ends at the last syllable. Here that holds for 好 and 你好,
        // while 你 and 泥 end after the first syllable.
        EXPECT_EQ(is_final, word != "你" && word != "泥") << word;
        if (word == "好") {
            EXPECT_TRUE(context == "你" || context == "泥") << context;
        }
    }
}

// A character of the context starts at every byte that is not a continuation byte, so a stray
// continuation byte stays with the character before it.
TEST(LatticeDecoder, ScorerContextKeepsTheLastEightCharacters) {
    struct Case {
        const char* second_word;
        const char* context;
    };
    // Before 末 the path holds both words. The first case has ten characters and loses two. In the
    // second the stray byte adds none, so there are nine and a single one is lost.
    const Case cases[] = {
        {"六七八九十", "三四五六七八九十"},
        {"六七八九\x80", "二三四五六七八九\x80"},
    };
    for (const Case& c : cases) {
        TableLookup table({{"a", {{"a", "一二三四五", 10, 0.0}}},
                           {"b", {{"b", c.second_word, 10, 0.0}}},
                           {"c", {{"c", "末", 10, 0.0}}}});
        std::string last_context;
        DecodeOptions options;
        options.scorer_weight = 1.0;
        options.scorer = [&](std::string_view context, std::string_view word, bool) {
            // The scorer is also called for the earlier words, so the context is kept for the last
            // word alone.
            if (word == "末") last_context = context;
            return 0.0;
        };
        beam_search({"a", "b", "c"}, table.lookup(), options);
        EXPECT_EQ(last_context, c.context) << testing::PrintToString(c.second_word);
    }
}

TEST(LatticeDecoder, ExceptionsFromTheLookupPassThrough) {
    const LatticeLookup failing = [](const std::vector<std::string>&) -> std::vector<LatticeLexeme> {
        throw std::runtime_error("lookup failed");
    };
    EXPECT_THROW(beam_search({"ni"}, failing, DecodeOptions{}), std::runtime_error);
}

// Loads the small model afresh for each test. A fatal failure in SetUp keeps the test body from
// running, so the tests can use model_ without checking it again.
class LatticeDecoderWithModel : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::write_file(dir_ / "tiny.arpa", kArpa);
        model_ = std::make_unique<ngram::NgramModel>(dir_ / "tiny.arpa");
        ASSERT_TRUE(model_->loaded()) << model_->error();
    }
    // Declared before the model, so it is destroyed after it: the directory object outlives the
    // model that was loaded from it.
    testsupport::TempDir dir_;
    std::unique_ptr<ngram::NgramModel> model_;
};

// With a model, an arc starts from 0.01 × log10(weight), and a share below 0.01 of its key's total
// costs log10(share / 0.01). For 1/1001 that is -3.0004 + 2 = -1.0004. Against a total of
// 100000000 it would be about -6, which the floor raises to -5.
TEST_F(LatticeDecoderWithModel, RelativeWeightPenalty) {
    struct Case {
        std::vector<LatticeLexeme> lexemes;
        double expected;  // score of the last lexeme's arc
    };
    const std::vector<Case> cases = {
        // Weight 0 against a key total of 1000: share 1/1001, below 0.01.
        {{{"ni", "你", 1000, 0.0}, {"ni", "泥", 0, 0.0}}, -1.0004},
        // The total alone (share 1001/1001): no penalty; base is 0.01 × log10(1000).
        {{{"ni", "你", 1000, 0.0}}, 0.03},
        // Weights at or below 0 add nothing to the total, so no penalty applies.
        {{{"ni", "你", 0, 0.0}, {"ni", "泥", -3, 0.25}}, -0.25},
        // The floor of -5 holds for tiny shares.
        {{{"ni", "你", 100000000, 0.0}, {"ni", "泥", 0, 0.0}}, -5.0},
        // Different keys have their own totals.
        {{{"ni", "你", 1000, 0.0}, {"li", "泥", 0, 0.0}}, 0.0},
    };
    DecodeOptions options;
    options.model = model_.get();
    for (const Case& c : cases) {
        TableLookup table({{"ni", c.lexemes}});
        const auto lattice = expand_lattice({"ni"}, table.lookup(), options);
        // No lexeme may be dropped here, or back() would be the arc of another word than the one
        // the expected score belongs to.
        ASSERT_EQ(lattice[0].size(), c.lexemes.size());
        EXPECT_NEAR(lattice[0].back().score, c.expected, 1e-4) << c.lexemes.back().value;
        EXPECT_EQ(lattice[0].back().word, model_->word_index(c.lexemes.back().value));
    }
}

TEST_F(LatticeDecoderWithModel, ModelScoresJoinThePath) {
    TableLookup table = ni_hao_table();
    DecodeOptions options;
    options.model = model_.get();
    const auto paths = beam_search({"ni", "hao"}, table.lookup(), options);
    ASSERT_EQ(paths.size(), 2u);
    // 你 好: arcs 0.03 + 0.033 with log10 p = -1.0 and -0.1.
    EXPECT_EQ(paths[0].text, "你好");
    // The two routes to 你好 come to about -1.037 as separate words and -1.173 as one word. They
    // share a text, so the higher score survives, which is why the check takes the larger of the
    // two.
    const double separate = 0.03 + 0.01 * std::log10(2000.0) - 1.0 - 0.1;
    const double whole = 0.01 * std::log10(500.0) - 1.2;
    EXPECT_NEAR(paths[0].score, std::max(separate, whole), 1e-3);
    EXPECT_EQ(paths[1].text, "泥好");
}

// Compares two results path by path, order included. The size check comes first and leaves the
// function when it fails, so the loop never indexes past the shorter list; the calling test then
// carries on.
void expect_same_paths(const std::vector<LatticePath>& got, const std::vector<LatticePath>& expected,
                       const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, expected[i].text) << what;
        EXPECT_EQ(got[i].key, expected[i].key) << what;
        EXPECT_EQ(got[i].pieces, expected[i].pieces) << what;
        EXPECT_DOUBLE_EQ(got[i].score, expected[i].score) << what;
    }
}

TEST_F(LatticeDecoderWithModel, AMemoGivesWhatAFreshSearchGives) {
    TableLookup table = ni_hao_table();
    BeamSearchMemos memos(2);
    DecodeOptions fresh;
    fresh.model = model_.get();
    fresh.beam_width = 2;  // narrow, so that the kept states matter
    // Copied before memos is set, so the two searches differ in nothing else. Settings changed
    // later have to be changed in both.
    DecodeOptions remembered = fresh;
    remembered.memos = &memos;
    // Typing on, a letter taken back, another ending, another start, and back again.
    const std::vector<std::vector<std::string>> searches = {
        {"ni"}, {"ni", "hao"}, {"ni", "hao", "ni"}, {"ni", "hao", "ni", "hao"}, {"ni", "hao", "ni"},
        {"ni", "hao", "hao"}, {"hao", "ni"}, {"ni", "hao", "ni", "hao", "ni"}, {"ni", "hao", "ni", "hao"},
    };
    for (const int results : {5, 1}) {  // one path narrows the end
        // Each round starts with no memory of the one before, so the searches for one result build
        // up their own states.
        memos.clear();
        remembered.max_results = fresh.max_results = results;
        for (const auto& syllables : searches) {
            const std::string what = join_syllables(syllables) + " for " + std::to_string(results);
            expect_same_paths(beam_search(syllables, table.lookup(), remembered),
                              beam_search(syllables, table.lookup(), fresh), what);
        }
    }

    // The shared positions are not looked up again.
    memos.clear();
    beam_search({"ni", "hao", "ni", "hao"}, table.lookup(), remembered);
    // Compared with an earlier reading and not with a fixed number, because the fresh searches
    // above used the same table and raised its counts.
    const int before = table.calls("ni'hao'ni");
    beam_search({"ni", "hao", "ni", "hao", "hao"}, table.lookup(), remembered);
    EXPECT_EQ(table.calls("ni'hao'ni"), before);

    // Other scoring settings start afresh.
    remembered.beam_width = fresh.beam_width = 1;
    expect_same_paths(beam_search({"ni", "hao", "ni", "hao", "hao"}, table.lookup(), remembered),
                      beam_search({"ni", "hao", "ni", "hao", "hao"}, table.lookup(), fresh), "beam width 1");
}

TEST(LatticeDecoder, AMemoAgreesWithFreshSearchesOverRandomEdits) {
    // Words over every span of up to three syllables of a small alphabet, then a long run of
    // the edits typing makes: a syllable added, taken back, changed at the end or in the middle.
    std::mt19937 random(7);
    const std::vector<std::string> alphabet = {"a", "b", "c", "d"};
    std::map<std::string, std::vector<LatticeLexeme>> words;
    const std::vector<std::string> characters = {"一", "二", "三", "四", "五", "六"};
    // Held in a std::function so that it can call itself by name. It visits 4 + 16 + 64 = 84 spans
    // and gives each three words, one character per syllable. Equal texts can arise from different
    // words, so duplicates are covered too.
    std::function<void(std::vector<std::string>)> add_spans = [&](std::vector<std::string> span) {
        if (!span.empty()) {
            const std::string key = join_syllables(span);
            for (int w = 0; w < 3; ++w) {
                std::string text;
                for (std::size_t i = 0; i < span.size(); ++i) text += characters[random() % characters.size()];
                words[key].push_back({key, text, static_cast<std::int64_t>(random() % 1000), 0.0});
            }
        }
        if (span.size() == 3) return;
        for (const std::string& syllable : alphabet) {
            span.push_back(syllable);
            add_spans(span);
            span.pop_back();
        }
    };
    add_spans({});
    TableLookup table(words);

    for (const int width : {2, 5}) {
        for (const int results : {1, 3}) {
            BeamSearchMemos memos(3);
            DecodeOptions fresh;
            fresh.beam_width = width;
            fresh.max_results = results;
            // Matches the longest span in the table, three syllables.
            fresh.max_syllables_per_word = 3;
            DecodeOptions remembered = fresh;
            remembered.memos = &memos;
            std::vector<std::string> typed = {"a"};
            for (int step = 0; step < 150; ++step) {
                const auto pick = [&] { return alphabet[random() % alphabet.size()]; };
                switch (random() % 5) {
                case 0:
                case 1: typed.push_back(pick()); break;
                // One syllable always stays, because back() and the remainder by size() below both
                // need a list that is not empty.
                case 2: if (typed.size() > 1) typed.pop_back(); break;
                case 3: typed.back() = pick(); break;
                default: typed[random() % typed.size()] = pick(); break;
                }
                // Dropping the first syllable shifts all the others, so the new input may share no
                // start with the last one.
                if (typed.size() > 9) typed.erase(typed.begin());
                const std::string what = join_syllables(typed) + " width " + std::to_string(width);
                expect_same_paths(beam_search(typed, table.lookup(), remembered),
                                  beam_search(typed, table.lookup(), fresh), what);
            }
        }
    }
}

TEST(LatticeDecoder, EachReadingKeepsItsOwnMemo) {
    // The typed reading and another split of the same letters, searched in turn at each key
    // stroke: neither takes the other's memo for the start they share.
    TableLookup table({{"a", {{"a", "阿", 10, 0.0}}}, {"b", {{"b", "不", 10, 0.0}}}, {"c", {{"c", "从", 10, 0.0}}},
                       {"d", {{"d", "的", 10, 0.0}}}, {"e", {{"e", "饿", 10, 0.0}}}});
    BeamSearchMemos memos(2);
    DecodeOptions options;
    options.memos = &memos;
    // The two readings share the start "a" and part at the second syllable. Had the second search
    // taken over the first one's memo, the third would have to look up "a'b'c" again and its count
    // would be 2.
    beam_search({"a", "b", "c", "d"}, table.lookup(), options);
    beam_search({"a", "e", "c", "d"}, table.lookup(), options);
    beam_search({"a", "b", "c", "d", "e"}, table.lookup(), options);
    beam_search({"a", "e", "c", "d", "b"}, table.lookup(), options);
    EXPECT_EQ(table.calls("a'b'c"), 1);
    EXPECT_EQ(table.calls("a'e'c"), 1);
}

TEST(LatticeDecoder, AFailedLookupLeavesNothingInTheMemo) {
    TableLookup table = ni_hao_table();
    bool fail = false;
    const LatticeLookup lookup = [&](const std::vector<std::string>& syllables) {
        // Thrown before the table is asked, so the failing search ends at its first lookup that
        // the memo could not answer.
        if (fail) throw std::runtime_error("lookup failed");
        return table.lookup()(syllables);
    };
    BeamSearchMemos memos(1);
    DecodeOptions options;
    options.memos = &memos;
    beam_search({"ni", "hao"}, lookup, options);
    fail = true;
    EXPECT_THROW(beam_search({"ni", "hao", "ni"}, lookup, options), std::runtime_error);
    fail = false;
    // The same input is searched again. Had the interrupted search left a half-built third
    // position behind, this result would lack arcs that the memo-free search has.
    expect_same_paths(beam_search({"ni", "hao", "ni"}, lookup, options),
                      beam_search({"ni", "hao", "ni"}, lookup, DecodeOptions{}), "after the failure");
}

TEST(LatticeDecoder, ModelThatFailedToLoadIsIgnored) {
    // An empty path gives a model that is not loaded. The expected score is the one from the
    // natural logarithm formula, which shows that the decoder checks for this and does not merely
    // test the pointer.
    ngram::NgramModel broken{std::filesystem::path()};
    TableLookup table = ni_hao_table();
    DecodeOptions options;
    options.model = &broken;
    const auto paths = beam_search({"ni", "hao"}, table.lookup(), options);
    ASSERT_FALSE(paths.empty());
    EXPECT_NEAR(paths[0].score, 12.2146, 1e-4);
}

#ifdef CORVANE_REAL_LM
TEST(LatticeDecoder, RealModelPenaltyAndDecode) {
    ngram::NgramModel model{std::filesystem::path(CORVANE_REAL_LM)};
    ASSERT_TRUE(model.loaded()) << model.error();
    DecodeOptions options;
    options.model = &model;
    TableLookup penalty({{"ni", {{"ni", "你", 1000, 0.0}, {"ni", "泥", 0, 0.0}}}});
    // The same value as with the small model, since the penalty depends on the lexeme weights and
    // not on the model's probabilities.
    EXPECT_NEAR(expand_lattice({"ni"}, penalty.lookup(), options)[0].back().score, -1.0004, 1e-4);

    TableLookup table = ni_hao_table();
    const auto paths = beam_search({"ni", "hao"}, table.lookup(), options);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0].text, "你好");
}
#else
// Defined under the same name, so a build without the model file reports the test as skipped and
// does not silently lack it.
TEST(LatticeDecoder, RealModelPenaltyAndDecode) {
    GTEST_SKIP() << "zh_CN.lm (libime-data-language-model) is not installed";
}
#endif

}  // namespace
}  // namespace quanpin
