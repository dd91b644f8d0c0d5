/*
 * Checks how colour texts, packed colours and channel values are converted, and which source wins
 * when a skin's base colours are resolved. The parsing cases pass a fallback that differs from the
 * accepted results, so a rejected text shows up by its value. Float colours are compared within a
 * small tolerance, packed colours and bytes exactly. The last test layers three sources: the
 * built-in skin, then an external skin's texts, then the user's text setting.
 */
#include "ui/skins/skin_colors.h"

#include <gtest/gtest.h>

#include <locale>

#include "ui/skins/builtin_skins.h"

namespace {

using orvelui::ColorF;

// The tolerance absorbs float rounding between values such as 0.2f and 51 / 255. `what` names the
// table row, which the failing line alone would not show.
void expect_color(ColorF actual, ColorF expected, const std::string& what) {
    EXPECT_NEAR(actual.r, expected.r, 1e-6) << what;
    EXPECT_NEAR(actual.g, expected.g, 1e-6) << what;
    EXPECT_NEAR(actual.b, expected.b, 1e-6) << what;
    EXPECT_NEAR(actual.a, expected.a, 1e-6) << what;
}

// No accepted row in the table gives this value, so getting it back means that the text was
// refused.
constexpr ColorF kFallback{0.25f, 0.5f, 0.75f, 0.5f};
constexpr ColorF kWhite{1, 1, 1, 1};

// Short hex doubles each digit: in "#aBc8" the a becomes 0xAA and the final 8 becomes alpha 0x88.
// Hex digits may be in either case, but the upper-case function name "RGBA" is refused. Outer
// spaces are dropped, and blank text falls back.
TEST(ParseColorString, Texts) {
    const std::pair<const char*, ColorF> cases[] = {
        {" #FFF ", kWhite},
        {"#FFFFFF80", {1, 1, 1, 128 / 255.0f}},
        {"rgba(0, 0, 0, 0.12)", {0, 0, 0, 0.12f}},
        {"rgb(255,255,255)", kWhite},
        {"rgb(51, 102, 153, 0.5)", {0.2f, 0.4f, 0.6f, 0.5f}},  // four numbers either way
        {"rgba(51, 102, 153)", {0.2f, 0.4f, 0.6f, 1}},
        {"rgb(510, 0, 0)", {2, 0, 0, 1}},  // not clamped
        {"abc", {0xAA / 255.0f, 0xBB / 255.0f, 0xCC / 255.0f, 1}},
        {"#aBc8", {0xAA / 255.0f, 0xBB / 255.0f, 0xCC / 255.0f, 0x88 / 255.0f}},
        {"transparent", {0, 0, 0, 0}},
        {"RGBA(1,2,3)", kFallback},
        {"#12345", kFallback},
        {"#12345G", kFallback},
        {"rgb(1,2)", kFallback},
        {"rgb(1,2,3", kFallback},
        {"rgb)1,2,3(", kFallback},
        {"##fff", kFallback},
        {"none", kFallback},
        {"auto", kFallback},
        {"Auto", kFallback},
        {"", kFallback},
        {"   ", kFallback},
    };
    for (const auto& [text, expected] : cases) expect_color(skins::ParseColorString(text, kFallback), expected, text);
}

// A locale whose decimal separator is a comma.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(ParseColorString, NumbersReadTheSameInEveryLocale) {
    // The new locale takes ownership of the facet, so nothing deletes it here.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const ColorF color = skins::ParseColorString("rgba(0, 0, 0, 0.12)", kFallback);
    // Put back before the check, so that the comma does not reach the reporting code or later
    // tests.
    std::locale::global(previous);
    expect_color(color, {0, 0, 0, 0.12f}, "comma locale");
}

TEST(SkinColors, CompositingAndBytes) {
    // Red sits in the lowest byte. Over white, green and blue become 0 * 0.5 + 1 * 0.5 = 0.5,
    // which is 127.5 of 255 and rounds up to 128.
    EXPECT_EQ(skins::BlendToColorref({1, 0, 0, 0.5f}, kWhite), 255u | 128u << 8 | 128u << 16);
    EXPECT_EQ(skins::BlendToColorref({1, 0, 0, 3}, kWhite), 255u);                          // alpha taken as 1
    EXPECT_EQ(skins::BlendToColorref({1, 0, 0, -1}, kWhite), 255u | 255u << 8 | 255u << 16);  // as 0
    const std::pair<float, int> bytes[] = {{0, 0}, {1, 255}, {0.5f, 128}, {-2, 0}, {7, 255}, {46 / 255.0f, 46}};
    for (const auto& [x, byte] : bytes) EXPECT_EQ(skins::ChannelToByte(x), byte) << x;
    // Here red is the highest byte, the reverse of the packed result above: 0x33 is 51, and 51 /
    // 255 is 0.2.
    expect_color(skins::ColorFromRgb(0x336699, 0.25f), {0.2f, 0.4f, 0.6f, 0.25f}, "from rgb");

    // The half-transparent black background over white gives 0.5; the half-transparent white
    // border over that gives 0.5 + 0.5 * 0.5 = 0.75.
    const skins::SkinBaseColors flat = skins::FlattenIndicatorColors(
        {{0, 0, 0, 0.5f}, {1, 1, 1, 0.5f}, {1, 0, 0, 1}, kWhite, kWhite}, kWhite);
    expect_color(flat.background, {0.5f, 0.5f, 0.5f, 1}, "flat background");
    expect_color(flat.border, {0.75f, 0.75f, 0.75f, 1}, "flat border");  // over the new background
    expect_color(flat.text, {1, 0, 0, 1}, "flat text");
    // White went in, so this pins that flattening clears the candidate text instead of passing it
    // through.
    expect_color(flat.candidate_text, {0, 0, 0, 0}, "flat candidate text");
}

TEST(SkinColors, BaseColors) {
    const skins::SkinManifest& fluent = *skins::find_builtin_skin("fluent");
    const ColorF fluent_text{0xE9 / 255.0f, 0xE8 / 255.0f, 0xE8 / 255.0f, 1};
    skins::SkinBaseColors dark = skins::ResolveSkinBaseColors(fluent, false, "auto", nullptr);
    expect_color(dark.background, {0x20 / 255.0f, 0x20 / 255.0f, 0x20 / 255.0f, 1}, "background");
    expect_color(dark.border, {155 / 255.0f, 155 / 255.0f, 155 / 255.0f, 46 / 255.0f}, "border");
    for (ColorF c : {dark.text, dark.candidate_text, dark.preedit_text}) expect_color(c, fluent_text, "text");

    // An external skin's colours over the skin's, its own candidate text; then the setting's text.
    skins::CandidateSkinColors external;
    external.surface = "#000000";
    external.text = "not a colour";
    external.candidate_text = "#00FF00";
    const skins::SkinBaseColors over = skins::ResolveSkinBaseColors(fluent, false, "", &external);
    expect_color(over.background, {0, 0, 0, 1}, "external surface");
    expect_color(over.text, fluent_text, "malformed text keeps the base");
    expect_color(over.candidate_text, {0, 1, 0, 1}, "external candidate text");
    expect_color(over.preedit_text, fluent_text, "preedit text");
    // The same external colours as above, so the setting is shown to beat even the external skin's
    // own green candidate text.
    const skins::SkinBaseColors red = skins::ResolveSkinBaseColors(fluent, false, "#F00", &external);
    for (ColorF c : {red.text, red.candidate_text, red.preedit_text}) expect_color(c, {1, 0, 0, 1}, "override");

    // A skin without colours keeps the theme's defaults.
    const skins::SkinBaseColors light = skins::ResolveSkinBaseColors(skins::SkinManifest{}, true, "auto", nullptr);
    expect_color(light.background, kWhite, "light background");
    expect_color(light.border, {0, 0, 0, 0.12f}, "light border");
    const skins::SkinBaseColors graphite = skins::ResolveSkinBaseColorsForSkin("fluent", true, "auto", nullptr, "graphite");
    expect_color(graphite.text, {0x58 / 255.0f, 0x64 / 255.0f, 0x76 / 255.0f, 1}, "preferred skin");
}

}  // namespace
