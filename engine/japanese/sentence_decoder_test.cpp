// Sentence conversion over tiny dictionaries.
#include "engine/japanese/sentence_decoder.h"

#include <gtest/gtest.h>

#include "engine/japanese/romaji.h"
#include "tests/support/japanese_dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace {

using japanese::JapaneseSentenceDecoder;
using japanese::SentencePath;
using testsupport::JapaneseWord;

// Readings must be in byte order; the fixtures below list them so.
JapaneseSentenceDecoder decoder_of(const testsupport::TempDir& dir, std::vector<JapaneseWord> words,
                                   std::uint32_t n = 3, const std::vector<std::int16_t>& matrix = {}) {
    std::stable_sort(words.begin(), words.end(),
                     [](const JapaneseWord& a, const JapaneseWord& b) { return a.reading < b.reading; });
    testsupport::write_japanese_dictionary(dir / "dict_japanese.dat", words, n, matrix);
    return JapaneseSentenceDecoder(dir / "dict_japanese.dat");
}

std::vector<std::string> texts_of(const std::vector<SentencePath>& paths) {
    std::vector<std::string> out;
    for (const SentencePath& p : paths) out.push_back(p.text);
    return out;
}

TEST(JapaneseSentenceDecoder, NothingWithoutADictionaryOrRoom) {
    testsupport::TempDir dir;
    EXPECT_TRUE(JapaneseSentenceDecoder(dir / "missing").decode("kana", 12).empty());
    const JapaneseSentenceDecoder decoder = decoder_of(dir, {{"かな", "仮名"}});
    ASSERT_TRUE(decoder.loaded());
    EXPECT_TRUE(decoder.decode("kana", 0).empty());
    EXPECT_TRUE(decoder.decode("", 12).empty()) << "no kana and nothing pending";
    EXPECT_TRUE(decoder.decode("q", 12).empty()) << "pending romaji no kana begins with";
}

TEST(JapaneseSentenceDecoder, PendingRomajiAloneGivesWordsOfEachCompletion) {
    testsupport::TempDir dir;
    const JapaneseSentenceDecoder decoder = decoder_of(dir, {
        {"か", "蚊", 1, 1, 30}, {"かさ", "傘", 1, 1, 10}, {"き", "木", 1, 1, 5}, {"く", "区", 1, 1, 1},
        {"さ", "差", 1, 1, 0},
    });
    const std::vector<SentencePath> paths = decoder.decode("k", 12);
    // Completions of k in byte order: か, き, きゃ, ... く; the cheapest words of each in turn.
    EXPECT_EQ(texts_of(paths), (std::vector<std::string>{"傘", "蚊", "木", "区"}));
    for (const SentencePath& p : paths) EXPECT_EQ(p.covered, 0u) << p.text;
    EXPECT_EQ(paths[0].cost, 10);
    EXPECT_EQ(texts_of(decoder.decode("k", 3)), (std::vector<std::string>{"傘", "蚊", "木"}));
}

TEST(JapaneseSentenceDecoder, ACharacterNoWordCoversPassesThrough) {
    testsupport::TempDir dir;
    const JapaneseSentenceDecoder decoder = decoder_of(dir, {{"か", "蚊", 1, 1, 100}}, 2, {-50, 7, 3, 0});
    const std::vector<SentencePath> paths = decoder.decode("nu", 12);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].text, "ぬ");
    EXPECT_EQ(paths[0].cost, 12000 + decoder.connection_cost(0, 0));
    EXPECT_EQ(paths[0].covered, 3u);

    // After a passed-through character the next word connects from context 0, like a sentence start.
    const std::vector<SentencePath> mixed = decoder.decode("nuka", 12);
    ASSERT_FALSE(mixed.empty());
    EXPECT_EQ(mixed[0].text, "ぬ蚊");
    EXPECT_EQ(mixed[0].cost, 12000 + 7 + 100 + 3);
}

TEST(JapaneseSentenceDecoder, SegmentsByWordAndConnectionCosts) {
    testsupport::TempDir dir;
    // Contexts: 1 noun, 2 particle. A particle after a noun is cheap; a noun after a noun dear.
    const std::vector<std::int16_t> matrix = {
        0, 0,   0,     //
        0, 500, -200,  //
        0, 0,   500,   //
    };
    const JapaneseSentenceDecoder decoder = decoder_of(dir, {
        {"わたし", "私", 1, 1, 1000}, {"は", "は", 2, 2, 100}, {"は", "葉", 1, 1, 800},
        {"わた", "綿", 1, 1, 900}, {"し", "氏", 1, 1, 900}, {"わたしは", "渡し場", 1, 1, 5000},
    }, 3, matrix);
    const std::vector<SentencePath> paths = decoder.decode("watashiha", 12);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0].text, "私は");
    EXPECT_EQ(paths[0].cost, 1000 + 100 - 200);
    EXPECT_EQ(paths[0].covered, std::string("わたしは").size());
    // Sentences first, then words of the kana's prefixes, longest first, keyed by what they cover.
    const std::vector<std::string> texts = texts_of(paths);
    ASSERT_NE(std::find(texts.begin(), texts.end(), "私"), texts.end());
    const auto word = std::find_if(paths.begin(), paths.end(), [](const SentencePath& p) { return p.text == "私"; });
    EXPECT_EQ(word->covered, std::string("わたし").size());
    EXPECT_EQ(word->cost, 1000);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "渡し場"), 1) << "a prefix word equal to a sentence";
}

TEST(JapaneseSentenceDecoder, KeepsEightSentencesAtMost) {
    testsupport::TempDir dir;
    std::vector<JapaneseWord> words;
    const char* surfaces[] = {"a", "b", "c", "d", "e", "f"};
    for (int i = 0; i < 6; ++i) {
        words.push_back({"か", std::string("K") + surfaces[i], 0, 0, i});
        words.push_back({"な", std::string("N") + surfaces[i], 0, 0, i});
    }
    const JapaneseSentenceDecoder decoder = decoder_of(dir, words, 1);
    const std::vector<SentencePath> paths = decoder.decode("kana", 100);
    std::size_t sentences = 0;
    for (const SentencePath& p : paths) sentences += p.covered == std::string("かな").size();
    EXPECT_EQ(sentences, 8u);
    EXPECT_EQ(paths[0].text, "KaNa");
    for (std::size_t i = 1; i < sentences; ++i) EXPECT_LE(paths[i - 1].cost, paths[i].cost);
    EXPECT_EQ(paths.size(), 8u + 6u) << "then the six words of the prefix か";
}

TEST(JapaneseSentenceDecoder, TwentyKanaAreCoveredWithWordsOfSixteenAtMost) {
    testsupport::TempDir dir;
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "か";
    const JapaneseSentenceDecoder decoder = decoder_of(dir, {
        {"か", "蚊", 0, 0, 100}, {twenty.substr(0, 17 * 3), "long17", 0, 0, -100000},
        {twenty.substr(0, 16 * 3), "long16", 0, 0, -50000},
    }, 1);
    std::string romaji;
    for (int i = 0; i < 20; ++i) romaji += "ka";
    const std::vector<SentencePath> paths = decoder.decode(romaji, 12);
    ASSERT_FALSE(paths.empty());
    // The long word may stand anywhere among the four short ones: equal costs.
    EXPECT_EQ(paths[0].cost, -50000 + 4 * 100);
    EXPECT_NE(paths[0].text.find("long16"), std::string::npos);
    EXPECT_EQ(paths[0].covered, twenty.size());
    const std::vector<std::string> texts = texts_of(paths);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "long17"), texts.end()) << "found as a prefix word";
}

TEST(JapaneseSentenceDecoder, PendingRomajiWordsFollowTheBestSentence) {
    testsupport::TempDir dir;
    const JapaneseSentenceDecoder decoder = decoder_of(dir, {
        {"か", "蚊", 0, 0, 500}, {"かき", "柿", 0, 0, 20}, {"かきく", "書く", 0, 0, 30}, {"かく", "角", 0, 0, 10},
        {"かさ", "傘", 0, 0, 1},
    }, 1);
    // "kak": kana か, pending k.
    const std::vector<SentencePath> paths = decoder.decode("kak", 12);
    ASSERT_GE(paths.size(), 4u);
    EXPECT_EQ(paths[0].text, "蚊");
    EXPECT_EQ(paths[0].covered, std::string("か").size());
    // Exact words of か + each completion (かき, かく, ...), then continuations.
    EXPECT_EQ((std::vector<std::string>{paths[1].text, paths[2].text, paths[3].text}),
              (std::vector<std::string>{"柿", "角", "書く"}));
    EXPECT_EQ(paths[1].covered, 0u);
    const std::vector<std::string> texts = texts_of(paths);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "傘"), texts.end()) << "さ does not follow k";
    EXPECT_EQ(texts_of(decoder.decode("kaq", 12)), (std::vector<std::string>{"蚊", "か"}))
        << "q completes nothing: the sentences only";
}

}  // namespace
