/*
 * Checks both conversion directions, the step boundaries, the two tables, the katakana shift and
 * the completions. The expected byte counts rest on each kana used here taking 3 bytes in UTF-8.
 * The last test chains the two directions, so a change to the n rules in one of them has to be
 * matched in the other.
 */
#include "engine/japanese/romaji.h"

#include <gtest/gtest.h>
#include <utf8.h>

#include <utility>

namespace {

using Boundaries = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(RomajiToHiragana, ConvertsWithBoundaries) {
    struct Case {
        const char* romaji;
        const char* kana;
        const char* rest;
        bool complete;
    };
    // The n rows cover the ways it resolves: at the end, before a consonant, doubled, with an
    // apostrophe, before - and before y; a full stop leaves it unconverted. xtu fails because the
    // small tsu is spelled xtsu or ltsu, and tchi because only a repeated letter makes っ.
    const Case cases[] = {
        {"", "", "", false},
        {"n", "ん", "", true},
        {"kanji", "かんじ", "", true},
        {"nna", "んあ", "", true},
        {"n'a", "んあ", "", true},
        {"n-", "んー", "", true},
        {"nya", "にゃ", "", true},
        {"nka", "んか", "", true},
        {"n.", "", "n.", false},
        {"ka'", "か", "'", false},
        {"kyou", "きょう", "", true},
        {"kka", "っか", "", true},
        {"yya", "っや", "", true},
        {"xxa", "っぁ", "", true},
        {"aa", "ああ", "", true},
        {"xtu", "", "xtu", false},
        {"tchi", "", "tchi", false},
        {"kak", "か", "k", false},
        {"KA", "か", "", true},
        {"-", "ー", "", true},
        {"shinkansen", "しんかんせん", "", true},
    };
    for (const Case& c : cases) {
        const auto result = japanese::romaji_to_hiragana(c.romaji);
        EXPECT_EQ(result.kana, c.kana) << c.romaji;
        EXPECT_EQ(result.rest, c.rest) << c.romaji;
        EXPECT_EQ(result.complete, c.complete) << c.romaji;
    }
    EXPECT_EQ(japanese::romaji_to_hiragana("n").boundaries, (Boundaries{{1, 3}}));
    // ka ends at input byte 2, n at 3 and ji at 5, with 3 more kana bytes each time.
    EXPECT_EQ(japanese::romaji_to_hiragana("kanji").boundaries,
              (Boundaries{{2, 3}, {3, 6}, {5, 9}}));
    // The っ is a step of its own that uses only the first k.
    EXPECT_EQ(japanese::romaji_to_hiragana("kka").boundaries, (Boundaries{{1, 3}, {3, 6}}));
    EXPECT_TRUE(japanese::romaji_to_hiragana("").boundaries.empty());
}

TEST(RomajiToHiragana, RomajiLengthForKana) {
    const auto kanji = japanese::romaji_to_hiragana("kanji");
    EXPECT_EQ(kanji.romaji_length_for_kana(6), 3u);
    EXPECT_EQ(kanji.romaji_length_for_kana(9), 5u);
    // 4 falls inside the second kana, and 0 is not recorded because an entry is written only after
    // a step.
    EXPECT_FALSE(kanji.romaji_length_for_kana(4).has_value());
    EXPECT_FALSE(kanji.romaji_length_for_kana(0).has_value());
}

TEST(RomajiToHiragana, SingleHiragana) {
    EXPECT_TRUE(japanese::romaji_to_hiragana("a").is_single_hiragana());
    // ゔ is 0x3094, still inside the hiragana range, while ー from a hyphen is outside it and きゃ is
    // two code points.
    EXPECT_TRUE(japanese::romaji_to_hiragana("vu").is_single_hiragana());
    EXPECT_FALSE(japanese::romaji_to_hiragana("kya").is_single_hiragana());
    EXPECT_FALSE(japanese::romaji_to_hiragana("-").is_single_hiragana());
    EXPECT_FALSE(japanese::romaji_to_hiragana("ak").is_single_hiragana());  // not complete
}

TEST(RomajiTables, RowCountsAndLongestSpellings) {
    // Equals the number of rows, so a repeated romaji key would show up here; adding a row means
    // raising this number.
    EXPECT_EQ(japanese::romaji_table().size(), 165u);
    const auto& pairs = japanese::kana_romaji_table();
    const auto romaji_of = [&](const std::string& kana) {
        for (const auto& [k, r] : pairs)
            if (k == kana) return r;
        return std::string();
    };
    EXPECT_EQ(romaji_of("し"), "shi");
    EXPECT_EQ(romaji_of("じゃ"), "jya");
    EXPECT_EQ(romaji_of("ん"), "nn");
    // The scan in kana_to_romaji depends on this order to find きゃ before き.
    for (std::size_t i = 1; i < pairs.size(); ++i)
        EXPECT_GE(pairs[i - 1].first.size(), pairs[i].first.size());
}

TEST(Katakana, ShiftsHiraganaOnly) {
    EXPECT_EQ(japanese::to_katakana("きょうー"), "キョウー");
    EXPECT_EQ(japanese::to_katakana("ゔ"), "ヴ");
    EXPECT_EQ(japanese::to_katakana("aカ"), "aカ");
    // The first two bytes of a three-byte sequence.
    EXPECT_THROW(japanese::to_katakana("\xE3\x81"), utf8::exception);
}

TEST(RomajiCompletions, EveryKanaThePrefixCanBecome) {
    EXPECT_TRUE(japanese::romaji_completions("").empty());
    // つ comes first because it is a prefix of the others. It is found through tsu; the key tu does
    // not begin with ts.
    EXPECT_EQ(japanese::romaji_completions("ts"),
              (std::vector<std::string>{"つ", "つぁ", "つぃ", "つぇ", "つぉ"}));
    EXPECT_EQ(
        japanese::romaji_completions("K"),
        (std::vector<std::string>{"か", "き", "きゃ", "きゅ", "きょ", "く", "くぁ", "け", "こ"}));
    EXPECT_TRUE(japanese::romaji_completions("q").empty());
}

TEST(KanaToRomaji, ReadsBack) {
    EXPECT_EQ(japanese::kana_to_romaji("がっこう"), "gakkou");
    EXPECT_EQ(japanese::kana_to_romaji("ん"), "n");
    EXPECT_EQ(japanese::kana_to_romaji("っ"), "xtsu");
    EXPECT_EQ(japanese::kana_to_romaji("カタ"), "kata");
    EXPECT_EQ(japanese::kana_to_romaji("しゃ中"), "sha");  // no reading: skipped
    EXPECT_EQ(japanese::kana_to_romaji("っあ"), "xtsua");
}

// What kana_to_romaji writes types the same kana again, also where ん meets a vowel, y or n.
TEST(KanaToRomaji, TypesTheKanaBack) {
    // Before い, や and の the ん needs nn, while before ま a single n is enough. In んん the first is
    // doubled because the next reading starts with n, and the last stays single, which makes
    // three.
    const std::pair<const char*, const char*> cases[] = {
        {"かんい", "kanni"}, {"こんや", "konnya"}, {"ほんの", "honnno"}, {"さんま", "sanma"},
        {"ほん", "hon"},       {"んん", "nnn"},       {"きんえん", "kinnen"},
    };
    for (const auto& [kana, romaji] : cases) {
        EXPECT_EQ(japanese::kana_to_romaji(kana), romaji) << kana;
        const japanese::RomajiConversion back = japanese::romaji_to_hiragana(japanese::kana_to_romaji(kana));
        EXPECT_EQ(back.kana, kana);
        EXPECT_TRUE(back.rest.empty()) << kana;
    }
}

}  // namespace
