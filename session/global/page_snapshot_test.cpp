/*
 * Drives the published page and the window's paint reports through the free functions, with the
 * test thread playing both the worker and the window. Pages are published with a matching
 * candidate list, because acknowledging a page reads the count from the list and not from the
 * snapshot. Nothing runs concurrently, so the waiting tests use a limit of zero and only look at
 * the answer.
 */
#include "session/global/page_snapshot.h"

#include <gtest/gtest.h>

#include "session/global/global_state.h"
#include "tests/support/global_state_fixture.h"

namespace {

using schemes::WordItem;

// Gives the tests a way to publish a page and its candidate list in step, as an acknowledgement
// needs both.
class PageSnapshot : public testsupport::GlobalStateTest {
protected:
    // Publishes a page with `candidates` candidates in the list; returns its generation.
    std::uint64_t publish(int candidates) {
        std::vector<WordItem> list(static_cast<std::size_t>(candidates), WordItem("k", "字", 0, 0, ""));
        Global::candidate_list().replace_candidates(std::move(list));
        Global::CandidatePageSnapshot page;
        page.generation = Global::next_page_generation();
        page.texts.assign(static_cast<std::size_t>(candidates), u"字");
        // Taken before the page is moved from, so the return value does not rely on a moved-from
        // object.
        const std::uint64_t generation = page.generation;
        // The new shared pointer is the only owner, as storing requires: the caret is still
        // written into the snapshot.
        Global::store_page_snapshot(std::make_shared<Global::CandidatePageSnapshot>(std::move(page)));
        return generation;
    }
};

TEST_F(PageSnapshot, BeforeAnyPublicationTheSlotHoldsAnEmptyPage) {
    const Global::PageSnapshotPtr page = Global::load_page_snapshot();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->generation, 0u);
    EXPECT_TRUE(page->items.empty());
    EXPECT_TRUE(page->page_text.empty());
}

TEST_F(PageSnapshot, PublicationsTakeRisingGenerationsAndReadersKeepTheirCopy) {
    const std::uint64_t first = publish(2);
    // Holding the pointer keeps the first page alive after the second has replaced it in the slot.
    const Global::PageSnapshotPtr held = Global::load_page_snapshot();
    const std::uint64_t second = publish(1);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(Global::latest_page_generation(), second);
    EXPECT_EQ(held->generation, first);
    EXPECT_EQ(held->texts.size(), 2u);
    EXPECT_EQ(Global::load_page_snapshot()->generation, second);
}

TEST_F(PageSnapshot, ThePageAndItsCaretArePublishedTogether) {
    const Global::ScreenCaret caret{320, 240};
    const std::uint64_t shown = publish(2);
    const Global::PageSnapshotPtr before_move = Global::load_page_snapshot();

    Global::publish_caret(caret);
    const Global::PageSnapshotPtr moved = Global::load_page_snapshot();
    EXPECT_EQ(moved->caret, caret);
    EXPECT_EQ(moved->generation, shown) << "a caret move is the same page";
    EXPECT_EQ(moved->texts, before_move->texts);
    EXPECT_EQ(before_move->caret, Global::ScreenCaret{}) << "a reader's copy never changes";

    Global::publish_caret(caret);
    // Compares the pointers and not the contents: even an equal copy put into the slot would fail.
    EXPECT_EQ(Global::load_page_snapshot(), moved) << "an unmoved caret publishes nothing";

    // Later pages, the empty one too, are shown at the caret last reported.
    EXPECT_EQ(Global::load_page_snapshot()->caret, caret);
    publish(3);
    EXPECT_EQ(Global::load_page_snapshot()->caret, caret);
    // The empty page goes through the same rule: it has no candidates but still carries the caret
    // on to the page after it.
    Global::publish_empty_page(window_side);
    EXPECT_EQ(Global::load_page_snapshot()->caret, caret);
    publish(1);
    EXPECT_EQ(Global::load_page_snapshot()->caret, caret);
}

TEST_F(PageSnapshot, AcknowledgementMarksOnlyTheCurrentPageAsOnScreen) {
    struct Case {
        const char* name;
        int candidates;
        bool report_older;  // the window reports the page before the current one
        bool on_screen_before;
        bool on_screen_after;
    };
    // In the first two cases the flag starts opposite to the expected value, so an acknowledgement
    // that does nothing would fail. In the last two it starts equal, once false and once true, to
    // show that a report of an older page leaves it alone.
    const Case cases[] = {
        {"current page with candidates", 3, false, false, true},
        {"current page without candidates", 0, false, true, false},
        {"older page", 3, true, false, false},
        {"older page keeps a true flag", 3, true, true, true},
    };
    for (const Case& c : cases) {
        // Two pages are published in each round, so the older generation is a real one, while the
        // list holds the candidates of the current page.
        const std::uint64_t older = publish(1);
        const std::uint64_t current = publish(c.candidates);
        Global::candidate_list().candidates_on_screen = c.on_screen_before;
        Global::note_rendered_page(c.report_older ? older : current);
        Global::acknowledge_rendered_page();
        EXPECT_EQ(Global::candidate_list().candidates_on_screen, c.on_screen_after) << c.name;
        // The report was consumed: a second acknowledgement changes nothing.
        Global::candidate_list().candidates_on_screen = !c.on_screen_after;
        // The flag was just inverted, so a report still pending for the current page would set it
        // back and be noticed.
        Global::acknowledge_rendered_page();
        EXPECT_EQ(Global::candidate_list().candidates_on_screen, !c.on_screen_after) << c.name;
    }
}

TEST_F(PageSnapshot, AZeroReportIsIgnored) {
    const std::uint64_t current = publish(2);
    Global::note_rendered_page(current);
    Global::note_rendered_page(0);  // does not overwrite the pending report
    Global::acknowledge_rendered_page();
    EXPECT_TRUE(Global::candidate_list().candidates_on_screen);

    // The first report is used up by now, so a flag that turns true again could only come from the
    // zero being taken as a report.
    Global::candidate_list().candidates_on_screen = false;
    Global::note_rendered_page(0);
    Global::acknowledge_rendered_page();
    EXPECT_FALSE(Global::candidate_list().candidates_on_screen);
}

TEST_F(PageSnapshot, AnEmptyPageClearsTheListAndCanNeverBeAcknowledged) {
    const std::uint64_t shown = publish(2);
    // Set to true first, so that the check below proves that the empty page cleared it.
    Global::set_candidate_window_shown(true);
    Global::publish_empty_page(window_side);
    EXPECT_EQ(Global::load_page_snapshot()->generation, 0u);
    EXPECT_TRUE(Global::candidate_list().candidates.empty());
    EXPECT_EQ(Global::candidate_list().candidate_count, 0);
    EXPECT_EQ(calls.forget_page_text, 1);
    EXPECT_EQ(calls.hide_candidate_window, 1);
    {
        std::lock_guard lock(Global::render_sync().mutex);
        EXPECT_FALSE(Global::render_sync().candidate_window_shown);
    }
    // The slot now holds generation 0, which no pending report can equal, so the flag stays false
    // however late the report comes.
    Global::note_rendered_page(shown);  // late report of the cleared page
    Global::acknowledge_rendered_page();
    EXPECT_FALSE(Global::candidate_list().candidates_on_screen);
}

TEST_F(PageSnapshot, NoWaitForAPageThatIsAlreadyPaintedOrNotShown) {
    // Makes `latest - 1` a real page. With a single page numbered 1 it would be 0, which means
    // nothing painted, and the case of an older page would not be reached.
    publish(1);
    const std::uint64_t latest = publish(2);
    EXPECT_TRUE(Global::wait_for_painted_page(std::chrono::milliseconds(0))) << "window not shown";
    Global::set_candidate_window_shown(true);
    EXPECT_TRUE(Global::wait_for_painted_page(std::chrono::milliseconds(0))) << "nothing painted yet";
    Global::note_painted_generation(latest - 1);
    // With a limit of zero the condition is checked without real waiting: the painted page is one
    // behind, so the answer is false.
    EXPECT_FALSE(Global::wait_for_painted_page(std::chrono::milliseconds(0))) << "an older page is on screen";
    Global::note_painted_generation(latest);
    EXPECT_TRUE(Global::wait_for_painted_page(std::chrono::milliseconds(0)));
    // If this lower report replaced the maximum, the window would count as behind again and the
    // next wait would return false.
    Global::note_painted_generation(latest - 1);  // the maximum never falls
    EXPECT_TRUE(Global::wait_for_painted_page(std::chrono::milliseconds(0)));
}

}  // namespace
