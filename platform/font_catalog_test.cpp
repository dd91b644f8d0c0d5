/*
 * Runs the font catalog against the fonts and configuration of the machine itself, so the results
 * rest on DejaVu Sans being installed and, for one last step, Doulos SIL. Matching and listing are
 * judged by looking a name up in the localized names that come back. Adding files is tried with
 * paths that all look like fonts by name or can be opened, but are not regular files. The locale
 * test needs no fonts: it sets three environment variables for each case and reads the tag back.
 */
#include "platform/font_catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// Compares the name exactly, letter case included, and ignores the locale it is listed under.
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
    // A generic name finds some real font, but that font does not list "sans-serif" among its own
    // names, so the match counts as a fallback.
    EXPECT_FALSE(platform::match_font_family("sans-serif").has_value());
    EXPECT_FALSE(platform::match_font_family("").has_value());
}

TEST(FontCatalog, ListsInstalledFamilies) {
    const auto families = platform::installed_font_families();
    EXPECT_TRUE(std::any_of(families.begin(), families.end(),
                            [](const auto& names) { return lists(names, "DejaVu Sans"); }));
    for (const auto& names : families) EXPECT_FALSE(names.empty());
}

// Font files come from a folder a user can put anything in: only a regular file is read, and
// nothing else is waited on (a FIFO nobody writes to would block its reader for ever).
TEST(FontCatalog, AddsOnlyRegularFontFiles) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.ttf").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo.ttf", dir / "link-to-fifo.ttf");
    fs::create_directories(dir / "folder.ttf");
    for (const fs::path& path : {dir / "fifo.ttf", dir / "link-to-fifo.ttf", dir / "folder.ttf", fs::path("/dev/null")}) {
        // Runs on a thread of its own, so that a blocking open shows as a time-out here instead of
        // hanging the whole test program.
        auto added = std::async(std::launch::async, [&] { return platform::add_font_file(path); });
        if (added.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // The loop cannot simply be left at this point: the future's destructor waits for the
            // thread, so a stuck reader has to be released first.
            ADD_FAILURE() << "waits on " << path;
            // A writer that comes and goes gives the waiting reader its end of file.
            ::close(::open((dir / "fifo.ttf").c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_TRUE(added.get().empty()) << path;
    }

    // Skipping returns from the test, but the checks on the FIFO, the folder and the device have
    // run by now.
    if (!testsupport::ipa_fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos";
    // A link is judged by what it leads to: the one to the FIFO is turned down above, this one to
    // a regular file is read.
    fs::create_symlink(testsupport::doulos_font_file(), dir / "link-to-font.ttf");
    const std::vector<std::string> families = platform::add_font_file(dir / "link-to-font.ttf");
    EXPECT_NE(std::find(families.begin(), families.end(), "Doulos SIL"), families.end());
}

TEST(FontCatalog, UserLocaleFromEnvironment) {
    struct Case {
        std::optional<std::string> lc_all, lc_messages, lang;
        std::string expected;
    };
    // An empty LC_ALL passes the choice on to LC_MESSAGES, while "POSIX" in LC_ALL ends the search
    // with "" although LANG names Chinese. The encoding and the modifier are cut off:
    // "en_US.UTF-8@euro" gives "en-us".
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
        // All three variables are controlled in each case, so the locale of whoever runs the test
        // does not decide the result.
        testsupport::ScopedEnv all("LC_ALL", c.lc_all);
        testsupport::ScopedEnv messages("LC_MESSAGES", c.lc_messages);
        testsupport::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(platform::user_locale_name(), c.expected) << c.lang.value_or("-");
    }
}

}  // namespace
