/*
 * Checks which folder each form settles on for good, bad and missing sources, what preparation
 * does to modes on disk, and which names may stand for one entry. The fixture replaces the
 * environment variables that lead to the folders, so its tests start with both override variables
 * unset and the registry, home and XDG folders inside a temporary folder. Tests then lay a further
 * ScopedEnv over the fixture's for the source they examine. The registry value cached by the path
 * form outlives a single test within one process, so expectations on that form must allow for what
 * an earlier test left there.
 */
#include "app/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/text.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "tests/support/test_support.h"

namespace {

using platform::registry::Hive;
using testsupport::ScopedEnv;

// Every source of the folders points into a temporary folder.
class AppPathsTest : public ::testing::Test {
protected:
    // Declared first because the variables below build their values from it, and so destroyed
    // last.
    testsupport::TempDir tmp;
    ScopedEnv data_env{"TARNWICK_IME_DATA_DIR", std::nullopt};
    ScopedEnv config_env{"TARNWICK_IME_CONFIG_DIR", std::nullopt};
    ScopedEnv hklm{"CORVANE_REGISTRY_HKLM", (tmp / "hklm.toml").string()};
    ScopedEnv home{"HOME", (tmp / "home").string()};
    ScopedEnv xdg_data{"XDG_DATA_HOME", (tmp / "share").string()};
    ScopedEnv xdg_config{"XDG_CONFIG_HOME", (tmp / "config").string()};

    void set_registry(const std::string& value) {
        ASSERT_TRUE(platform::registry::write_string(Hive::local_machine, "Software\\Corvane\\Quennel",
                                                     "DataDir", platform::utf8_to_utf16(value)));
    }
    std::string local_folder() const { return (tmp / "share" / "corvane-quennel").string(); }
};

std::string text_form() { return app_paths::data_directory_utf8(); }

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Only "/" is a separator: backslashes make "\\srv\x" relative, yet are ordinary characters within
// an absolute path. A slash at the end is accepted, the bare root is not.
TEST(AppPathsAcceptance, TextFormNeedsACleanAbsolutePath) {
    struct Case {
        const char16_t* text;
        bool usable;
    };
    const Case cases[] = {
        {u"", false},       {u"/", false},         {u"data", false},   {u"./data", false},
        {u"/data", true},   {u"/data/", true},     {u"/a//b", false},  {u"//server/x", false},
        {u"/a/b/c", true},  {u"\\\\srv\\x", false}, {u"/a\\\\b", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app_paths::is_usable_absolute_path(c.text), c.usable) << platform::utf16_to_utf8(c.text);
}

// With the variable set the path form returns before it touches the registry, so /from/registry
// does not enter the process-wide cache. The configuration folder has no variable of its own here
// and follows the data folder.
TEST_F(AppPathsTest, EnvironmentWinsInBothForms) {
    set_registry("/from/registry");
    ScopedEnv env("TARNWICK_IME_DATA_DIR", "/from/env");
    EXPECT_EQ(text_form(), "/from/env");
    EXPECT_EQ(app_paths::data_directory_path(), "/from/env");
    EXPECT_EQ(app_paths::config_directory(), u"/from/env");
}

TEST_F(AppPathsTest, RelativeEnvironmentIsIgnoredByBothForms) {
    ScopedEnv env("TARNWICK_IME_DATA_DIR", "relative/data");
    EXPECT_EQ(text_form(), local_folder());
    EXPECT_NE(app_paths::data_directory_path(), "relative/data");
    EXPECT_TRUE(app_paths::data_directory_path().is_absolute());
}

// The doubled slash splits the forms: the text form falls back to the local folder, while the path
// form takes the variable because it is absolute. main_dictionary goes through the path form and
// ipa_folder through the text form.
TEST_F(AppPathsTest, EmptyComponentIsRefusedOnlyByTheTextForm) {
    ScopedEnv env("TARNWICK_IME_DATA_DIR", "/from//env");
    EXPECT_EQ(text_form(), local_folder());
    EXPECT_EQ(app_paths::data_directory_path(), "/from//env");
    // The resolved paths keep both, each for the files its users reach.
    const app::DataPaths paths = app_paths::resolve_data_paths();
    EXPECT_EQ(paths.main_dictionary(), "/from//env/orvel.db");
    EXPECT_EQ(paths.ipa_folder(), std::filesystem::path(local_folder()) / "ipa");
}

TEST_F(AppPathsTest, UnusableXdgDataHomeFallsBackToTheHomeDefaultInBothForms) {
    const std::filesystem::path fallback = tmp / "home" / ".local" / "share" / "corvane-quennel";
    // None of these may serve as a base: an empty component, the root itself plainly or through
    // "..", a relative path, no text.
    for (const char* value : {"//", "/", "/..", "/a//b", "relative", ""}) {
        ScopedEnv data_home("XDG_DATA_HOME", value);
        EXPECT_EQ(text_form(), fallback.string()) << value;
        // Holds only while the cached registry value is absent or not absolute, as an absolute one
        // would win over the local folder.
        EXPECT_EQ(app_paths::data_directory_path(), fallback) << value;
        EXPECT_EQ(app_paths::config_directory(), platform::utf8_to_utf16(fallback.string())) << value;
    }
}

// Kept as it stands, the final slash would give "share//corvane-quennel" in the text form, which
// is_usable_absolute_path refuses; the last check guards against that.
TEST_F(AppPathsTest, AnXdgDataHomeEndingInASlashGivesAUsableFolder) {
    const std::filesystem::path share = tmp / "share";
    ScopedEnv data_home("XDG_DATA_HOME", share.string() + "/");
    const std::filesystem::path expected = share / "corvane-quennel";
    EXPECT_EQ(text_form(), expected.string());
    EXPECT_EQ(app_paths::data_directory_path(), expected);
    EXPECT_EQ(app_paths::config_directory(), platform::utf8_to_utf16(expected.string()));
    EXPECT_TRUE(app_paths::is_usable_absolute_path(app_paths::config_directory()));
}

TEST_F(AppPathsTest, WithoutAUsableLocalFolderThereIsNoTextFormFolder) {
    // The home default is unusable too: no folder, never one at the root, and nothing prepared.
    ScopedEnv data_home("XDG_DATA_HOME", "//");
    ScopedEnv bad_home("HOME", "//");
    EXPECT_EQ(app_paths::local_app_data_directory(), u"");
    EXPECT_EQ(app_paths::data_directory(), u"");
    EXPECT_EQ(app_paths::config_directory(), u"");
    // The given path form is empty and the text form is looked up here and found empty, so the
    // join gives an empty path and not a bare stats.db.
    EXPECT_EQ(app::DataPaths::following_text_form({}).text_file("stats.db"), "");
}

TEST_F(AppPathsTest, RegistryIsReadEachTimeByTheTextFormOnly) {
    set_registry("/first");
    // The path form caches whatever the registry held on its first use in this process.
    const auto path_before = app_paths::data_directory_path();
    const app::DataPaths resolved = app_paths::resolve_data_paths();
    set_registry("/second");
    EXPECT_EQ(text_form(), "/second");
    EXPECT_EQ(app_paths::registry_data_directory_text(), u"/second");
    // Whether path_before came from the cache or the local folder depends on what ran earlier, so
    // the test asks only that it stays put and is not the new value.
    EXPECT_EQ(app_paths::data_directory_path(), path_before);
    EXPECT_NE(app_paths::data_directory_path(), "/second");
    // The resolved paths read their text form where it is used.
    EXPECT_EQ(resolved.ipa_folder(), "/second/ipa");
    EXPECT_EQ(resolved.text_file("stats.db"), "/second/stats.db");
    EXPECT_EQ(resolved.folder, path_before);
    // A value made from a folder keeps it.
    EXPECT_EQ(app::DataPaths("/fixed").ipa_folder(), "/fixed/ipa");
}

TEST_F(AppPathsTest, UnusableRegistryValueFallsBackToLocalFolder) {
    set_registry("relative");
    EXPECT_EQ(text_form(), local_folder());
    set_registry("");
    EXPECT_EQ(app_paths::read_registry_data_directory(), std::nullopt);
    EXPECT_EQ(text_form(), local_folder());
}

TEST_F(AppPathsTest, RegistryValueEndsAtNul) {
    // The explicit length, 4 + 1 + 4 = 9, carries the NUL and the text after it into the string; a
    // plain literal would stop at the NUL.
    set_registry(std::string("/cut\0rest", 9));
    EXPECT_EQ(app_paths::read_registry_data_directory(), std::u16string(u"/cut"));
    set_registry(std::string("\0rest", 5));
    EXPECT_EQ(app_paths::read_registry_data_directory(), std::nullopt);
}

TEST_F(AppPathsTest, ConfigFolderFollowsItsOwnVariableWhenUsable) {
    ScopedEnv data("TARNWICK_IME_DATA_DIR", "/data");
    EXPECT_EQ(app_paths::config_directory(), u"/data");
    {
        ScopedEnv config("TARNWICK_IME_CONFIG_DIR", "/conf");
        EXPECT_EQ(app_paths::config_directory(), u"/conf");
    }
    ScopedEnv config("TARNWICK_IME_CONFIG_DIR", "conf");
    EXPECT_EQ(app_paths::config_directory(), u"/data");
}

TEST_F(AppPathsTest, PreparationCreatesOwnerOnlyFolder) {
    const auto folder = tmp / "new" / "config";
    ScopedEnv data("TARNWICK_IME_DATA_DIR", folder.string());
    // Both levels are missing, so the modes show that a new parent gets 0700 as well as the folder
    // itself.
    app_paths::prepare_config_directory();
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(tmp / "new"), 0700u);
}

TEST_F(AppPathsTest, PreparationMakesExistingConfigFilesPrivateAndWritable) {
    const auto folder = tmp / "conf";
    testsupport::write_file(folder / "config.toml", "x = 1\n");
    testsupport::write_file(folder / "config.toml.tmp", "");
    testsupport::write_file(folder / "other.txt", "");
    ::chmod((folder / "config.toml").c_str(), 0444);
    ::chmod((folder / "config.toml.tmp").c_str(), 0666);
    ::chmod((folder / "other.txt").c_str(), 0644);
    ::chmod(folder.c_str(), 0555);
    ScopedEnv config("TARNWICK_IME_CONFIG_DIR", folder.string());

    app_paths::prepare_config_directory();

    // Only the owner's bits are compared: folder repair adds rights, so 0555 becomes 0755 and not
    // 0700.
    EXPECT_EQ(mode_of(folder) & 0700, 0700u);
    EXPECT_EQ(mode_of(folder / "config.toml"), 0600u);
    EXPECT_EQ(mode_of(folder / "config.toml.tmp"), 0600u);
    EXPECT_EQ(mode_of(folder / "other.txt"), 0644u);  // not ours to change
    EXPECT_FALSE(std::filesystem::exists(folder / "config.base.toml"));
}

// Through a link, of the file or of its folder, the user's own writable file is made private as
// well; a read-only one, or another user's, stays as it was made.
TEST_F(AppPathsTest, PreparationLeavesALinkedFileThatIsNotTheUsersToChange) {
    const bool root = ::geteuid() == 0;  // only root can give a file away
    // The read-only file keeps 0444, the writable one goes from 0644 to 0600, and the third keeps
    // 0644 only when root could hand it to another user; otherwise it is the user's own and ends
    // at 0600.
    const struct {
        const char* name;
        mode_t mode;
        bool foreign;
        mode_t expected;
    } cases[] = {{"config.toml", 0444, false, 0444},
                 {"config.base.toml", 0644, false, 0600},
                 {"config.default.toml", 0644, root, root ? 0644u : 0600u}};
    // Each file a link of its own, or the folder one link (as GNU Stow makes them).
    for (const bool folder_linked : {false, true}) {
        const auto base = tmp / (folder_linked ? "folder-linked" : "files-linked");
        const auto folder = base / "conf";
        const auto dotfiles = base / "dotfiles";
        std::filesystem::create_directories(dotfiles);
        if (folder_linked)
            std::filesystem::create_directory_symlink("dotfiles", folder);
        else
            std::filesystem::create_directories(folder);
        for (const auto& c : cases) {
            testsupport::write_file(dotfiles / c.name, "x = 1\n");
            ::chmod((dotfiles / c.name).c_str(), c.mode);
            if (c.foreign) {
                ASSERT_EQ(::chown((dotfiles / c.name).c_str(), 65534, 65534), 0);
            }
            if (!folder_linked) std::filesystem::create_symlink(dotfiles / c.name, folder / c.name);
        }
        ScopedEnv config("TARNWICK_IME_CONFIG_DIR", folder.string());

        app_paths::prepare_config_directory();

        // The modes are read from the real files, as that is where a change made through a link
        // lands.
        for (const auto& c : cases)
            EXPECT_EQ(mode_of(dotfiles / c.name), c.expected)
                << c.name << (folder_linked ? " in a linked folder" : "");
    }
}

TEST_F(AppPathsTest, PreparationLeavesUnusableFolderAlone) {
    ScopedEnv config("TARNWICK_IME_CONFIG_DIR", (tmp / "a").string() + "//b");
    // The "//" is refused before any folder is made, so even the first component, which would be
    // valid alone, must not appear.
    app_paths::prepare_config_directory();
    EXPECT_FALSE(std::filesystem::exists(tmp / "a"));
}

TEST_F(AppPathsTest, ResolvedDataPathsJoinFiles) {
    ScopedEnv data("TARNWICK_IME_DATA_DIR", "/data");
    const app::DataPaths paths = app_paths::resolve_data_paths();
    EXPECT_EQ(paths.folder, "/data");
    EXPECT_EQ(paths.file("orvel.db"), "/data/orvel.db");
    EXPECT_EQ(paths.file("ipa/rules"), "/data/ipa/rules");
    // Joining an absolute path with operator/ would discard /data, so the helper refuses it before
    // joining.
    EXPECT_EQ(paths.file("/etc/passwd"), "");
    EXPECT_EQ(paths.file(""), "");
}

TEST(DataPaths, NoFolderGivesNoFiles) {
    // Without a folder the join must give nothing, or the bare name would be opened in the working
    // directory.
    const app::DataPaths none;
    EXPECT_EQ(none.file("orvel.db"), "");
    EXPECT_EQ(none.user_database(), "");
    const app::DataPaths data{"/data"};
    EXPECT_EQ(data.main_dictionary(), "/data/orvel.db");
    EXPECT_EQ(data.others_database(), "/data/others.db");
    EXPECT_EQ(data.user_database(), "/data/orvel_user.db");
}

TEST(PlainFileName, OnlyOneEntryInsideAFolder) {
    for (const char* good : {"neural-desktop", "model_1.v2", "我的码", "a b"})
        EXPECT_TRUE(app_paths::is_plain_file_name(good)) << good;
    for (const char* bad : {"", ".", "..", ".hidden", "a/b", "../x", "a\\b", "c:", "a*", "a?", "a\"b", "a<b", "a>b",
                            "a|b", "tab\there", "del\x7f"})
        EXPECT_FALSE(app_paths::is_plain_file_name(bad)) << bad;
    // The length of 3 keeps the NUL in the argument; as a plain literal it would arrive as "a", a
    // good name.
    EXPECT_FALSE(app_paths::is_plain_file_name(std::string("a\0b", 3)));
    // An entry name may hold control characters; still one entry, never a NUL.
    for (const char* good : {"tab\there", "del\x7f", "a..b"}) EXPECT_TRUE(app_paths::is_entry_name(good)) << good;
    for (const char* bad : {"", "..", ".hidden", "a/b", "a\\b", "c:", "a|b"})
        EXPECT_FALSE(app_paths::is_entry_name(bad)) << bad;
    EXPECT_FALSE(app_paths::is_entry_name(std::string("a\0b", 3)));
}

TEST_F(AppPathsTest, LocalAppDataUtf8) {
    EXPECT_EQ(app_paths::local_app_data_utf8(), (tmp / "share").string());
}

}  // namespace
