/*
 * Exercises skin resolution against real folders: the fixture tests write skin files into a
 * temporary skins directory, call the library and check the result, often against the compiled-in
 * entries. The expectations pin the order of sources, the all-or-nothing handling of factory
 * copies, the exact error messages and the sorting of a scan. Some tests rewrite a file partway
 * through, which works because a later call reads the disk afresh. Colour helpers and the
 * migration of old presets are checked along with them.
 */
#include "ui/skins/skin_resolution.h"

#include <gtest/gtest.h>

#include "tests/support/skin_fixture.h"
#include "tests/support/test_support.h"
#include "ui/skins/builtin_skins.h"
#include "ui/skins/embedded_skins.h"
#include "ui/skins/legacy_presets.h"
#include "ui/skins/skin_file.h"

namespace {

using testsupport::SkinText;

// GoogleTest builds a new fixture object for each test, so each one works with a TempDir of its
// own.
class SkinResolution : public ::testing::Test {
protected:
    void write_factory_copy(const std::string& id, const std::string& text) {
        testsupport::write_skin(skins / "default", id, text);
    }
    // The pointer is dereferenced unchecked, so the ID must have a compiled-in entry, as "canvas"
    // does.
    const skins::SkinManifest& builtin(const char* id) { return *skins::find_builtin_skin(id); }

    testsupport::TempDir skins;
};

TEST_F(SkinResolution, FactoryCopiesOverrideKeyByKeyOrNotAtAll) {
    EXPECT_EQ(skins::resolve_skin(skins.path(), "wechat"), builtin("wechat"));

    write_factory_copy("wechat", "schema_version = 1\nid = \"wechat\"\n[candidate_window]\ncorner_radius_dip = 12\n");
    skins::SkinManifest expected = builtin("wechat");
    expected.corner_radius_dip = 12;
    EXPECT_EQ(skins::resolve_skin(skins.path(), "wechat"), expected);

    // The first text parses and holds the same radius of 12 that worked above, yet the result must
    // equal the compiled-in manifest: nothing from a refused copy may stick.
    const std::string ignored[] = {
        "[candidate_window]\ncorner_radius_dip = 12\nexpand_rows = 9\n",
        "[candidate_window\ncorner_radius_dip = 12\n",  // does not parse
    };
    for (const std::string& text : ignored) {
        write_factory_copy("wechat", text);
        EXPECT_EQ(skins::resolve_skin(skins.path(), "wechat"), builtin("wechat")) << text;
    }
    // An ID with no entry of its own gives fluent; "canvas" has one and gives itself.
    EXPECT_EQ(skins::resolve_skin(skins.path(), "no-such-skin"), builtin("fluent"));
    EXPECT_EQ(skins::resolve_skin(skins.path(), "canvas"), builtin("canvas"));
}

// The factory copies installation writes are the embedded texts: each must read as a valid
// header and apply whole, changing nothing.
TEST_F(SkinResolution, UnchangedFactoryCopiesChangeNothing) {
    for (const skins::EmbeddedSkin& embedded : skins::embedded_skin_texts()) {
        const std::string id(embedded.id);
        write_factory_copy(id, std::string(embedded.text));
        EXPECT_EQ(skins::resolve_skin(skins.path(), id), builtin(id.c_str())) << id;
        // load_skin_header refuses IDs that are not reserved, so those texts are checked through
        // resolve_skin alone.
        if (!skins::is_builtin_skin_id(id)) continue;
        std::string message;
        const auto header = skins::load_skin_header(skins.path(), id, &message);
        ASSERT_TRUE(header) << id << ": " << message;
        const skins::BuiltinSkin& entry = skins::builtin_skin_or_default(id);
        // The whole struct is compared, so a name, description or switch changed in the embedded
        // text or in the compiled-in table, but not in both, fails here.
        EXPECT_EQ(*header, (skins::SkinSwitches{entry.id, entry.name, entry.description, entry.page_arrows,
                                                entry.fit_content, entry.expand_panel}));
    }
}

TEST_F(SkinResolution, ExternalSkinOnlyForItsLayoutsAndThemes) {
    // Base, themes and layouts are given as TOML source, with their own quotes and brackets; id is
    // a bare word.
    SkinText dark_only{.id = "dusk"};
    dark_only.base = "\"graphite\"";
    dark_only.themes = "[\"dark\"]";
    dark_only.layouts = "[\"vertical\"]";
    testsupport::write_skin(skins.path(), "dusk", dark_only.text());

    const skins::ResolvedSkin dark = skins::resolve_window_skin(skins.path(), "dusk", "vertical", "dark");
    ASSERT_TRUE(dark.external);
    EXPECT_EQ(dark.external->id, "dusk");
    EXPECT_EQ(dark.base, builtin("graphite"));
    // Each pair breaks one condition and meets the other. The base must then be fluent, not
    // graphite, because the base of a refused skin is not consulted.
    for (auto [layout, theme] : {std::pair{"vertical", "light"}, std::pair{"horizontal", "dark"}}) {
        const skins::ResolvedSkin other = skins::resolve_window_skin(skins.path(), "dusk", layout, theme);
        EXPECT_FALSE(other.external) << layout << " " << theme;
        EXPECT_EQ(other.base, builtin("fluent"));
    }
    // "canvas" and unknown IDs draw fluent; a reserved ID never looks for an external skin.
    for (const char* id : {"canvas", "nothing-here"})
        EXPECT_EQ(skins::resolve_window_skin(skins.path(), id, "vertical", "dark").base, builtin("fluent")) << id;
    // No factory copy exists here, so page_arrows being true comes from the compiled-in entry.
    const skins::ResolvedSkin microsoft = skins::resolve_window_skin(skins.path(), "microsoft", "horizontal", "light");
    EXPECT_FALSE(microsoft.external);
    EXPECT_EQ(microsoft.base, builtin("microsoft"));
    EXPECT_TRUE(microsoft.page_arrows);
}

TEST_F(SkinResolution, LegacyPresetBase) {
    SkinText night{.id = "old-night"};
    night.base = "\"night\"";
    night.tail = "[candidate.dark]\ntext = \"#101010\"\n\n[candidate.light]\nsurface = \"#FAFAFA\"\n";
    testsupport::write_skin(skins.path(), "old-night", night.text());
    const auto skin = skins::load_skin_file(skins.path(), "old-night");
    ASSERT_TRUE(skin);
    // Loading has already swapped the preset name for a real base and left dark as the only theme.
    EXPECT_EQ(skin->base, "fluent");
    EXPECT_EQ(skin->themes, std::vector<std::string>{"dark"});
    const skins::CandidateSkinColors& d = skin->dark;
    EXPECT_EQ(d.surface, "#16262F");
    EXPECT_EQ(d.border, "#0000001F");
    EXPECT_EQ(d.text, "#101010");  // set by the file, kept
    EXPECT_EQ(d.number, "#86A6B0");
    EXPECT_EQ(d.accent, "#4FD1C5");
    // The accent followed by the alpha digits 24. Hover is built likewise from the text colour and
    // 0F, and since the file set text to #101010 it becomes #1010100F instead of following the
    // preset's text.
    EXPECT_EQ(d.selected, "#4FD1C524");
    EXPECT_EQ(d.hover, "#1010100F");
    EXPECT_EQ(d.selected_text, "#4FD1C5");
    EXPECT_EQ(d.translation, "#86A6B0");
    EXPECT_EQ(d.menu.background, "#16262F");
    EXPECT_EQ(skin->toolbar_dark.handle, "#4FD1C5");
    EXPECT_EQ(skin->toolbar_dark.icon, "#101010");
    EXPECT_EQ(skin->light.surface, "#FAFAFA");  // the other theme is left alone
    EXPECT_EQ(skin->light.border, "");
    EXPECT_EQ(skin->toolbar_light.handle, "");

    // A manifest built by hand, with no colours of its own, shows the preset's text colour and the
    // hover made from it: #E6F1F4, then the same with 0F added.
    skins::SkinManifest plain;
    plain.base = "night";
    plain.themes = {"dark", "light"};
    skins::migrate_legacy_preset(plain);
    EXPECT_EQ(plain.dark.text, "#E6F1F4");
    EXPECT_EQ(plain.dark.hover, "#E6F1F40F");
    // For "system" only the base changes, to fluent; themes and colours stay as they were.
    skins::SkinManifest system;
    system.base = "system";
    system.themes = {"light"};
    skins::migrate_legacy_preset(system);
    EXPECT_EQ(system.base, "fluent");
    EXPECT_EQ(system.themes, std::vector<std::string>{"light"});
    EXPECT_EQ(system.dark, skins::CandidateSkinColors{});
    // Preset names match by exact case.
    EXPECT_EQ(skins::find_color_preset("Night"), nullptr);
}

TEST(ColorWithAlpha, Forms) {
    struct Case {
        const char* color;
        const char* fallback;
        const char* alpha;
        const char* result;
    };
    // Short forms double each digit, so #abc gives #aabbcc and then the alpha 24. A fourth digit,
    // or a seventh and eighth, is the colour's own alpha and is replaced. Anything that is not #
    // with 3, 4, 6 or 8 hex digits takes the fallback. The case of the digits is kept.
    const Case cases[] = {
        {"#abc", "#000000", "24", "#aabbcc24"},     {"#abcd", "#000000", "24", "#aabbcc24"},
        {"#A1B2C3", "#000000", "0F", "#A1B2C30F"},  {"#A1B2C3D4", "#000000", "0F", "#A1B2C30F"},
        {"rgba(1, 2, 3, 0.5)", "#102030", "0F", "#1020300F"}, {"#12345G", "#102030", "24", "#10203024"},
        {"#12345", "#102030", "24", "#10203024"},   {"#", "#102030", "24", "#10203024"},
    };
    for (const Case& c : cases) EXPECT_EQ(skins::color_with_alpha(c.color, c.fallback, c.alpha), c.result) << c.color;
}

TEST_F(SkinResolution, SwitchesComeFromTheNearestSource) {
    SkinText own{.id = "own"};
    own.base = "\"microsoft\"";
    own.window = "page_arrows = false";
    SkinText inherits{.id = "inherits"};
    inherits.base = "\"microsoft\"";
    testsupport::write_skin(skins.path(), "own", own.text());
    testsupport::write_skin(skins.path(), "inherits", inherits.text());
    const auto own_skin = skins::load_skin_file(skins.path(), "own");
    const auto inherited = skins::load_skin_file(skins.path(), "inherits");
    ASSERT_TRUE(own_skin && inherited);

    EXPECT_FALSE(skins::skin_page_arrows(skins.path(), "own", &*own_skin));  // the skin's own value
    EXPECT_TRUE(skins::skin_page_arrows(skins.path(), "inherits", &*inherited));  // compiled-in microsoft
    EXPECT_FALSE(skins::skin_page_arrows(skins.path(), "fluent", nullptr));
    EXPECT_TRUE(skins::skin_expand_panel(skins.path(), "wechat_scroll", nullptr));
    EXPECT_FALSE(skins::skin_expand_panel(skins.path(), "canvas", nullptr));  // fluent's

    // The loaded manifests stay the same; only the base's copy on disk changes, and that alone
    // turns the inherited switch to false.
    write_factory_copy("microsoft", "schema_version = 1\nid = \"microsoft\"\nname = \"Mine\"\n"
                                    "[candidate_window]\npage_arrows = false\n");
    EXPECT_FALSE(skins::skin_page_arrows(skins.path(), "inherits", &*inherited));  // the factory copy
    EXPECT_FALSE(skins::skin_page_arrows(skins.path(), "microsoft", nullptr));
    EXPECT_EQ(skins::builtin_skin_info(skins.path(), "microsoft").name, "Mine");
    // The copy has no description, so the compiled-in one shows through while the name is
    // replaced.
    EXPECT_EQ(skins::builtin_skin_info(skins.path(), "microsoft").description,
              skins::builtin_skin_or_default("microsoft").description);
    EXPECT_EQ(skins::builtin_skin_info(skins.path(), "nothing").id, "fluent");

    // A header that fails its checks falls through to the compiled-in entry.
    write_factory_copy("microsoft", "schema_version = 1\nid = \"graphite\"\n[candidate_window]\npage_arrows = false\n");
    // The copy in microsoft's folder calls itself graphite, so its page_arrows = false is
    // discarded with the rest.
    EXPECT_TRUE(skins::skin_page_arrows(skins.path(), "microsoft", nullptr));
}

TEST_F(SkinResolution, HeaderMessages) {
    struct Case {
        const char* id;
        const char* text;  // nullptr: no factory copy
        const char* message;
    };
    // The canvas text is well formed, so its refusal must come from the ID check. A missing and a
    // broken file share one message.
    const Case cases[] = {
        {"canvas", "schema_version = 1\nid = \"canvas\"\n", "不是内置皮肤 ID"},
        {"graphite", nullptr, "缺少或无法解析 skin.toml"},
        {"graphite", "id = \"graphite", "缺少或无法解析 skin.toml"},
        {"graphite", "schema_version = 2\nid = \"graphite\"\n", "manifest 的基本信息无效"},
        {"graphite", "schema_version = 1\nid = \"graphite\"\nname = 3\n", "manifest 的基本信息无效"},
        {"graphite", "schema_version = 1\nid = \"graphite\"\n[candidate_window]\nexpand_panel = 1\n",
         "candidate_window.expand_panel 必须是 true 或 false"},
    };
    for (const Case& c : cases) {
        // Clears the copy of the previous case; otherwise the nullptr case could find a file left
        // behind once the cases are reordered.
        std::filesystem::remove_all(skins / "default");
        if (c.text) write_factory_copy(c.id, c.text);
        std::string message;
        EXPECT_FALSE(skins::load_skin_header(skins.path(), c.id, &message)) << c.message;
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(SkinResolution, ScanListsSkinsAndProblems) {
    EXPECT_TRUE(skins::scan_skins_folder(skins / "absent").skins.empty());

    write_factory_copy("fluent", "schema_version = 1\nid = \"fluent\"\n");
    // Loading this would fail and add a problem, so its absence from the list below shows that the
    // suffix test ignores case.
    testsupport::write_skin(skins.path(), "old.BAK", "not toml [");
    testsupport::write_skin(skins.path(), "good", SkinText{.id = "good"}.text());
    testsupport::write_skin(skins.path(), "bad", "schema_version = 9\n");
    testsupport::write_file(skins / "loose-file", "");
    skins::SkinCatalogue catalogue = skins::scan_skins_folder(skins.path());
    ASSERT_EQ(catalogue.skins.size(), 1u);
    EXPECT_EQ(catalogue.skins[0].id, "good");
    EXPECT_EQ(catalogue.problems,
              (std::vector<std::pair<std::string, std::string>>{{"bad", "仅支持 schema_version 1 或 2"}}));

    // Warnings are problems too; both lists are sorted.
    SkinText warned{.id = "a-warned"};
    // An empty toolbar table under schema 2 loads with a warning, so this folder appears in both
    // lists.
    warned.schema = "2";
    warned.tail = "[toolbar]\n";
    testsupport::write_skin(skins.path(), "a-warned", warned.text());
    testsupport::write_skin(skins.path(), "Upper", SkinText{.id = "Upper"}.text());
    catalogue = skins::scan_skins_folder(skins.path());
    // "Upper" is refused for its folder name, which leaves good and a-warned. Problems sort by
    // bytes, capitals first.
    ASSERT_EQ(catalogue.skins.size(), 2u);
    EXPECT_EQ(catalogue.skins[0].name, "Skin a-warned");
    ASSERT_EQ(catalogue.problems.size(), 3u);
    EXPECT_EQ(catalogue.problems[0].first, "Upper");
    EXPECT_EQ(catalogue.problems[0].second, "目录名不是有效的外部皮肤 ID");
    EXPECT_EQ(catalogue.problems[1].first, "a-warned");
    EXPECT_EQ(catalogue.problems[2].first, "bad");
}

}  // namespace
