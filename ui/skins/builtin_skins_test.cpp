/*
 * Checks the built-in skin table, the lookups on it and two small value types of the manifest. The
 * table tests run against the texts really embedded in the build, so an edit to a skin's manifest
 * can require a matching edit here. The first test checks that each entry was applied and stands
 * in its place; the later ones pin single values, switches, fallbacks and rounding.
 */
#include "ui/skins/builtin_skins.h"

#include <gtest/gtest.h>

#include "ui/skins/embedded_skins.h"

namespace {

using skins::SkinLength;
using skins::SkinManifest;

TEST(BuiltinSkins, EveryEmbeddedManifestAppliesInTableOrder) {
    const std::vector<std::string> order{"fluent",       "wechat",           "wechat_scroll", "graphite",
                                         "willow_green", "autumn_osmanthus", "microsoft",     "canvas"};
    const auto& table = skins::builtin_skins();
    // Fatal, because the loop indexes the table by the expected list's size.
    ASSERT_EQ(table.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        // The entry id comes from the embedded table, and parse_entry copies it to the manifest's
        // id and base, so the three must agree.
        EXPECT_EQ(table[i].id, order[i]);
        EXPECT_EQ(table[i].manifest.id, order[i]);
        EXPECT_EQ(table[i].manifest.base, order[i]);
        EXPECT_EQ(table[i].manifest.schema_version, 1);
        EXPECT_TRUE(table[i].manifest.name.empty());  // the entry carries the name
        EXPECT_FALSE(table[i].name.empty());
        EXPECT_FALSE(table[i].description.empty());
        // A text that failed to apply would leave an empty record.
        EXPECT_TRUE(table[i].manifest.corner_radius_dip.has_value());
        EXPECT_FALSE(table[i].manifest.dark.menu.hover.empty());
        EXPECT_FALSE(table[i].manifest.toolbar_light.handle.empty());
    }
}

// A few values from each of the manifests' tables, so that a typo in a text shows.
TEST(BuiltinSkins, ValuesFromEachTable) {
    // This helper dereferences the lookup result, so pass it only ids that are in the table. The
    // entry helper below falls back to fluent instead, so a missing id would show up there as
    // fluent's values.
    auto skin = [](const char* id) -> const SkinManifest& { return *skins::find_builtin_skin(id); };
    auto entry = [](const char* id) -> const skins::BuiltinSkin& { return skins::builtin_skin_or_default(id); };
    EXPECT_EQ(entry("wechat_scroll").name, "微信绿(卷轴)");
    EXPECT_EQ(entry("microsoft").description, "仿 Windows 11 微软拼音：宽候选格、紫色选中条与实心翻页三角");
    // candidate window
    EXPECT_EQ(skin("microsoft").layout.padding, (SkinLength{0.3, true}));
    EXPECT_EQ(skin("fluent").border_width_dip, 1.5);
    EXPECT_EQ(skin("wechat_scroll").expand_rows, 4);
    EXPECT_EQ(skin("wechat_scroll").shadow, "soft");
    // An unset value stays nullopt and is not turned into 0, so code that merges layouts can tell
    // the two apart.
    EXPECT_EQ(skin("willow_green").layout.item_extra_height, std::nullopt);
    EXPECT_EQ(skin("willow_green").layout.preedit_margin_dip, std::nullopt);
    EXPECT_EQ(skin("microsoft").layout.page_arrow_style, "triangle");
    EXPECT_EQ(skin("microsoft").layout.selected_bar_height_em, 0.9);
    // Three states matter here: graphite says false outright, while fluent on the next line says
    // nothing.
    EXPECT_EQ(skin("graphite").layout.item_corners_follow_card, false);
    EXPECT_EQ(skin("fluent").layout.item_corners_follow_card, std::nullopt);
    EXPECT_EQ(skin("canvas").corner_radius_dip, 0);
    EXPECT_EQ(skin("canvas").shadow, "none");
    // one-direction blocks
    EXPECT_EQ(skin("willow_green").vertical.number_inset, (SkinLength{14, false}));
    EXPECT_EQ(skin("willow_green").horizontal.preedit_margin_dip, (std::array<double, 4>{6, 5, 1, 3}));
    EXPECT_EQ(skin("microsoft").horizontal.item_min_width, (SkinLength{3.5, true}));
    EXPECT_EQ(skin("wechat").horizontal.item_corners_follow_card, true);
    // A skin that sets nothing for one direction keeps a block equal to a default-built one.
    EXPECT_EQ(skin("graphite").horizontal, skins::SkinLayout{});
    // dark colours
    EXPECT_EQ(skin("fluent").dark.surface, "#202020");
    // Colours stay as the text the manifest wrote, whether hexadecimal or rgba; a change of
    // notation fails here even if the colour is the same.
    EXPECT_EQ(skin("fluent").dark.border, "#9b9b9b2e");
    EXPECT_EQ(skin("wechat").dark.hover, "rgba(7, 193, 96, 0.32)");
    // For colour texts, empty is the unset state.
    EXPECT_EQ(skin("wechat_scroll").dark.translation_pos, "");
    EXPECT_EQ(skin("wechat_scroll").dark.preedit_caret, "#07C160");
    EXPECT_EQ(skin("graphite").dark.show_selected_bar, false);
    EXPECT_EQ(skin("autumn_osmanthus").dark.selected_translation_separator, "rgba(255, 255, 255, 0.3608)");
    EXPECT_EQ(skin("canvas").dark.number, "rgba(242, 242, 242, 0.62)");
    EXPECT_EQ(skin("microsoft").dark.menu.hover, "#383838");
    // light colours
    EXPECT_EQ(skin("fluent").light.border, "rgba(0, 0, 0, 0.12)");
    EXPECT_EQ(skin("autumn_osmanthus").light.selected_translation, "#64473A");
    EXPECT_EQ(skin("microsoft").light.page_arrow_divider, "#E0E0E0");
    EXPECT_EQ(skin("willow_green").light.menu.background, "#FBFCFA");
    // toolbar
    EXPECT_EQ(skin("graphite").toolbar_corner_radius_dip, 4);
    EXPECT_EQ(skin("graphite").toolbar_icon_corner_radius_dip, 3);
    EXPECT_EQ(skin("wechat_scroll").toolbar_dark.divider, "#2E2E2E");
    EXPECT_EQ(skin("autumn_osmanthus").toolbar_light.hover, "rgba(255, 227, 153, 0.70)");
    EXPECT_EQ(skin("graphite").toolbar_light.handle, "#5F6B7A");
}

TEST(BuiltinSkins, SwitchesGoToTheEntry) {
    EXPECT_EQ(skins::builtin_skin_or_default("microsoft").page_arrows, true);
    EXPECT_EQ(skins::builtin_skin_or_default("wechat_scroll").expand_panel, true);
    // An explicit false must survive as a value, unlike canvas below, which leaves the switch
    // unset.
    EXPECT_EQ(skins::builtin_skin_or_default("fluent").fit_content, false);
    EXPECT_EQ(skins::builtin_skin_or_default("canvas").page_arrows, std::nullopt);
    // Microsoft sets page_arrows, yet only its entry shows it; the manifest's own field stays
    // unset.
    EXPECT_EQ(skins::find_builtin_skin("microsoft")->page_arrows, std::nullopt);
}

TEST(BuiltinSkins, LookupsAndReservedIds) {
    EXPECT_EQ(skins::builtin_skin_or_default("canvas").id, "canvas");
    EXPECT_NE(skins::find_builtin_skin("canvas"), nullptr);
    // The table lookup finds canvas, but the reserved list leaves it out.
    EXPECT_FALSE(skins::is_builtin_skin_id("canvas"));
    EXPECT_EQ(skins::builtin_skin_or_default("no-such-skin").id, "fluent");
    // Ids are compared exactly, so a difference in case is a miss and gives null, without the
    // fallback to fluent.
    EXPECT_EQ(skins::find_builtin_skin("Fluent"), nullptr);
    EXPECT_EQ(skins::reserved_skin_ids().size(), 7u);
    for (std::string_view id : skins::reserved_skin_ids()) EXPECT_TRUE(skins::is_builtin_skin_id(id)) << id;
    EXPECT_FALSE(skins::is_builtin_skin_id("default"));
    EXPECT_TRUE(skins::is_secondary_skin_id("green_leaf"));
    EXPECT_FALSE(skins::is_secondary_skin_id("fluent"));
    EXPECT_EQ(skins::SkinItemCornerRadius("graphite"), 2.0f);
    // A radius of 0 set by the skin must not be replaced by the default of 4, which is for unset
    // values.
    EXPECT_EQ(skins::SkinItemCornerRadius("willow_green"), 0.0f);
    EXPECT_EQ(skins::SkinItemCornerRadius("nothing"), 4.0f);  // fluent's
}

// Em lengths are multiplied by the font size and rounded to whole dips: 0.24 × 16 = 3.84 gives 4.
// Plain lengths ignore the font size and are not rounded, so 1.5 stays 1.5.
TEST(SkinLength, ResolvesEmAgainstTheFontSize) {
    struct Case {
        SkinLength length;
        double font_size;
        double dips;
    };
    const Case cases[] = {
        {{0.3, true}, 20, 6},    {{5, false}, 20, 5},   {{5, false}, 13, 5},
        {{0.25, true}, 10, 3},   // 2.5 rounds away from zero
        {{0.24, true}, 16, 4},   {{1.5, false}, 16, 1.5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.length.resolve(c.font_size), c.dips) << c.length.value << (c.length.em ? "em" : "") << " @" << c.font_size;
}

// The argument asks for the light picture; the first one serves both themes when the second is
// empty.
TEST(SkinImageSource, LightPictureOnlyWhenThereIsOne) {
    EXPECT_EQ((skins::SkinImageSource{"a.png", ""}.select(true)), "a.png");
    EXPECT_EQ((skins::SkinImageSource{"a.png", "b.png"}.select(true)), "b.png");
    EXPECT_EQ((skins::SkinImageSource{"a.png", "b.png"}.select(false)), "a.png");
}

}  // namespace
