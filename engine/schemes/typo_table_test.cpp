/*
 * Pins the misspelling data to exact values, first the row lists that the typing rules produce,
 * then the merged table looked up by typed string. The row lists are compared by size and by their
 * first and last rows, the table by totals, by rules that hold for each entry and by full lists
 * for chosen inputs. A deliberate change to the rules or the syllables therefore needs new numbers
 * here.
 */
#include "engine/schemes/typo_table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/schemes/syllables.h"

namespace pinyin {
namespace {

// The fields of a table entry that the tests compare. The kind is the plain number: 1
// transposition, 2 substitution, 4 omission, 8 extra letter.
struct Expected {
    const char* syllable;
    std::uint32_t kind;
    bool generated;
};

// Writes rows as "typed>syllable", resolving the index a row holds into syllable_list(). Rows are
// read unchecked, so from + count must not exceed rows.size().
std::vector<std::string> typed_of(const std::vector<TypoRow>& rows, std::size_t from,
                                  std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < from + count; ++i)
        out.push_back(rows[i].typed + ">" + syllable_list()[rows[i].syllable]);
    return out;
}

TEST(TypoRows, MatchTheirRulesInCountAndOrder) {
    using V = std::vector<std::string>;
    const auto& t = transposition_rows();
    // An assertion that stops the test, because t.size() - 3 below would wrap around on a list of
    // fewer than three rows.
    ASSERT_EQ(t.size(), 799u);
    EXPECT_EQ(typed_of(t, 0, 3), (V{"abi>bai", "abn>ban", "abng>bang"}));
    EXPECT_EQ(typed_of(t, t.size() - 3, 3), (V{"zuhn>zhun", "zuho>zhuo", "zuna>zuan"}));

    const auto& n = neighbour_substitution_rows();
    ASSERT_EQ(n.size(), 4395u);
    // One typed string can give several rows, ordered by syllable: replacing the first a of "aai"
    // by s, w or z makes three different syllables.
    EXPECT_EQ(typed_of(n, 0, 3), (V{"aai>sai", "aai>wai", "aai>zai"}));
    EXPECT_EQ(typed_of(n, n.size() - 3, 3), (V{"zzn>zan", "zzng>zang", "zzo>zao"}));

    const auto& o = omission_rows();
    ASSERT_EQ(o.size(), 340u);
    // The missing letter may be inside the syllable, as the n of "bang", or at its end, as in
    // "bian" and "biao", which both shrink to "bia".
    EXPECT_EQ(typed_of(o, 0, 4), (V{"bag>bang", "beg>beng", "bia>bian", "bia>biao"}));
    EXPECT_EQ(typed_of(o, o.size() - 3, 3), (V{"zua>zuan", "zuai>zhuai", "zuang>zhuang"}));

    const auto& e = extra_letter_rows();
    ASSERT_EQ(e.size(), 10648u);
    EXPECT_EQ(typed_of(e, 0, 3), (V{"abn>an", "abng>ang", "ahn>an"}));
    EXPECT_EQ(typed_of(e, e.size() - 3, 3), (V{"zzan>zan", "zzang>zang", "zzao>zao"}));

    // The five sizes add up to the table's entry total in the next test: 799 + 4395 + 340 + 10648
    // + 20975 = 37157, one entry per row.
    EXPECT_EQ(generated_substitutions().size(), 20975u);
}

TEST(TypoTable, HasTheSpecifiedShape) {
    const auto& table = typo_table();
    EXPECT_EQ(table.size(), 22317u);
    std::size_t entries = 0, single = 0;
    for (const auto& [typed, list] : table) {
        entries += list.size();
        // The comparison adds 1 for a typed string with a single correction and 0 otherwise.
        single += list.size() == 1;
        EXPECT_GE(typed.size(), 3u);
        EXPECT_LE(typed.size(), 6u);
        // A correctly typed syllable must not be a key, or it would be offered as a misspelling of
        // another one.
        EXPECT_FALSE(syllable_set().contains(std::string(typed))) << typed;
        for (const auto& entry : list) {
            EXPECT_FALSE(is_jqxy_v_form(std::string(entry.syllable))) << typed;
            // An entry finds itself once; a second match would mean that one input offers the same
            // syllable twice.
            EXPECT_EQ(
                std::count_if(list.begin(), list.end(),
                              [&](const TypoEntry& x) { return x.syllable == entry.syllable; }),
                1);
        }
    }
    EXPECT_EQ(entries, 37157u);
    EXPECT_EQ(single, 15324u);
    EXPECT_EQ(table.at("uan").size(), 32u);
    EXPECT_EQ(table.at("ian").size(), 27u);
    EXPECT_EQ(table.at("iao").size(), 26u);
}

// Entries that are not generated come first, by kind and then syllable, and generated
// substitutions follow them. So in "bag" the omission "bang" of kind 4 stands before the generated
// "bai" of kind 2.
TEST(TypoTable, KeepsEntriesInKindThenSyllableOrder) {
    struct Case {
        const char* typed;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        {"abi", {{"bai", 1, false}}},
        {"aai",
         {{"sai", 2, false},
          {"wai", 2, false},
          {"zai", 2, false},
          {"bai", 2, true},
          {"cai", 2, true},
          {"dai", 2, true},
          {"gai", 2, true},
          {"hai", 2, true},
          {"kai", 2, true},
          {"lai", 2, true},
          {"mai", 2, true},
          {"nai", 2, true},
          {"pai", 2, true},
          {"tai", 2, true}}},
        {"bag", {{"bang", 4, false}, {"bai", 2, true}, {"ban", 2, true}, {"bao", 2, true}}},
        {"abn", {{"ban", 1, false}, {"an", 8, false}}},
        {"hsi", {{"shi", 1, false}, {"hai", 2, false}, {"hei", 2, false}, {"hui", 2, true}}},
        {"lev", {{"lve", 1, false}, {"lei", 2, true}}},
        {"zhonh", {{"zhong", 2, false}}},
    };
    const auto& table = typo_table();
    for (const auto& c : cases) {
        auto found = table.find(c.typed);
        ASSERT_NE(found, table.end()) << c.typed;
        // Stops on a size mismatch, so the loop below cannot index past the end of the found list.
        ASSERT_EQ(found->second.size(), c.expected.size()) << c.typed;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(found->second[i].syllable, c.expected[i].syllable) << c.typed << " #" << i;
            EXPECT_EQ(found->second[i].kind, c.expected[i].kind) << c.typed << " #" << i;
            EXPECT_EQ(found->second[i].generated, c.expected[i].generated) << c.typed << " #" << i;
        }
    }
    // Two adjacent letters are swapped in these, as in "zhogn" for "zhong", and the transposition
    // must lead the list whatever other rules match.
    for (const char* typed : {"zhogn", "xain", "zhnag", "shagn", "gaung"}) {
        ASSERT_TRUE(table.contains(typed)) << typed;
        EXPECT_EQ(table.at(typed).front().kind, TypoKind::transposition) << typed;
    }
    // Absent for different reasons: "xian" and "shi" are syllables, "ab" is under three letters,
    // "zhuangg" is over six, and "nihao" is two syllables.
    for (const char* typed : {"xian", "shi", "ab", "zhuangg", "nihao"})
        EXPECT_FALSE(table.contains(typed)) << typed;
}

TEST(TypoTable, PenaltiesAndNeighbours) {
    EXPECT_EQ(typo_kind_penalty(TypoKind::transposition), 10);
    EXPECT_EQ(typo_kind_penalty(TypoKind::substitution), 13);
    EXPECT_EQ(typo_kind_penalty(TypoKind::omission), 11);
    EXPECT_EQ(typo_kind_penalty(TypoKind::extra_letter), 12);
    // Neither 3, which mixes the bits of two kinds, nor 0 is a kind, so both cost nothing.
    EXPECT_EQ(typo_kind_penalty(3), 0);
    EXPECT_EQ(typo_kind_penalty(0), 0);
    EXPECT_TRUE(is_keyboard_neighbour('s', 'a'));
    // Replacing a letter by itself would give the same syllable back, so a key is not its own
    // neighbour.
    EXPECT_FALSE(is_keyboard_neighbour('a', 'a'));
    EXPECT_FALSE(is_keyboard_neighbour('a', 'A'));
    EXPECT_FALSE(is_keyboard_neighbour('a', ';'));
}

}  // namespace
}  // namespace pinyin
