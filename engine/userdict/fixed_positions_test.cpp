/*
 * Checks how fixed positions are stored and applied, and how date/time formats are ordered,
 * learned and pinned. The storage tests read the tables directly, while the placement tests build
 * candidate lists in memory and compare them in a compact text form. The final test runs the whole
 * date/time path: picks build an order, a pin changes it, and a fixed position is laid over the
 * result.
 */
#include "engine/userdict/fixed_positions.h"

#include <gtest/gtest.h>

#include "engine/userdict/user_database.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/user_database_fixture.h"

namespace {

using namespace user_dictionary;
using testsupport::query_rows;
using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

// Adds "@" and the row to fixed items, so one comparison covers both the order and the
// `fixed_position` that was set: "D@1".
Texts texts(const std::vector<schemes::WordItem>& list) {
    Texts out;
    for (const auto& item : list) out.push_back(item.text + (item.fixed_position ? "@" + std::to_string(item.fixed_position) : ""));
    return out;
}

// The items share the key "k", which the tests also use as the entry key of the fixed rows.
std::vector<schemes::WordItem> words(const Texts& values, std::int32_t kind = 0) {
    std::vector<schemes::WordItem> out;
    for (const auto& v : values) out.emplace_back("k", v, 0, kind, "");
    return out;
}

class FixedPositions : public testsupport::UserDatabaseTest {
protected:
    Rows stored() {
        return query_rows(user, "SELECT entry_key,value,position FROM fixed_candidate_positions ORDER BY position");
    }
};

TEST_F(FixedPositions, FixingTakesThePositionAndMovesTheEntry) {
    ASSERT_TRUE(set_fixed_candidate_position(user, "ctx", "a", "A", 2));
    // B takes position 2 from A, whose row disappears instead of moving elsewhere.
    ASSERT_TRUE(set_fixed_candidate_position(user, "ctx", "b", "B", 2));
    EXPECT_EQ(stored(), (Rows{{"b", "B", "2"}}));
    // The same entry fixed again moves to 4 and keeps a single row.
    ASSERT_TRUE(set_fixed_candidate_position(user, "ctx", "b", "B", 4));
    EXPECT_EQ(stored(), (Rows{{"b", "B", "4"}}));
    ASSERT_TRUE(remove_fixed_candidate_position(user, "ctx", "b", "B"));
    // A second removal has nothing to delete and still succeeds.
    ASSERT_TRUE(remove_fixed_candidate_position(user, "ctx", "b", "B"));
    EXPECT_EQ(stored(), Rows{});
}

TEST_F(FixedPositions, OutOfRangeOrEmptyArgumentsAreRefusedUntouched) {
    EXPECT_FALSE(set_fixed_candidate_position(user, "ctx", "a", "A", 0));
    EXPECT_FALSE(set_fixed_candidate_position(user, "ctx", "a", "A", 6));
    EXPECT_FALSE(set_fixed_candidate_position(user, "", "a", "A", 1));
    // The arguments are refused before the database is opened, so no file appears.
    EXPECT_FALSE(std::filesystem::exists(user));
}

TEST_F(FixedPositions, ApplyPlacesCopiesAndKeepsSpecialRows) {
    ASSERT_TRUE(set_fixed_candidate_position(user, "ctx", "k", "D", 1));
    ASSERT_TRUE(set_fixed_candidate_position(user, "ctx", "k", "X", 2));
    ASSERT_TRUE(set_fixed_candidate_position(user, "ctx", "k", "Z", 5));

    // D is listed twice and X and Z are not listed, which covers duplicates, an entry that has to
    // be looked up and one that can't be found.
    auto list = words({"A", "B", "C", "D", "D"});
    list.insert(list.begin() + 1, schemes::WordItem("c", "cloud", 0, 2, ""));
    int lookups = 0;
    EntryLookup lookup = [&](const std::string&, const std::string& value) -> std::optional<schemes::WordItem> {
        ++lookups;
        if (value == "X") return schemes::WordItem("k", "X", 0, 0, "");
        return std::nullopt;
    };
    // Lookups are barred on this copy, so X and Z are skipped and the callback must not run. Both
    // D items give way to one at row 1, and the kind 2 item returns to row 2.
    auto without_lookup = list;
    apply_fixed_candidate_positions(user, "ctx", without_lookup, false, lookup, false);
    EXPECT_EQ(texts(without_lookup), (Texts{"D@1", "cloud", "A", "B", "C"}));
    EXPECT_EQ(lookups, 0);

    // X now comes from the lookup and is placed at row 2, then the kind 2 item goes in at that row
    // and moves it to the third. Z is not found and leaves no gap.
    apply_fixed_candidate_positions(user, "ctx", list, true, lookup, false);
    EXPECT_EQ(texts(list), (Texts{"D@1", "cloud", "X@2", "A", "B", "C"}));

    // With `keep_special` the kind 2 item is not put back at a row of its own; it starts first and
    // ends second just because D goes in before it. The empty lookup is accepted.
    auto keep = words({"A", "D"});
    keep.insert(keep.begin(), schemes::WordItem("c", "cloud", 0, 2, ""));
    apply_fixed_candidate_positions(user, "ctx", keep, false, {}, true);
    EXPECT_EQ(texts(keep), (Texts{"D@1", "cloud", "A"}));

    // Rows of "ctx" must not affect another context.
    auto other_context = words({"A", "D"});
    apply_fixed_candidate_positions(user, "other", other_context, true, lookup, false);
    EXPECT_EQ(texts(other_context), (Texts{"A", "D"}));
}

TEST_F(FixedPositions, DateTimeOrderReadsStoredThenOffered) {
    ConnectionGuard guard(open_user_database(user));
    std::vector<std::string> order;
    ASSERT_TRUE(write_date_time_format_order(guard.get(), "date", {"B", "A"}));
    ASSERT_TRUE(read_date_time_format_order(guard.get(), "date", {"A", "B", "C"}, order));
    // C was never stored, so it takes its offered index 2, behind the stored B and A.
    EXPECT_EQ(order, (Texts{"B", "A", "C"}));
    // Writing replaces the earlier order. A and B are then the missing ones and go in at 0 and 1,
    // ahead of the stored C.
    ASSERT_TRUE(write_date_time_format_order(guard.get(), "date", {"C"}));
    ASSERT_TRUE(read_date_time_format_order(guard.get(), "date", {"A", "B", "C"}, order));
    EXPECT_EQ(order, (Texts{"A", "B", "C"}));
}

TEST_F(FixedPositions, DateTimeLearningAndPinning) {
    const Texts offered = {"f0", "f1", "f2", "f3", "f4"};
    const config::LearningPolicy on_second_pick{config::LearningMode::promote, 2, 1};
    ASSERT_TRUE(record_date_time_format_selection(user, "date", offered, "f3", on_second_pick));
    // The first pick of two is counted, but no order is written yet.
    EXPECT_EQ(query_rows(user, "SELECT count(*) FROM date_time_format_order"), (Rows{{"0"}}));
    ASSERT_TRUE(record_date_time_format_selection(user, "date", offered, "f3", on_second_pick));
    // The second pick reaches the trigger and moves f3 from index 3 to 2; the whole order is
    // stored, not just the moved format.
    EXPECT_EQ(query_rows(user, "SELECT format FROM date_time_format_order WHERE category='date' ORDER BY position"),
              (Rows{{"f0"}, {"f1"}, {"f3"}, {"f2"}, {"f4"}}));
    // One pin brings f4 from last to first without any counting.
    ASSERT_TRUE(pin_date_time_format(user, "date", offered, "f4"));
    EXPECT_EQ(query_rows(user, "SELECT format FROM date_time_format_order WHERE category='date' ORDER BY position"),
              (Rows{{"f4"}, {"f0"}, {"f1"}, {"f3"}, {"f2"}}));

    std::vector<schemes::WordItem> list;
    // The key holds the format, which is what the ordering matches on.
    for (const auto& f : offered) list.emplace_back(f, f, 0, 12, "");
    ASSERT_TRUE(set_fixed_candidate_position(user, date_time_context_key("date"), "f2", "f2", 1));
    order_date_time_candidates(user, "date", list, true);
    // The saved order gives f4, f0, f1, f3, f2; then the fixed f2 is taken out and put in front.
    EXPECT_EQ(texts(list), (Texts{"f2@1", "f4", "f0", "f1", "f3"}));
}

}  // namespace
