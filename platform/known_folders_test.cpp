/*
 * Runs known_folder against a temporary home, with the XDG variables under the tests' control. The
 * first test covers the two base folders, which share one rule for usable values. The others cover
 * the desktop, which takes two steps: user-dirs.dirs may name a folder, $HOME/Desktop stands in
 * when it names none, and the result counts only if it is a folder. A nullopt can therefore come
 * from either step, and what a test creates under home decides which.
 */
#include "platform/known_folders.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class KnownFoldersTest : public ::testing::Test {
protected:
    // Must stay above home_env, whose initializer reads its path: members are initialized in the
    // order they are declared.
    testsupport::TempDir home;
    testsupport::ScopedEnv home_env{"HOME", home.path().string()};
    // Unset, so that the XDG settings of whoever runs the tests do not move the folders away from
    // home.
    testsupport::ScopedEnv data_env{"XDG_DATA_HOME", std::nullopt};
    testsupport::ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(KnownFoldersTest, BaseFoldersTakeUsableXdgValuesElseHomeDefaults) {
    struct Case {
        std::optional<std::string> value;
        std::optional<fs::path> used;  // none: the home default
    };
    // A value naming the root, or with an empty component, would put our folder at the top of the
    // file system: it is ignored as a relative one is. A closing "/" is no empty component.
    const Case cases[] = {{std::nullopt, std::nullopt}, {"", std::nullopt},
                          {"relative/dir", std::nullopt}, {"/abs/dir", "/abs/dir"},
                          {"/abs/dir/", "/abs/dir"},      {"/abs/dir///", "/abs/dir"},
                          {"//", std::nullopt},           {"/", std::nullopt},
                          {"/..", std::nullopt},          {"/../", std::nullopt},
                          {"/tmp/..", std::nullopt},      {"/abs//dir", std::nullopt},
                          {"//abs/dir", std::nullopt}};
    // "/abs/dir/" is compared as "/abs/dir" because the closing slash is cut first, and the two
    // are unequal as paths. "/../" is cut to "/..", which normalizes to the root and so falls back
    // to the home default.
    for (const Case& c : cases) {
        testsupport::ScopedEnv data("XDG_DATA_HOME", c.value);
        testsupport::ScopedEnv config("XDG_CONFIG_HOME", c.value);
        const std::string label = c.value.value_or("(unset)");
        EXPECT_EQ(known_folder(KnownFolder::local_app_data), c.used.value_or(home / ".local/share")) << label;
        EXPECT_EQ(known_folder(KnownFolder::config_home), c.used.value_or(home / ".config")) << label;
    }
}

TEST_F(KnownFoldersTest, DesktopComesFromUserDirsOnlyWhenTheFolderExists) {
    const fs::path dirs = home / ".config" / "user-dirs.dirs";
    // The blank in the name shows that a quoted value is taken whole and not split at spaces.
    fs::create_directories(home / "Schreib tisch");
    fs::create_directories(home / "abs");
    struct Case {
        std::string file;
        std::optional<fs::path> expected;
    };
    // This test makes no $HOME/Desktop, so an entry that cannot be used ends in nullopt through
    // the missing fallback, while "$HOME/Missing" ends there because the named folder is missing.
    // "$HOME/" must give home itself: joining an empty rest to it would add a closing slash and
    // make an unequal path.
    const Case cases[] = {
        {"# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"$HOME/Schreib tisch\"\n",
         home / "Schreib tisch"},
        {"XDG_DESKTOP_DIR=\"" + (home / "abs").string() + "\"\n", home / "abs"},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", home.path()},
        {"XDG_DESKTOP_DIR=\"$HOME/Missing\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"relative\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=$HOME/abs\n", std::nullopt},  // unquoted is not the file's format
        {"XDG_DOCUMENTS_DIR=\"$HOME/abs\"\n", std::nullopt},
    };
    for (const Case& c : cases) {
        testsupport::write_file(dirs, c.file);
        EXPECT_EQ(known_folder(KnownFolder::desktop), c.expected) << c.file;
    }
    fs::remove(dirs);
    EXPECT_EQ(known_folder(KnownFolder::desktop), std::nullopt);
}

// Without a desktop in user-dirs.dirs, $HOME/Desktop is the desktop while it is a folder, as
// xdg-user-dir takes it; a desktop the file names is the one, even when missing.
TEST_F(KnownFoldersTest, WithoutAUserDirsDesktopHomeDesktopIsTheDesktop) {
    const fs::path dirs = home / ".config" / "user-dirs.dirs";
    const fs::path desktop = home / "Desktop";
    fs::create_directories(home / "Schreibtisch");
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no user-dirs.dirs
        std::function<void()> make;        // what stands at $HOME/Desktop
        std::optional<fs::path> expected;
    };
    // Captures by reference, as do the other makers below, so they must run while desktop and home
    // are in scope.
    const auto folder = [&] { fs::create_directory(desktop); };
    const Case cases[] = {
        {"no file", std::nullopt, folder, desktop},
        {"no desktop entry", "XDG_DOCUMENTS_DIR=\"$HOME/Schreibtisch\"\n", folder, desktop},
        {"an entry the file format has not", "XDG_DESKTOP_DIR=relative\n", folder, desktop},
        {"the entry", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", folder, home / "Schreibtisch"},
        {"the entry, missing", "XDG_DESKTOP_DIR=\"$HOME/Missing\"\n", folder, std::nullopt},
        {"a link to a folder", std::nullopt, [&] { fs::create_directory_symlink(home / "Schreibtisch", desktop); },
         desktop},
        {"a file", std::nullopt, [&] { testsupport::write_file(desktop, ""); }, std::nullopt},
        {"nothing", std::nullopt, [] {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Clears what the case before left, since making the link fails when the name is taken.
        // remove_all deletes a link and not its target, so Schreibtisch outlives the link case.
        // Removing a user-dirs.dirs that is not there is no error.
        fs::remove_all(desktop);
        fs::remove(dirs);
        if (c.file) testsupport::write_file(dirs, *c.file);
        c.make();
        EXPECT_EQ(known_folder(KnownFolder::desktop), c.expected) << c.name;
    }
}

TEST_F(KnownFoldersTest, DesktopIgnoresAUserDirsFileThatIsNoRegularFile) {
    const fs::path dirs = home / ".config" / "user-dirs.dirs";
    // mkfifo makes no parent folders, so .config has to exist first.
    fs::create_directories(dirs.parent_path());
    ASSERT_EQ(::mkfifo(dirs.c_str(), 0600), 0);
    EXPECT_EQ(known_folder(KnownFolder::desktop), std::nullopt) << "a FIFO, not waited on";
    fs::remove(dirs);
    // Reading this device to its end would never finish, and the link to it shows that the
    // target's type is what matters.
    fs::create_symlink("/dev/zero", dirs);
    EXPECT_EQ(known_folder(KnownFolder::desktop), std::nullopt) << "a device";
}

TEST_F(KnownFoldersTest, DesktopFollowsXdgConfigHome) {
    testsupport::TempDir config;
    // Replaces the fixture's unset variable for this test. $HOME inside the file still means the
    // home folder, so Desk is made there and not beside user-dirs.dirs.
    testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    fs::create_directories(home / "Desk");
    testsupport::write_file(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
    EXPECT_EQ(known_folder(KnownFolder::desktop), home / "Desk");
}

}  // namespace
}  // namespace platform
