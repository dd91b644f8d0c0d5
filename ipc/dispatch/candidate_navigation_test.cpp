/*
 * Checks key navigation and the local-mode overlay with a fixture that is itself the
 * NavigationSide. Keys go through the real navigate_candidates and change the global candidate
 * list, while the fixture's overrides turn pages, supply further candidates and record replies and
 * refresh modes. The recordings pile up within a test, so a test clears them before a step it
 * wants to judge alone.
 */
#include "ipc/dispatch/candidate_navigation.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "config/config.h"
#include "config/settings.h"
#include "engine/schemes/virtual_keys.h"
#include "session/global/global_state.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"

namespace lifecycle {
namespace {


std::vector<schemes::WordItem> words(int n, const std::string& prefix = "w") {
    std::vector<schemes::WordItem> out;
    // words(3, "date") gives the texts date0, date1 and date2, so an expectation can tell which
    // list an entry came from.
    for (int i = 0; i < n; ++i) out.emplace_back("k", prefix + std::to_string(i), 0, 0, "");
    return out;
}

// The page layers the keys ask, recording what they were asked.
class Navigation : public ::testing::Test, private NavigationSide {
protected:
    void SetUp() override {
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }
    // Reset after the test as well, because the records and settings are global and would
    // otherwise reach whatever test runs next in the process.
    void TearDown() override {
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }
    // Page size s, n candidates loaded, page p, highlight h.
    void show(std::int32_t s, int n, std::int32_t p, std::int32_t h) {
        Global::CandidateListState& list = Global::candidate_list();
        // The replacement comes first because it resets the page, which would undo the values set
        // below.
        list.replace_candidates(words(n));
        list.page_size = s;
        list.page_index = p;
        list.highlighted_index = h;
    }
    // The base is private, so the test bodies, which are derived classes, cannot convert to it
    // themselves.
    NavigationSide& pages() { return *this; }
    // arrow_moves_highlight is false, so Up and Down are the keys that move the highlight here.
    void press(std::uint32_t key, std::uint32_t flags = 0) { navigate_candidates(pages(), 1, 1, 1, key, flags, false); }
    int change_page(int delta) override {
        Global::CandidateListState& list = Global::candidate_list();
        const std::int32_t target = list.page_index + delta;
        if (target < 0 || target * list.page_size >= list.candidate_count) return 0;
        list.page_index = target;
        return 1;
    }
    void load_more_candidates() override {
        ++loads;
        Global::CandidateListState& list = Global::candidate_list();
        for (auto& w : words(more, "more")) list.candidates.push_back(std::move(w));
        // move_highlight reads candidate_count again after the load, so appended entries count
        // only once this is updated. With `more` at 0 the call is counted but the list stays the
        // same.
        list.candidate_count = static_cast<std::int32_t>(list.candidates.size());
    }

    void refresh_ui(int mode) override { refreshes.push_back(mode); }
    bool send_reply(std::uint64_t, std::uint64_t, std::uint64_t, std::int32_t kind) override {
        replies.push_back(kind);
        return true;
    }
    std::vector<schemes::WordItem> local_mode_candidates(const std::string& input) override {
        // An unknown input yields an empty list, which open_local_mode_list answers with false.
        return local_modes[input];
    }

    int more = 0;  // candidates the next load finds
    int loads = 0;
    std::vector<int> refreshes;
    std::vector<std::int32_t> replies;
    std::map<std::string, std::vector<schemes::WordItem>> local_modes;
};

TEST_F(Navigation, KeysMoveThePageAndTheHighlightAndAlwaysAnswer) {
    struct Case {
        const char* name;
        std::int32_t page_size;
        int count;
        std::int32_t page, highlight;
        int more;
        std::uint32_t key, flags;
        std::int32_t reply;
        std::int32_t page_after, highlight_after;
        int loads;
    };
    constexpr std::uint32_t kShift = 1;
    // Expected positions follow from the index in the whole list. In the fourth row, 10 candidates
    // with page 1 and highlight 4 stand at index 9; the load brings 15, and index 10 is page 2,
    // highlight 0. In the sixth row the load finds nothing, yet index 5 of 7 exists, so the
    // highlight still moves to page 1. In the eighth, highlight 4 is clamped to 1 on a page of two
    // entries before Up takes it to 0.
    const Case cases[] = {
        {"'=' on the last page", 5, 12, 2, 0, 0, schemes::vk::equals, 0, 8, 2, 0, 0},
        {"'-' turns back", 5, 12, 2, 1, 0, schemes::vk::minus, 0, 7, 1, 1, 0},
        {"Down into a full next page", 5, 10, 0, 4, 0, schemes::vk::down, 0, 6, 1, 0, 0},
        {"Down from the last candidate loads more", 5, 10, 1, 4, 5, schemes::vk::down, 0, 6, 2, 0, 1},
        {"Down at the end of everything", 5, 10, 1, 4, 0, schemes::vk::down, 0, 6, 1, 4, 1},
        {"Down towards the last partial page loads more", 5, 7, 0, 4, 0, schemes::vk::down, 0, 6, 1, 0, 1},
        {"Up at the start", 5, 10, 0, 0, 0, schemes::vk::up, 0, 5, 0, 0, 0},
        {"a highlight past a shrunken page is clamped", 5, 7, 1, 4, 0, schemes::vk::up, 0, 5, 1, 0, 0},
        {"',' is no paging key while its setting is off", 5, 12, 0, 0, 0, schemes::vk::comma, 0, 4, 0, 0, 0},
        {"Tab paging is off by default", 5, 12, 0, 0, 0, schemes::vk::tab, 0, 4, 0, 0, 0},
        {"Page Down", 5, 12, 0, 3, 0, schemes::vk::page_down, 0, 8, 1, 3, 0},
    };
    for (const Case& c : cases) {
        show(c.page_size, c.count, c.page, c.highlight);
        more = c.more;
        loads = 0;
        replies.clear();
        press(c.key, c.flags);
        const Global::CandidateListState& list = Global::candidate_list();
        // Comparing the whole vector also checks that exactly one reply is sent, even when nothing
        // moves.
        EXPECT_EQ(replies, std::vector<std::int32_t>{c.reply}) << c.name;
        EXPECT_EQ(list.page_index, c.page_after) << c.name;
        EXPECT_EQ(list.highlighted_index, c.highlight_after) << c.name;
        EXPECT_EQ(loads, c.loads) << c.name;
    }

    config::update_settings([](config::Settings& s) { s.general.paging_tab = true; });
    // Page 1 of three leaves room both ways: with Shift the page goes to 0 with reply 7, without
    // it to 2 with reply 8.
    for (const auto& [flags, reply, page] : {std::tuple{kShift, 7, 0}, std::tuple{0u, 8, 2}}) {
        show(5, 12, 1, 0);
        replies.clear();
        press(schemes::vk::tab, flags);
        EXPECT_EQ(replies, std::vector<std::int32_t>{reply}) << flags;
        EXPECT_EQ(Global::candidate_list().page_index, page) << flags;
    }
}

TEST_F(Navigation, TheWindowIsRefreshedAfterTheReplyOnlyWhenSomethingMoved) {
    show(5, 10, 0, 0);
    press(schemes::vk::down);
    EXPECT_EQ(refreshes, std::vector<int>{1});
    refreshes.clear();
    press(schemes::vk::up);
    // The first Up returns to index 0; the second aims at -1, so it adds no refresh.
    press(schemes::vk::up);
    EXPECT_EQ(refreshes, std::vector<int>{1}) << "the second Up moved nothing";
}

TEST_F(Navigation, ALocalModeListReplacesTheListUntilRestored) {
    local_modes["rq"] = words(3, "date");
    // Page 2 and highlight 1 are the very last of 12 candidates; being non-zero, they show a real
    // restore rather than a reset.
    show(5, 12, 2, 1);
    Global::candidate_list().candidates_on_screen = true;
    EXPECT_FALSE(open_local_mode_list(pages(), "xyz")) << "nothing for that input";
    ASSERT_TRUE(open_local_mode_list(pages(), "rq"));
    EXPECT_FALSE(open_local_mode_list(pages(), "rq")) << "one substitute list at a time";
    // A reference to the global list, so the checks below see each later change without fetching
    // it again.
    const Global::CandidateListState& list = Global::candidate_list();
    EXPECT_EQ(list.candidates[0].text, "date0");
    EXPECT_EQ(list.page_index, 0);

    // New entries under the same input show that the refresh asks for the candidates again, using
    // the input kept when the list was opened.
    local_modes["rq"] = words(2, "time");
    refresh_local_mode_list(pages());
    EXPECT_EQ(list.candidates[0].text, "time0");

    restore_saved_candidate_page(pages());
    EXPECT_FALSE(Global::substitute_list_active());
    EXPECT_EQ(list.candidate_count, 12);
    EXPECT_EQ(list.page_index, 2);
    EXPECT_EQ(list.highlighted_index, 1);
    EXPECT_TRUE(list.candidates_on_screen);
    EXPECT_TRUE(Global::substitute_lists().saved_candidates.empty());
    // One show from opening, one from refreshing, then a mode 0 rebuild from restoring; the two
    // refused opens add nothing.
    EXPECT_EQ(refreshes, (std::vector<int>{1, 1, 0}));

    refreshes.clear();
    restore_saved_candidate_page(pages());
    EXPECT_TRUE(refreshes.empty()) << "nothing to restore";
}

TEST_F(Navigation, ClosingThePronunciationPageBringsBackTheHighlight) {
    show(5, 12, 1, 3);
    Global::SubstituteLists& lists = Global::substitute_lists();
    // The saved state is filled in by hand, before the replacement, in the way
    // open_local_mode_list does it for its own list.
    lists.saved_candidates = Global::candidate_list().candidates;
    lists.saved_page_index = 1;
    lists.saved_highlighted_index = 3;
    lists.pronunciation_page_active = true;
    // Restoring has to clear this flag too, as well as bring back the list's position.
    Global::pronunciation_page().active = true;
    Global::candidate_list().replace_candidates(words(2, "reading"));
    restore_saved_candidate_page(pages());
    EXPECT_FALSE(Global::pronunciation_page().active);
    EXPECT_EQ(Global::candidate_list().page_index, 1);
    EXPECT_EQ(Global::candidate_list().highlighted_index, 3);
}

}  // namespace
}  // namespace lifecycle
