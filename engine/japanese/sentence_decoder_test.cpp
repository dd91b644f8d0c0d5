// Sentence conversion over tiny dictionaries.
#include "engine/japanese/sentence_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "app/utf8_walk.h"
#include "engine/japanese/romaji.h"
#include "tests/support/japanese_dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace {

using japanese::DictionaryWord;
using japanese::JapaneseSentenceDecoder;
using japanese::RomajiConversion;
using japanese::SentencePath;
using testsupport::JapaneseWord;

// Readings must be in byte order; the fixtures below list them so.
JapaneseSentenceDecoder decoder_of(const testsupport::TempDir& dir, std::vector<JapaneseWord> words,
                                   std::uint32_t n = 3, const std::vector<std::int16_t>& matrix = {}) {
    // Words that share a reading keep the order the test lists them in. The sort must be stable
    // because equal costs are settled by entry index, so list order decides those ties.
    // std::string compares chars as unsigned bytes, which is the byte order the file needs.
    std::stable_sort(words.begin(), words.end(),
                     [](const JapaneseWord& a, const JapaneseWord& b) { return a.reading < b.reading; });
    // The name is fixed, so a second call with the same directory replaces the first dictionary. A
    // decoder built earlier is unaffected, since it copied the file when it was constructed.
    testsupport::write_japanese_dictionary(dir / "dict_japanese.dat", words, n, matrix);
    return JapaneseSentenceDecoder(dir / "dict_japanese.dat");
}

std::vector<std::string> texts_of(const std::vector<SentencePath>& paths) {
    std::vector<std::string> out;
    for (const SentencePath& p : paths) out.push_back(p.text);
    return out;
}

// The lattice written the plain way, every partial sentence carrying a copy of its whole text.
// Too slow for long input, but simple enough to hold the decoder to, result for result.
std::vector<SentencePath> plain_decode(const JapaneseSentenceDecoder& decoder, const RomajiConversion& conversion,
                                       std::size_t max_paths) {
    // A partial sentence: its text so far, its summed cost, and the right context the next word
    // connects from. The default value is the sentence start, with no text, no cost and context 0.
    struct State {
        std::string text;
        std::int64_t cost = 0;
        std::uint16_t right_id = 0;
    };
    std::vector<SentencePath> result;
    std::set<std::string> texts;
    // The first offer of a text wins and later ones are dropped even if cheaper, so the order of
    // the calls below decides which cost and covered a text keeps. The room check stands before
    // the insert, so a text refused for lack of room isn't recorded.
    const auto add = [&](const std::string& text, std::int64_t cost, std::size_t covered) {
        if (text.empty() || result.size() >= max_paths || !texts.insert(text).second) return;
        result.push_back({text, cost, covered});
    };
    // Compares cost alone. With stable_sort, equal costs stay in order of arrival, which makes the
    // loop order below part of the expected result.
    const auto by_cost = [](const State& a, const State& b) { return a.cost < b.cost; };
    const std::string& kana = conversion.kana;
    const std::vector<std::string> candidates = japanese::romaji_completions(conversion.rest);
    if (max_paths == 0) return result;
    // With no kana there is nothing to segment. Each completion gives up to 24 words at their own
    // cost, without connection costs, and a cheap word of a later completion still follows the
    // dearer ones of an earlier completion.
    if (kana.empty()) {
        for (const std::string& candidate : candidates)
            for (const DictionaryWord& w : decoder.lookup_prefix(candidate, 24)) add(w.surface, w.cost, 0);
        return result;
    }
    // Byte offsets of the characters with the total size added as an end mark, so the span from i
    // to j is p[j] - p[i] bytes. For かき this is {0, 3, 6} and n is 2.
    std::vector<std::size_t> p = app::utf8_walk::piece_starts(kana);
    p.push_back(kana.size());
    const std::size_t n = p.size() - 1;
    // lattice[i] holds the partial sentences that cover exactly the first i characters.
    std::vector<std::vector<State>> lattice(n + 1);
    lattice[0].push_back(State{});
    // Going left to right makes lattice[i] final before it is read, because words and
    // passed-through characters lead only to later positions.
    for (std::size_t i = 0; i < n; ++i) {
        // Words in the lattice span at most 16 characters. Longer ones can still come in as prefix
        // words at the end.
        const std::size_t last = std::min(i + 16, n);
        for (std::size_t j = i + 1; j <= last; ++j)
            for (const DictionaryWord& w : decoder.lookup_exact(kana.substr(p[i], p[j] - p[i]), 24))
                for (const State& s : lattice[i])
                    lattice[j].push_back({s.text + w.surface,
                                          s.cost + w.cost + decoder.connection_cost(s.right_id, w.left_id),
                                          w.right_id});
        // The raw character is offered at every position, also where words start, and after them,
        // so a word wins a tie. It pays a flat 12000 and no connection on entry, and leaves
        // context 0 behind. It also gives each position at least one state, so finished[0] below
        // exists.
        for (const State& s : lattice[i])
            lattice[i + 1].push_back({s.text + kana.substr(p[i], p[i + 1] - p[i]), s.cost + 12000, 0});
        // Trimming after each start position keeps the lists small. The spans reach no further
        // than last, so later lists haven't changed in this round.
        for (std::size_t j = i + 1; j <= last; ++j) {
            // List order matters even for eight or fewer: the states are extended in that order,
            // and so it settles ties further on.
            if (lattice[j].size() <= 8) continue;  // a short list keeps its order
            std::stable_sort(lattice[j].begin(), lattice[j].end(), by_cost);
            lattice[j].resize(8);
        }
    }
    std::vector<State>& finished = lattice[n];
    // The connection to the sentence end is added only after the cut to eight. A state dropped at
    // the last position therefore can't come back through a cheap ending, but the survivors can
    // change places, hence the second sort.
    for (State& s : finished) s.cost += decoder.connection_cost(s.right_id, 0);
    std::stable_sort(finished.begin(), finished.end(), by_cost);
    // Only the best sentence goes ahead of the words for the pending romaji; the others wait until
    // those are in.
    add(finished[0].text, finished[0].cost, kana.size());
    // Exact words of the kana plus each completion come first, in completion order, then longer
    // continuations by cost. A continuation lookup may find the exact words again, and add drops
    // them.
    if (!conversion.rest.empty()) {
        for (const std::string& candidate : candidates)
            for (const DictionaryWord& w : decoder.lookup_exact(kana + candidate, 16)) add(w.surface, w.cost, 0);
        for (const DictionaryWord& w : decoder.lookup_continuations(conversion, candidates, 48))
            add(w.surface, w.cost, 0);
    }
    for (std::size_t k = 1; k < finished.size(); ++k) add(finished[k].text, finished[k].cost, kana.size());
    // Starts at the whole kana and shortens by one character each time; stopping at k = 0 keeps
    // the unsigned counter from wrapping. These words carry their own cost, without connections,
    // and cover p[k] bytes.
    for (std::size_t k = n; k >= 1; --k)
        for (const DictionaryWord& w : decoder.lookup_exact(kana.substr(0, p[k]), 16)) add(w.surface, w.cost, p[k]);
    return result;
}

// A dictionary over a few kana, dense enough that spans overlap, costs tie and one surface
// stands for several readings; some readings run past the longest word the lattice takes.
std::vector<JapaneseWord> crowded_words(std::mt19937& random, std::uint16_t contexts) {
    const std::vector<std::string> kana = {"か", "き", "さ", "し", "ん", "っ"};
    std::vector<JapaneseWord> words;
    // Both ends are included.
    const auto any = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int w = 0; w < 400; ++w) {
        std::string reading;
        // About one reading in ten has 5 to 18 characters, which takes some past the lattice's 16;
        // the others have 1 to 4.
        const int length = any(0, 9) == 0 ? any(5, 18) : any(1, 4);
        // Three draws in four choose among the first three kana only, which makes readings repeat
        // and overlap often.
        for (int c = 0; c < length; ++c) reading += kana[static_cast<std::size_t>(any(0, any(0, 3) == 0 ? 5 : 2))];
        // 400 words share 251 possible surfaces, so some must repeat. Costs are multiples of 250
        // from -2000 to 10000, which brings many ties. The braces fix the order of the draws from
        // left to right, so a seed gives the same words.
        words.push_back({reading, "W" + std::to_string(any(0, 250)), static_cast<std::uint16_t>(any(0, contexts - 1)),
                         static_cast<std::uint16_t>(any(0, contexts - 1)), any(-8, 40) * 250});
    }
    return words;
}

std::string random_romaji(std::mt19937& random, int syllables) {
    // ku and so give kana that no generated reading contains, so those characters can only pass
    // through.
    const std::vector<std::string> typed = {"ka", "ki", "sa", "shi", "nn", "kka", "ssa", "ku", "so"};
    // A third of the endings leave nothing pending. The q can't be completed to any kana, which
    // covers pending romaji without candidates.
    const std::vector<std::string> pending = {"", "", "", "k", "s", "sh", "ky", "q", "n"};
    std::string romaji;
    for (int s = 0; s < syllables; ++s)
        romaji += typed[std::uniform_int_distribution<std::size_t>(0, typed.size() - 1)(random)];
    return romaji + pending[std::uniform_int_distribution<std::size_t>(0, pending.size() - 1)(random)];
}


TEST(JapaneseSentenceDecoder, NothingWithoutADictionaryOrRoom) {
    testsupport::TempDir dir;
    EXPECT_TRUE(JapaneseSentenceDecoder(dir / "missing").decode("kana", 12).empty());
    const JapaneseSentenceDecoder decoder = decoder_of(dir, {{"かな", "仮名"}});
    // Without this check a dictionary that failed to load would also satisfy the empty results
    // below.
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
    // か offers 傘 at 10 before 蚊 at 30. 区 costs 1 yet comes last, because the order of completions
    // outranks cost, and 差 is missing because さ doesn't begin with k.
    const std::vector<SentencePath> paths = decoder.decode("k", 12);
    // Completions of k in byte order: か, き, きゃ, ... く; the cheapest words of each in turn.
    EXPECT_EQ(texts_of(paths), (std::vector<std::string>{"傘", "蚊", "木", "区"}));
    for (const SentencePath& p : paths) EXPECT_EQ(p.covered, 0u) << p.text;
    EXPECT_EQ(paths[0].cost, 10);
    // The limit cuts the list as it stands, so 区 goes although it is the cheapest of the four.
    EXPECT_EQ(texts_of(decoder.decode("k", 3)), (std::vector<std::string>{"傘", "蚊", "木"}));
}

TEST(JapaneseSentenceDecoder, ACharacterNoWordCoversPassesThrough) {
    testsupport::TempDir dir;
    // The matrix is read by row for the right context of the first word and by column for the left
    // context of the second: 0 to 1 costs 7, and 1 to 0 costs 3.
    const JapaneseSentenceDecoder decoder = decoder_of(dir, {{"か", "蚊", 1, 1, 100}}, 2, {-50, 7, 3, 0});
    const std::vector<SentencePath> paths = decoder.decode("nu", 12);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].text, "ぬ");
    // Only the connection to the end is charged, giving 12000 - 50 = 11950. Charging the entry too
    // would give 11900.
    EXPECT_EQ(paths[0].cost, 12000 + decoder.connection_cost(0, 0));
    EXPECT_EQ(paths[0].covered, 3u);

    // After a passed-through character the next word connects from context 0, like a sentence start.
    const std::vector<SentencePath> mixed = decoder.decode("nuka", 12);
    ASSERT_FALSE(mixed.empty());
    EXPECT_EQ(mixed[0].text, "ぬ蚊");
    // 12000 for ぬ, 7 from context 0 into 蚊, 100 for the word, and 3 from context 1 to the end.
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
    // 私 enters from context 0 for nothing, and -200 joins it to は. The rivals are dearer: 綿氏は
    // costs 900 + 500 + 900 - 200 + 100 = 2200, and 私葉 costs 1000 + 500 + 800 = 2300.
    EXPECT_EQ(paths[0].cost, 1000 + 100 - 200);
    EXPECT_EQ(paths[0].covered, std::string("わたしは").size());
    // Sentences first, then words of the kana's prefixes, longest first, keyed by what they cover.
    const std::vector<std::string> texts = texts_of(paths);
    ASSERT_NE(std::find(texts.begin(), texts.end(), "私"), texts.end());
    const auto word = std::find_if(paths.begin(), paths.end(), [](const SentencePath& p) { return p.text == "私"; });
    EXPECT_EQ(word->covered, std::string("わたし").size());
    // A prefix word shows its bare cost, so it can't be compared directly with a sentence's cost,
    // which includes connections.
    EXPECT_EQ(word->cost, 1000);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "渡し場"), 1) << "a prefix word equal to a sentence";
}

TEST(JapaneseSentenceDecoder, KeepsEightSentencesAtMost) {
    testsupport::TempDir dir;
    std::vector<JapaneseWord> words;
    const char* surfaces[] = {"a", "b", "c", "d", "e", "f"};
    // Costs 0 to 5 on both sides give 36 pairs, far more than are kept.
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
    // Nothing is pending, so the sentences stand together at the front and the first `sentences`
    // paths are exactly those counted.
    for (std::size_t i = 1; i < sentences; ++i) EXPECT_LE(paths[i - 1].cost, paths[i].cost);
    EXPECT_EQ(paths.size(), 8u + 6u) << "then the six words of the prefix か";
}

TEST(JapaneseSentenceDecoder, TwentyKanaAreCoveredWithWordsOfSixteenAtMost) {
    testsupport::TempDir dir;
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "か";
    // Each か takes 3 bytes. If the lattice accepted the word of 17, it would win with -100000 + 3
    // * 100, so the expected cost below shows that it does not.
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
    // At most eight sentences come first, which leaves room within 12 for the prefix words, and
    // the longest prefix that has a word is this one.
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
    // か is the raw character passed through at 12000. The prefix word 蚊 isn't listed again, as the
    // best sentence already has that text.
    EXPECT_EQ(texts_of(decoder.decode("kaq", 12)), (std::vector<std::string>{"蚊", "か"}))
        << "q completes nothing: the sentences only";
}

TEST(JapaneseSentenceDecoder, AgreesWithThePlainLatticeOnGeneratedInput) {
    testsupport::TempDir dir;
    // The fixed seed repeats the same run, but the standard leaves the distributions' algorithm to
    // the library, so another standard library may generate other cases.
    std::mt19937 random(20240611);
    const std::uint16_t contexts = 4;
    std::vector<std::int16_t> matrix;
    // Connections are multiples of 250 from -1000 to 1000, the same step as the word costs and a
    // divisor of 12000, so sums often tie and a difference in tie order shows up.
    for (int c = 0; c < contexts * contexts; ++c)
        matrix.push_back(static_cast<std::int16_t>(std::uniform_int_distribution<int>(-4, 4)(random) * 250));
    const JapaneseSentenceDecoder decoder = decoder_of(dir, crowded_words(random, contexts), contexts, matrix);
    ASSERT_TRUE(decoder.loaded());
    const std::size_t limits[] = {1, 3, 12, 40};
    for (int round = 0; round < 300; ++round) {
        // Six of the 300 rounds use 60 syllables. The others use 0 to 24, and 0 reaches the case
        // with pending romaji alone or no input.
        const int syllables = round % 50 == 0 ? 60 : std::uniform_int_distribution<int>(0, 24)(random);
        const RomajiConversion conversion = japanese::romaji_to_hiragana(random_romaji(random, syllables));
        const std::size_t limit = limits[round % 4];
        const std::vector<SentencePath> expected = plain_decode(decoder, conversion, limit);
        const std::vector<SentencePath> paths = decoder.decode(conversion, limit);
        // Stops on a size mismatch, because the loop below indexes both lists by the same k.
        ASSERT_EQ(paths.size(), expected.size()) << conversion.kana << " + " << conversion.rest;
        for (std::size_t k = 0; k < paths.size(); ++k) {
            EXPECT_EQ(paths[k].text, expected[k].text) << conversion.kana << " + " << conversion.rest << " #" << k;
            EXPECT_EQ(paths[k].cost, expected[k].cost) << paths[k].text;
            EXPECT_EQ(paths[k].covered, expected[k].covered) << paths[k].text;
        }
    }
}

TEST(JapaneseSentenceDecoder, PlainKanaNothingWithoutADictionaryOrRoom) {
    testsupport::TempDir dir;
    EXPECT_TRUE(JapaneseSentenceDecoder(dir / "missing").decode_kana("かな", 12).empty());
    const JapaneseSentenceDecoder decoder = decoder_of(dir, {{"かな", "仮名"}});
    ASSERT_TRUE(decoder.loaded());
    EXPECT_TRUE(decoder.decode_kana("かな", 0).empty());
    EXPECT_TRUE(decoder.decode_kana("", 12).empty());
}

// Whole sentences only, cheapest first and each text once; a character passes through only
// where no word starts, and a word may be longer than the newer decoding takes.
TEST(JapaneseSentenceDecoder, PlainKanaSentences) {
    testsupport::TempDir dir;
    const std::string seventeen = [] {
        std::string kana;
        for (int i = 0; i < 17; ++i) kana += "か";
        return kana;
    }();
    // 柿く costs -1 + 20 + 12000 - 1 = 12018, since the passed く pays no connection on entry. 蚊木く
    // costs -1 + 100 - 1 + 50 + 12000 - 1 = 12147.
    const JapaneseSentenceDecoder decoder = decoder_of(dir, {
        {"か", "蚊", 0, 0, 100}, {"か", "蚊", 0, 0, 400}, {"か", "可", 0, 0, 300}, {"かき", "柿", 0, 0, 20},
        {"き", "木", 0, 0, 50}, {seventeen, "長", 0, 0, 5},
    }, 2, {-1, 0, 0, 0});
    // Puts text, cost and covered bytes into one string, so a single comparison checks all three
    // and the order.
    const auto sentences = [&](const std::string& kana, std::size_t max_paths) {
        std::vector<std::string> out;
        for (const SentencePath& p : decoder.decode_kana(kana, max_paths))
            out.push_back(p.text + " " + std::to_string(p.cost) + " " + std::to_string(p.covered));
        return out;
    };
    // く has no word: it passes through; か and き start words, so they never do.
    // Every connection costs -1, the end's too; 蚊 twice is one text at its cheaper cost.
    EXPECT_EQ(sentences("かきく", 12),
              (std::vector<std::string>{"柿く 12018 9", "蚊木く 12147 9", "可木く 12347 9"}));
    EXPECT_EQ(sentences("かきく", 2), (std::vector<std::string>{"柿く 12018 9", "蚊木く 12147 9"}));
    // One word spans all 17 characters: 5 with a connection of -1 on each side makes 3, and 17 * 3
    // bytes makes 51.
    EXPECT_EQ(sentences(seventeen, 1), (std::vector<std::string>{"長 3 51"}));
}

// Each position keeps max(16, 4 x max_paths) partial sentences: a seventeenth reading of か,
// the dearest, is kept only from five paths on; its context makes it the best sentence.
TEST(JapaneseSentenceDecoder, PlainKanaKeepsFourStatesPerPathAndSixteenAtLeast) {
    testsupport::TempDir dir;
    std::vector<JapaneseWord> words;
    // Costs run from 100 for A to 116 for Q, and only Q leaves right context 1, the one that earns
    // -1000 before 木.
    for (int k = 0; k < 17; ++k)
        words.push_back({"か", std::string(1, static_cast<char>('A' + k)), 0, static_cast<std::uint16_t>(k == 16), 100 + k});
    words.push_back({"き", "木", 1, 0, 0});
    const JapaneseSentenceDecoder decoder = decoder_of(dir, words, 2, {0, 0, 0, -1000});
    // Both limits keep 16 states, since 4 * 4 is no more than the minimum, so Q is dropped before
    // 木 could make it the cheapest.
    for (const std::size_t max_paths : {std::size_t{1}, std::size_t{4}}) {
        const std::vector<SentencePath> paths = decoder.decode_kana("かき", max_paths);
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths[0].text, "A木") << max_paths;
    }
    // Five paths keep 20 states, enough for all 17 readings.
    const std::vector<SentencePath> paths = decoder.decode_kana("かき", 5);
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[0].text, "Q木");
    EXPECT_EQ(paths[0].cost, 116 - 1000);
}

TEST(JapaneseSentenceDecoder, ALongKanaDecodesWhole) {
    testsupport::TempDir dir;
    const JapaneseSentenceDecoder decoder = decoder_of(dir, {{"か", "蚊", 0, 0, 100}, {"かか", "嚊", 0, 0, 150}}, 1);
    std::string romaji;
    std::string kana;
    for (int i = 0; i < 3001; ++i) {
        romaji += "ka";
        kana += "か";
    }
    const std::vector<SentencePath> paths = decoder.decode(romaji, 12);
    ASSERT_FALSE(paths.empty());
    // 1500 of 嚊 and one 蚊 is the cheapest reading of 3001 か; where the 蚊 stands is a tie.
    EXPECT_EQ(paths[0].cost, 1500 * 150 + 100);
    EXPECT_EQ(paths[0].covered, kana.size());
    // Each surface is one character, so 1500 + 1 words make 1501 pieces. The next check shows that
    // no kana was passed through raw.
    EXPECT_EQ(app::utf8_walk::piece_count(paths[0].text), 1501u);
    EXPECT_EQ(paths[0].text.find("か"), std::string::npos);
}

}  // namespace
