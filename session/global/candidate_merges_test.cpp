/*
 * Checks both list operations on short hand-made lists, comparing the texts in order. Replacing a
 * kind is judged by what is left in the list and by what is returned, promotion by its result and
 * by the whole list after it.
 */
#include "session/global/candidate_merges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace session {
namespace {

using schemes::WordItem;
namespace kind = schemes::CandidateKind;

WordItem merge_item(std::string text, std::int32_t kind_of = kind::Word, std::int32_t fixed = 0, bool decoded = false) {
    WordItem w("", std::move(text), 0, kind_of, "");
    w.fixed_position = fixed;
    w.from_decoder = decoded;
    return w;
}

using testsupport::texts;

TEST(CandidateMerges, ReplaceKindDropsOldItemsAndRepeatedTexts) {
    std::vector<WordItem> list = {merge_item("a"), merge_item("old", kind::Emoji), merge_item("b"), merge_item("older", kind::Emoji)};
    // "a" is refused because a word in the list has it, and the second "x" because the first was
    // just taken.
    const auto fresh = replace_kind_candidates(
        list, kind::Emoji, {merge_item("x", kind::Emoji), merge_item("a", kind::Emoji), merge_item("x", kind::Emoji),
                            merge_item("old", kind::Emoji)});
    EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(texts(fresh), (std::vector<std::string>{"x", "old"})) << "a text that was of the replaced kind returns";
}

TEST(CandidateMerges, AiChoiceMovesUpToTheThirdEligiblePlace) {
    // Eligible: words, neural and grammar sentences, decoded sentences; never pinned ones or
    // special kinds.
    const std::vector<WordItem> list = {merge_item("e1"),         merge_item("cloud", kind::Cloud), merge_item("e2", kind::NeuralD),
                                        merge_item("pin", kind::Word, 2), merge_item("e3", kind::Sentence, 0, true),
                                        merge_item("e4", kind::Grammar),  merge_item("e5"),               merge_item("emoji", kind::Emoji)};
    struct Case {
        std::string text;
        bool found;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"e5", true, {"e1", "cloud", "e2", "pin", "e5", "e3", "e4", "emoji"}},
        {"e4", true, {"e1", "cloud", "e2", "pin", "e4", "e3", "e5", "emoji"}},
        {"e2", true, {"e1", "cloud", "e2", "pin", "e3", "e4", "e5", "emoji"}},
        {"pin", false, {"e1", "cloud", "e2", "pin", "e3", "e4", "e5", "emoji"}},
        {"emoji", false, {"e1", "cloud", "e2", "pin", "e3", "e4", "e5", "emoji"}},
    };
    for (const Case& c : cases) {
        // Each row starts from the same order, since promotion changes the list it is given.
        std::vector<WordItem> copy = list;
        EXPECT_EQ(promote_ai_choice(copy, c.text), c.found) << c.text;
        EXPECT_EQ(texts(copy), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace session
