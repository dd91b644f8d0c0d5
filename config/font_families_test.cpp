/*
 * Tests the choice among localized names with fixed lists, and the lookup and the family list
 * against the fonts of the machine. The latter need DejaVu Sans installed.
 */
#include "config/font_families.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/text.h"
#include "platform/utf16.h"

namespace {

using platform::LocalizedFontName;

TEST(FontFamilies, LocalePreference) {
    const std::vector<LocalizedFontName> all{
        {"en", "Sample Sans"}, {"ja", "サンプル"}, {"zh-cn", "样例黑体"}};
    const std::vector<LocalizedFontName> no_chinese{{"fr", "Échantillon"}, {"en", "Sample Sans"}};
    const std::vector<LocalizedFontName> untagged{{"", "First"}, {"de", "Zweite"}};
    struct Case {
        // A pointer, so that several cases share one list without copying it.
        const std::vector<LocalizedFontName>* names;
        std::string locale;
        std::string expected;
    };
    const Case cases[] = {
        {&all, "ja-jp", "サンプル"},  // the user's language, tagged without a region
        {&all, "de-de", "样例黑体"},  // then Chinese before English
        {&all, "", "样例黑体"},
        {&all, "en-gb", "Sample Sans"},
        {&no_chinese, "de-de", "Sample Sans"},  // "en" serves "en-us"
        {&no_chinese, "fr-fr", "Échantillon"},
        {&untagged, "ko-kr", "First"},  // nothing matches: the first name
    };
    for (const Case& c : cases)
        EXPECT_EQ(fonts::pick_localized_name(*c.names, c.locale), c.expected) << c.locale;
    // No names at all give an empty string, which resolve_uncached takes as a sign to keep the
    // configured name.
    EXPECT_EQ(fonts::pick_localized_name({}, "en-us"), "");
}

// Asks for "DejaVu Sans" twice, so the last check is answered from the cache.
TEST(FontFamilies, ResolvesInstalledNamesOnly) {
    EXPECT_EQ(fonts::resolve_family_name(""), "");
    EXPECT_EQ(fonts::resolve_family_name("NoSuchFont"), "NoSuchFont");
    EXPECT_EQ(fonts::resolve_family_name("DejaVu Sans"), "DejaVu Sans");
    EXPECT_EQ(fonts::resolve_family_name("dejavu sans"), "DejaVu Sans")
        << "another spelling, the same family";
    EXPECT_EQ(fonts::resolve_family_name("sans-serif"), "sans-serif")
        << "a substitute font does not count";
    // 31 units may name a font, 32 never do.
    const std::string long_name(32, 'x');
    // Too long for a face name, so it comes back unchanged without a font query.
    EXPECT_EQ(fonts::resolve_family_name(long_name), long_name);
    EXPECT_EQ(fonts::resolve_family_name("DejaVu Sans"), "DejaVu Sans") << "cached answer";
}

TEST(FontFamilies, InstalledFamiliesAreSortedAndUnique) {
    const auto& families = fonts::installed_families();
    EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end());
    // Strictly less proves order and uniqueness at once. The comparison is made in UTF-16 because
    // UTF-8 bytes sort differently for characters beyond U+FFFF.
    for (std::size_t i = 1; i < families.size(); ++i)
        EXPECT_LT(platform::utf8_to_utf16(families[i - 1]), platform::utf8_to_utf16(families[i]));
    for (const std::string& name : families) EXPECT_FALSE(name.empty() || name.front() == '@');
    // The same address shows that the list is built once and not per call.
    EXPECT_EQ(&families, &fonts::installed_families());
}

}  // namespace
