/*
 * Drives the candidate window's presenter from outside and checks what the rest of the program or
 * a user would notice: pixels, window position, posted messages, queued tasks and reported page
 * generations. The windowed cases share a fixture with an offscreen host window and a headless
 * desktop; they bind, publish a page into global state, show it at a caret and then read the last
 * show, the presented surface or the globals. Rows and menu items are clicked through rectangles
 * that exist only after a show or paint has laid them out. Page snapshot, painted generation,
 * server flag and lifecycle queue are shared by the whole process, so a case that raises the
 * server flag also lowers it. Wheel arithmetic, timer arithmetic and font lookup are checked
 * without a window.
 */
#include "ui/windows/candidate_window_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "app/server_running.h"
#include "ipc/lifecycle/global_sources.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "platform/window_messages.h"
#include "session/global/page_snapshot.h"
#include "session/view/preedit.h"
#include "session/view/window_requests.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/image_files.h"
#include "tests/support/lifecycle_queue_drain.h"
#include "tests/support/log_capture.h"
#include "tests/support/offscreen_canvas.h"
#include "tests/support/skin_fixture.h"
#include "tests/support/test_support.h"
#include "ui/toolkit/controls/candidate_list.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/visuals/card.h"
#include "ui/toolkit/visuals/menu_item.h"
#include "ui/toolkit/visuals/scroll_viewer.h"
#include "ui/toolkit/visuals/text_block.h"
#include "ui/toolkit/window/window_messages.h"
#include "ui/windows/candidate_visuals.h"
#include "ui/windows/desktop_candidate_window.h"

namespace {

using monitors::kOffscreenCoordinate;
using orvelui::PixelPoint;
using windows::CandidateView;
using windows::CandidateWindowPresenter;

// Pixels are 32-bit words with alpha in the top eight bits, then red, green and blue: 0xFF0000FF
// is opaque blue and gives 255 here, a wholly clear pixel gives 0.
int Alpha(std::uint32_t pixel) { return static_cast<int>(pixel >> 24); }

// Sets only text and IPA; flags such as needs_choice, pronunciation_choice or has_alternatives
// keep their defaults, and a case that needs one sets it on the returned item.
Global::CandidatePageItem Item(std::string text, std::string ipa = {}) {
    Global::CandidatePageItem item;
    item.text = std::move(text);
    item.ipa = std::move(ipa);
    return item;
}

// Gives each case its own temporary data folder, offscreen window, desktop and presenter, on top
// of the global state handled by the base fixture. The presenter starts unbound, so that a case
// can change settings, skins or monitors before the first look is built.
class CandidateWindowTest : public testsupport::GlobalStateTest {
protected:
    // The members are built before this body runs, so the presenter is constructed before the
    // desktop is installed and the settings are made fresh; it meets both at Bind at the earliest.
    CandidateWindowTest() {
        platform::desktop::install_desktop(desktop);  // one 1920 × 1080 monitor at scale 1
        testsupport::fresh_settings({data.path()});
        // Layout, theme and font decide the card's size and colours, so they are pinned here; a
        // case that is about one of them overrides just that one.
        settings([](config::Settings& s) {
            s.appearance.candidate_window_layout = "horizontal";
            s.appearance.theme_cand = "dark";
            s.appearance.font = "Noto Sans CJK SC";
        });
    }
    // This body runs before the members are destroyed, so the global desktop is already reset when
    // the presenter goes; the shared pointer below still keeps the desktop object alive until
    // then.
    ~CandidateWindowTest() override {
        platform::desktop::install_desktop(nullptr);
    }

    // Generation 0 asks for the next free number, while an explicit one lets a case publish
    // numbers out of order, such as 5 and then 3. Hint, texts and expanded texts stay unset, so
    // cases that need those build their own snapshot.
    std::uint64_t Publish(std::vector<Global::CandidatePageItem> items,
                          std::uint64_t generation = 0, std::u16string preedit = {}) {
        auto snapshot = std::make_shared<Global::CandidatePageSnapshot>();
        snapshot->items = std::move(items);
        snapshot->preedit = std::move(preedit);
        snapshot->generation = generation != 0 ? generation : Global::next_page_generation();
        // Read before the snapshot is moved into the global store, since the moved-from pointer
        // can no longer be dereferenced for the return value.
        const std::uint64_t g = snapshot->generation;
        Global::store_page_snapshot(std::move(snapshot));
        return g;
    }
    std::uint64_t Painted() { return Global::painted_generation(); }
    // The pointer moves to the middle of `r` (window pixels), presses and lets go there.
    void ClickAt(const orvelui::RectF& r) {
        // The middle is cut to whole pixels: x 10 with width 5 gives 12.5 and so 12, which still
        // lies inside the rectangle.
        const std::intptr_t at =
            orvelui::wm::PointParam(static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2));
        presenter.HandleMessage(platform::wm::mouse_move, 0, at);
        // The 1 in wparam is the left-button flag of Win32 mouse messages, set while the button is
        // held; the release carries 0.
        presenter.HandleMessage(platform::wm::lbutton_down, 1, at);
        presenter.HandleMessage(platform::wm::lbutton_up, 0, at);
    }
    // The flag lives in state guarded by a mutex, so it is read under that lock and returned as a
    // copy.
    bool ShownFlag() {
        std::lock_guard lock(Global::render_sync().mutex);
        return Global::render_sync().candidate_window_shown;
    }
    // The presented pixel at a screen point.
    std::uint32_t ScreenPixel(PixelPoint p) {
        // Turns a screen point into a surface point by taking off the window's origin: with the
        // window at x 390, screen x 400 is column 10. Without a presented surface the answer is 0,
        // which reads as clear, so a check for a clear pixel proves something only next to one
        // that finds a drawn pixel. The point must lie in the window, because a negative
        // difference would wrap to a huge unsigned column.
        const auto& surface = window.Offscreen().Presented();
        if (!surface) return 0;
        return surface->PixelAt(static_cast<std::uint32_t>(p.x - window.Position().x),
                                static_cast<std::uint32_t>(p.y - window.Position().y));
    }
    // Screen pixels, taken from the last show, so it has to be asked again after every show that
    // may move or resize the card.
    PixelPoint CardCentre() {
        const auto& card = presenter.LastShown().card;
        return {(card.left + card.right) / 2, (card.top + card.bottom) / 2};
    }

    // Members are destroyed from the last to the first, so the presenter goes before the window it
    // is bound to, and the skin files on disk outlive both. Keep the presenter below the window.
    testsupport::TempDir data;
    windows::OffscreenCandidateWindow window;
    std::shared_ptr<platform::desktop::HeadlessDesktop> desktop =
        std::make_shared<platform::desktop::HeadlessDesktop>();
    CandidateWindowPresenter presenter;
};

TEST_F(CandidateWindowTest, BindsOnlyToAWindow) {
    EXPECT_FALSE(presenter.Bind(nullptr));
    EXPECT_FALSE(presenter.HasContext());
    EXPECT_TRUE(presenter.Bind(&window));
    EXPECT_TRUE(presenter.HasContext());
    // The one tree comes from the bind itself, before any page is shown. The restyle case further
    // down counts on from this 1.
    EXPECT_EQ(presenter.Rebuilds(), 1);
}

TEST_F(CandidateWindowTest, ShowsThePageAtTheCaretAndReportsItsGeneration) {
    ASSERT_TRUE(presenter.Bind(&window));
    const std::uint64_t g = Publish({Item("你好", "ni˨˩˦ xɑʊ˨˩˦"), Item("拟好")});
    presenter.Show({400, 300});
    const auto& shown = presenter.LastShown();
    EXPECT_EQ(shown.rows, 2u);
    EXPECT_EQ(shown.card.left, 400);
    // At scale 1 the card's left edge sits on the caret's x and its top 3 px below the caret's y:
    // 300 gives 303, and 500 gives 503 in the next case.
    EXPECT_EQ(shown.card.top, 303);
    EXPECT_TRUE(shown.presented);
    EXPECT_EQ(Painted(), g);
    EXPECT_TRUE(ShownFlag());
    EXPECT_EQ(window.Cloaked(), false);
    // Exactly one frame for the first show: binding must not present anything, and the show must
    // not draw twice.
    EXPECT_EQ(window.Offscreen().PresentCount(), 1);
    EXPECT_EQ(Alpha(ScreenPixel(CardCentre())), 255) << "an opaque card";
    // The window is larger than the card. A point 1 px in from the window's corner lies in that
    // surrounding margin, which has to stay transparent or the user would see a box around the
    // card.
    EXPECT_EQ(Alpha(ScreenPixel({shown.window.left + 1, shown.window.top + 1})), 0)
        << "the margin stays clear";
}

TEST_F(CandidateWindowTest, HideParksCloakedWithNoSurface) {
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item("你好")});
    presenter.Show({400, 300});
    EXPECT_GT(presenter.SurfaceWidth(), 0);
    presenter.Hide();
    // The parking place is the same y that tells Show there is no caret, -100000 in the deferral
    // message of a later case, so a parked window lies far off any usual screen as well as being
    // cloaked.
    EXPECT_EQ(window.Position().y, kOffscreenCoordinate);
    EXPECT_EQ(window.Cloaked(), true);
    EXPECT_EQ(presenter.SurfaceWidth(), 0);
    EXPECT_EQ(presenter.SurfaceHeight(), 0);
    // The held card width ends with the hide, so the next composition is measured afresh instead
    // of inheriting the width of an old page.
    EXPECT_EQ(presenter.StickyWidth(), 0);
    EXPECT_FALSE(ShownFlag());

    // Parked: straight to the new place with one move.
    const int moves = window.Moves();
    // Hiding does not withdraw the published page, so this show needs no new publish. It must not
    // pass through an intermediate position on the way back, hence the exact count of one more
    // move.
    presenter.Show({600, 500});
    EXPECT_EQ(window.Moves(), moves + 1);
    EXPECT_EQ(presenter.LastShown().card.top, 503);
}

// Each show puts the window on top of the others, a show in place as well as a move.
TEST_F(CandidateWindowTest, EveryShowRaisesTheWindow) {
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item("你好")});
    for (const orvelui::PixelPoint caret : {orvelui::PixelPoint{400, 300}, {400, 300}, {900, 700}})
        presenter.Show(caret);
    // The count runs from the window's creation, so it also covers the bind: three raises for
    // three shows leave none for binding.
    EXPECT_EQ(window.Raises(), 3);
}

TEST_F(CandidateWindowTest, AnchorWithoutCaretDefers) {
    testsupport::LogCapture log;
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item("你好")});
    // The x of 12 is usable; the y alone decides that the show is deferred.
    presenter.Show({12, kOffscreenCoordinate});
    EXPECT_EQ(window.Cloaked(), true);
    // Shown means that the window is wanted, not that it is visible: the flag and Shown() are true
    // although the window stays cloaked, nothing was presented and the painted generation is still
    // 0.
    EXPECT_TRUE(ShownFlag());
    EXPECT_TRUE(presenter.Shown());
    EXPECT_EQ(window.Offscreen().PresentCount(), 0);
    EXPECT_EQ(Painted(), 0u);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "candidate-d2d show deferred: no usable caret anchor (12,-100000)"),
              lines.end());
}

// Deferred for want of a caret, the window closes its context menu: a later show must not come
// back with a menu for a page that is gone.
TEST_F(CandidateWindowTest, ADeferredShowClosesTheContextMenu) {
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item("你好"), Item("拟好")});
    presenter.Show({400, 300});
    presenter.ShowContextMenu(0, {20, 20});
    ASSERT_TRUE(presenter.ContextMenuOpen());
    presenter.Show({12, kOffscreenCoordinate});
    EXPECT_FALSE(presenter.ContextMenuOpen());
    // Checks that the items themselves are gone and not merely that the open flag was cleared.
    EXPECT_EQ(presenter.ContextMenuItem(u"置顶"), nullptr);
}

// A pointer that moved onto a row reports the page on the screen as seen, once per page;
// off the rows, or before hover has started, it reports nothing.
TEST_F(CandidateWindowTest, HoveringARowReportsThePaintedPageOnce) {
    ASSERT_TRUE(presenter.Bind(&window));
    const std::uint64_t first = Publish({Item("你"), Item("拟")});
    presenter.Show({400, 300});
    // The first show is needed to lay the rows out; only then has row index 1, the second row, a
    // rectangle to aim at.
    const orvelui::RectF row = presenter.View()->MainList()->ItemRect(1);
    const int x = static_cast<int>(row.x + row.width / 2), y = static_cast<int>(row.y + row.height / 2);
    // Shown again under the resting pointer.
    window.Offscreen().SetCursorAt(PixelPoint{x, y});
    // Showing again records the pointer's resting place, now on the row, as the point from which
    // hover measures its distance.
    presenter.Show({400, 300});
    // Taking empties the report: it gives the generation reported as seen since the last call and
    // 0 when there was none, so each check below sees only what its own move caused.
    const auto take = [] { return Global::page_snapshots().take_rendered(); };
    ASSERT_EQ(take(), first) << "the show's own report";
    const auto move = [&](int at_x, int at_y) {
        // The cursor position and the message get the same numbers although one stands for the
        // screen and the other for the window. That works because the cursor only measures the
        // distance moved since the show, while the row is found from the message's point.
        window.Offscreen().SetCursorAt(PixelPoint{at_x, at_y});
        presenter.HandleMessage(platform::wm::mouse_move, 0, orvelui::wm::PointParam(at_x, at_y));
    };
    move(x, y);
    EXPECT_EQ(take(), 0u) << "hover has not started";
    // Far enough from the resting place to start hover, but in the clear margin, so no row is hit
    // and nothing is reported.
    move(1, 1);
    ASSERT_TRUE(presenter.HoverEnabled());
    EXPECT_EQ(take(), 0u) << "off the rows";
    move(x, y);
    EXPECT_EQ(take(), first);
    move(x + 1, y);
    EXPECT_EQ(take(), 0u) << "reported once for the page";

    // Equal rows under a new generation: reporting goes by the page's number, not by its text, so
    // this page counts as not yet seen.
    const std::uint64_t second = Publish({Item("你"), Item("拟")});
    presenter.Show({400, 300});
    ASSERT_EQ(take(), second);
    // The show switched hover off again and took its start from the pointer at x + 1. Going
    // straight back to x would be a move of only 1 px, so the pointer first goes to the margin to
    // start hover again.
    move(1, 1);
    move(x, y);
    EXPECT_EQ(take(), second) << "a new page on the screen is reported again";
}

// The last show tells the truth about its own page, number 3, while the global report keeps the
// highest number presented so far, 5. Code that compares against the painted generation can
// therefore rely on it only rising.
TEST_F(CandidateWindowTest, PaintedGenerationNeverFalls) {
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item("你好")}, 5);
    presenter.Show({400, 300});
    Publish({Item("拟好")}, 3);
    presenter.Show({400, 300});
    EXPECT_EQ(presenter.LastShown().generation, 3u);
    EXPECT_EQ(Painted(), 5u);
}

// A frame that never reached the screen reports nothing; the next paint binds again and does.
TEST_F(CandidateWindowTest, OnlyAPresentedFrameReportsItsGeneration) {
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item("你好")}, 4);
    presenter.Show({400, 300});
    ASSERT_EQ(Painted(), 4u);
    Publish({Item("拟好")}, 6);
    // The frame for page 6 is drawn for a surface that is gone, so the present fails and the
    // report stays at 4, the last page a user really saw.
    window.Offscreen().LoseSurface();
    presenter.Show({400, 300});
    EXPECT_FALSE(presenter.LastShown().presented);
    EXPECT_EQ(Painted(), 4u);
    // The same page 6 is shown again without a new publish. It has to be presented although
    // nothing in it changed since the failed attempt, or the window would keep its old picture and
    // never report the page.
    presenter.Show({400, 300});
    EXPECT_TRUE(presenter.LastShown().presented);
    EXPECT_EQ(Painted(), 6u);
}

TEST_F(CandidateWindowTest, BackdropSkinDrawsAnOpaqueCardAndSaysSoOnce) {
    testsupport::LogCapture log;
    testsupport::write_skin(
        data / "skins", "glass",
        testsupport::SkinText{.id = "glass",
                              .window = "backdrop = \"acrylic\"",
                              .tail = "[candidate.dark]\nsurface = \"#30405020\"\n"}
            .text());
    // The skin is written to disk first and selected second, both before the bind, so that the
    // first look is already the one with the backdrop.
    settings([](config::Settings& s) { s.appearance.candidate_skin = "glass"; });
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item("你好")});
    presenter.Show({400, 300});
    EXPECT_TRUE(presenter.LastShown().presented);
    // The offscreen window offers no backdrop, so the translucent surface colour has nothing
    // behind it to blend with; the card is then made opaque, which the alpha of 255 at its centre
    // shows.
    EXPECT_TRUE(presenter.BackdropUnavailable());
    EXPECT_EQ(Alpha(ScreenPixel(CardCentre())), 255);
    Publish({Item("拟好")});
    presenter.Show({400, 300});
    const auto lines = log.lines();
    // Whole log lines are compared, so the text must match exactly. Two shows of different pages
    // give a count of 1: the fallback is logged when it is found, not for each frame.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "candidate-d2d backdrop composition unavailable, falling back to swap chain"),
        1);
    EXPECT_EQ(Alpha(ScreenPixel(CardCentre())), 255);
}

TEST_F(CandidateWindowTest, RowsFromThePage) {
    ASSERT_TRUE(presenter.Bind(&window));
    // Carries an IPA reading as well as needs_choice, so the row has to decide between the two
    // annotations; the prompt to choose a reading wins.
    Global::CandidatePageItem prompt = Item("行", "xiŋ˧˥");
    prompt.needs_choice = true;
    Global::CandidatePageItem choice = Item("háng");
    choice.pronunciation_choice = true;
    Global::CandidatePageItem ipa = Item("ʃ");
    ipa.ipa_mode = true;
    // A row shows its number unless the page has a hint and the row is not a pronunciation choice:
    // `háng` under 选择读音 keeps its 1, while 好 under 提示 has none. An annotation goes on a line of
    // its own, and a row without one leaves that flag false.
    const struct {
        const char* name;
        Global::CandidatePageItem item;
        std::u16string hint;
        std::u16string label, annotation;
        bool own_line;
    } cases[] = {
        {"IPA under the text", Item("你好", "ni xɑʊ"), u"", u"1", u"ni xɑʊ", true},
        {"reading prompt wins over the IPA", prompt, u"", u"1", u"选择读音 · 数字键或点击", true},
        {"numbered on the pronunciation page", choice, u"选择读音", u"1", u"", false},
        {"no number with another hint", Item("好"), u"提示", u"", u"", false},
        {"IPA text font", ipa, u"", u"1", u"", false},
    };
    for (const auto& c : cases) {
        // Built by hand because Publish sets no hint. Each case gets a fresh generation, so that
        // no page passes for the one before it.
        auto snapshot = std::make_shared<Global::CandidatePageSnapshot>();
        snapshot->items = {c.item};
        snapshot->hint = c.hint;
        snapshot->generation = Global::next_page_generation();
        Global::store_page_snapshot(std::move(snapshot));
        presenter.Show({400, 300});
        // Fetched anew after each show, because the show refills the list; the pointer of an
        // earlier case must not be kept.
        const orvelui::CandidateListItem* row = presenter.View()->MainList()->ItemAt(0);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->Label, c.label) << c.name;
        EXPECT_EQ(row->Annotation, c.annotation) << c.name;
        EXPECT_EQ(row->AnnotationOnOwnLine, c.own_line) << c.name;
        EXPECT_EQ(row->TextFontFamily, c.item.ipa_mode ? u"Zovik IPA Plus" : u"") << c.name;
        // A hint takes the place of the typed text in the preedit line. Pages without one are not
        // checked there, since these cases publish no preedit.
        if (!c.hint.empty()) {
            EXPECT_EQ(presenter.View()->Preedit()->Text(), c.hint) << c.name;
        }
    }
}

TEST_F(CandidateWindowTest, CardWidthHoldsUnlessThePageNeedsFarLess) {
    ASSERT_TRUE(presenter.Bind(&window));
    // With rows stacked, the length of the single row sets the card's width, so a run of equal
    // letters makes the widths easy to compare.
    settings([](config::Settings& s) { s.appearance.candidate_window_layout = "vertical"; });
    const auto width_after = [&](const std::string& text, std::u16string preedit = {}) {
        Publish({Item(text)}, 0, std::move(preedit));
        presenter.Show({400, 300});
        const auto& card = presenter.LastShown().card;
        return card.right - card.left;
    };
    const int wide = width_after(std::string(30, 'm'));
    // 24 of 30 letters is 0.8 of the text and keeps the wide card, 18 of 30 is 0.6 and gives it
    // up; the limit lies between the two. Holding the width keeps the card from twitching as pages
    // of similar length follow each other.
    EXPECT_EQ(width_after(std::string(24, 'm')), wide) << "a fifth narrower keeps the width";
    EXPECT_LT(width_after(std::string(18, 'm')), wide) << "two fifths narrower shrinks it";
    // The narrow page before has made the card shrink, so the wide page is shown again to set the
    // width that the next checks compare with.
    const int grown = width_after(std::string(30, 'm'));
    EXPECT_GT(width_after(std::string(34, 'm')), grown) << "wider always grows";
    width_after(std::string(30, 'm'));
    // Up to here each page had an empty preedit. A changed preedit means that the user typed,
    // which drops the held width, so the 24 letters get the narrower card they were refused above.
    EXPECT_LT(width_after(std::string(24, 'm'), std::u16string(u"m") + preedit::kCaretMarker), grown)
        << "another letter typed starts afresh";
}

TEST_F(CandidateWindowTest, NoMonitorStillGivesTheCardRoom) {
    // An empty list replaces the fixture's monitor before the bind, so that the first measurement
    // already has no work area to go by.
    desktop->set_monitors({});
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item(std::string(200, 'm'))});
    presenter.Show({400, 300});
    // The limit is 480 - 64 = 416. Two hundred letters want far more, so the card must stop at the
    // limit, and the lower bound of 300 shows that it did not collapse for want of a screen.
    EXPECT_LE(presenter.StickyWidth(), 480 - 64);
    EXPECT_GT(presenter.StickyWidth(), 300);
}

TEST(CandidateFrameTimer, ElapseOfTheNextFrame) {
    // A fixed clock value keeps the sums exact: the function takes the present time as an argument
    // and never reads a clock of its own.
    const orvelui::SteadyNs now = 1'000'000'000;
    // Nanoseconds become whole milliseconds, rounded up so that the timer does not fire before the
    // frame is due: 42,000,001 ns gives 43. A frame due in 3 ms or already 5 ms late gets the
    // minimum of 10. 3,000,000,000,000,000 ns would be 3,000,000,000 ms, which is cut to
    // 2147483647, the largest period a Win32 timer takes.
    const struct {
        std::optional<orvelui::SteadyNs> due;
        std::optional<std::uint32_t> elapse;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {now + 3'000'000, 10u},
        {now - 5'000'000, 10u},
        {now + 42'000'001, 43u},
        {now + 3'000'000'000'000'000, 2147483647u},
    };
    for (const auto& c : cases) EXPECT_EQ(windows::FrameTimerElapse(c.due, now), c.elapse);
}

// The IPA font of candidates is asked for by the skins' name, not by its own family's.
TEST(CandidateFonts, IpaAndChineseRowsFindEveryGlyph) {
    testsupport::TempDir dir;
    // The fonts are not part of every machine, so the case is skipped there rather than failed.
    if (!testsupport::copy_ipa_fonts(dir.path())) GTEST_SKIP() << "the SIL fonts are not installed";
    ASSERT_EQ(orvelui::Fonts::LoadIpaFonts(dir.path()), "");
    // A null drawn_in leaves the family unchecked: for the Chinese row it only matters that each
    // glyph is found, whichever font supplies it.
    const struct {
        std::u16string family;
        std::u16string text;
        const char* drawn_in;
    } rows[] = {
        {orvelui::Fonts::kIpaPlusFamily, u"ʈʂʰɤ˥˩ ɕjɑŋ˨˩˦ nɪ˧˥ xɑʊ̯", "Charis SIL"},
        {u"Noto Sans CJK SC", u"你好世界，拟好", nullptr},
    };
    for (const auto& row : rows) {
        const auto layout = orvelui::TextLayouts::Create(
            row.family, row.text, 16, 400, 1000, 100, orvelui::TextAlignment::Leading,
            orvelui::ParagraphAlignment::Near, orvelui::WordWrapping::NoWrap,
            {orvelui::Fonts::kIpaPlusFamily});
        // An assertion and not an expectation, because the layout is dereferenced on the next
        // line.
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->UnknownGlyphCount(), 0) << platform::utf16_to_utf8(row.text);
        // The row asks for the family by the skins' name, while a run reports the font it was
        // really drawn in. Checking every run shows that no part of the IPA text slipped into
        // another font.
        if (row.drawn_in != nullptr) {
            for (const auto& run : layout->Runs()) EXPECT_EQ(run.family, row.drawn_in);
        }
    }
}

// Animated skin pictures repaint on one timer at their next frame, not continuously.
TEST_F(CandidateWindowTest, AnimatedPicturesArmTheFrameTimer) {
    using testsupport::images::ApngFrame;
    // The same decoration serves both cases; only the contents of leaf.png differ, so the timer
    // can depend on nothing but the picture being animated.
    const std::string layer =
        "[[candidate_window.decorations]]\nimage = \"leaf.png\"\nwidth_dip = 16\nheight_dip = 16\n";
    // Each animation frame ends in 50, 1000: a delay given as a fraction of a second, 50/1000 s or
    // 50 ms.
    const struct {
        const char* name;
        std::string picture;
        bool armed;
    } cases[] = {
        {"still", testsupport::images::png_file(8, 8, {0, 200, 0, 255}), false},
        {"animated",
         testsupport::images::apng_file(8, 8,
                                        {ApngFrame{8, 8, 0, 0, {0, 200, 0, 255}, 50, 1000},
                                         ApngFrame{8, 8, 0, 0, {200, 0, 0, 255}, 50, 1000}},
                                        0),
         true},
    };
    ASSERT_TRUE(presenter.Bind(&window));
    for (const auto& c : cases) {
        // A separate skin for each case makes the setting change each time, so the look is built
        // again with the new picture instead of staying with the one already loaded.
        const std::string id = std::string("leafy-") + c.name;
        const auto folder = testsupport::write_skin(
            data / "skins", id,
            testsupport::SkinText{.id = id, .schema = "2", .base = "\"canvas\"", .tail = layer}
                .text());
        // The folder comes from writing the skin, and the picture has to be in it before the show
        // that loads the look.
        testsupport::write_file(folder / "leaf.png", c.picture);
        settings([&](config::Settings& s) { s.appearance.candidate_skin = id; });
        Publish({Item("你好")});
        presenter.Show({400, 300});
        const auto period = window.Offscreen().TimerPeriod(windows::kCandidateFrameTimer);
        EXPECT_EQ(period.has_value(), c.armed) << c.name;
        if (period) {
            // 10 ms is the least period the timer is given and 50 ms one full frame delay. The
            // period falls between them, depending on how much of the frame's time has passed when
            // the timer is set.
            EXPECT_GE(*period, 10u) << c.name;
            EXPECT_LE(*period, 50u) << c.name;
        }
        presenter.Hide();
        // The timer must end with the hide, or a window nobody sees would go on waking up to
        // repaint. It also leaves the next case without a leftover period.
        EXPECT_FALSE(window.Offscreen().TimerPeriod(windows::kCandidateFrameTimer))
            << "hidden: " << c.name;
    }
}

TEST_F(CandidateWindowTest, AppearanceInputsRestyleOnTheNextShow) {
    // Points the current-user registry hive at a file in the temporary folder, so that the
    // transparency value written below stays inside this case. It has to be in place before the
    // bind, which may already look at the appearance inputs.
    testsupport::ScopedEnv hive("CORVANE_REGISTRY_HKCU", (data / "hkcu.toml").string());
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item("你好")});
    presenter.Show({400, 300});
    presenter.Show({400, 300});
    EXPECT_EQ(presenter.Restyles(), 1) << "an unchanged look is not applied again";
    // Two inputs come from the settings and one from the registry. Nothing tells the presenter
    // about any of them: it finds the difference itself when the next show compares the inputs
    // with those of the last look.
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"theme",
         [&] { settings([](config::Settings& s) { s.appearance.theme_cand = "light"; }); }},
        {"fallback fonts",
         [&] { settings([](config::Settings& s) { s.appearance.fallback_fonts = {"Serif"}; }); }},
        {"transparency",
         [&] {
             // An assertion that fails here leaves only the lambda, not the whole case; the
             // restyle count after the next show would then fail as well.
             ASSERT_TRUE(platform::registry::write_number(
                 platform::registry::Hive::current_user,
                 "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                 "EnableTransparency", 0));
         }},
    };
    // Starts at the one restyle counted above and goes up by one for each change, so the expected
    // values are 2, 3 and 4.
    int restyles = 1;
    for (const auto& c : changes) {
        c.change();
        presenter.Show({400, 300});
        EXPECT_EQ(presenter.Restyles(), ++restyles) << c.name;
        EXPECT_EQ(presenter.Rebuilds(), 1) << c.name << ": the tree's shape did not change";
    }
    // The layout decides which elements the tree consists of, so here restyling the existing
    // elements is not enough.
    settings([](config::Settings& s) { s.appearance.candidate_window_layout = "vertical"; });
    presenter.Show({400, 300});
    EXPECT_EQ(presenter.Rebuilds(), 2) << "a layout switch builds the tree anew";
}

// The card's fill at its centre, in the theme of the skin.
TEST_F(CandidateWindowTest, CardColoursFollowSkinAndTheme) {
    const struct {
        const char* skin;
        const char* theme;
        bool light_card;
    } cases[] = {{"fluent", "dark", false},
                 {"fluent", "light", true},
                 {"wechat", "light", true},
                 {"wechat", "dark", false}};
    ASSERT_TRUE(presenter.Bind(&window));
    for (const auto& c : cases) {
        settings([&](config::Settings& s) {
            s.appearance.candidate_skin = c.skin;
            s.appearance.theme_cand = c.theme;
        });
        Publish({Item("你")});
        presenter.Show({400, 300});
        const auto& card = presenter.LastShown().card;
        // Below the last row, inside the card's padding: only the fill is there.
        const std::uint32_t pixel = ScreenPixel({(card.left + card.right) / 2, card.bottom - 3});
        EXPECT_EQ(Alpha(pixel), 255) << c.skin << " " << c.theme;
        // Bits 8 to 15 hold green. One channel is enough to tell light from dark, and the two
        // limits leave a gap: a middling 128 fails in either theme, since it is neither over 200
        // nor under 60.
        const int green = static_cast<int>(pixel >> 8 & 0xFF);
        EXPECT_EQ(green > 200, c.light_card) << c.skin << " " << c.theme << " green " << green;
        EXPECT_EQ(green < 60, !c.light_card) << c.skin << " " << c.theme << " green " << green;
    }
}

TEST_F(CandidateWindowTest, ExpandedPanelShowsFurtherRowsAndAsksForMore) {
    // Expanding is a property of the skin; the check below that the expand body is not null makes
    // sure that this skin really brought the panel along.
    testsupport::write_skin(
        data / "skins", "fold",
        testsupport::SkinText{.id = "fold", .window = "expand_panel = true"}.text());
    settings([](config::Settings& s) { s.appearance.candidate_skin = "fold"; });
    ASSERT_TRUE(presenter.Bind(&window));
    // Two rows on the page and forty behind it. The further rows begin at index 2, straight after
    // the page's own, and each call publishes the same forty under a new generation.
    const auto publish_expanded = [&] {
        auto snapshot = std::make_shared<Global::CandidatePageSnapshot>();
        snapshot->items = {Item("你"), Item("拟")};
        for (int i = 0; i < 40; ++i) snapshot->expanded_texts.push_back(u"字");
        snapshot->first_expanded_index = 2;
        snapshot->generation = Global::next_page_generation();
        Global::store_page_snapshot(std::move(snapshot));
    };
    publish_expanded();
    presenter.Show({400, 300});
    const int collapsed = presenter.LastShown().card.bottom - presenter.LastShown().card.top;
    // Kept for the whole case: no appearance input changes from here on, so the tree is not
    // rebuilt and the view's elements stay the same ones.
    const CandidateView* view = presenter.View();
    ASSERT_NE(view->ExpandBody(), nullptr);
    EXPECT_EQ(view->ExpandList()->ItemCount(), 0u) << "collapsed: no further rows";

    // Expanding only sets the state, here and in the global flag; the rows arrive with the next
    // show, which fills them from the page.
    presenter.SetExpanded(true);
    EXPECT_TRUE(Global::candidate_window_expanded());
    presenter.Show({400, 300});
    EXPECT_EQ(view->ExpandList()->ItemCount(), 40u);
    EXPECT_TRUE(view->ExpandContent()->Expanded());
    EXPECT_TRUE(view->ExpandToggle()->Expanded());
    EXPECT_GT(presenter.LastShown().card.bottom - presenter.LastShown().card.top, collapsed);
    EXPECT_TRUE(window.Posted().empty()) << "far from the end";
    // More rows are asked for only near the end of those held, and the panel opens at the top, so
    // it is scrolled right down first.
    view->ExpandScroller()->ScrollTo(view->ExpandScroller()->ScrollableHeight());
    presenter.RequestMoreExpandedRows();
    EXPECT_EQ(window.Posted(), (std::vector<std::uint32_t>{platform::kLoadMoreCandidatesMessage}));
    // The answer brings no more rows than before, still forty. The presenter remembers for how
    // many rows it last asked and stays quiet until that number changes, or it would post without
    // end once the source has no more.
    publish_expanded();
    presenter.Show({400, 300});
    presenter.RequestMoreExpandedRows();
    EXPECT_EQ(window.Posted().size(), 1u) << "asked once for the rows held";

    presenter.SetExpanded(false);
    EXPECT_FALSE(Global::candidate_window_expanded());
    // Collapsing empties the list at once, without a show in between, unlike expanding.
    EXPECT_EQ(view->ExpandList()->ItemCount(), 0u);
    EXPECT_FALSE(view->ExpandContent()->Expanded());
}

// On a desktop window: the frame reaches the desktop, which shows the card where it was placed.
TEST_F(CandidateWindowTest, FramesReachTheDesktopWindow) {
    const platform::WindowHandle handle = desktop->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {0, 0, 32, 32}},
        [](platform::WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
            return std::intptr_t{0};
        });
    ASSERT_NE(handle, 0u);
    // Visible to the desktop but cloaked, the state in which the host window waits: the presenter
    // shows it by uncloaking, not by a show call.
    desktop->show_window(handle, true);
    desktop->set_cloaked(handle, true);
    windows::DesktopCandidateWindow host(*desktop, handle);
    ASSERT_TRUE(presenter.Bind(&host));
    const std::uint64_t g = Publish({Item("你好", "ni xɑʊ")});
    presenter.Show({400, 300});
    const auto& shown = presenter.LastShown();
    const auto info = desktop->window_info(handle);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->cloaked);
    EXPECT_EQ(
        (orvelui::PixelRect{info->rect.left, info->rect.top, info->rect.right, info->rect.bottom}),
        shown.window);
    const auto frame = desktop->window_frame(handle);
    ASSERT_TRUE(frame);
    // Screen point to pixel index, row by row: (y - top) × width + (x - left). The origin is that
    // of the last show, so the point has to lie within that window.
    const auto at = [&](std::int32_t x, std::int32_t y) {
        return frame->pixels[static_cast<std::size_t>(y - shown.window.top) * frame->width +
                             static_cast<std::size_t>(x - shown.window.left)];
    };
    EXPECT_EQ(Alpha(at((shown.card.left + shown.card.right) / 2, shown.card.bottom - 3)), 255);
    EXPECT_EQ(Alpha(at(shown.window.left + 1, shown.window.top + 1)), 0);
    EXPECT_EQ(Painted(), g);

    // A desktop that refuses the frame: nothing is reported for it.
    presenter.Hide();
    EXPECT_TRUE(desktop->window_info(handle)->cloaked);
    EXPECT_EQ(desktop->window_info(handle)->rect.top, kOffscreenCoordinate);
    // The handle is gone but the presenter is still bound to it. The show has to come through the
    // refused frame and leave the painted generation at the last page that did reach the desktop.
    desktop->destroy_window(handle);
    Publish({Item("拟好")});
    presenter.Show({400, 300});
    EXPECT_FALSE(presenter.LastShown().presented);
    EXPECT_EQ(Painted(), g);
}

// Decorations below z-index 1 lie under the opaque card, the others over it.
TEST_F(CandidateWindowTest, SkinLayersBehindAndInFrontOfTheCard) {
    // Both pictures are 12 by 12, each 10 in from its own corner of the card; they differ only in
    // colour, corner and z_index, so the pixels below show the effect of the order.
    const std::string layers =
        "[[candidate_window.decorations]]\nimage = \"red.png\"\nanchor = \"top-left\"\nz_index = "
        "-1\n"
        "offset_x_dip = 10\noffset_y_dip = 10\nwidth_dip = 12\nheight_dip = 12\n"
        "[[candidate_window.decorations]]\nimage = \"blue.png\"\nanchor = "
        "\"bottom-right\"\nz_index = 3\n"
        "offset_x_dip = -10\noffset_y_dip = -10\nwidth_dip = 12\nheight_dip = 12\n"
        "[candidate.dark]\nsurface = \"#203040\"\n";  // the canvas base's card is clear
    const auto folder = testsupport::write_skin(
        data / "skins", "layered",
        testsupport::SkinText{.id = "layered", .schema = "2", .base = "\"canvas\"", .tail = layers}
            .text());
    testsupport::write_file(folder / "red.png",
                            testsupport::images::png_file(4, 4, {255, 0, 0, 255}));
    testsupport::write_file(folder / "blue.png",
                            testsupport::images::png_file(4, 4, {0, 0, 255, 255}));
    settings([](config::Settings& s) { s.appearance.candidate_skin = "layered"; });
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item("你好")});
    presenter.Show({400, 300});
    const auto& card = presenter.LastShown().card;
    // At scale 1 the red picture covers 10 to 22 px from the card's top-left corner, so 16 is its
    // middle. The blue one is mirrored at the bottom-right corner, where 16 px in is its middle
    // too.
    const std::uint32_t under = ScreenPixel({card.left + 16, card.top + 16});
    const std::uint32_t over = ScreenPixel({card.right - 16, card.bottom - 16});
    EXPECT_EQ(Alpha(under), 255);
    // Red minus blue: the bare picture would give 255 - 0 = 255, the card's #203040 gives 32 - 64
    // = -32. Anything under 100 therefore means that the card lies on top, with room for blending
    // at the edges.
    EXPECT_LT(static_cast<int>(under >> 16 & 0xFF) - static_cast<int>(under & 0xFF), 100)
        << std::hex << under << ": the card covers the layer behind it";
    EXPECT_TRUE(testsupport::OffscreenCanvas::Near(over, 0xFF0000FF, 3)) << std::hex << over;
}

}  // namespace

namespace {

TEST(CandidateWheel, NotchesAccumulateAndAReversalStartsAfresh) {
    struct Case {
        std::vector<int> deltas;
        std::vector<int> steps;
    };
    // A notch is 120, the unit of Win32 wheel messages, and what is left over waits for the next
    // delta: 119, then 1 makes 120 and one step, then 119 starts again from 0 and gives none. One
    // large delta can hold several steps, as 240 gives 2.
    const Case cases[] = {
        {{60, 60}, {0, 1}},      // two half notches away: one previous page
        {{60, -120}, {0, -1}},   // the reversal drops the half notch: one next page
        {{240}, {2}},
        {{-60, -30, -30}, {0, 0, -1}},
        {{119, 1, 119}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        // Carried through all deltas of one case and reset for the next, as the caller owns the
        // accumulator and the function only works on it.
        int accumulator = 0;
        std::vector<int> steps;
        for (const int delta : c.deltas) steps.push_back(windows::AccumulateWheelSteps(accumulator, delta));
        EXPECT_EQ(steps, c.steps);
    }
}

TEST_F(CandidateWindowTest, WheelPagesOnlyWithTheSetting) {
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item("你"), Item("拟")});
    presenter.Show({400, 300});
    const auto wheel = [&](int delta) {
        return presenter.HandleMessage(platform::wm::mouse_wheel,
                                       orvelui::wm::WheelParam(static_cast<std::int16_t>(delta), 0), 0);
    };
    // A refused message must not leave its delta behind: had this 120 been added up, the half
    // notches below would turn more pages than the two counted.
    EXPECT_FALSE(wheel(120)) << "paging by wheel is off: left to the host";
    // No show follows the change, so the setting is read when the wheel message arrives.
    settings([](config::Settings& s) { s.general.paging_mouse_wheel = true; });
    // The half notches add up like this: 60 is kept, 120 posts a previous page, 60 is kept again,
    // and the -120 drops that remainder and posts a next page. Each message counts as handled,
    // even one that only adds to the accumulator.
    EXPECT_TRUE(wheel(60));
    EXPECT_TRUE(wheel(60));
    EXPECT_TRUE(wheel(60));
    EXPECT_TRUE(wheel(-120));
    ASSERT_EQ(window.Posted(), (std::vector<std::uint32_t>{platform::kWheelPageMessage, platform::kWheelPageMessage}));
    EXPECT_EQ(window.PostedParams()[0], (std::pair<std::uintptr_t, std::intptr_t>{0, 1})) << "previous page";
    EXPECT_EQ(window.PostedParams()[1], (std::pair<std::uintptr_t, std::intptr_t>{1, 1})) << "next page";
}

// Hover starts once the pointer stands 2 px from where it stood when the page was shown, on the
// first move that takes it there; where the desktop cannot tell, it never starts.
TEST_F(CandidateWindowTest, HoverStartsTwoPixelsFromWhereThePointerStoodAtTheShow) {
    ASSERT_TRUE(presenter.Bind(&window));
    Publish({Item("你"), Item("拟")});
    struct Case {
        const char* what;
        std::optional<PixelPoint> at_show;
        std::vector<std::optional<PixelPoint>> moves;
        bool hover;
    };
    // The distance is taken for each axis on its own: 1 px right and 1 px down is not yet 2 px.
    // Once started, hover stays on, so coming back to the starting point does not end it. With no
    // known position at the show the start is 0,0, hence 1,1 is too near and 2,0 is enough.
    const Case cases[] = {
        {"no move", PixelPoint{50, 40}, {}, false},
        {"1 px", PixelPoint{50, 40}, {PixelPoint{51, 40}}, false},
        {"1 px each way", PixelPoint{50, 40}, {PixelPoint{51, 41}}, false},
        {"2 px at the first move", PixelPoint{50, 40}, {PixelPoint{52, 40}}, true},
        {"2 px up", PixelPoint{50, 40}, {PixelPoint{50, 38}}, true},
        {"1 px, then 1 px more", PixelPoint{50, 40}, {PixelPoint{51, 40}, PixelPoint{52, 40}}, true},
        {"away and back", PixelPoint{50, 40}, {PixelPoint{60, 40}, PixelPoint{50, 40}}, true},
        {"unknown at the show: from 0,0", std::nullopt, {PixelPoint{1, 1}, PixelPoint{2, 0}}, true},
        {"unknown at the moves", PixelPoint{50, 40}, {std::nullopt, std::nullopt}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.Offscreen().SetCursorAt(c.at_show);
        presenter.Show({400, 300});
        // An assertion, because hover left on by the case before would make the following moves
        // meaningless.
        ASSERT_FALSE(presenter.HoverEnabled()) << "every show starts without hover";
        for (const std::optional<PixelPoint>& at : c.moves) {
            window.Offscreen().SetCursorAt(at);
            // With the cursor unknown the message still carries a real point. Hover stays off even
            // so, since the distance is measured from the cursor and never from the message.
            const PixelPoint client = at.value_or(PixelPoint{70, 30});
            presenter.HandleMessage(platform::wm::mouse_move, 0, orvelui::wm::PointParam(client.x, client.y));
        }
        EXPECT_EQ(presenter.HoverEnabled(), c.hover);
    }
}

// A click selects from the page the user saw, not from a newer one published since; a show of
// the same page again, which draws nothing and only reports it painted, makes the click the new
// page's.
TEST_F(CandidateWindowTest, AClickSelectsFromThePaintedPage) {
    ASSERT_TRUE(presenter.Bind(&window));
    struct Case {
        const char* what;
        std::vector<Global::CandidatePageItem> next;
        bool reported_painted;
        bool selects_next;
    };
    const Case cases[] = {
        {"a newer page nobody saw", {Item("呢")}, false, false},
        {"the same page shown again", {Item("你"), Item("拟")}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t seen = Publish({Item("你"), Item("拟")});
        presenter.Show({400, 300});
        const std::uint64_t next = Publish(c.next);
        // Stands in for a repeated show of equal rows: the picture on the screen is already right,
        // so only the painted number moves on.
        if (c.reported_painted) Global::note_painted_generation(next);
        app::server_running().store(true);
        Global::set_candidate_client(4, 5);
        // Emptied just before the click, so that the last queued task can only be the click's own.
        testsupport::empty_lifecycle_queue();
        ClickAt(presenter.View()->MainList()->ItemRect(1));
        const auto task = lifecycle::last_queued_task();
        testsupport::empty_lifecycle_queue();
        // The shared flag and queue are put back before the first assertion: a failed one leaves
        // the function at once and would hand a running server to the next case.
        app::server_running().store(false);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->type, lifecycle::LifecycleTaskType::SelectCandidate);
        // Slots count from 1, so row index 1 is slot 2. In the first case the newer page has only
        // one row, and a click resolved against it would pick something the user never saw.
        EXPECT_EQ(task->slot, 2);
        EXPECT_EQ(task->page_generation, c.selects_next ? next : seen);
    }
}

TEST_F(CandidateWindowTest, ExpandToggleOpensAsksForRowsAndClosesEmptied) {
    testsupport::write_skin(data / "skins", "fold",
                            testsupport::SkinText{.id = "fold", .window = "expand_panel = true"}.text());
    // Wheel paging is on, so that the absence of page turns further down is due to the expanded
    // panel and not to the setting.
    settings([](config::Settings& s) {
        s.appearance.candidate_skin = "fold";
        s.general.paging_mouse_wheel = true;
    });
    ASSERT_TRUE(presenter.Bind(&window));
    auto snapshot = std::make_shared<Global::CandidatePageSnapshot>();
    snapshot->items = {Item("你"), Item("拟")};
    for (int i = 0; i < 40; ++i) snapshot->expanded_texts.push_back(u"字");
    snapshot->generation = Global::next_page_generation();
    Global::store_page_snapshot(std::move(snapshot));
    presenter.Show({400, 300});
    const PixelPoint first = window.Position();
    const orvelui::PixelRect collapsed = presenter.LastShown().card;

    // This one message does three things that SetExpanded leaves to its caller: it asks for more
    // rows, shows the page again and does so at the last caret.
    EXPECT_TRUE(presenter.HandleMessage(platform::kExpandToggleMessage, 0, 0));
    EXPECT_TRUE(presenter.Expanded());
    EXPECT_EQ(window.Posted(), (std::vector<std::uint32_t>{platform::kLoadMoreCandidatesMessage}));
    EXPECT_EQ(presenter.View()->ExpandList()->ItemCount(), 40u) << "re-shown at once";
    EXPECT_EQ(window.Position().x, first.x) << "at the last caret";
    EXPECT_GT(presenter.LastShown().card.bottom, collapsed.bottom);

    const orvelui::ScrollViewer& scroller = *presenter.View()->ExpandScroller();
    const auto& style = presenter.View()->MainList()->Style();
    // A negative delta, towards the user, moves down the list. Two notches in one message, -240,
    // must scroll two rows, so the step count is multiplied and not cut to one. A row's step is
    // its height plus the gap to the next.
    for (const int notches : {1, 2}) {
        const float before = scroller.VerticalOffset();
        EXPECT_TRUE(presenter.HandleMessage(platform::wm::mouse_wheel,
                                            orvelui::wm::WheelParam(static_cast<std::int16_t>(-120 * notches), 0), 0));
        EXPECT_FLOAT_EQ(scroller.VerticalOffset() - before, notches * (style.RowHeight + style.CellGap))
            << "a row per notch, not a page";
    }
    // Still only the request for more rows from the opening: the wheel posted no page message.
    EXPECT_EQ(window.Posted().size(), 1u) << "no page turn while expanded";
    presenter.ShowContextMenu(0, {20, 20});
    ASSERT_TRUE(presenter.ContextMenuOpen());
    const float under_menu = scroller.VerticalOffset();
    // The message counts as handled although nothing scrolls, so that it does not go on to the
    // host and turn a page behind the menu.
    EXPECT_TRUE(presenter.HandleMessage(platform::wm::mouse_wheel, orvelui::wm::WheelParam(-120, 0), 0));
    EXPECT_FALSE(presenter.ContextMenuOpen()) << "the wheel closes the menu";
    EXPECT_FLOAT_EQ(scroller.VerticalOffset(), under_menu) << "and does not scroll";

    EXPECT_TRUE(presenter.HandleMessage(platform::kExpandToggleMessage, 0, 0));
    EXPECT_FALSE(presenter.Expanded());
    EXPECT_EQ(presenter.View()->ExpandList()->ItemCount(), 0u);
    EXPECT_EQ(window.Position().x, first.x) << "re-shown at the last caret";
    // The whole rectangle is compared: any width or height held over from the expanded panel would
    // show up here.
    EXPECT_EQ(presenter.LastShown().card, collapsed) << "re-shown without the panel";
}

}  // namespace

namespace {

TEST_F(CandidateWindowTest, ContextMenuOffersWhatTheRowAllowsAndGivesTheWindowBack) {
    ASSERT_TRUE(presenter.Bind(&window));
    auto snapshot = std::make_shared<Global::CandidatePageSnapshot>();
    Global::CandidatePageItem word = Item("你好");
    word.has_alternatives = true;
    Global::CandidatePageItem single = Item("你");
    Global::CandidatePageItem reading = Item("好");
    reading.pronunciation_choice = true;
    snapshot->items = {word, single, reading};
    // Runs parallel to the items, one plain text for each row in the same order.
    snapshot->texts = {u"你好", u"你", u"好"};
    snapshot->generation = Global::next_page_generation();
    Global::store_page_snapshot(std::move(snapshot));
    presenter.Show({400, 300});
    const auto size_before = window.Offscreen().ClientSize();

    struct Case {
        std::size_t row;
        bool opens, switch_reading, remove;
    };
    // Row 0 is a word with other readings and gets the full menu. Row 1 is one character without
    // other readings, so it loses both 切换读音 and 删除. Row 2 is a pronunciation choice and opens no
    // menu at all.
    const Case cases[] = {{0, true, true, true}, {1, true, false, false}, {2, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        presenter.ShowContextMenu(c.row, {20, 20});
        EXPECT_EQ(presenter.ContextMenuOpen(), c.opens);
        EXPECT_EQ(presenter.ContextMenuItem(u"切换读音") != nullptr, c.switch_reading);
        EXPECT_EQ(presenter.ContextMenuItem(u"删除") != nullptr, c.remove);
        EXPECT_EQ(presenter.ContextMenuItem(u"置顶") != nullptr, c.opens);
        // Also called for row 2, where no menu is open; closing then has to do nothing.
        presenter.CloseContextMenu(true);
    }

    presenter.ShowContextMenu(1, {20, 20});
    const auto grown = window.Offscreen().ClientSize();
    EXPECT_TRUE(grown.width > size_before.width || grown.height > size_before.height) << "room for the menu";
    presenter.OpenSubmenu();
    ASSERT_TRUE(presenter.SubmenuOpen());
    // Painting lays out the newly opened submenu; before that its items have no bounds to click
    // on.
    presenter.Paint();
    orvelui::MenuFlyoutItem* third = presenter.ContextMenuItem(u"第 3 位");
    ASSERT_NE(third, nullptr);
    ClickAt(third->Bounds());
    ASSERT_FALSE(window.Posted().empty());
    EXPECT_EQ(window.Posted().back(), platform::kFixCandidatePositionMessage);
    EXPECT_EQ(window.PostedParams().back(), (std::pair<std::uintptr_t, std::intptr_t>{2, 3})) << "row 2, position 3";
    // Choosing an item closes the menu with its submenu and shrinks the window again, without a
    // separate call.
    EXPECT_FALSE(presenter.ContextMenuOpen());
    EXPECT_EQ(window.Offscreen().ClientSize().width, size_before.width) << "the window is back to its size";
    EXPECT_EQ(window.Offscreen().ClientSize().height, size_before.height);
}

// The menu acts on the published page: shown again without drawing, the page is the same on the
// screen, and 切换读音 switches it; opening the menu reports the painted page as seen.
TEST_F(CandidateWindowTest, TheContextMenuActsOnThePublishedPage) {
    ASSERT_TRUE(presenter.Bind(&window));
    Global::CandidatePageItem word = Item("你好");
    word.has_alternatives = true;
    Publish({word, Item("拟好")});
    presenter.Show({400, 300});
    // Equal rows under a new number, published but not shown; together with the note on the next
    // line, published and painted page are the same again while the view still holds the rows of
    // the first show.
    const std::uint64_t again = Publish({word, Item("拟好")});
    Global::note_painted_generation(again);  // as the host's repeated show reports it
    app::server_running().store(true);
    Global::set_candidate_client(4, 5);
    testsupport::empty_lifecycle_queue();
    presenter.ShowContextMenu(0, {20, 20});
    // Opening the menu reports the page as seen under its new number, although the rows on the
    // screen were filled from the older one.
    EXPECT_EQ(Global::page_snapshots().take_rendered(), again);
    presenter.Paint();
    orvelui::MenuFlyoutItem* item = presenter.ContextMenuItem(u"切换读音");
    ASSERT_NE(item, nullptr);
    ClickAt(item->Bounds());
    const auto task = lifecycle::last_queued_task();
    testsupport::empty_lifecycle_queue();
    // Put back before the assertion on the task, for a failed one would return with the server
    // flag still raised.
    app::server_running().store(false);
    EXPECT_FALSE(presenter.ContextMenuOpen());
    ASSERT_TRUE(task);
    EXPECT_EQ(task->type, lifecycle::LifecycleTaskType::SwitchReading);
    EXPECT_EQ(task->slot, 1);
    EXPECT_EQ(task->page_generation, again);
}

// Right-clicked at the right edge of the screen, the menu and its submenu open leftward, both on
// the work area, and the card stays where it was with its size; closing gives the window back.
TEST_F(CandidateWindowTest, AContextMenuAtTheScreensEdgeLiesOnTheWorkAreaAndLeavesTheCard) {
    ASSERT_TRUE(presenter.Bind(&window));
    auto snapshot = std::make_shared<Global::CandidatePageSnapshot>();
    snapshot->items = {Item("你好"), Item("拟好")};
    snapshot->texts = {u"你好", u"拟好"};
    snapshot->generation = Global::next_page_generation();
    Global::store_page_snapshot(std::move(snapshot));
    // The work area is 40 px shorter than the 1080 px screen, so a menu that only kept to the
    // monitor could end up below it and would be caught.
    const monitors::Rect work{0, 0, 1920, 1040};
    desktop->set_monitors({monitors::Monitor{.bounds = {0, 0, 1920, 1080}, .work_area = work, .primary = true}});
    struct Case {
        const char* what;
        PixelPoint caret;
    };
    const Case cases[] = {{"the bottom-right corner", {1900, 1020}}, {"the top-right corner", {1900, 10}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        presenter.Show(c.caret);
        // A copy, since the presenter hands out a reference to its own record, and the comparison
        // after the menu has opened needs the card as it was before.
        const orvelui::PixelRect card = presenter.LastShown().card;
        const PixelPoint origin = window.Position();
        const auto size_before = window.Offscreen().ClientSize();
        // On the first row's right end.
        const orvelui::RectF row = presenter.View()->MainList()->ItemRect(0);
        // 4 px inside the row's right end: still on the row, yet as near to the screen's edge as a
        // right click can sensibly get, so there is no room for a menu to the right.
        presenter.ShowContextMenu(0, {static_cast<std::int32_t>(row.x + row.width - 4),
                                      static_cast<std::int32_t>(row.y + row.height / 2)});
        presenter.OpenSubmenu();
        ASSERT_TRUE(presenter.SubmenuOpen());
        presenter.Paint();
        // Asked for again after the menu opened: a window grown to the left or upward has a new
        // origin, and the element bounds below are relative to that one.
        const PixelPoint grown = window.Position();
        const auto screen = [&](const orvelui::RectF& r) {
            return orvelui::PixelRect{grown.x + static_cast<std::int32_t>(r.x), grown.y + static_cast<std::int32_t>(r.y),
                                      grown.x + static_cast<std::int32_t>(r.x + r.width),
                                      grown.y + static_cast<std::int32_t>(r.y + r.height)};
        };
        // The outermost entries of menu and submenu; when these lie on the work area, the ones
        // between them do too.
        for (const char16_t* text : {u"置顶", u"固定排位", u"删除", u"第 1 位", u"第 5 位", u"取消固定"}) {
            const orvelui::MenuFlyoutItem* item = presenter.ContextMenuItem(text);
            ASSERT_NE(item, nullptr);
            const orvelui::PixelRect r = screen(item->Bounds());
            EXPECT_TRUE(r.left >= work.left && r.top >= work.top && r.right <= work.right && r.bottom <= work.bottom)
                << platform::utf16_to_utf8(text) << " at " << r.left << "," << r.top << "-" << r.right << "," << r.bottom;
        }
        const orvelui::PixelRect sub = screen(presenter.ContextMenuItem(u"第 1 位")->Bounds());
        const orvelui::PixelRect top = screen(presenter.ContextMenuItem(u"置顶")->Bounds());
        // The width both share: the smaller right edge minus the larger left edge, negative when
        // there is a gap. A submenu from 1600 to 1720 beside a menu from 1712 to 1880 gives 1720 -
        // 1712 = 8, the most allowed; one lying over the menu would give far more.
        EXPECT_LE(std::min(sub.right, top.right) - std::max(sub.left, top.left), 8) << "the submenu beside the menu";
        // The window has moved its origin, so the card has to be drawn further in by the same
        // amount. Turned into screen pixels it must match the old rectangle exactly, or the card
        // would jump under the pointer.
        EXPECT_EQ(screen(presenter.View()->Card()->Bounds()), card) << "the card keeps its place and size";
        presenter.CloseContextMenu(true);
        // Position as well as size comes back, since growing to the left or upward had changed
        // both.
        EXPECT_EQ(window.Position(), origin);
        EXPECT_EQ(window.Offscreen().ClientSize().width, size_before.width);
        EXPECT_EQ(window.Offscreen().ClientSize().height, size_before.height);
    }
}

}  // namespace
