/*
 * Checks that slots move by the learning mode's rule, stop at their limit and disappear when they
 * return to 0. The tests call the learning functions on a temporary user database and read the
 * slot back after each call; the last one also checks phrase weights and the journal.
 */
#include "engine/userdict/slots.h"

#include <gtest/gtest.h>

#include "engine/userdict/user_database.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/user_database_fixture.h"

namespace {

using namespace user_dictionary;
using testsupport::query_rows;
using testsupport::query_value;
using Rows = std::vector<std::vector<std::string>>;

using config::LearningMode;

// A trigger count of 1 makes a single call take effect, so no test has to repeat picks.
constexpr config::LearningPolicy kPromote{LearningMode::promote, 1, 1};

class Slots : public testsupport::UserDatabaseTest {};

TEST_F(Slots, EnglishPromotionFollowsTheMode) {
    const struct {
        LearningMode mode;
        std::string name;
        int slot;
    } cases[] = {
        {LearningMode::promote, "promote", 2}, {LearningMode::halve, "halve", 1}, {LearningMode::pin, "pin", 0}};
    for (const auto& c : cases) {
        // Each mode uses its own code, so the slot read back cannot come from an earlier case.
        ASSERT_TRUE(promote_english_slot(user, "english:" + c.name, 3, {c.mode, 1, 1}));
        EXPECT_EQ(english_slot(user, "english:" + c.name), c.slot) << c.name;
    }
    EXPECT_TRUE(promote_english_slot(user, "english:x", 3, {LearningMode::disabled, 1, 1}));
    EXPECT_EQ(english_slot(user, "english:x"), std::nullopt);
    EXPECT_FALSE(promote_english_slot(user, "", 3, kPromote));
}

TEST_F(Slots, EnglishBypassDemotesOnlyWhenPassedOverNearby) {
    // The choice at 5 would move to a place still behind 2, so the English candidate is not in its
    // way and no slot is stored.
    ASSERT_TRUE(demote_english_slot_after_bypass(user, "english:a", 2, 5, kPromote, 5));
    EXPECT_EQ(english_slot(user, "english:a"), std::nullopt);
    // A choice at 3 aims for 2, exactly where the English candidate stands, so that one moves to
    // 3.
    ASSERT_TRUE(demote_english_slot_after_bypass(user, "english:a", 2, 3, kPromote, 5));
    EXPECT_EQ(english_slot(user, "english:a"), 3);
    // Equal positions mean nothing was passed over, which is a failure rather than a step without
    // effect.
    EXPECT_FALSE(demote_english_slot_after_bypass(user, "english:a", 3, 3, kPromote, 5));
}

TEST_F(Slots, QuickPhraseBypassStopsAtTheLimit) {
    ASSERT_TRUE(demote_quick_phrase_after_bypass(user, "dz", 0, kPromote, 2));
    EXPECT_EQ(quick_phrase_slot(user, "dz"), 1);
    ASSERT_TRUE(demote_quick_phrase_after_bypass(user, "dz", 1, kPromote, 2));
    EXPECT_EQ(quick_phrase_slot(user, "dz"), 2);
    // The slot already equals the limit of 2, so the call succeeds and changes nothing.
    ASSERT_TRUE(demote_quick_phrase_after_bypass(user, "dz", 2, kPromote, 2));
    EXPECT_EQ(quick_phrase_slot(user, "dz"), 2);
}

TEST_F(Slots, QuickPhrasePromotion) {
    testsupport::build_main_dictionary(main, {}, {}, {{"dz", "地址", 900}, {"dz", "电子", 100000000}, {"dz", "大众", 5}});
    // First phrase without a stored slot: nothing to do.
    ASSERT_TRUE(promote_quick_phrase(main, user, "dz", "地址", true, kPromote));
    EXPECT_EQ(query_value(user, "SELECT count(*) FROM user_dictionary_operations"), "0");

    ConnectionGuard guard(open_user_database(user));
    ASSERT_TRUE(write_quick_phrase_slot(guard.get(), "", "dz", 3));
    ASSERT_TRUE(promote_quick_phrase(main, user, "dz", "大众", false, kPromote));
    EXPECT_EQ(quick_phrase_slot(user, "dz"), 2);
    // The heaviest phrase already has 100000000, and the picked one ends level with it instead of
    // above.
    EXPECT_EQ(query_value(main, "SELECT weight FROM quick_parases WHERE value='大众'"), "100000000");
    EXPECT_EQ(query_rows(user, "SELECT dictionary,key,value,weight FROM user_dictionary_operations"),
              (Rows{{"quick", "dz", "大众", "100000000"}}));
    // The phrase is now first, so its weight stays and the slot alone moves. Pinning takes it from
    // 2 to 0, which removes the row.
    ASSERT_TRUE(promote_quick_phrase(main, user, "dz", "大众", true, config::pin_policy));
    EXPECT_EQ(quick_phrase_slot(user, "dz"), 0);
    EXPECT_EQ(query_value(user, "SELECT count(*) FROM quick_phrase_slots"), "0");
    EXPECT_FALSE(write_quick_phrase_slot(guard.get(), "x.", "dz", 1));
}

}  // namespace
