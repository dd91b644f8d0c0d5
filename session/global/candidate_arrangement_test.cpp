/*
 * Runs the arranging of a mixed candidate list on small hand-made lists and compares the resulting
 * texts, or the places of single entries, with the expected ones. Two small builders make the
 * entries and the context, so that a case names just what matters to it. A table covers where the
 * special kinds go, two longer lists check the emoji against pinned English words on a nine-place
 * first page, and the last test calls the index helper directly.
 */
#include "session/global/candidate_arrangement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/schemes/date_time_modes.h"
#include "tests/support/test_support.h"

namespace session {
namespace {

using schemes::WordItem;
namespace kind = schemes::CandidateKind;

// `fixed` is a place counted from 1, with 0 for an entry that is not pinned. The key stays empty
// unless a case needs it for the comparison with the typed English word.
WordItem item(std::string text, std::int32_t kind_of = kind::Word, std::int32_t fixed = 0, std::string key = {}) {
    WordItem w(std::move(key), std::move(text), 0, kind_of, "");
    w.fixed_position = fixed;
    return w;
}

using testsupport::texts;

english_ime::CandidateArrangeContext context(std::uint64_t first_page = 1) {
    english_ime::CandidateArrangeContext c;
    c.default_slot_limit = 9;
    c.first_page_english_count = first_page;
    return c;
}

TEST(CandidateArrangement, SpecialKindsFindTheirPlaces) {
    // The expected list below reads the text back from this entry, so the case does not depend on
    // the wording of the menu.
    const WordItem menu = tarnwick::local_modes::make_menu_candidate("rq");
    struct Case {
        const char* name;
        std::vector<WordItem> list;
        std::size_t first_slot;
        english_ime::CandidateArrangeContext slot;
        std::vector<std::string> expected;
    };
    // Without `could_be_pinyin` the search for the exact word is skipped and "hence" would stay in
    // front of "hen".
    const auto english_exact = [] {
        auto c = context();
        c.could_be_pinyin = true;
        c.english_key = "hen";
        return c;
    }();
    // The stored slot is an index counted from 0, so 1 means the second place.
    const auto english_stored_at_1 = [] {
        auto c = context();
        c.stored_slot = 1;
        return c;
    }();
    // In the pinned case the specials first give a, s, c1, b; position 3 is index 2, so "fix"
    // lands between s and c1. In the case with a budget of 2, the second "one" repeats a text
    // already seen and goes to the end, while "two" fills the remaining place.
    const Case cases[] = {
        {"two clouds keep only the first",
         {item("a"), item("c1", kind::Cloud), item("b"), item("c2", kind::Cloud)}, 1, context(),
         {"a", "c1", "b"}},
        {"the AI candidate follows the cloud candidate",
         {item("a"), item("b"), item("ai", kind::Ai), item("c1", kind::Cloud)}, 1, context(),
         {"a", "c1", "ai", "b"}},
        {"an AI candidate alone follows the first English word",
         {item("a"), item("b"), item("ai", kind::Ai), item("hello", kind::English)}, 1, context(),
         {"a", "hello", "ai", "b"}},
        {"specials go behind the first ordinary candidate and its quick phrases",
         {item("q0", kind::QuickPhrase), item("a"), item("q1", kind::QuickPhrase), item("b"),
          item("c1", kind::Cloud)},
         1, context(), {"q0", "a", "q1", "c1", "b"}},
        {"a menu entry without a local result goes", {item("a"), menu, item("b")}, 1, context(), {"a", "b"}},
        {"a menu entry follows the first local result",
         {item("a"), item("d2", kind::LocalMode), menu, item("d1", kind::LocalMode), item("b")}, 1, context(),
         {"a", "d2", menu.text, "b", "d1"}},
        {"a pinned English word ends at its position",
         {item("a"), item("fix", kind::English, 3), item("c1", kind::Cloud), item("s", kind::Symbol), item("b")}, 1,
         context(), {"a", "s", "fix", "c1", "b"}},
        {"the English word spelled as typed comes first",
         {item("a"), item("hence", kind::English, 0, "hence"), item("hen", kind::English, 0, "hen"), item("b")}, 1,
         english_exact, {"a", "hen", "b", "hence"}},
        {"one English word on the first page by default",
         {item("a"), item("one", kind::English), item("two", kind::English), item("b")}, 1, context(1),
         {"a", "one", "b", "two"}},
        {"a larger first-page budget brings distinct texts along",
         {item("a"), item("one", kind::English), item("one", kind::English), item("two", kind::English), item("b")},
         1, context(2), {"a", "one", "two", "b", "one"}},
        {"a learned position moves the English word",
         {item("a"), item("b"), item("c"), item("one", kind::English)}, 1, english_stored_at_1,
         {"a", "one", "b", "c"}},
        {"two ordinary candidates lead for a lone hiragana",
         {item("a"), item("b"), item("c1", kind::Cloud)}, 2, context(), {"a", "b", "c1"}},
    };
    // The list is arranged in place, so each case works on a copy.
    for (const Case& c : cases) {
        std::vector<WordItem> list = c.list;
        arrange_candidates_by_kind(list, c.first_slot, c.slot);
        EXPECT_EQ(texts(list), c.expected) << c.name;
    }
}

// The emoji goes in at index 9 - 1 - 1 = 7, and the pinned word inserted at index 1 then pushes it
// to 8.
TEST(CandidateArrangement, EmojiTakesTheLastPlaceOfTheFirstPage) {
    std::vector<WordItem> list;
    for (int i = 0; i < 12; ++i) list.push_back(item("w" + std::to_string(i)));
    list.push_back(item("smile", kind::Emoji));
    list.push_back(item("grin", kind::Emoji));
    list.push_back(item("pinned", kind::English, 2));
    arrange_candidates_by_kind(list, 1, context());
    ASSERT_EQ(list.size(), 15u);
    EXPECT_EQ(list[1].text, "pinned");
    EXPECT_EQ(list[8].text, "smile") << "the ninth place, behind the pinned word";
    EXPECT_EQ(list.back().text, "grin");
}

// Ten pinned words give 9 - 10 - 1 = -2, which is raised to 0. The emoji starts at the top and
// each pinned insertion moves it one place down, to index 10.
TEST(CandidateArrangement, EmojiStaysBehindPinnedWordsThatFillTheFirstPage) {
    std::vector<WordItem> list;
    for (int i = 0; i < 12; ++i) list.push_back(item("w" + std::to_string(i)));
    list.push_back(item("smile", kind::Emoji));
    for (int place : {1, 1, 2, 3, 4, 5, 6, 7, 8, 8})
        list.push_back(item("p" + std::to_string(place), kind::English, place));
    arrange_candidates_by_kind(list, 1, context());
    ASSERT_EQ(list.size(), 23u);
    EXPECT_EQ(list[10].text, "smile") << "right behind the ten pinned words, not at the end";
}

// With count 1 the index passes "a" and then both quick phrases, giving 4; a count beyond the list
// stops at its size, 5.
TEST(CandidateArrangement, QuickPhraseIndex) {
    const std::vector<WordItem> list = {item("q", kind::QuickPhrase), item("a"), item("q", kind::QuickPhrase),
                                        item("q", kind::QuickPhrase), item("b")};
    struct Case {
        std::size_t count, index;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 4}, Case{2, 5}, Case{9, 5}})
        EXPECT_EQ(index_after_non_quick_phrases(list, c.count), c.index) << c.count;
    EXPECT_EQ(index_after_non_quick_phrases({}, 1), 0u);
}

}  // namespace
}  // namespace session
