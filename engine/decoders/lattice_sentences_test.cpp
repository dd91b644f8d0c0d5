/*
 * Checks how whole-sentence candidates are weighted and placed. Paths are seeded through the
 * options, so each test fixes the decoder's order itself; only the last test decodes from a
 * lookup. decode_lattice_sentences edits the list in place, and the result is compared as pairs of
 * text and kind: 0 is a dictionary word, 8 the decoder's sentence, 9 the engine's, 10 and 11 the
 * models', 13 the scored one.
 */
#include "engine/decoders/lattice_sentences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/shown_candidates.h"

namespace quanpin {
namespace {

namespace CandidateKind = schemes::CandidateKind;
using schemes::WordItem;
using V = std::vector<std::string>;

LatticePath path(const std::string& text, double score = -10.0, const std::string& key = "ni'hao") {
    return LatticePath{text, key, score, {text}};
}

// A reranker that answers with a fixed order of texts, or has no answer yet.
PathReranker answers(V order) {
    return [order = std::move(order)](std::vector<LatticePath>& paths) {
        std::vector<LatticePath> reordered;
        // The outer loop runs over the wanted order, so the result follows it: A, B, C with the
        // order C, A, B comes out as C, A, B. A path whose text is not named is dropped.
        for (const std::string& text : order)
            for (const LatticePath& p : paths)
                if (p.text == text) reordered.push_back(p);
        paths = std::move(reordered);
        return true;
    };
}
PathReranker pending() {
    return [](std::vector<LatticePath>&) { return false; };
}

// Finds no words but is a set function: with an empty one decode_lattice_sentences does nothing,
// seeded paths or not.
const LatticeLookup kAnyLookup = [](const V&) { return std::vector<LatticeLexeme>{}; };
const V kNiHao = {"ni", "hao"};

DecodeOptions seeded(std::vector<LatticePath> paths, bool lattice = true, bool next = false) {
    DecodeOptions options;
    options.seed_paths = std::move(paths);
    options.emit_lattice_sentence = lattice;
    options.show_next_on_duplicate = next;
    return options;
}

using testsupport::Shown;
using testsupport::shown;

WordItem word(const std::string& text, const std::string& pinyin = "ni'hao") {
    return WordItem("nihao", text, 100, CandidateKind::Word, pinyin);
}

// The cases tell truncation from rounding and from floor: -17.2345 becomes -17234.5 and then
// -17234, where floor gives -17235; 7.9999 becomes 7999.9 and then 7999, where rounding gives
// 8000.
TEST(LatticeSentences, SentenceWeightIsTheScoreTimes1000TruncatedTowardZero) {
    const struct {
        double score;
        std::int64_t weight;
    } cases[] = {{-12.3456, -12345}, {7.9999, 7999}, {-17.2345, -17234}, {-0.0004, 0}};
    for (const auto& c : cases) {
        const WordItem item = sentence_candidate(path("你好", c.score), "nihao", CandidateKind::Literal);
        EXPECT_EQ(item.weight, c.weight) << c.score;
        EXPECT_TRUE(item.from_decoder);
        EXPECT_EQ(item.key, "nihao");
        EXPECT_EQ(item.pinyin, "ni'hao");
    }
}

// A damaged model gives scores no weight can hold; the order of sane ones is kept.
TEST(LatticeSentences, SentenceWeightOfAScoreBeyondAnyWeightIsHeldToTheWeightRange) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Converting infinity, NaN or a double beyond the integer's range is undefined in C++, so the
    // bounds must apply before the cast. The last two rows lie just inside: 99999.9999 gives
    // 99999999.9, which truncates to 99999999 without being held.
    const struct {
        double score;
        std::int64_t weight;
    } cases[] = {{8.7e+22, 100000000},   {-8.7e+22, -100000000}, {kInfinity, 100000000},
                 {-kInfinity, -100000000}, {std::nan(""), -100000000}, {99999.9999, 99999999},
                 {-99999.9999, -99999999}};
    for (const auto& c : cases) {
        EXPECT_EQ(sentence_candidate(path("你好", c.score), "nihao", CandidateKind::Literal).weight, c.weight)
            << c.score;
    }
}

TEST(LatticeSentences, FullCoverCountsLeadingWordsOfTheWholeReading) {
    // Its reading matches the query, but its kind is not Word, so it must not be counted.
    const WordItem pinned("nihao", "你号", 1, CandidateKind::Cloud, "ni'hao");
    const struct {
        const char* name;
        std::vector<WordItem> list;
        std::size_t expected;
    } cases[] = {
        {"three words then an inserted item", {word("你好"), word("拟好"), word("泥好"), pinned}, 3},
        {"a prefix word ends the run", {word("你好"), word("你", "ni"), word("泥好")}, 1},
        {"no pinyin: counted by characters", {word("你好", ""), word("你", ""), word("你好")}, 1},
        {"an empty text never covers", {word("", "")}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(count_full_cover_candidates(c.list, kNiHao), c.expected) << c.name;
    EXPECT_EQ(count_full_cover_candidates({word("你好")}, {}), 0u);
}

// Three words cover ni'hao, so the sentence goes in at index 3 and pushes the cloud item to index
// 4.
TEST(LatticeSentences, TheBlockFollowsTheFullCoverWords) {
    const WordItem pinned("nihao", "你号", 1, CandidateKind::Cloud, "ni'hao");
    std::vector<WordItem> list = {word("你好"), word("拟好"), word("泥好"), pinned};
    decode_lattice_sentences(list, kNiHao, kAnyLookup, "nihao", seeded({path("尼好")}), {});
    EXPECT_EQ(shown(list), (std::vector<Shown>{{"你好", 0}, {"拟好", 0}, {"泥好", 0}, {"尼好", 8}, {"你号", 2}}));
}

TEST(LatticeSentences, NothingForOneSyllableOrAPartialOne) {
    // One syllable, a last syllable that is only an initial, and none at all: each time the seeded
    // path must be ignored.
    for (const V& syllables : {V{"ni"}, V{"ni", "h"}, V{}}) {
        std::vector<WordItem> list = {word("你")};
        decode_lattice_sentences(list, syllables, kAnyLookup, "ni", seeded({path("尼")}), {});
        EXPECT_EQ(list.size(), 1u);
    }
    // Here the syllables and the path are usable, so the empty lookup alone stops the insertion.
    std::vector<WordItem> list;
    decode_lattice_sentences(list, kNiHao, LatticeLookup{}, "nihao", seeded({path("尼好")}), {});
    EXPECT_TRUE(list.empty()) << "no lookup";
}

// The first path repeats a listed word. With show_next_on_duplicate off, no sentence is added;
// with it on, the second path, whose text is new, takes its place.
TEST(LatticeSentences, DuplicatesAreSkippedOrReplacedByTheNextPath) {
    const std::vector<LatticePath> paths = {path("你好"), path("拟好")};
    std::vector<WordItem> strict = {word("你好")};
    decode_lattice_sentences(strict, kNiHao, kAnyLookup, "nihao", seeded(paths, true, false), {});
    EXPECT_EQ(shown(strict), (std::vector<Shown>{{"你好", 0}}));
    std::vector<WordItem> next = {word("你好")};
    decode_lattice_sentences(next, kNiHao, kAnyLookup, "nihao", seeded(paths, true, true), {});
    EXPECT_EQ(shown(next), (std::vector<Shown>{{"你好", 0}, {"拟好", 8}}));

    DecodeOptions both = seeded(paths);
    both.emit_scored_sentence = true;
    std::vector<WordItem> scored;
    decode_lattice_sentences(scored, kNiHao, kAnyLookup, "nihao", both, {});
    EXPECT_EQ(shown(scored), (std::vector<Shown>{{"你好", 13}})) << "one lead sentence, the scored one";
}

// When the models disagree, the desktop pick comes first, then the keyboard's, then the decoder's,
// although the keyboard entry is passed first. When both pick B, the keyboard's item stays; the
// desktop's is dropped or, with the next one shown, replaced by its second path C, placed after B.
// A pick equal to the decoder's first path appears once, as kind 8.
TEST(LatticeSentences, RerankedSentencesAndTheirOrder) {
    const std::vector<LatticePath> abc = {path("A"), path("B"), path("C")};
    const struct {
        const char* name;
        std::vector<RerankerEntry> rerankers;
        bool next;
        std::vector<Shown> expected;
    } cases[] = {
        {"desktop and keyboard disagree",
         {{answers({"B", "A", "C"}), CandidateKind::NeuralK}, {answers({"C", "A", "B"}), CandidateKind::NeuralD}},
         false,
         {{"C", 10}, {"B", 11}, {"A", 8}}},
        {"both agree with the decoder",
         {{answers({"A", "B", "C"}), CandidateKind::NeuralK}, {answers({"A", "C", "B"}), CandidateKind::NeuralD}},
         false,
         {{"A", 8}}},
        {"both models pick the same new sentence",
         {{answers({"B", "A", "C"}), CandidateKind::NeuralK}, {answers({"B", "C", "A"}), CandidateKind::NeuralD}},
         false,
         {{"B", 11}, {"A", 8}}},
        {"the same pick, with the next one shown",
         {{answers({"B", "A", "C"}), CandidateKind::NeuralK}, {answers({"B", "C", "A"}), CandidateKind::NeuralD}},
         true,
         {{"B", 11}, {"C", 10}, {"A", 8}}},
        {"a pending keyboard model withholds the desktop sentence",
         {{pending(), CandidateKind::NeuralK}, {answers({"C", "A", "B"}), CandidateKind::NeuralD}},
         false,
         {{"A", 8}}},
        {"the desktop model alone",
         {{answers({"C", "A", "B"}), CandidateKind::NeuralD}},
         false,
         {{"C", 10}, {"A", 8}}},
        {"an empty reranker counts as no answer",
         {{PathReranker{}, CandidateKind::NeuralD}},
         false,
         {{"A", 8}}},
        {"another kind gives a sentence of its kind",
         {{answers({"B", "A", "C"}), 20}},
         false,
         {{"B", 20}, {"A", 8}}},
    };
    for (const auto& c : cases) {
        std::vector<WordItem> list;
        decode_lattice_sentences(list, kNiHao, kAnyLookup, "nihao", seeded(abc, true, c.next), c.rerankers);
        EXPECT_EQ(shown(list), c.expected) << c.name;
    }
}

// The engine's sentence is already in the list, as its last item. When the decoder's first path
// has the same text, that item moves up to right behind the full-cover words and keeps kind 9; no
// second item of kind 8 is added.
TEST(LatticeSentences, TheEngineSentenceLeadsWhenADecoderAgrees) {
    WordItem engine("nihao", "A", 1, CandidateKind::Sentence, "ni'hao");
    engine.from_decoder = true;
    std::vector<WordItem> agreed = {word("你好"), word("你", "ni"), engine};
    decode_lattice_sentences(agreed, kNiHao, kAnyLookup, "nihao", seeded({path("A"), path("B")}), {});
    EXPECT_EQ(shown(agreed), (std::vector<Shown>{{"你好", 0}, {"A", 9}, {"你", 0}}));

    // The lattice sentence is off, so B is not shown. The model puts A first, which is the
    // engine's text, so one A remains, as kind 9 and not 11.
    std::vector<WordItem> by_model = {word("你好"), engine};
    decode_lattice_sentences(by_model, kNiHao, kAnyLookup, "nihao", seeded({path("B"), path("A")}, false),
                             {{answers({"A", "B"}), CandidateKind::NeuralK}});
    EXPECT_EQ(shown(by_model), (std::vector<Shown>{{"你好", 0}, {"A", 9}})) << "the model's pick is the engine's";

    std::vector<WordItem> alone = {word("你好"), engine};
    decode_lattice_sentences(alone, kNiHao, kAnyLookup, "nihao", seeded({path("B")}), {});
    EXPECT_EQ(shown(alone), (std::vector<Shown>{{"你好", 0}, {"B", 8}, {"A", 9}})) << "no agreement: it stays";
}

TEST(LatticeSentences, DecodesWhenNoPathsAreSeeded) {
    // Answers only for both syllables together, so the one possible path is the single word 你好.
    const LatticeLookup lookup = [](const V& syllables) {
        if (syllables == V{"ni", "hao"}) return std::vector<LatticeLexeme>{{"ni'hao", "你好", 500, 0.0}};
        return std::vector<LatticeLexeme>{};
    };
    std::vector<WordItem> list = {word("拟好")};
    decode_lattice_sentences(list, kNiHao, lookup, "nihao", DecodeOptions{}, {});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].text, "你好");
    EXPECT_EQ(list[1].pinyin, "ni'hao");
}

}  // namespace
}  // namespace quanpin
