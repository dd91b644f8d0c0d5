/*
 * Pins the size, order and rare entries of the syllable inventory and the rewriting of v and ue
 * spellings to the database form.
 */
#include "catalogues/syllable_inventory.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pinyin {
namespace {

TEST(SyllableInventory, HasTheFixedSizesAndOrder) {
    const auto& list = syllable_list();
    ASSERT_EQ(list.size(), 429u);
    EXPECT_EQ(list.front(), "a");
    EXPECT_EQ(list[1], "ai");
    EXPECT_EQ(list[428], "zuo");
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // In a sorted list equal entries would be neighbours, so finding no equal pair shows that no
    // syllable occurs twice.
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    EXPECT_EQ(syllable_set().size(), 429u);
    EXPECT_EQ(syllable_prefix_set().size(), 517u);
    for (const char* prefix : {"b", "zh", "chon", "jio", "xva"})
        EXPECT_TRUE(syllable_prefix_set().contains(prefix)) << prefix;
    // No syllable starts with i, so it is not a prefix either, although many contain it.
    EXPECT_FALSE(syllable_prefix_set().contains("i"));
}

TEST(SyllableInventory, HoldsRareSyllablesAndBothUSpellings) {
    for (const char* s : {"biang", "fiao", "dia", "den", "kei", "lo", "yo", "zhei", "shei", "jv",
                          "jvan", "lue", "lve", "nv"})
        EXPECT_TRUE(syllable_set().contains(s)) << s;
    std::size_t one_letter = 0;
    for (const auto& s : syllable_list()) {
        EXPECT_LE(s.size(), max_syllable_length);
        // The comparison adds 1 for each one-letter syllable: a, e and o.
        one_letter += s.size() == 1;
        EXPECT_EQ(std::string("iuv").find(s[0]), std::string::npos) << s;
    }
    EXPECT_EQ(one_letter, 3u);
}

TEST(USpelling, RewritesToTheDatabaseForm) {
    EXPECT_TRUE(is_jqxy_v_form("qvan"));
    EXPECT_FALSE(is_jqxy_v_form("lv"));
    // A single letter has to be refused before its missing second letter is looked at.
    EXPECT_FALSE(is_jqxy_v_form("j"));
    struct Case {
        const char* in;
        const char* out;
    };
    // The last four cases come back as they went in: lve, nv and ju need no rewriting, and empty
    // text is accepted.
    for (const Case& c :
         {Case{"jv", "ju"}, Case{"qvan", "quan"}, Case{"xve", "xue"}, Case{"yvn", "yun"},
          Case{"yve", "yue"}, Case{"lue", "lve"}, Case{"nue", "nve"}, Case{"lve", "lve"},
          Case{"nv", "nv"}, Case{"ju", "ju"}, Case{"", ""}})
        EXPECT_EQ(alternate_ue_spelling(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pinyin
