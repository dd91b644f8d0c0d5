/*
 * Runs single tasks through the dispatch entry point and checks what they leave in the shared
 * state and in a fake session. `SessionTasks` covers tasks that act on the session as a whole, and
 * `PageTasks` adds a prepared candidate list for paging and selection. Refreshes are counted by
 * the page generation, rebuilds by whether the fake maker produced a session, and selections by
 * the words the fake session records.
 */
#include "ipc/dispatch/page_session_tasks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "ipc/dispatch/candidate_navigation.h"
#include "ipc/dispatch/dispatch_test_support.h"
#include "session/editing/candidate_selection.h"
#include "ipc/lifecycle/lifecycle_worker.h"
#include "session/global/page_snapshot.h"
#include "session/global/prefix_modes.h"
#include "session/view/candidate_view.h"
#include "tests/support/global_state_fixture.h"

namespace lifecycle {
namespace {

using schemes::SchemeType;
using Type = LifecycleTaskType;
using testsupport::FakeInputSession;

// Clears the process-wide prefix flags at both ends, as a test that leaves R mode on would change
// how the next one treats a Japanese session.
class SessionTasks : public testsupport::SessionSidesTest {
protected:
    SessionTasks() {
        prefix_mode::flags() = {};
    }
    ~SessionTasks() override {
        prefix_mode::flags() = {};
    }
    // Leaves the other task fields at their defaults, so it suits tasks that need nothing but
    // their type.
    void run(Type type) {
        LifecycleTask task;
        task.type = type;
        run_page_or_session_task(task, sides_, u"");
    }

    FakeSessionMakers makers_;
    NavigationSide no_pages_;
    WorkerState worker_;
    SelectionSide no_services_;
    const DispatchSides sides_{makers_, no_pages_, worker_, no_services_, sides};
    // Another name for the maker's last session, so resetting it also resets what the maker holds.
    // It must stay declared after `makers_`.
    std::shared_ptr<FakeInputSession>& made = makers_.made;
};

TEST_F(SessionTasks, ASchemeChangeRebuildsTheSessionOnlyWhenNeeded) {
    struct Case {
        const char* name;
        SchemeType current;
        bool r_mode;
        const char* schema;
        bool rebuilt;
    };
    // The second case has a scheme that differs from the settings, yet R mode explains the
    // Japanese session and no rebuild follows. In the third the difference has no such reason.
    const std::vector<Case> cases = {
        {"unchanged scheme", SchemeType::Quanpin, false, "quanpin", false},
        {"R mode holds a Japanese session", SchemeType::JapaneseRomaji, true, "quanpin", false},
        {"changed scheme", SchemeType::Quanpin, false, "wubi", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup result is dereferenced without a check, so a schema name in the table has to
        // be a known one.
        settings([&](config::Settings& s) { s.input.schema = *schemes::scheme_type_from_name(c.schema); });
        // Emptied each round, so a session found here afterwards was made by this round's task.
        made.reset();
        session->scheme = c.current;
        Global::input_session() = session;
        prefix_mode::flags().r_mode = c.r_mode;
        // Switched on so that a rebuilt session which was not told the mode would show up below.
        Global::set_ipa_mode(window_side, true);
        // One candidate is enough to show that a rebuild empties the list.
        Global::candidate_list().replace_candidates({schemes::WordItem("ni", "你", 0, 0, "")});
        run(Type::RecreateSessionIfSchemeChanged);
        EXPECT_EQ(made != nullptr, c.rebuilt);
        if (c.rebuilt) {
            EXPECT_EQ(Global::input_session(), made);
            EXPECT_TRUE(made->ipa_mode) << "the new session is told the IPA mode";
            EXPECT_TRUE(Global::candidate_list().candidates.empty());
        } else {
            EXPECT_EQ(Global::input_session(), session);
        }
    }
}

TEST_F(SessionTasks, APageSizeChangeGoesBackToTheFirstPage) {
    struct Case {
        int configured;
        std::int32_t page_index_after;
    };
    // A configured 9 equals the size in the list, so the task returns early and page 2 stays. A
    // configured 5 differs, so paging goes back to 0.
    for (const Case c : {Case{9, 2}, Case{5, 0}}) {
        SCOPED_TRACE(c.configured);
        settings([&](config::Settings& s) { s.appearance.page_size = c.configured; });
        Global::CandidateListState& list = Global::candidate_list();
        // Set again in each round, because the task changes both values.
        list.page_size = 9;
        list.page_index = 2;
        run(Type::RefreshPageSize);
        EXPECT_EQ(list.page_size, c.configured);
        EXPECT_EQ(list.page_index, c.page_index_after);
    }
}

// Without a saved session the current one is cleared. Once one is saved for R mode, the second run
// clears that one and the current session's count stays at 1.
TEST_F(SessionTasks, MaintenanceClearsTheCachesOfTheNativeSession) {
    run(Type::SessionMaintenance);
    EXPECT_EQ(session->cache_clears, 1);
    auto saved = std::make_shared<FakeInputSession>();
    Global::r_mode_saved_session() = saved;
    run(Type::SessionMaintenance);
    EXPECT_EQ(saved->cache_clears, 1);
    EXPECT_EQ(session->cache_clears, 1);
}

// The first run has to leave the session untouched. The second asks for at least one reset, so the
// test does not depend on how often the reset reaches the session.
TEST_F(SessionTasks, LeavingTheIpaModeEndsItsComposition) {
    run(Type::LeaveIpaMode);
    EXPECT_EQ(session->resets, 0) << "nothing happens outside the IPA mode";
    Global::set_ipa_mode(window_side, true);
    run(Type::LeaveIpaMode);
    EXPECT_FALSE(Global::ipa_mode());
    EXPECT_GE(session->resets, 1);
}

// The tasks of the candidate window on a list of twelve in pages of five.
class PageTasks : public SessionTasks {
protected:
    // Twelve in fives make pages 0, 1 and 2 with 5, 5 and 2 rows. The words are numbered from w0,
    // so a selected word tells its index. The fake session gets the same list and input, so both
    // sides agree.
    PageTasks() {
        std::vector<schemes::WordItem> list;
        for (int i = 0; i < 12; ++i) list.emplace_back("ni", "w" + std::to_string(i), 0, 0, "");
        session->input = session->composition_text = "ni";
        session->list = list;
        Global::composition().raw_input = "ni";
        Global::candidate_list().replace_candidates(std::move(list));
        Global::candidate_list().page_size = 5;
    }
    LifecycleTask task(Type type) {
        LifecycleTask t;
        t.type = type;
        return t;
    }
};

TEST_F(PageTasks, PageTurnsStopAtTheEndAndRefreshOnce) {
    struct Case {
        Type type;
        std::int32_t from;
        std::int32_t count;
        std::int32_t to;
        std::uint64_t refreshes;
    };
    // Going back from page 2 with a count of 3 stops at 0 after two steps, with one refresh. Going
    // on from the last page moves nothing and refreshes nothing, and a count of 0 returns before
    // the first step.
    const Case cases[] = {
        {Type::PageNext, 0, 3, 2, 1},      // the third step finds no further page
        {Type::PageNext, 0, 1, 1, 1},
        {Type::PageNext, 2, 1, 2, 0},
        {Type::PagePrevious, 2, 3, 0, 1},
        {Type::PageNext, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " from " << c.from << " x" << c.count);
        Global::CandidateListState& list = Global::candidate_list();
        list.page_index = c.from;
        // Starts away from the first row, so a move is seen to set the highlight to 0 and a turn
        // that goes nowhere to keep it.
        list.highlighted_index = 3;
        const std::uint64_t before = Global::latest_page_generation();
        LifecycleTask t = task(c.type);
        t.page_count = c.count;
        run_page_or_session_task(t, sides_, u"");
        EXPECT_EQ(list.page_index, c.to);
        EXPECT_EQ(list.highlighted_index, c.to == c.from ? 3 : 0);
        // Each refresh publishes a new page generation, so the difference is the number of
        // refreshes.
        EXPECT_EQ(Global::latest_page_generation() - before, c.refreshes);
    }
}

TEST_F(PageTasks, AWindowSelectionNeedsThePageItWasMadeOn) {
    // Publishes a page, so there is a generation for the tasks to name.
    candidate_view::refresh_ui(sides, false);
    // Read once for all cases, so the third one also relies on the earlier rounds publishing no
    // further page.
    const std::uint64_t shown = Global::latest_page_generation();
    struct Case {
        const char* name;
        std::uint64_t page_generation;
        bool pronunciation_page;
        bool selected;
    };
    // Leaving out the generation is accepted on the ordinary page but not on the pronunciation
    // page. A task that names one needs an exact match, so `shown + 1` is refused too.
    const Case cases[] = {
        {"no generation, the ordinary page", 0, false, true},
        {"no generation on the pronunciation page", 0, true, false},
        {"the generation shown", shown, false, true},
        {"a generation never shown", shown + 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->selected.clear();
        Global::substitute_lists().pronunciation_page_active = c.pronunciation_page;
        LifecycleTask t = task(Type::SelectCandidate);
        // Slot 2 is index 1 on the first page, which is "w1".
        t.slot = 2;
        t.page_generation = c.page_generation;
        run_page_or_session_task(t, sides_, u"");
        EXPECT_EQ(session->selected, c.selected ? std::vector<std::string>{"w1"} : std::vector<std::string>{});
    }
}

// The search by text answers with a negative index and the task ends before any selection, so the
// session records nothing and all twelve candidates remain.
TEST_F(PageTasks, SelectionByATextThatMatchesNothingChangesNothing) {
    LifecycleTask t = task(Type::SelectCandidateText);
    t.select_text = u"nothing";
    run_page_or_session_task(t, sides_, u"");
    EXPECT_TRUE(session->selected.empty());
    EXPECT_EQ(Global::candidate_list().candidates.size(), 12u);
}

}  // namespace
}  // namespace lifecycle
