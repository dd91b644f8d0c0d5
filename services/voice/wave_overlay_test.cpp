/*
 * Checks the overlay from its plain arithmetic up to painted pixels. Sizes, bars, clicks and
 * transcript fitting are tested on values alone, the setters through a counting refresh callback,
 * and the theme through a real settings file in private folders. The paint helper draws a face off
 * screen at one pixel per layout unit, so the later tests can look for ink at coordinates worked
 * out from the painting code.
 */
#include "services/voice/wave_overlay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/private_folders_test_support.h"
#include "config/settings.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/test_support.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/window/window_renderer.h"

namespace voice {
namespace {

// The rows pin which property wins: a hidden transcript leaves the small face, and buttons keep
// 142 × 40 even with a transcript to show.
TEST(WaveOverlayTest, FaceSizes) {
    struct Row {
        int mode;
        bool buttons;
        std::u16string transcript;
        bool text_visible;
        float width, height;
    };
    for (const Row& row : std::vector<Row>{{kOverlayBars, false, u"", true, 78, 32},
                                           {kOverlayBars, false, u"你好", false, 78, 32},
                                           {kOverlayRecognising, false, u"", true, 112, 40},
                                           {kOverlayProcessing, true, u"", true, 142, 40},
                                           {kOverlayBars, true, u"你好", true, 142, 40},
                                           {kOverlayBars, false, u"你好", true, 420, 112}}) {
        const orvelui::SizeF size = wave_face_size(
            {.mode = row.mode, .buttons = row.buttons, .text_visible = row.text_visible, .transcript = row.transcript});
        EXPECT_EQ(size.width, row.width) << row.mode << row.buttons;
        EXPECT_EQ(size.height, row.height) << row.mode << row.buttons;
    }
}

TEST(WaveOverlayTest, MiddleBarsSwingMostAndSilenceSettlesToRest) {
    EXPECT_NEAR(WaveBars::weight(5), 1.68, 0.01);
    EXPECT_NEAR(WaveBars::weight(6), 1.68, 0.01);
    EXPECT_FLOAT_EQ(WaveBars::weight(0), 1);
    EXPECT_FLOAT_EQ(WaveBars::weight(11), 1);

    WaveBars bars;
    double t = 0;
    // 60 ticks of 16 ms are just under a second of full input, ample for the quick rise.
    for (int i = 0; i < 60; ++i, t += 0.016) bars.step(1, true, t);
    float peak = 0;
    for (float d : bars.displayed()) peak = std::max(peak, d);
    EXPECT_GT(peak, 0.3f);
    // The level of 0.8 must be ignored because the bars are not active. Each tick leaves 0.955 of
    // a bar, so after 200 about a ten-thousandth remains, far below the 0.06 under which a bar is
    // painted as a dot.
    for (int i = 0; i < 200; ++i, t += 0.016) bars.step(0.8f, false, t);
    for (float d : bars.displayed()) EXPECT_LT(d, 0.06f);
}

TEST(WaveOverlayTest, ButtonsAndClicks) {
    const orvelui::SizeF face{142, 40};
    EXPECT_EQ(wave_button_at({18, 20}, face, true), 0);
    EXPECT_EQ(wave_button_at({18, 32}, face, true), 0);  // on the rim
    EXPECT_EQ(wave_button_at({124, 20}, face, true), 1);
    // The middle of the face is 53 units from either centre, well outside the radius of 12.
    EXPECT_EQ(wave_button_at({71, 20}, face, true), std::nullopt);
    EXPECT_EQ(wave_button_at({18, 20}, face, false), std::nullopt);

    struct Row {
        std::optional<int> down, up;
        std::optional<WaveAction> action;
    };
    // An action needs the press and the release on the same button; sliding to the other one, or
    // starting or ending off the buttons, gives none.
    for (const Row& row : std::vector<Row>{{0, 0, WaveAction::cancel},
                                           {1, 1, WaveAction::confirm},
                                           {0, 1, std::nullopt},
                                           {std::nullopt, 1, std::nullopt},
                                           {1, std::nullopt, std::nullopt}}) {
        WaveClicks clicks;
        clicks.left_down(row.down);
        EXPECT_EQ(clicks.left_up(row.up), row.action);
    }
    EXPECT_EQ(WaveClicks::right_up(), WaveAction::cancel);
}

TEST(WaveOverlayTest, LongTranscriptsKeepTheirLastThreeLines) {
    const float width = 392;
    std::u16string ten_lines;
    // Adding i steps through code points, not through the Chinese numerals; the sentences need
    // only differ, so that a wrong ending would be noticed.
    for (int i = 0; i < 10; ++i) ten_lines += u"这是第" + std::u16string(1, u'一' + i) + u"行的语音识别文字内容，用来测试三行显示的截断效果。";
    const std::u16string fitted = fit_wave_transcript(ten_lines, width);
    ASSERT_EQ(fitted.substr(0, 1), u"…");
    // Behind the ellipsis stands an unchanged ending of the text: its length is the fitted length
    // less the one unit of the ellipsis.
    EXPECT_EQ(ten_lines.substr(ten_lines.size() - (fitted.size() - 1)), fitted.substr(1));
    const auto lines = [&](const std::u16string& text) {
        return orvelui::TextLayouts::Create(u"Microsoft YaHei UI", text, 15, 400, width, 4096,
                                            orvelui::TextAlignment::Leading, orvelui::ParagraphAlignment::Near,
                                            orvelui::WordWrapping::Wrap, {})
            ->Metrics()
            .line_count;
    };
    EXPECT_EQ(lines(fitted), 3u);
    // One more unit would not fit in three lines.
    EXPECT_GT(lines(u"…" + ten_lines.substr(ten_lines.size() - fitted.size())), 3u);
    // Full-width characters of 15 units fit 26 to a line of 392, so 40 of them take two lines and
    // must come back without an ellipsis.
    const std::u16string two_lines = ten_lines.substr(0, 40);
    EXPECT_EQ(fit_wave_transcript(two_lines, width), two_lines);
}

TEST(WaveOverlayTest, SettersRefreshOnlyOnChange) {
    WaveOverlay overlay;
    int refreshes = 0;
    // set_shown may stay empty, since the overlay tests each callback before calling it.
    overlay.attach({.refresh = [&] { ++refreshes; }, .set_shown = {}});
    overlay.set_text(u"你好");
    overlay.set_text(u"你好");
    EXPECT_EQ(refreshes, 1);
    overlay.set_mode(kOverlayRecognising);
    overlay.set_mode(kOverlayRecognising);
    EXPECT_EQ(refreshes, 2);
    // Hiding and emptying count as one change, hence a single refresh.
    overlay.set_text_visible(false);  // also empties the transcript
    EXPECT_EQ(refreshes, 3);
    overlay.set_text_visible(true);
    EXPECT_EQ(overlay.face().transcript, u"");
    // Out-of-range levels are brought to the nearest end of 0 to 1.
    overlay.set_level(-2);
    EXPECT_EQ(overlay.level(), 0);
    overlay.set_level(3);
    EXPECT_EQ(overlay.level(), 1);
}

class WaveOverlaySettingsTest : public ::testing::Test, protected configtest::PrivateFolders {
protected:
    // Runs before the base classes are torn down, so the settings are renewed while the private
    // folders still exist, and the edited theme does not reach later tests.
    ~WaveOverlaySettingsTest() override { testsupport::fresh_settings(); }
};

// A voice theme edited by hand, with no reload announced, is the one the next face shows in.
TEST_F(WaveOverlaySettingsTest, ShowingReadsTheSettingsAgainWhenTheFileChanged) {
    testsupport::fresh_settings();
    const std::filesystem::path file = root_ / "config" / "config.toml";
    testsupport::write_file(file, "[appearance]\ntheme_voice = \"dark\"\n");
    config::initialize(data_);
    ASSERT_EQ(config::current_settings()->appearance.theme_voice, "dark");
    const auto loaded_at = std::filesystem::last_write_time(file);
    std::string text = testsupport::read_file(file);
    // 20 is the length of the text being replaced. Were it absent, find would give npos and
    // replace would throw, failing the test here.
    text.replace(text.find("theme_voice = \"dark\""), 20, "theme_voice = \"light\"");
    testsupport::write_file(file, text);
    // A rewrite this soon after loading could carry the same time on a coarse file clock; two
    // seconds more make the two times differ for certain.
    std::filesystem::last_write_time(file, loaded_at + std::chrono::seconds(2));

    WaveOverlay overlay;
    overlay.show();
    EXPECT_EQ(config::current_settings()->appearance.theme_voice, "light");
}

// Paints a face at scale 1 and returns the surface.
std::shared_ptr<orvelui::Surface> paint(const WaveFace& face, WaveTranscriptLayout* kept = nullptr) {
    const orvelui::SizeF size = wave_face_size(face);
    // At 96 DPI one layout unit is one pixel, so pixel positions in the tests are layout
    // positions.
    orvelui::OffscreenPresenter presenter(
        {static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)}, 96);
    orvelui::WindowRenderer renderer;
    EXPECT_TRUE(renderer.BindWindow(&presenter));
    renderer.BeginFrame();
    renderer.BeginDraw();
    WaveTranscriptLayout fresh;
    // A caller that passes its own layout keeps it from one frame to the next; otherwise each
    // paint starts with an empty one.
    paint_wave_face(renderer, face, kept != nullptr ? *kept : fresh);
    EXPECT_EQ(renderer.EndDraw(), 0);
    return renderer.TargetSurface();
}

// Capital Hs stand on their baseline: the bottom of each line's ink is where the line's baseline is.
TEST(WaveOverlayTest, TranscriptLinesAre22ApartWithTheFirstBaselineAt18) {
    std::u16string text;
    while (text.size() < 150) text += u"HHHHHHHH ";
    WaveFace face;
    face.transcript = text;
    const auto surface = paint(face);
    ASSERT_TRUE(surface);
    // A point left of the text box, which starts at 14, gives the bare background to compare with.
    const std::uint32_t body = surface->PixelAt(4, 60);
    std::vector<int> bottoms;  // the row below each run of inked rows, under the bars
    bool inked_before = false;
    // Rows from 34 on lie inside the text box and below the resting dots around row 18; columns 14
    // to 405 span its 392 units.
    for (std::uint32_t y = 34; y < 112; ++y) {
        bool inked = false;
        for (std::uint32_t x = 14; x < 406 && !inked; ++x) {
            const std::uint32_t pixel = surface->PixelAt(x, y);
            // One colour byte is compared, and a difference above 128 is asked for, so faint
            // antialiased edges do not count as ink.
            inked = std::abs(static_cast<int>(pixel >> 8 & 0xFF) - static_cast<int>(body >> 8 & 0xFF)) > 128;
        }
        // The first blank row after inked ones closes a line. An H has no gap from top to bottom,
        // so a line makes one run.
        if (inked_before && !inked) bottoms.push_back(static_cast<int>(y));
        inked_before = inked;
    }
    ASSERT_EQ(bottoms.size(), 3u);
    // The layout box starts at 33: baselines at 33 + 18, + 22, + 44.
    EXPECT_NEAR(bottoms[0], 51, 1);
    EXPECT_NEAR(bottoms[1], 73, 1);
    EXPECT_NEAR(bottoms[2], 95, 1);
}

TEST(WaveOverlayTest, TheTranscriptIsLaidOutOnlyWhenItChanges) {
    WaveTranscriptLayout kept;
    WaveFace face;
    face.transcript = u"今天下午三点开会";
    paint(face, &kept);
    // 392 × 71 is the box painting uses for a transcript face, so this asks for the very layout
    // the frame made.
    const orvelui::TextLayout* first = kept.fit(face.transcript, 392, 71);
    ASSERT_NE(first, nullptr);
    paint(face, &kept);
    // The same pointer shows that the second frame reused the layout.
    EXPECT_EQ(kept.fit(face.transcript, 392, 71), first);
    EXPECT_EQ(first->Text(), face.transcript);
    face.transcript += u"，请准时到场";
    paint(face, &kept);
    // The first layout is destroyed by now and its address may be reused, so the new one is judged
    // by its text, not by comparing pointers.
    const orvelui::TextLayout* second = kept.fit(face.transcript, 392, 71);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Text(), face.transcript);
    EXPECT_EQ(kept.fit(u"", 392, 71), nullptr);
}

TEST(WaveOverlayTest, PaintedFaces) {
    // At rest every bar is a dot of radius 1.15 on the middle line.
    const auto rest = paint({});
    ASSERT_TRUE(rest);
    const std::uint32_t dot = rest->PixelAt(10, 15);  // the first bar's centre is (10.8, 16)
    EXPECT_EQ(rest->PixelAt(0, 0) >> 24, 0u);   // outside the rounded body
    EXPECT_NE(dot, rest->PixelAt(10, 10));      // ink on the line, none above it

    // "识别中..." lies between the buttons, centred.
    WaveFace recognising;
    recognising.mode = kOverlayRecognising;
    recognising.buttons = true;
    const auto status = paint(recognising);
    ASSERT_TRUE(status);
    // Row 4 at the centre lies inside the body and above the rows searched for text.
    const std::uint32_t body = status->PixelAt(71, 4);
    int left = 142, right = -1;
    // The button circles reach to 30 and begin again at 112, so columns 31 to 110 leave them out.
    for (std::uint32_t x = 31; x < 111; ++x)
        for (std::uint32_t y = 8; y < 32; ++y)
            if (status->PixelAt(x, y) != body) {
                left = std::min<int>(left, x);
                right = std::max<int>(right, x);
            }
    EXPECT_GE(left, 35);
    EXPECT_LE(right, 107);
    EXPECT_NEAR((left + right) / 2.0, 71, 3);
    // Eight above the centre is within the circle of radius 12 but clear of the cross, whose
    // strokes span rows 17 to 23.
    EXPECT_NE(status->PixelAt(18, 12), body);  // the cross's button
}

}  // namespace
}  // namespace voice
