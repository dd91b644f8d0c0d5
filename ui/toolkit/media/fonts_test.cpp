#include "ui/toolkit/media/fonts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "tests/support/test_support.h"

namespace orvelui {
namespace {

namespace fs = std::filesystem;

const fs::path kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const fs::path kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// A font folder of its own, with the fonts' families renamed as they are read in, as if the
// icon fonts were installed under those names.
struct Renamed {
    fs::path file;
    std::string from;
    std::string to;
};

std::string font_configuration(const fs::path& folder, const std::vector<Renamed>& fonts, const std::string& extra) {
    std::string text = "<?xml version=\"1.0\"?><fontconfig><dir>" + (folder / "fonts").string() + "</dir><cachedir>" +
                       (folder / "cache").string() + "</cachedir>";
    for (const Renamed& font : fonts) {
        fs::create_directories(folder / "fonts");
        fs::copy_file(font.file, folder / "fonts" / font.file.filename(), fs::copy_options::overwrite_existing);
        if (font.to.empty()) continue;
        text += "<match target=\"scan\"><test name=\"family\"><string>" + font.from +
                "</string></test><edit name=\"family\" mode=\"assign\" binding=\"same\"><string>" + font.to +
                "</string></edit></match>";
    }
    return text + extra + "</fontconfig>";
}

struct Lookup {
    std::uint16_t code_point;
    std::uint16_t alternative;
    const char16_t* family;  // null: none has it
    std::uint16_t found;
};

struct Case {
    std::string name;
    std::vector<Renamed> fonts;
    std::string extra;  // more rules
    std::vector<std::u16string> families;
    std::vector<Lookup> lookups;
};

// What the icon fonts answer, against what the case expects; empty when they agree.
std::string differences(const Case& c) {
    std::string out;
    if (IconFonts::Families() != c.families) out += "families differ; ";
    for (int round = 0; round < 2; ++round) {  // the second from the kept answers
        for (const Lookup& l : c.lookups) {
            const IconGlyph glyph = IconFonts::Resolve(l.code_point, l.alternative);
            const std::u16string got = glyph.family ? glyph.family : u"";
            const std::u16string want = l.family ? l.family : u"";
            if (got != want || glyph.code_point != l.found)
                out += "U+" + std::to_string(l.code_point) + "/" + std::to_string(l.alternative) + " gives " +
                       platform::utf16_to_utf8(got) + " " + std::to_string(glyph.code_point) + "; ";
        }
    }
    return out;
}

// Each case in a process of its own, since fontconfig reads its configuration once per process.
TEST(IconFonts, AreTheInstalledFontsOfTheirFamilyNames) {
    if (!fs::exists(kMono) || !fs::exists(kSerif)) GTEST_SKIP() << "needs fonts-dejavu-core";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char16_t* kFluent = u"Segoe Fluent Icons";
    constexpr const char16_t* kMdl2 = u"Segoe MDL2 Assets";
    const std::vector<Case> cases = {
        // A family that only stands in for the name is not the icon font.
        {"none",
         {{kMono, "", ""}},
         "<alias binding=\"same\"><family>Segoe Fluent Icons</family><accept><family>DejaVu Sans Mono</family>"
         "</accept></alias>",
         {},
         {{'A', 0, nullptr, 0}, {0, 0, nullptr, 0}}},
        // The second choice is asked for the alternative when there is one.
        {"second only",
         {{kMono, "DejaVu Sans Mono", "Segoe MDL2 Assets"}},
         "",
         {kMdl2},
         {{'A', 0, kMdl2, 'A'}, {0xE713, 'B', kMdl2, 'B'}, {0xE713, 0, nullptr, 0}, {0, 0, nullptr, 0}}},
        {"both",
         {{kMono, "DejaVu Sans Mono", "Segoe Fluent Icons"}, {kSerif, "DejaVu Serif", "Segoe MDL2 Assets"}},
         "",
         {kFluent, kMdl2},
         {{'A', 'B', kFluent, 'A'}, {0xE713, 'B', kMdl2, 'B'}, {0xE713, 0, nullptr, 0}}},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        testsupport::write_file(dir / "fonts.conf", font_configuration(dir.path(), c.fonts, c.extra));
        testsupport::ScopedEnv file("FONTCONFIG_FILE", (dir / "fonts.conf").string());
        testsupport::ScopedEnv path("FONTCONFIG_PATH", dir.path().string());
        EXPECT_EXIT(
            {
                const std::string wrong = differences(c);
                std::cerr << wrong;
                std::exit(wrong.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

}  // namespace
}  // namespace orvelui
