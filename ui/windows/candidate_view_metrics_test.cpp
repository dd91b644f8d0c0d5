/*
 * Checks how skin manifests turn into candidate window metrics, with manifests filled in directly
 * in code and no skin files involved. The tests go through ResolveCandidateViewMetrics, so they
 * cover the order of the passes as well as the single conversions. The third and fourth arguments
 * choose the light or dark colours and the horizontal or vertical block, and several tests depend
 * on the unchosen one being ignored. Table-driven tests attach the case name to each failure.
 */
#include "ui/windows/candidate_view_metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using windows::CandidateViewMetrics;
using windows::ResolveCandidateViewMetrics;

// Compares with a small tolerance, since a channel parsed from text and one written as a fraction
// of 255 may differ in the last float bits.
bool SameColor(orvelui::ColorF a, orvelui::ColorF b) {
    return std::abs(a.r - b.r) < 1e-4f && std::abs(a.g - b.g) < 1e-4f &&
           std::abs(a.b - b.b) < 1e-4f && std::abs(a.a - b.a) < 1e-4f;
}

// The flag tells the units apart: false is a plain DIP length, true is a multiple of the font
// size.
skins::SkinLength Dip(double v) { return {v, false}; }
skins::SkinLength Em(double v) { return {v, true}; }

// An empty manifest must act as a pass that writes nothing, so the built-in values come through.
// Colours without a default stay invisible, which is how the view knows to use its fallback.
TEST(CandidateViewMetrics, NoSkinValuesKeepTheDefaults) {
    const CandidateViewMetrics m =
        ResolveCandidateViewMetrics(skins::SkinManifest{}, nullptr, false, true, 16);
    const CandidateViewMetrics defaults;
    EXPECT_TRUE(SameColor(m.number, {233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 157 / 255.0f}));
    EXPECT_TRUE(SameColor(m.hover, {65 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1}));
    EXPECT_TRUE(SameColor(m.menu_border, defaults.menu_border));
    EXPECT_FALSE(m.translation.Visible());
    EXPECT_FALSE(m.selected_bar.Visible());
    EXPECT_EQ(m.corner_radius, 6);
    EXPECT_EQ(m.border_width, 1.5f);
    EXPECT_EQ(m.padding, 5);
    EXPECT_EQ(m.number_inset, 0);
    EXPECT_EQ(m.item_corner_follow, 0);
    EXPECT_TRUE(m.show_selected_bar);
    EXPECT_FALSE(m.triangle_arrows);
}

TEST(CandidateViewMetrics, LayoutLengths) {
    // The member pointer lets one loop check a different metric in each row.
    struct Case {
        const char* name;
        skins::SkinLayout block;
        float font;
        float CandidateViewMetrics::*field;
        float expected;
    };
    // Each block sets a single key, so a wrong result can come only from that key's conversion.
    skins::SkinLayout inset3, inset12, padding_em, gap_em;
    inset3.number_inset = Dip(3);
    inset12.number_inset = Dip(12);
    // Half of 17 is 8.5, which has to come out as 9; rounding halves to even would give 8.
    padding_em.padding = Em(0.5);
    gap_em.item_gap = Em(0.25);  // 4.25 rounds down
    const Case cases[] = {
        {"inset below 5 is 0", inset3, 16, &CandidateViewMetrics::number_inset, 0},
        {"inset 12 is 7", inset12, 16, &CandidateViewMetrics::number_inset, 7},
        {"0.5em at 17 rounds half away", padding_em, 17, &CandidateViewMetrics::padding, 9},
        {"0.25em at 17", gap_em, 17, &CandidateViewMetrics::item_gap, 4},
    };
    for (const Case& c : cases) {
        skins::SkinManifest skin;
        skin.layout = c.block;
        EXPECT_EQ(ResolveCandidateViewMetrics(skin, nullptr, false, true, c.font).*c.field,
                  c.expected)
            << c.name;
    }
}

TEST(CandidateViewMetrics, PreeditMarginTurnsCssOrderIntoLeftTopRightBottom) {
    skins::SkinManifest skin;
    // Set only in the vertical block, so the same manifest can also show that a horizontal resolve
    // skips it and keeps the default margin of 0.
    skin.vertical.preedit_margin_dip = std::array<double, 4>{1, 2, 3, 4};
    const CandidateViewMetrics m = ResolveCandidateViewMetrics(skin, nullptr, false, false, 16);
    EXPECT_EQ(m.preedit_margin.left, 4);
    EXPECT_EQ(m.preedit_margin.top, 1);
    EXPECT_EQ(m.preedit_margin.right, 2);
    EXPECT_EQ(m.preedit_margin.bottom, 3);
    // The other layout's block is not read.
    EXPECT_EQ(ResolveCandidateViewMetrics(skin, nullptr, false, true, 16).preedit_margin.left, 0);
}

TEST(CandidateViewMetrics, TranslationColours) {
    skins::SkinManifest resolved;
    // The pos and separator colours come from the first manifest and the translation colour from
    // the second, so the reset has to reach across passes. Resolving without the external skin,
    // further down, shows that the pos colour was there to be dropped.
    resolved.dark.translation_pos = "#112233";
    resolved.dark.translation_separator = "#445566";
    skins::SkinManifest external;
    external.dark.translation = "#abcdef";
    CandidateViewMetrics m = ResolveCandidateViewMetrics(resolved, &external, false, true, 16);
    EXPECT_FALSE(m.translation_pos.Visible())
        << "an own translation colour drops the inherited pos colour";
    EXPECT_FALSE(m.translation_separator.Visible());
    EXPECT_TRUE(SameColor(m.translation, {0xab / 255.0f, 0xcd / 255.0f, 0xef / 255.0f, 1}));
    EXPECT_TRUE(
        ResolveCandidateViewMetrics(resolved, nullptr, false, true, 16).translation_pos.Visible());

    // With only selected_translation set, its colour must spread to the selected pos and separator
    // colours too.
    skins::SkinManifest selected;
    selected.dark.selected_translation = "#102030";
    m = ResolveCandidateViewMetrics(selected, nullptr, false, true, 16);
    const orvelui::ColorF expected{0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 1};
    EXPECT_TRUE(SameColor(m.selected_translation, expected));
    EXPECT_TRUE(SameColor(m.selected_translation_pos, expected));
    EXPECT_TRUE(SameColor(m.selected_translation_separator, expected));
}

TEST(CandidateViewMetrics, ExternalSkinOverridesKeyByKeyAndTheme) {
    skins::SkinManifest resolved;
    // Each key here tests a different merge: the radius is overridden, the border width and item
    // gap are inherited, and the accent falls back because the external text does not parse.
    resolved.corner_radius_dip = 9;
    resolved.border_width_dip = 2;
    resolved.light.accent = "#ff0000";
    // Green in the dark set would show up in the accent check if the wrong theme were read, since
    // the call asks for light.
    resolved.dark.accent = "#00ff00";
    resolved.light.hover = "#0000ff";
    resolved.layout.item_gap = Dip(5);
    skins::SkinManifest external;
    external.corner_radius_dip = 3;
    external.light.accent = "not a colour";  // leaves the resolved value
    external.light.hover = "#ffffff";
    const CandidateViewMetrics m = ResolveCandidateViewMetrics(resolved, &external, true, true, 16);
    EXPECT_EQ(m.corner_radius, 3);
    EXPECT_EQ(m.border_width, 2);
    EXPECT_EQ(m.item_gap, 5);
    EXPECT_TRUE(SameColor(m.accent, {1, 0, 0, 1}));
    EXPECT_TRUE(SameColor(m.hover, {1, 1, 1, 1}));
}

TEST(CandidateViewMetrics, FollowingCorners) {
    struct Case {
        const char* name;
        // Empty optionals stand for keys the skin leaves out, so the pass must keep the value
        // collected so far, not turn it to false.
        std::optional<bool> resolved_base, external_base, external_vertical;
        double corner_radius;
        bool horizontal;
        float expected;
    };
    const Case cases[] = {
        {"off by default", {}, {}, {}, 6, false, 0},
        {"base block", true, {}, {}, 6, false, 6},
        {"external vertical wins over its base", {}, false, true, 6, false, 6},
        {"vertical block unread in horizontal", {}, false, true, 6, true, 0},
        {"square card still follows", true, {}, {}, 0, false, 0.01f},
    };
    for (const Case& c : cases) {
        skins::SkinManifest resolved, external;
        resolved.layout.item_corners_follow_card = c.resolved_base;
        external.layout.item_corners_follow_card = c.external_base;
        external.vertical.item_corners_follow_card = c.external_vertical;
        // The radius always comes from the external skin, while "base block" sets the switch in
        // the resolved one, so the followed radius must be read after both passes.
        external.corner_radius_dip = c.corner_radius;
        EXPECT_FLOAT_EQ(ResolveCandidateViewMetrics(resolved, &external, false, c.horizontal, 16)
                            .item_corner_follow,
                        c.expected)
            << c.name;
    }
}

TEST(CandidateViewMetrics, SwitchesAndArrowStyle) {
    skins::SkinManifest skin;
    // Set only for dark, so the second resolve, made for light, must find the bar at its default
    // of on.
    skin.dark.show_selected_bar = false;
    skin.layout.page_arrow_style = "triangle";
    skin.horizontal.justify_rows = true;
    CandidateViewMetrics m = ResolveCandidateViewMetrics(skin, nullptr, false, true, 16);
    EXPECT_FALSE(m.show_selected_bar);
    EXPECT_TRUE(m.triangle_arrows);
    EXPECT_TRUE(m.justify_rows);
    skins::SkinManifest chevron;
    chevron.layout.page_arrow_style = "chevron";
    // The triangle skin is still the first manifest here, so a false result proves that the second
    // one overrode it.
    m = ResolveCandidateViewMetrics(skin, &chevron, true, true, 16);
    EXPECT_FALSE(m.triangle_arrows);
    EXPECT_TRUE(m.show_selected_bar) << "the light set does not switch the bar off";
}

}  // namespace
