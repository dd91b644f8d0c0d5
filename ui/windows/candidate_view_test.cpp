/*
 * Builds a real CandidateView from skin files written to a temporary folder and inspects the
 * visuals and the returned appearance. The fixture owns one view and one set of options, and its
 * Build helper changes only the skin id and the layout, so other options carry over from one call
 * to the next within a test. Repeated builds on the same view therefore also check that a restyle
 * leaves nothing behind from the skin before. One test makes its own view, because the fixture's
 * has no callbacks.
 */
#include "ui/windows/candidate_view.h"

#include <gtest/gtest.h>

#include "tests/support/image_files.h"
#include "tests/support/skin_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/visual_fixture.h"
#include "ui/toolkit/controls/candidate_list.h"
#include "ui/toolkit/controls/pager_arrows.h"
#include "ui/toolkit/visuals/card.h"
#include "ui/toolkit/visuals/text_block.h"
#include "ui/windows/candidate_skin_overlay.h"
#include "ui/windows/candidate_visuals.h"

namespace {

using testsupport::SkinText;
using windows::CandidateView;
using windows::CandidateViewAppearance;
using windows::CandidateViewOptions;

class CandidateViewBuild : public ::testing::Test {
protected:
    // An external skin named `id` with these [candidate_window] lines and tables.
    void Skin(const std::string& id, const std::string& window, const std::string& tail = "",
              const char* schema = "1") {
        // The window lines and the tail are placed by SkinText; schema and base are adjusted
        // afterwards because the second schema accepts only one base.
        SkinText text{.id = id, .window = window, .tail = tail};
        text.schema = schema;
        if (text.schema == "2") text.base = "\"canvas\"";  // the only base of the second schema
        testsupport::write_skin(skins.path(), id, text.text());
    }
    // Writes its arguments into the shared options, so a layout chosen in one call does not leak
    // into the next: horizontal returns to true unless passed.
    CandidateViewAppearance Build(const std::string& skin_id, bool horizontal = true) {
        options.skin_id = skin_id;
        options.horizontal = horizontal;
        return view.Build(options);
    }
    // The content's children as short names.
    std::vector<std::string> ContentShape() const {
        std::vector<std::string> names;
        for (const auto& child : view.Content()->Children()) {
            // Children are identified by address against the view's getters. A getter for a visual
            // the current shape lacks is empty and matches no real child.
            const orvelui::Visual* v = child.get();
            if (v == view.Preedit().get())
                names.push_back("preedit");
            else if (v == view.MainList().get())
                names.push_back("list");
            else if (v == view.Pager().get())
                names.push_back("pager");
            else if (dynamic_cast<const windows::CandidateRowWithPager*>(v))
                names.push_back("row+pager");
            else if (v == view.ExpandBody().get())
                names.push_back("expand");
            else
                names.push_back("?");
        }
        return names;
    }

    // Must be declared before options, whose initialiser calls skins.path(); members are
    // initialised in declaration order.
    testsupport::TempDir skins;
    CandidateViewOptions options{.skins_folder = skins.path(), .font_family = u"Noto Sans CJK SC"};
    CandidateView view{{}};
};

TEST_F(CandidateViewBuild, RebuildsOnlyWhenTheShapeChanges) {
    EXPECT_TRUE(Build("fluent").rebuilt);
    // This copy keeps the first list alive, so a rebuilt list cannot reuse its address and the
    // final inequality check is reliable.
    const auto list = view.MainList();
    EXPECT_FALSE(Build("fluent").rebuilt);
    // Theme, font size and fitting change the look but not the shape, so the next build has to
    // restyle the existing list.
    options.light = true;
    options.font_size = 20;
    options.fit_content = true;
    EXPECT_FALSE(Build("fluent").rebuilt) << "a restyle keeps the visuals";
    EXPECT_EQ(view.MainList(), list);
    EXPECT_TRUE(Build("fluent", false).rebuilt) << "a layout switch";
    EXPECT_NE(view.MainList(), list);
}

TEST_F(CandidateViewBuild, TreeShapes) {
    Skin("arrows", "page_arrows = true");
    // Sets both switches: the horizontal layout shows the expand panel instead of the arrows,
    // while the vertical one has no panel and falls back to the pager.
    Skin("expand", "page_arrows = true\nexpand_panel = true");
    const struct {
        const char* skin;
        bool horizontal;
        std::vector<std::string> shape;
        bool viewport;
    } cases[] = {
        {"fluent", false, {"preedit", "list"}, true},
        {"fluent", true, {"preedit", "list"}, true},
        {"arrows", false, {"preedit", "list", "pager"}, true},
        {"arrows", true, {"preedit", "row+pager"}, true},
        {"expand", true, {"preedit", "expand"}, false},
        {"expand", false, {"preedit", "list", "pager"}, true},
        {"missing-skin", true, {"preedit", "list"}, true},
    };
    // All rows run on one view, so going from "expand" horizontal to "expand" vertical also checks
    // that the expand getters are emptied when the shape loses the panel.
    for (const auto& c : cases) {
        Build(c.skin, c.horizontal);
        EXPECT_EQ(ContentShape(), c.shape) << c.skin << " " << c.horizontal;
        EXPECT_EQ(view.Viewport() != nullptr, c.viewport) << c.skin;
        // The toggle and the body must appear and vanish together.
        EXPECT_EQ(view.ExpandToggle() != nullptr, view.ExpandBody() != nullptr);
        EXPECT_FALSE(view.Pager() && view.ExpandBody()) << "never both";
    }
}

TEST_F(CandidateViewBuild, BorderImageTakesOverTheCard) {
    // The skin asks for a backdrop and a strong shadow as well as a border picture; the picture
    // has to switch both off. One decoration lies on each side of z-index 0, and their widths of 9
    // and 8 tell them apart later.
    Skin("framed", "backdrop = \"acrylic\"\nshadow = \"strong\"",
         "[candidate_window.border_image]\nsource = \"frame.png\"\nslice_dip = [12]\n"
         "[candidate_window.content_insets_dip]\ntop = 2\n"
         "[[candidate_window.decorations]]\nimage = \"frame.png\"\nz_index = 3\nwidth_dip = "
         "9\nheight_dip = 9\n"
         "[[candidate_window.decorations]]\nimage = \"frame.png\"\nz_index = -1\nwidth_dip = "
         "8\nheight_dip = 8\n",
         "2");
    testsupport::write_file(skins / "framed" / "frame.png",
                            testsupport::images::png_file(48, 48, {200, 100, 50, 255}));
    const CandidateViewAppearance look = Build("framed");
    EXPECT_TRUE(look.schema2_skin);
    EXPECT_FALSE(look.backdrop_requested);
    const auto& card = *view.Card();
    EXPECT_FALSE(card.ShadowEnabled());
    // Fill, border and rounding all go, since the nine-grid picture now draws the card's surface.
    EXPECT_FALSE(card.Style().Background.Visible());
    EXPECT_FALSE(card.Style().BorderColor.Visible());
    EXPECT_EQ(card.Style().BorderThickness, 0);
    EXPECT_EQ(card.Style().CornerRadiusX, 0);
    EXPECT_TRUE(card.UsesNineGrid());
    EXPECT_EQ(card.Grid().slice_left, 12);
    // The padding is the larger of the slice and the content inset: 12 against 2 on top, and 12 on
    // the left, where no inset is set.
    EXPECT_EQ(card.ContentPadding().top, 12) << "the border's width wins over the smaller inset";
    EXPECT_EQ(card.ContentPadding().left, 12);
    // Asserted rather than expected, because the lines below index the first item.
    ASSERT_EQ(view.BackOverlay()->Items().size(), 1u);
    ASSERT_EQ(view.FrontOverlay()->Items().size(), 1u);
    // z-index -1 puts the 8-wide decoration behind the card, and 3 puts the other in front.
    EXPECT_EQ(view.BackOverlay()->Items()[0].width, 8);
    EXPECT_EQ(view.FrontOverlay()->Items()[0].image_path, skins / "framed" / "frame.png");
}

TEST_F(CandidateViewBuild, BackdropFollowsTheDesktopsTransparency) {
    // The last two hex digits are the alpha: 80 is 128 of 255, about 0.502, which becomes the
    // backdrop's opacity once it is active.
    Skin("glass", "backdrop = \"mica\"", "[candidate.dark]\nsurface = \"#20304080\"\n");
    options.transparency = false;
    CandidateViewAppearance look = Build("glass");
    // Requested reports what the skin wants and active what is really used, so the two part when
    // the desktop turns transparency off.
    EXPECT_TRUE(look.backdrop_requested);
    EXPECT_FALSE(look.backdrop_active);
    EXPECT_EQ(view.Card()->Style().Background.a, 1) << "an opaque card in place of the backdrop";
    EXPECT_FALSE(view.Card()->ShadowOutsideOnly());

    options.transparency = true;
    look = Build("glass");
    EXPECT_TRUE(look.backdrop_active);
    EXPECT_EQ(look.mica, 1);
    EXPECT_NEAR(look.backdrop_opacity, 128 / 255.0f, 1e-3);
    EXPECT_EQ(look.backdrop_luminosity, 1.0f);
    // The tint now comes from the backdrop, so the card's own fill is fully clear and the shadow
    // is kept to the outside.
    EXPECT_EQ(view.Card()->Style().Background.a, 0);
    EXPECT_TRUE(view.Card()->ShadowOutsideOnly());
}

TEST_F(CandidateViewBuild, PreeditMargin) {
    // Both skins share one margin, given as top, right, bottom, left, so an untouched margin has
    // bottom 3 and left 4.
    Skin("follow", "item_corners_follow_card = true\npreedit_margin_dip = [1, 2, 3, 4]");
    Skin("gap", "line_gap_dip = 10\npreedit_margin_dip = [1, 2, 3, 4]", "", "2");
    const struct {
        const char* skin;
        bool hidden;
        float bottom, left;
    } cases[] = {
        {"graphite", true, 0, 0},
        {"follow", true, -2, 0},
        {"follow", false, 3, 4},
        {"gap", false, 8, 4},
    };
    // A hidden preedit drops the skin's margin altogether. With following corners the bottom even
    // becomes -2, which pulls the list up; without them, as in "graphite", it is 0. A line gap of
    // 10 replaces the bottom 3 with 8 and leaves the left side alone.
    for (const auto& c : cases) {
        options.preedit_hidden = c.hidden;
        Build(c.skin);
        EXPECT_EQ(view.Preedit()->Margin().bottom, c.bottom) << c.skin << c.hidden;
        EXPECT_EQ(view.Preedit()->Margin().left, c.left) << c.skin << c.hidden;
    }
    // Built again because the last row left the view on "gap" with the preedit shown.
    options.preedit_hidden = true;
    Build("follow");
    EXPECT_TRUE(view.MainList()->Style().RoundTopCorners) << "the top row meets the card's edge";
    EXPECT_GT(view.MainList()->Style().OuterCornerRadius, 0);
}

TEST_F(CandidateViewBuild, FitContentAndMinimumWidth) {
    // The skin's own fit_content is enough even with the option off, and its minimum width of 220
    // stays in force, whereas fitting without a skin minimum lowers 160 to 0.
    Skin("wide", "fit_content = true\nmin_width_dip = 220");
    const struct {
        const char* skin;
        bool fit_option;
        float min_width;
        bool fit;
    } cases[] = {
        {"fluent", false, 160, false},
        {"fluent", true, 0, true},
        {"wide", false, 220, true},
    };
    for (const auto& c : cases) {
        options.fit_content = c.fit_option;
        const CandidateViewAppearance look = Build(c.skin);
        EXPECT_EQ(look.min_width, c.min_width) << c.skin;
        EXPECT_EQ(look.fit_content, c.fit) << c.skin;
        if (c.fit) {
            // Adds back the 5 that resolving takes off the number inset, so a default inset of 0
            // gives 5 on the right.
            EXPECT_EQ(view.MainList()->Style().RightInset, look.metrics.number_inset + 5) << c.skin;
        }
    }
}

TEST_F(CandidateViewBuild, SkinFontComesFirstAndExpandRowsFromTheSkin) {
    // No page_arrows here: the expand panel does not need them, and the default horizontal layout
    // lets it appear.
    Skin("typed", "font_family = \"Serif Face\"\nexpand_panel = true\nexpand_rows = 6");
    options.fallback_families = {u"Zovik IPA Plus"};
    // The prefix proves the name went through the resolver. Copying byte by byte into UTF-16 is
    // enough because the family name is ASCII.
    options.family_resolver = [](const std::string& family) {
        return u"resolved " + std::u16string(family.begin(), family.end());
    };
    const CandidateViewAppearance look = Build("typed");
    const auto& style = view.MainList()->Style();
    EXPECT_EQ(style.FontFamily, u"resolved Serif Face");
    // The family from the options is not lost: it becomes the first fallback, ahead of the
    // configured ones.
    EXPECT_EQ(style.FallbackFamilies,
              (std::vector<std::u16string>{u"Noto Sans CJK SC", u"Zovik IPA Plus"}));
    EXPECT_EQ(look.expand_rows, 6);
    EXPECT_EQ(view.ExpandBody()->Rows(), 6);
    // The pitch runs from one row's top to the next, so it includes the gap as well as the row
    // height.
    EXPECT_FLOAT_EQ(look.expand_row_pitch, style.RowHeight + style.CellGap);
}

TEST_F(CandidateViewBuild, PageArrowClicksReachTheOwner) {
    // Declared before the view, so it outlives the callback that captures it by reference.
    std::vector<bool> pages;
    CandidateView wired({.OnCandidateInvoked = {},
                         .OnCandidateSecondZone = {},
                         .OnCandidateRightClick = {},
                         .OnPageArrow = [&](bool down) { pages.push_back(down); },
                         .OnExpandToggle = {},
                         .OnExpandedCandidateInvoked = {}});
    Skin("arrows", "page_arrows = true");
    // Set by hand, since the fixture's Build helper would build its own view and not this one.
    options.skin_id = "arrows";
    wired.Build(options);
    testsupport::RecordingWindow window;
    auto& pager = *wired.Pager();
    // The pager needs a window and a measured and arranged size before its part rectangles mean
    // anything.
    pager.AttachWindow(&window);
    pager.Measure({200, 40});
    pager.Arrange({0, 0, 200, 40});
    for (const auto part :
         {orvelui::PagerArrows::Part::PageDown, orvelui::PagerArrows::Part::PageUp}) {
        const orvelui::RectF cell = pager.PartRect(part);
        // Press and release at the same point, the middle of the cell, so that they count as one
        // click on that arrow.
        const orvelui::PixelPoint p{static_cast<int>(cell.x + cell.width / 2),
                                    static_cast<int>(cell.y + cell.height / 2)};
        pager.OnPointerPressed(p, 1);
        pager.OnPointerReleased(p, 0);
    }
    // Down was clicked first, so the callback must have seen true and then false, once each.
    EXPECT_EQ(pages, (std::vector<bool>{true, false}));
}

}  // namespace
