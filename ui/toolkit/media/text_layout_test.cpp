/*
 * Checks private font loading, fallback lists, and layouts built from them. Real glyph sizes
 * depend on the fonts a machine has, so the layout tests compare results with each other or with
 * the spacing they asked for, rather than with fixed widths. Tests that need a particular font
 * file or system family skip when it is absent. Loaded fonts and cached formats outlive the call
 * that made them, so some checks depend on what ran before them in the same process.
 */
#include "ui/toolkit/media/text_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "app/data_paths.h"
#include "tests/support/test_support.h"
#include "ui/toolkit/media/fonts.h"

namespace orvelui {
namespace {

// Tests that load this file check that it exists first, so a machine without the package skips
// them.
const std::filesystem::path& kDoulos = testsupport::doulos_font_file();

// Both are needed: the fallback test expects its runs to carry exactly these family names.
bool HaveNotoFonts() { return Fonts::SystemHasFamily(u"Noto Sans CJK SC") && Fonts::SystemHasFamily(u"Noto Color Emoji"); }

// A failed load must leave nothing behind: the lookup gives -1 afterwards and an index from 0 up
// once a real face is loaded. The -1 holds only while nothing earlier in the process has loaded
// Doulos SIL, so it has to come before the real load.
TEST(Fonts, OnlyFilesWithAFaceLoad) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "fake.ttf", "this is a text file, not a font\n");
    EXPECT_FALSE(Fonts::LoadPrivateFontFile(dir / "fake.ttf"));
    EXPECT_FALSE(Fonts::LoadPrivateFontFile(dir / "missing.ttf"));
    EXPECT_EQ(Fonts::FindPrivateCollection(u"Doulos SIL"), -1);
    if (!std::filesystem::exists(kDoulos)) GTEST_SKIP() << "fonts-sil-doulos is not installed";
    ASSERT_TRUE(Fonts::LoadPrivateFontFile(kDoulos));
    EXPECT_GE(Fonts::FindPrivateCollection(u"Doulos SIL"), 0);
}

// A data folder whose IPA fonts are text files stops the server's start-up with a reason.
TEST(Fonts, IpaFontsLoadFromTheDataFolder) {
    testsupport::TempDir dir;
    const app::DataPaths data{dir.path()};
    std::filesystem::create_directories(data.ipa_folder());
    EXPECT_EQ(Fonts::LoadIpaFonts(data.ipa_folder()), "Cannot load IPA font");  // neither file there
    // A file that exists but holds no face gives the same reason as a missing one.
    testsupport::write_file(data.ipa_folder() / "DoulosSIL-Regular.ttf", "this is a text file, not a font\n");
    EXPECT_EQ(Fonts::LoadIpaFonts(data.ipa_folder()), "Cannot load IPA font");
    EXPECT_EQ(Fonts::LoadIpaFonts(app::DataPaths{}.ipa_folder()), "Cannot load IPA font");
    if (!std::filesystem::exists(kDoulos)) GTEST_SKIP() << "fonts-sil-doulos is not installed";
    std::filesystem::copy_file(kDoulos, data.ipa_folder() / "DoulosSIL-Regular.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    // With the first font good, the reason changes to name the second, so the message tells which
    // of the two files failed.
    testsupport::write_file(data.ipa_folder() / "ZovikIPAPlus-Regular.ttf", "not a font either\n");
    EXPECT_EQ(Fonts::LoadIpaFonts(data.ipa_folder()), "Cannot load IPA Plus font");
    std::filesystem::copy_file(kDoulos, data.ipa_folder() / "ZovikIPAPlus-Regular.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    // An empty string means success. A copy of Doulos passes under the second file name too, so
    // the loader is not expected to compare the face with the file name.
    EXPECT_EQ(Fonts::LoadIpaFonts(data.ipa_folder()), "");
    EXPECT_GE(Fonts::FindPrivateCollection(u"Doulos SIL"), 0);
}

TEST(Fonts, CustomFallbackKeepsItsOrderAndSkipsEmptyNames) {
    TextFormat format;
    format.family = u"Noto Sans SC";
    Fonts::ApplyCustomFallback(format, {u"", u"Doulos SIL", u"Microsoft YaHei"});
    EXPECT_EQ(format.fallback.families, (std::vector<std::u16string>{u"Doulos SIL", u"Microsoft YaHei"}));
    // The format's own family comes first, then the custom list, here even for a plain Latin
    // letter.
    EXPECT_EQ(Fonts::FamiliesFor(format, U'a'),
              (std::vector<std::u16string>{u"Noto Sans SC", u"Doulos SIL", u"Microsoft YaHei"}));
    EXPECT_EQ(Fonts::FindPrivateCollection(u"Microsoft YaHei"), -1);  // a system family

    // Replaces the custom list rather than adding to it: Doulos SIL is gone from the next result.
    // The default list depends on the character, since 好 gets extra families and p only the
    // format's own, and a family may appear twice.
    Fonts::ApplyDefaultFallback(format);
    EXPECT_EQ(Fonts::FamiliesFor(format, U'好'),
              (std::vector<std::u16string>{u"Noto Sans SC", u"Noto Sans SC", u"Microsoft YaHei"}));
    EXPECT_EQ(Fonts::FamiliesFor(format, U'p'), (std::vector<std::u16string>{u"Noto Sans SC"}));
}

TEST(TextLayouts, FallbackRunsFindCjkAndEmojiFaces) {
    if (!std::filesystem::exists(kDoulos) || !HaveNotoFonts())
        GTEST_SKIP() << "needs fonts-sil-doulos, fonts-noto-cjk and fonts-noto-color-emoji";
    ASSERT_TRUE(Fonts::LoadPrivateFontFile(kDoulos));
    TextFormat format;
    format.family = u"Doulos SIL";
    format.size = 20;
    Fonts::ApplyDefaultFallback(format);
    // UTF-16 offsets: p 0, ʰ 1, i 2, n 3, the tone letters 4 and 5, a space 6, 你 7, 好 8, a space
    // 9, and the emoji's surrogate pair 10 and 11.
    const auto layout = TextLayouts::CreateWithFormat(format, u"pʰin˥˥ 你好 😀", 4096, 100);
    ASSERT_TRUE(layout);
    const auto runs = layout->Runs();
    std::string seen;
    for (const GlyphRun& run : runs) seen += std::to_string(run.start) + "-" + std::to_string(run.end) + " " + run.family + "\n";
    // A unit that no run covers gives an empty name, so a gap between runs fails the comparison
    // and the message lists all runs.
    auto family_at = [&](std::uint32_t unit) {
        for (const GlyphRun& run : runs)
            if (unit >= run.start && unit < run.end) return run.family;
        return std::string();
    };
    EXPECT_EQ(family_at(0), "Doulos SIL") << seen;
    EXPECT_EQ(family_at(4), "Doulos SIL") << seen;  // a tone letter
    EXPECT_EQ(family_at(7), "Noto Sans CJK SC") << seen;
    EXPECT_EQ(family_at(10), "Noto Color Emoji") << seen;
    const TextMetrics m = layout->Metrics();
    EXPECT_GT(m.width, 0);
    EXPECT_EQ(m.line_count, 1u);
}

TEST(TextLayouts, RangesAreClippedAndFormatsCached) {
    // Counted from here because earlier tests may have filled the cache already.
    const std::size_t before = TextLayouts::CachedFormatCount();
    auto a = TextLayouts::Create(u"Segoe UI", u"ab😀", 14, 400, 4096, 30, TextAlignment::Leading,
                                 ParagraphAlignment::Center, WordWrapping::NoWrap, {u"A", u"B"});
    auto b = TextLayouts::Create(u"Segoe UI", u"", 14, 400, 4096, 30, TextAlignment::Leading,
                                 ParagraphAlignment::Center, WordWrapping::NoWrap, {u"B", u"A"});
    auto c = TextLayouts::Create(u"Segoe UI", u"x", 14, 400, 4096, 30, TextAlignment::Leading,
                                 ParagraphAlignment::Center, WordWrapping::NoWrap, {u"A", u"B"});
    ASSERT_TRUE(a && b && c);
    // a and c differ only in their text, which is no part of the key, so they share one format. b
    // has the same families in another order and needs its own: two new entries for three layouts.
    EXPECT_EQ(TextLayouts::CachedFormatCount(), before + 2);
    EXPECT_TRUE(b->Text().empty());

    // The text has 4 units, so this covers units 1 to 3; a 32-bit sum of 1 and UINT32_MAX would
    // give an end of 0.
    a->SetFontWeight(1, UINT32_MAX, 700);  // start + length would wrap in 32 bits
    // A start beyond the text leaves an empty range, which has to be accepted without effect.
    a->SetFontWeight(UINT32_MAX, 5, 700);
    const RectF end = a->CaretRect(UINT32_MAX);
    EXPECT_GT(end.x, a->CaretRect(2).x);  // the end, after the emoji pair
    EXPECT_GT(a->Metrics().width, 0);

    const SizeF measured = TextLayouts::MeasureFallback(u"hello world", 14, false, 200);
    EXPECT_GT(measured.width, 0);
    EXPECT_LE(measured.width, 200);
    EXPECT_GT(measured.height, 0);
}

// Unwrapped text is one line whatever ends a line in it; its offsets are the text's own.
TEST(TextLayouts, UnwrappedTextNeverBreaksAtLineEndsOrSeparators) {
    // The reference for height: the same kind of text with plain spaces where the others have
    // separators.
    const auto single = TextLayouts::Create(u"Segoe UI", u"妮 好 x", 14, 400, 4096, 30, TextAlignment::Leading,
                                            ParagraphAlignment::Center, WordWrapping::NoWrap, {});
    ASSERT_TRUE(single);
    // CR LF counts as two units, and the last text also ends in a separator, which must not add an
    // empty line.
    for (const std::u16string text : {u"妮\u2028好\u2029x", u"妮\n好\rx", u"妮\r\nx", u"妮\v好\fx\u0085"}) {
        const auto layout = TextLayouts::Create(u"Segoe UI", text, 14, 400, 4096, 30, TextAlignment::Leading,
                                                ParagraphAlignment::Center, WordWrapping::NoWrap, {});
        ASSERT_TRUE(layout);
        // The layout reports the text it was given, not the copy with spaces.
        EXPECT_EQ(layout->Text(), text);
        EXPECT_EQ(layout->Metrics().line_count, 1u);
        EXPECT_EQ(layout->Lines().size(), 1u);
        EXPECT_FLOAT_EQ(layout->Metrics().height, single->Metrics().height);
        EXPECT_EQ(layout->UnknownGlyphCount(), 0) << "a separator is drawn as a space, not a box";
        EXPECT_FLOAT_EQ(layout->CaretRect(2).y, layout->CaretRect(0).y);
    }
    // The tab stays; the seven characters after it become seven spaces, CR and LF one each.
    EXPECT_EQ(OneParagraph(u"a\t\n\v\f\r\u0085\u2028\u2029b"), u"a\t       b");
}

// Uniform spacing gives every line one height and baseline, whichever fonts its characters take.
TEST(TextLayouts, UniformLineSpacingGivesEveryLineItsHeightAndBaseline) {
    TextFormat format;
    format.family = u"Segoe UI";
    format.size = 15;
    format.line_spacing = {22, 18};
    // The narrow width forces wrapping, and the mix of Latin, Chinese and emoji would give lines
    // of different natural heights.
    const auto layout = TextLayouts::CreateWithFormat(format, u"Hello 你好 world 😀 again and again and again", 90, 4096);
    ASSERT_TRUE(layout);
    const TextMetrics metrics = layout->Metrics();
    ASSERT_GE(metrics.line_count, 3u);
    EXPECT_FLOAT_EQ(metrics.height, 22.0f * static_cast<float>(metrics.line_count));
    for (const LineMetrics& line : layout->Lines()) {
        EXPECT_FLOAT_EQ(line.height, 22);
        EXPECT_FLOAT_EQ(line.baseline, 18);
    }
    // The caret keeps its distance to its line's baseline: lines 22 apart.
    const float first = layout->CaretRect(0).y;
    const float last = layout->CaretRect(static_cast<std::uint32_t>(layout->Text().size())).y;
    // With 3 lines the two carets should be about 44 apart, give or take 3.
    EXPECT_NEAR(last - first, 22.0f * static_cast<float>(metrics.line_count - 1), 3);
}

}  // namespace
}  // namespace orvelui
