#include "platform/font_catalog.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

bool lists(const std::vector<platform::LocalizedFontName>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const auto& n) { return n.name == name; });
}

TEST(FontCatalog, MatchesOnlyFontsThatCarryTheName) {
    const auto dejavu = platform::match_font_family("DejaVu Sans");
    ASSERT_TRUE(dejavu.has_value()) << "fonts-dejavu-core is a build dependency";
    EXPECT_TRUE(lists(*dejavu, "DejaVu Sans"));
    EXPECT_TRUE(platform::match_font_family("dejavu sans").has_value())
        << "letter case does not matter";

    // The matcher substitutes some font for anything; that fallback must not count.
    EXPECT_FALSE(platform::match_font_family("NoSuchFont").has_value());
    EXPECT_FALSE(platform::match_font_family("sans-serif").has_value());
    EXPECT_FALSE(platform::match_font_family("").has_value());
}

TEST(FontCatalog, ListsInstalledFamilies) {
    const auto families = platform::installed_font_families();
    EXPECT_TRUE(std::any_of(families.begin(), families.end(),
                            [](const auto& names) { return lists(names, "DejaVu Sans"); }));
    for (const auto& names : families) EXPECT_FALSE(names.empty());
}

TEST(FontCatalog, UserLocaleFromEnvironment) {
    struct Case {
        std::optional<std::string> lc_all, lc_messages, lang;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "zh_CN.UTF-8", "zh-cn"},
        {std::nullopt, std::nullopt, "en_US.UTF-8@euro", "en-us"},
        {"de_DE", std::nullopt, "zh_CN.UTF-8", "de-de"},
        {"", "ja_JP.UTF-8", "zh_CN.UTF-8", "ja-jp"},
        {std::nullopt, std::nullopt, "C.UTF-8", ""},
        {"POSIX", std::nullopt, "zh_CN.UTF-8", ""},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnv all("LC_ALL", c.lc_all);
        testsupport::ScopedEnv messages("LC_MESSAGES", c.lc_messages);
        testsupport::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(platform::user_locale_name(), c.expected) << c.lang.value_or("-");
    }
}

}  // namespace
