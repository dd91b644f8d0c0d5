/*
 * Tests the skin loader end to end with real files: a test builds manifest text, writes it with
 * its pictures into a temporary skins folder, loads it and checks the returned record or the exact
 * message. Most cases go through the fixture's load helper, so they differ only in the few keys
 * they set. Path checks and the override functions are also called directly, without a folder on
 * disk. Together the cases fix accepted ranges, the order in which faults are reported, and the
 * values a good manifest leaves in the record.
 */
#include "ui/skins/skin_file.h"

#include <gtest/gtest.h>

#include <functional>

#include <toml++/toml.h>

#include "tests/support/skin_fixture.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::SkinText;

// The extra text lands inside each table after its own keys, so it must be whole key lines such as
// "z_index = 1000\n". The picture named here is one the fixture's load creates, so a layer fails
// only through its count or its extra keys.
std::string repeated_decorations(int count, const std::string& extra = "") {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "\n[[candidate_window.decorations]]\nimage = \"img/leaf.png\"\nwidth_dip = 10\nheight_dip = 10\n" + extra;
    return text;
}

// Schema 2 together with the canvas base is the pair that makes the loader read border_image and
// decorations; with either one missing, cases about those keys would not reach their checks. The
// base carries its own quotes because fields are raw TOML.
SkinText canvas_skin(std::string decorations) {
    SkinText skin;
    skin.schema = "2";
    skin.base = "\"canvas\"";
    skin.tail = std::move(decorations);
    return skin;
}

// GoogleTest builds a new fixture for each test, so skins don't carry over between tests. Within
// one test, cases that use the same folder name overwrite each other's skin.toml, while pictures
// written earlier stay there.
class SkinFile : public ::testing::Test {
protected:
    // Loads `skin` from a folder of its own (named after the skin's id unless `folder` is given).
    std::optional<skins::SkinManifest> load(SkinText skin, std::string folder = "", std::string* message = nullptr) {
        // Folder and id default to each other so that they agree, as the loader demands. With
        // neither given both become "my-skin"; a case gets a mismatch only by setting both, as
        // with folder "my-skin" and id "other".
        if (folder.empty()) folder = skin.id.empty() ? "my-skin" : skin.id;
        if (skin.id.empty()) skin.id = folder;
        const auto dir = testsupport::write_skin(skins.path(), folder, skin.text());
        // The link tests have already made this folder, which create_directories accepts.
        std::filesystem::create_directories(dir / "img");
        // The content is the three letters "png", not a real image, and skins using it still load:
        // the loader looks for the file and does not decode it.
        testsupport::write_file(dir / "img" / "leaf.png", "png");
        testsupport::write_file(dir / "img" / "Frame.PNG", "png");
        return skins::load_skin_file(skins.path(), folder, message);
    }

    // The member shares its name with the namespace, yet skins::load_skin_file still compiles,
    // because a name before :: is looked up among namespaces and types only.
    testsupport::TempDir skins;
};

// Every rejection is one message; "" marks a skin that loads.
TEST_F(SkinFile, ValidationMessages) {
    // An empty folder lets load pick the name, and an empty message means the skin must load.
    struct Case {
        const char* what;
        std::string folder;
        SkinText skin;
        std::string message;
    };
    // The lines are keys of [candidate_window] itself, so they need no table header.
    auto window = [](std::string lines) {
        SkinText s;
        s.window = std::move(lines);
        return s;
    };
    // The text must bring its own table headers, since it does not belong to [candidate_window].
    auto tail = [](std::string tables) {
        SkinText s;
        s.tail = std::move(tables);
        return s;
    };
    // The version is raw TOML so that 2, 2.0 and "2" stay different values: the first two are
    // accepted and the quoted one is refused.
    auto schema = [](std::string text, std::string base = "\"canvas\"") {
        SkinText s;
        s.schema = std::move(text);
        s.base = std::move(base);
        return s;
    };
    SkinText id_mismatch;
    // This only differs from the folder because its case names the folder "my-skin"; with an empty
    // folder, load would use "other" for both and the skin would pass.
    id_mismatch.id = "other";
    // Schema 1 with a base that isn't canvas keeps the canvas rule out, leaving the unknown base
    // as the only fault.
    SkinText bad_base = schema("1", "\"nothing\"");
    SkinText no_layouts;
    no_layouts.layouts = "[]";
    SkinText twice;
    twice.layouts = "[\"horizontal\", \"horizontal\"]";
    SkinText dark_theme_only;
    dark_theme_only.themes = "[\"dark\"]";
    // Messages are compared in full, so rewording one in the loader means changing it here too.
    const std::string folder_rule = "目录名不是有效的外部皮肤 ID";
    const std::string layout_rule = "candidate_window 的版式数值无效";
    const std::string z_rule = "candidate_window.decorations.z_index 必须是 -1000–1000 的整数";
    // Many cases sit on a limit: 32 layers load and 33 do not, z_index 1000 passes and -1001
    // fails. Integer keys refuse floats even when whole, so 1000.0 and expand_rows 4.0 fail
    // although schema_version 2.0 is accepted. "#12345G" loads because colours remain text until
    // drawing, but a semicolon is refused at load. The case with both a missing background and a
    // bad toolbar must report the toolbar, which fixes the file lookup as the last step.
    const Case cases[] = {
        // Folder names: refused before the (valid) manifest in them is read.
        {"reserved id", "fluent", SkinText{.id = "fluent"}, folder_rule},
        {"default", "default", SkinText{.id = "default"}, folder_rule},
        {"upper case", "My-Skin", SkinText{.id = "My-Skin"}, folder_rule},
        {"leading dash", "-skin", SkinText{.id = "-skin"}, folder_rule},
        {"dots", "my-skin.v2_x", SkinText{.id = "my-skin.v2_x"}, ""},
        // Header.
        {"id differs", "my-skin", id_mismatch, "manifest 的基本信息无效"},
        {"unknown base", "", bad_base, "manifest 的基本信息无效"},
        {"legacy preset base", "", schema("1", "\"night\""), ""},
        {"schema 2.0", "", schema("2.0"), ""},
        {"schema as text", "", schema("\"2\""), "仅支持 schema_version 1 或 2"},
        {"schema 3", "", schema("3"), "仅支持 schema_version 1 或 2"},
        {"canvas needs schema 2", "", schema("1"), "base = \"canvas\" 只能用于 schema_version = 2 的皮肤"},
        {"empty layouts", "", no_layouts, "supports.layouts 或 supports.themes 无效"},
        {"layout twice", "", twice, "supports.layouts 或 supports.themes 无效"},
        {"one theme", "", dark_theme_only, ""},
        // Layout lengths.
        {"em length", "", window("padding = \"0.3em\""), ""},
        {"em with a space", "", window("padding = \"0.3 em\""), layout_rule},
        {"signed em", "", window("padding = \"+1em\""), layout_rule},
        {"em alone", "", window("padding = \"em\""), layout_rule},
        {"em above 4", "", window("padding = \"5.0em\""), layout_rule},
        {"dip above 64", "", window("number_gap = 65"), layout_rule},
        {"bad vertical block", "", window("vertical = 3"), layout_rule},
        {"bad key in a block", "", tail("[candidate_window.horizontal]\nitem_min_width = \"41em\""), layout_rule},
        {"three margins", "", window("preedit_margin_dip = [1, 2, 3]"), layout_rule},
        {"expand rows float", "", window("expand_rows = 4.0"), "candidate_window.expand_rows 必须是 2–8 的整数"},
        {"corner radius", "", window("corner_radius_dip = 33"), "candidate_window.corner_radius_dip 超出范围"},
        {"shadow", "", window("shadow = \"Soft\""), "candidate_window.shadow 只能是 none、soft 或 strong"},
        {"backdrop", "", window("backdrop = \"blur\""), "candidate_window.backdrop 只能是 none、acrylic 或 mica"},
        {"font with a quote", "", window("font_family = \"A'B\""), "candidate_window.font_family 无效"},
        {"font in Chinese", "", window("font_family = \"思源黑体\""), ""},
        {"switch as text", "", window("fit_content = \"yes\""), "candidate_window.fit_content 必须是 true 或 false"},
        {"decoration size", "", tail("[candidate_window.decoration]\nimage = \"img/leaf.png\"\nwidth_dip = 20"),
         "candidate_window.decoration 尺寸无效"},
        // Decoration layers (schema 2).
        {"32 layers", "", canvas_skin(repeated_decorations(32)), ""},
        {"33 layers", "", canvas_skin(repeated_decorations(33)), "candidate_window.decorations 最多 32 层"},
        {"z 1000", "", canvas_skin(repeated_decorations(1, "z_index = 1000\n")), ""},
        {"z 1000.0", "", canvas_skin(repeated_decorations(1, "z_index = 1000.0\n")), z_rule},
        {"z -1001", "", canvas_skin(repeated_decorations(1, "z_index = -1001\n")), z_rule},
        {"layer anchor", "", canvas_skin(repeated_decorations(1, "anchor = \"middle\"\n")),
         "candidate_window.decorations.anchor 无效"},
        // Picture paths.
        {"parent path", "", canvas_skin("[candidate_window.border_image]\nsource = \"../x.png\"\nslice_dip = [4]"),
         "candidate_window.border_image.source 无效（需为 .png、.apng、.gif 或 .webp）"},
        {"upper-case picture", "",
         canvas_skin("[candidate_window.border_image]\nsource = \"img/Frame.PNG\"\nslice_dip = [4, 8]"), ""},
        {"not a picture", "", canvas_skin("[candidate_window.border_image]\nsource = \"img/x.jpg\"\nslice_dip = [4]"),
         "candidate_window.border_image.source 无效（需为 .png、.apng、.gif 或 .webp）"},
        {"three slices", "",
         canvas_skin("[candidate_window.border_image]\nsource = \"img/leaf.png\"\nslice_dip = [1, 2, 3]"),
         "candidate_window.border_image.slice_dip 必须是 1、2 或 4 个 0–500 的数值"},
        {"background outside", "", tail("[candidate_window.background]\nimage = \"/x.png\""),
         "candidate_window.background 无效"},
        // Colours.
        {"text not a colour yet", "", tail("[candidate.dark]\ntext = \"#12345G\""), ""},
        {"text with a semicolon", "", tail("[candidate.dark]\ntext = \"#123;\""), "candidate 配色无效"},
        {"menu not a table", "", tail("[candidate.light]\nmenu = \"#fff\""), "candidate 配色无效"},
        {"candidate theme a number", "", tail("[candidate]\ndark = 5"), ""},
        {"toolbar theme a number", "", tail("[toolbar]\ndark = 5"), "toolbar 配色无效"},
        {"toolbar radius", "", tail("[toolbar]\nicon_corner_radius_dip = 17"), "toolbar.icon_corner_radius_dip 超出范围"},
        // Pictures are looked for last.
        {"missing background", "", tail("[candidate_window.background]\nimage = \"img/none.png\""),
         "找不到 candidate_window.background.image 文件"},
        {"missing background, bad toolbar", "",
         tail("[candidate_window.background]\nimage = \"img/none.png\"\n\n[toolbar]\ndark = 5"), "toolbar 配色无效"},
        {"missing layer", "", canvas_skin(repeated_decorations(1) + "\n[[candidate_window.decorations]]\n"
                                                                    "image = \"img/gone.png\"\nwidth_dip = 1\nheight_dip = 1\n"),
         "找不到 candidate_window.decorations.image 文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A sentinel rather than an empty string, to show that a successful load does not write to
        // the message, not even to clear it.
        std::string message = "untouched";
        const auto skin = load(c.skin, c.folder, &message);
        if (c.message.empty()) {
            EXPECT_TRUE(skin.has_value()) << message;
            EXPECT_EQ(message, "untouched");
        } else {
            EXPECT_FALSE(skin.has_value());
            EXPECT_EQ(message, c.message);
        }
    }
}

// A picture must resolve inside its own skin folder; links that stay inside are fine.
TEST_F(SkinFile, PicturesResolveInsideTheSkin) {
    testsupport::TempDir elsewhere;
    // The target really exists, so a refusal comes from where it lies and not from a missing file.
    testsupport::write_file(elsewhere / "secret.png", "png");
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::string picture;
        // Makes the links in the skin's folder.
        std::function<void(const fs::path& skin)> links;
        bool loads;
    };
    // A relative link is resolved from the folder holding it: from img, "../../other/x.png" climbs
    // past the skin to the skins folder and ends in the sibling "other". Refusal also covers a
    // picture name that turns out to be a folder, and a link whose target is never created.
    const Case cases[] = {
        {"link to a file outside", "img/out.png",
         [&](const fs::path& skin) { fs::create_symlink(elsewhere / "secret.png", skin / "img" / "out.png"); }, false},
        {"relative link into a sibling skin", "img/up.png",
         [](const fs::path& skin) {
             testsupport::write_file(skin.parent_path() / "other" / "x.png", "png");
             fs::create_symlink("../../other/x.png", skin / "img" / "up.png");
         },
         false},
        {"linked folder outside", "art/secret.png",
         [&](const fs::path& skin) { fs::create_directory_symlink(elsewhere.path(), skin / "art"); }, false},
        {"link to a folder", "img/dir.png",
         [](const fs::path& skin) { fs::create_directory_symlink(skin / "img", skin / "img" / "dir.png"); }, false},
        {"dangling link", "img/gone.png",
         [](const fs::path& skin) { fs::create_symlink("nothing.png", skin / "img" / "gone.png"); }, false},
        {"link inside", "img/alias.png",
         [](const fs::path& skin) { fs::create_symlink("leaf.png", skin / "img" / "alias.png"); }, true},
        {"linked folder inside", "pics/leaf.png",
         [](const fs::path& skin) { fs::create_directory_symlink("img", skin / "pics"); }, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder per case, linked-0, linked-1 and so on, keeps one case's links from colliding
        // with the next one's.
        const std::string folder = "linked-" + std::to_string(n++);
        fs::create_directories(skins / folder / "img");
        c.links(skins / folder);
        std::string message = "untouched";
        const auto skin = load(canvas_skin("[candidate_window.border_image]\nsource = \"" + c.picture +
                                           "\"\nslice_dip = [4]"),
                               folder, &message);
        EXPECT_EQ(skin.has_value(), c.loads) << message;
        if (!c.loads) {
            // A picture outside the skin gets the same message as one that does not exist.
            EXPECT_EQ(message, "找不到 candidate_window.border_image.source 文件");
        }
    }

    // The skin's own folder may itself be a link.
    fs::create_directories(elsewhere / "real" / "img");
    testsupport::write_file(elsewhere / "real" / "img" / "leaf.png", "png");
    // The picture's real location is then under elsewhere, outside the skins folder. It must still
    // load, so containment has to be judged against the skin folder's own resolved path, not the
    // path as written.
    fs::create_directory_symlink(elsewhere / "real", skins / "via-link");
    std::string message;
    EXPECT_TRUE(load(canvas_skin("[candidate_window.border_image]\nsource = \"img/leaf.png\"\nslice_dip = [4]"),
                     "via-link", &message))
        << message;
}

TEST_F(SkinFile, FilesThatAreNotManifests) {
    // The first text ends inside an open string; the second is not valid UTF-8, which TOML
    // requires. The parse error must come back as the same message as an unreadable file, not as
    // an exception.
    const std::pair<std::string, std::string> cases[] = {
        {"schema_version = 1\nid = \"x", "缺少或无法解析 skin.toml"},  // TOML syntax error
        {"\xff\xfe", "缺少或无法解析 skin.toml"},
    };
    for (const auto& [text, expected] : cases) {
        testsupport::write_skin(skins.path(), "broken", text);
        std::string message;
        EXPECT_FALSE(skins::load_skin_file(skins.path(), "broken", &message));
        EXPECT_EQ(message, expected);
    }
    std::string message;
    EXPECT_FALSE(skins::load_skin_file(skins.path(), "absent", &message));
    EXPECT_EQ(message, "缺少或无法解析 skin.toml");
    // A name that would leave the skins folder is refused before anything is opened.
    const auto inner = skins / "inner";
    std::filesystem::create_directories(inner);
    testsupport::write_skin(skins.path(), "x", SkinText{.id = "x"}.text());
    // Proves that the skin at x is valid, so the refusal of "../x" from inner, which leads to the
    // same folder, can only come from the name check.
    ASSERT_TRUE(skins::load_skin_file(skins.path(), "x"));
    EXPECT_FALSE(skins::load_skin_file(inner, "../x", &message));
    EXPECT_EQ(message, "目录名不是有效的外部皮肤 ID");
}

TEST_F(SkinFile, LoadedValues) {
    SkinText skin;
    skin.schema = "2.0";
    skin.base = "\"canvas\"";
    skin.window = "padding = \"0.3em\"\npreedit_margin_dip = [4]\nmin_width_dip = 120\npage_arrows = true";
    // The decoration goes last because its array table header ends the table before it; plain keys
    // added after it would belong to the decoration.
    skin.tail = "[candidate_window.vertical]\npreedit_margin_dip = [1, 2]\n\n"
                "[candidate_window.outer_insets_dip]\ntop = 3\n\n"
                "[candidate.light]\naccent = \"#112233\"\n" +
                repeated_decorations(1, "z_index = 1000\nanchor = \"top-left\"\n");
    const auto loaded = load(skin);
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->schema_version, 2);
    EXPECT_TRUE(loaded->warnings.empty());
    EXPECT_EQ(loaded->layout.padding, (skins::SkinLength{0.3, true}));
    // Margin lists expand to top, right, bottom, left: [4] gives 4 on each side, and [1, 2] gives
    // 1 for top and bottom, 2 for right and left. The vertical block keeps its own value apart
    // from the general one.
    EXPECT_EQ(loaded->layout.preedit_margin_dip, (std::array<double, 4>{4, 4, 4, 4}));
    EXPECT_EQ(loaded->vertical.preedit_margin_dip, (std::array<double, 4>{1, 2, 1, 2}));
    EXPECT_EQ(loaded->min_width_dip, 120);
    EXPECT_EQ(loaded->page_arrows, true);
    // Only top was written; edges left out of the table become 0.
    EXPECT_EQ(loaded->outer_insets_dip, (skins::SkinInsets{3, 0, 0, 0}));
    ASSERT_EQ(loaded->decorations.size(), 1u);
    EXPECT_EQ(loaded->decorations[0].z_index, 1000);
    EXPECT_EQ(loaded->decorations[0].anchor, "top-left");
    // No toolbar colours are given, so the light handle takes the light accent. The dark theme has
    // no accent here, and its handle stays empty, meaning not set.
    EXPECT_EQ(loaded->toolbar_light.handle, "#112233");  // from the accent
    EXPECT_EQ(loaded->toolbar_dark.handle, "");
}

TEST_F(SkinFile, SchemaTwoWithoutCanvasLoadsAsSchemaOne) {
    SkinText skin;
    skin.schema = "2";
    // Both tables would be refused in a canvas skin: the source leaves the folder and has a wrong
    // extension, and z_index is not an integer. Loading shows they are skipped without being
    // checked.
    skin.tail = "[candidate_window.border_image]\nsource = \"../x.bmp\"\n\n"
                "[[candidate_window.decorations]]\nz_index = 1.5\n";
    const auto loaded = load(skin);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->schema_version, 1);
    // Comparing the whole list also proves that exactly one warning is given, not one per ignored
    // table.
    EXPECT_EQ(loaded->warnings, std::vector<std::string>{"schema_version = 2 需要 base = \"canvas\"，已按 "
                                                         "schema_version = 1 加载，九宫格、挂件等 v2 字段被忽略"});
    EXPECT_FALSE(loaded->border_image);
    EXPECT_TRUE(loaded->decorations.empty());
}

TEST(SkinPaths, SafeRelativePictures) {
    struct Case {
        const char* path;
        bool safe;
        bool picture;
    };
    // The two checks are independent: "../x.png" is a picture but unsafe, "frame.jpg" is safe but
    // not a picture. "img/" is unsafe because its last element is empty. Only the end of the path
    // counts as extension, so "x.png.d/frame" has none that fits, and "png" lacks the dot.
    const Case cases[] = {
        {"img/Frame.PNG", true, true}, {"frame.webp", true, true}, {"a.apng", true, true},
        {"../x.png", false, true},     {"a/./b.png", false, true}, {"/x.png", false, true},
        {"a\\b.png", false, true},     {"a b.png", false, true},   {"a//b.png", false, true},
        {"img/", false, false},        {"", false, false},         {"x.png.d/frame", true, false},
        {"frame.jpg", true, false},    {"png", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skins::is_safe_skin_path(c.path), c.safe) << c.path;
        EXPECT_EQ(skins::has_image_extension(c.path), c.picture) << c.path;
    }
    // The longest accepted path is 256 bytes; one more is refused.
    EXPECT_TRUE(skins::is_safe_skin_path(std::string(256, 'a')));
    EXPECT_FALSE(skins::is_safe_skin_path(std::string(257, 'a')));
}

TEST(SkinOverrides, StopAtTheFirstBadKey) {
    const toml::table root = toml::parse("[candidate_window]\ncorner_radius_dip = 7\nborder_width_dip = 5\n");
    skins::SkinManifest manifest;
    std::string message;
    EXPECT_FALSE(skins::apply_skin_overrides(root, manifest, &message));
    EXPECT_EQ(message, "candidate_window.border_width_dip 超出范围");
    // A caller that must not keep a half-changed record has to apply overrides to a copy, because
    // a failure does not roll back earlier keys.
    EXPECT_EQ(manifest.corner_radius_dip, 7);  // applied before the fault
    skins::SkinSwitches switches;
    // A missing table is fine, but a value that is not a table is refused, and the message then
    // names page_arrows although that key was never written.
    EXPECT_FALSE(skins::apply_switch_keys(toml::parse("candidate_window = 1"), switches, &message));
    EXPECT_EQ(message, "candidate_window.page_arrows 必须是 true 或 false");
}

}  // namespace
