/*
 * Refreshes the page against a recording window channel and a recording client side, then compares
 * the stored snapshot, the text given to the shared section, the posts to the host window and the
 * log lines. Each test fills the global list through the fixture, adjusts global modes or the page
 * index, and only then refreshes, because the refresh reads that state when it runs. A snapshot
 * loaded earlier stays valid for comparison after later refreshes.
 */
#include "session/view/candidate_view.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/text.h"
#include "platform/pipe_kinds.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/global/prefix_modes.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"
#include "session/view/window_requests.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_window_channel.h"

namespace {

using schemes::WordItem;

constexpr platform::WindowHandle kHost = 21;

// Supplies refresh_ui with everything it reaches outside the global state: the window channel, a
// client side that keeps what is published, and the page services.
class CandidateViewTest : public testsupport::GlobalStateTest {
protected:
    // Show requests are observed as posts to this window, so it is registered and made the
    // candidate host before any test body runs.
    CandidateViewTest() {
        windows->add_window(kHost);
        Global::set_candidate_host_window(kHost);
    }

    // The texts c0, c1 and so on name their own position in the list, which lets a test read from
    // a text which candidate a page or panel begins with. Tests that need a later page set
    // page_index after this call.
    void show(int count, std::int32_t page_size = 9) {
        std::vector<WordItem> list;
        for (int i = 0; i < count; ++i)
            list.push_back(
                WordItem("k", "c" + std::to_string(i), 0, schemes::CandidateKind::Word, ""));
        Global::candidate_list().replace_candidates(std::move(list));
        Global::candidate_list().page_size = page_size;
    }

    // Counts the posts since the fixture was built, so a test that refreshes twice compares
    // running totals.
    std::size_t show_posts() const { return windows->posts_to(kHost).size(); }

    testsupport::RecordingWindowChannel windows;
    using Pages = std::vector<std::pair<std::u16string, std::uint64_t>>;
    // Declared before client_, which is bound to it and appends to it.
    Pages published;
    // The page texts the shared section is given, with their generations.
    struct Published final : Global::ClientSide {
        explicit Published(Pages& published) : published(published) {}
        // The one call a refresh makes that these tests observe; the rest keep the defaults of a
        // server without a client.
        void publish_candidate_text(const std::u16string& text, std::uint64_t generation) override {
            published.emplace_back(text, generation);
        }
        Pages& published;
    } client_{published};
    candidate_view::PageViewServices page_view;
    const Global::SessionSides sides{{window_side, workers}, client_, page_view};
};

TEST_F(CandidateViewTest, ARefreshPublishesTheSnapshotAndTheSharedText) {
    // A snapshot can be read before the first refresh too; its generation 0 marks it as older than
    // any published page.
    EXPECT_EQ(Global::load_page_snapshot()->generation, 0u);
    show(2);
    candidate_view::refresh_ui(sides, false);
    const Global::PageSnapshotPtr first = Global::load_page_snapshot();
    EXPECT_EQ(first->generation, Global::latest_page_generation());
    EXPECT_GE(first->generation, 1u);
    EXPECT_EQ(first->page_text, u"c0,c1");
    EXPECT_EQ(first->texts, (std::vector<std::u16string>{u"c0", u"c1"}));
    EXPECT_EQ(first->items.size(), 2u);
    // The section's copy carries the snapshot's generation.
    EXPECT_EQ(published, (Pages{{u"c0,c1", first->generation}}));
    EXPECT_EQ(show_posts(), 0u);

    candidate_view::refresh_ui(sides, true);
    // Exactly one higher: a refresh uses a single generation for the shared text and the snapshot
    // together.
    EXPECT_EQ(Global::load_page_snapshot()->generation, first->generation + 1);
    EXPECT_EQ(first->page_text, u"c0,c1");  // a reader's copy never changes
    EXPECT_EQ(show_posts(), 1u);
}

TEST_F(CandidateViewTest, PreviousAndNextPages) {
    struct Case {
        const char* name;
        int count;
        std::int32_t page_index;
        bool expandable;
        bool ipa_mode;
        bool prefix_input;
        bool substitute;
        bool has_previous;
        bool has_next;
        std::int32_t page_items;
    };
    // At 9 per page, 20 candidates make pages of 9, 9 and 2. The short last page has no successor
    // although the session could load more, while a single full page has one only if it can. The
    // last three rows keep that ability on and show that each mode alone suppresses the next page.
    const Case cases[] = {
        {"first of three", 20, 0, false, false, false, false, false, true, 9},
        {"second of three", 20, 1, false, false, false, false, true, true, 9},
        {"short last page", 20, 2, true, false, false, false, true, false, 2},
        {"one full page, more to load", 9, 0, true, false, false, false, false, true, 9},
        {"one full page, nothing to load", 9, 0, false, false, false, false, false, false, 9},
        {"empty", 0, 0, true, false, false, false, false, false, 0},
        {"ipa mode", 9, 0, true, true, false, false, false, false, 9},
        {"prefix input", 9, 0, true, false, true, false, false, false, 9},
        {"substitute list", 9, 0, true, false, false, true, false, false, 9},
    };
    for (const Case& c : cases) {
        session->single_letter_expandable = c.expandable;
        Global::set_ipa_mode(window_side, c.ipa_mode);
        // The prefix row needs the quick phrase flag and a raw input led by K together. Each row
        // writes every setting, since the global state carries over from the row before.
        prefix_mode::flags().quick_phrase = c.prefix_input;
        Global::composition().raw_input = c.prefix_input ? "Kabc" : "abc";
        Global::substitute_lists().pronunciation_page_active = c.substitute;
        show(c.count);
        // Set after show, which replaces the list the index refers to.
        Global::candidate_list().page_index = c.page_index;
        candidate_view::refresh_ui(sides, false);
        const Global::PageSnapshotPtr s = Global::load_page_snapshot();
        EXPECT_EQ(s->has_previous_page, c.has_previous) << c.name;
        EXPECT_EQ(s->has_next_page, c.has_next) << c.name;
        EXPECT_EQ(s->page_item_count, c.page_items) << c.name;
    }
}

TEST_F(CandidateViewTest, HintLines) {
    show(3);
    Global::substitute_lists().pronunciation_page_active = true;
    candidate_view::refresh_ui(sides, false);
    EXPECT_EQ(Global::load_page_snapshot()->hint,
              u"选择读音 · 数字/空格选定 · Ctrl+Shift+Enter 返回");
    // The second refresh must yield an empty hint: each snapshot starts blank and takes nothing
    // over from the one before.
    Global::substitute_lists().pronunciation_page_active = false;
    candidate_view::refresh_ui(sides, false);
    EXPECT_EQ(Global::load_page_snapshot()->hint, u"");
}

TEST_F(CandidateViewTest, TheExpandedPanelGetsTheFollowingCandidates) {
    show(500);
    Global::set_candidate_window_expanded(true);
    candidate_view::refresh_ui(sides, false);
    Global::PageSnapshotPtr s = Global::load_page_snapshot();
    // The visible page holds c0 to c8, so the panel begins at index 9 and its 300 texts end at 9 +
    // 299 = 308. The remaining 191 candidates are left out.
    ASSERT_EQ(s->expanded_texts.size(), 300u);
    EXPECT_EQ(s->first_expanded_index, 9);
    EXPECT_EQ(s->expanded_texts.front(), u"c9");
    EXPECT_EQ(s->expanded_texts.back(), u"c308");

    // The last page: nothing follows it, and the panel still learns where the list ends.
    show(12);
    // Page 1 of 12 candidates starts at 9 and shows 3, so the first index behind it is 9 + 3 = 12,
    // which equals the size of the list.
    Global::candidate_list().page_index = 1;
    candidate_view::refresh_ui(sides, false);
    s = Global::load_page_snapshot();
    EXPECT_TRUE(s->expanded_texts.empty());
    EXPECT_EQ(s->first_expanded_index, 12);
    Global::set_candidate_window_expanded(false);
}

// The page is published before its log line is written: a log that cannot be written for a while
// holds back neither the snapshot nor the window that waits for it.
TEST_F(CandidateViewTest, ThePageIsPublishedBeforeItsLogLine) {
    testsupport::LogCapture log;
    show(3);
    const std::uint64_t before = Global::load_page_snapshot()->generation;
    // With the log's write lock held here, the refresh stops at its log line. It therefore runs on
    // a second thread, and the generation has to rise while the lock is still held.
    std::unique_lock held(diagnostic_log::log_record().write_lock);
    std::thread refresh([this] { candidate_view::refresh_ui(sides, false); });
    const bool published =
        testsupport::poll_until([&] { return Global::load_page_snapshot()->generation > before; });
    // Released before the join, which would otherwise wait for a thread that waits for this lock.
    // The polled result is checked only after the join, so the thread has ended by the time a
    // check can fail.
    held.unlock();
    refresh.join();
    EXPECT_TRUE(published);
    EXPECT_EQ(log.count("candidate UI refreshed"), 1u);
}

TEST_F(CandidateViewTest, UilessPagesArePlainTextsAndNeverShown) {
    testsupport::LogCapture log;
    // This activation record switches uiless mode on, as the uiless=true in the expected log line
    // confirms.
    Global::update_uiless_mode(record_sides, {.type = platform::kRequestActivation, .key_code = 1});
    // Expanded on purpose: uiless mode must leave the panel texts empty even then.
    Global::set_candidate_window_expanded(true);
    show(12);
    Global::candidate_list().candidates[0].fixed_position = 1;  // its markup would be a span
    candidate_view::refresh_ui(sides, true);
    const Global::PageSnapshotPtr s = Global::load_page_snapshot();
    EXPECT_EQ(s->page_text, u"c0,c1,c2,c3,c4,c5,c6,c7,c8");
    EXPECT_TRUE(s->expanded_texts.empty());
    EXPECT_EQ(show_posts(), 0u);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // The logged size is that of the markup in UTF-8 bytes, although the page text sent in this
    // mode is the plain one. The paper clip alone counts as four bytes, so the number is computed
    // from the string instead of written out.
    const std::string markup_bytes = std::to_string(
        std::string("<span style=\"color:#379AD3\">c0 📎</span>,c1,c2,c3,c4,c5,c6,c7,c8").size());
    // items counts the whole list of 12, page_words only the 9 on the visible page.
    EXPECT_EQ(
        lines.front(),
        "candidate UI refreshed show=true uiless=true items=12 page_words=9 selected=0 page=0 "
        "serialized_units=" +
            markup_bytes);
    Global::set_candidate_window_expanded(false);
}

}  // namespace
