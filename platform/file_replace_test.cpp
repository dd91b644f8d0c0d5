#include "platform/file_replace.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/regular_file.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(FileReplace, ReplacesTheWholeFileOwnerOnlyAndLeavesNothingBeside) {
    testsupport::TempDir dir;
    const fs::path file = dir / "config.toml";
    testsupport::write_file(file, "old and longer text");
    ::chmod(file.c_str(), 0444);
    ASSERT_TRUE(save_file_atomically(file, "new"));
    EXPECT_EQ(read_file_to_string(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"});
}

// Another writer's temporary files, by the old shared name or by this process's id, are never
// opened, truncated or moved.
TEST(FileReplace, NeverTouchesAnotherWritersTemporaryFile) {
    testsupport::TempDir dir;
    const fs::path file = dir / "ai_providers.json";
    const std::vector<std::string> others = {"ai_providers.json.tmp",
                                             "ai_providers.json." + std::to_string(::getpid()) + ".tmp"};
    for (const std::string& other : others) testsupport::write_file(dir / other, "half of another writer's text");
    ASSERT_TRUE(save_file_atomically(file, "{}"));
    EXPECT_EQ(read_file_to_string(file), "{}");
    for (const std::string& other : others) EXPECT_EQ(read_file_to_string(dir / other), "half of another writer's text");
    EXPECT_EQ(names_in(dir.path()).size(), 1 + others.size());
}

// When the new file cannot be put in place the target stays as it was and no temporary file
// is left.
TEST(FileReplace, AFailedSaveLeavesTheTargetAlone) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "taken" / "inside");
    EXPECT_FALSE(save_file_atomically(dir / "taken", "text"));
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"taken"});
    EXPECT_FALSE(save_file_atomically(dir / "missing" / "x.toml", "x"));
    EXPECT_FALSE(save_file_atomically(fs::path(), "x"));
}

// Writers saving at once each succeed, and the file holds one of their texts whole.
TEST(FileReplace, WritersAtOnceNeverMixTheirTexts) {
    testsupport::TempDir dir;
    const fs::path file = dir / "clipboard_history.json";
    constexpr int kWriters = 4;
    constexpr int kSaves = 50;
    std::vector<std::string> texts;
    for (int w = 0; w < kWriters; ++w) texts.push_back(std::string(static_cast<std::size_t>(1 + w * 3000), char('a' + w)));
    std::vector<std::thread> writers;
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kSaves; ++i)
                if (!save_file_atomically(file, texts[static_cast<std::size_t>(w)])) ++failures[static_cast<std::size_t>(w)];
        });
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
    const std::string saved = read_file_to_string(file);
    EXPECT_NE(std::find(texts.begin(), texts.end(), saved), texts.end()) << saved.size() << " bytes";
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"clipboard_history.json"});
}

// What a tree of files holds, looked at without following links: each link's text, each regular
// file's bytes and mode, each other entry's type.
void add_tree(const fs::path& folder, const std::string& prefix,
              std::map<std::string, std::string>& tree) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = prefix + entry.path().filename().string();
        struct stat st {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << name;
        if (S_ISLNK(st.st_mode)) {
            tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (S_ISREG(st.st_mode)) {
            tree[name] =
                fmt::format("file {:o} {}", st.st_mode & 0777, read_file_to_string(entry.path()));
        } else if (S_ISDIR(st.st_mode)) {
            tree[name] = "folder";
            add_tree(entry.path(), name + "/", tree);
        } else {
            tree[name] = "other";
        }
    }
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    add_tree(root, "", tree);
    return tree;
}

// Users keep their settings in a folder of their own ("dotfiles") and link them into "conf".
// Saving through the links replaces the file they end at and leaves every link as it was.
TEST(FileReplace, SavesThroughLinksIntoTheFileTheyEndAt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> make;
        const char* saved;   // the path saved, under the root
        const char* target;  // the file that must get the bytes
        bool needs_root = false;
        const char* home = nullptr;  // the home folder, under the root; else the test run's
    };
    const Case cases[] = {
        {"relative link",
         [](const fs::path& root) {
             fs::create_symlink("../dotfiles/config.toml", root / "conf/config.toml");
         },
         "conf/config.toml", "dotfiles/config.toml"},
        {"absolute link",
         [](const fs::path& root) {
             fs::create_symlink(root / "dotfiles/config.toml", root / "conf/config.toml");
         },
         "conf/config.toml", "dotfiles/config.toml"},
        // The second link is read from its own folder, not from the first one's.
        {"two links",
         [](const fs::path& root) {
             fs::create_directories(root / "middle/deep");
             fs::create_symlink(root / "middle/deep/hop.toml", root / "conf/config.toml");
             fs::create_symlink("../../dotfiles/config.toml", root / "middle/deep/hop.toml");
         },
         "conf/config.toml", "dotfiles/config.toml"},
        {"link through a linked folder",
         [](const fs::path& root) {
             fs::create_directory_symlink("dotfiles", root / "linked");
             fs::create_symlink("../linked/config.toml", root / "conf/config.toml");
         },
         "conf/config.toml", "dotfiles/config.toml"},
        {"file in a linked folder",
         [](const fs::path& root) {
             fs::create_directory_symlink("../dotfiles", root / "conf/settings");
         },
         "conf/settings/config.toml", "dotfiles/config.toml"},
        // Only the user's own links count: one the system made above the home folder makes
        // no file linked.
        {"read-only file below another user's folder link",
         [](const fs::path& root) {
             fs::create_directory_symlink("dotfiles", root / "theirs");
             ASSERT_EQ(::lchown((root / "theirs").c_str(), 65534, 65534), 0);
             ::chmod((root / "dotfiles/config.toml").c_str(), 0444);
         },
         "theirs/config.toml", "dotfiles/config.toml", true},
        // Nor does a link above the home folder, though it be the user's (root owns them all),
        // however the home folder is spelled.
        {"read-only file below a link above the home folder",
         [](const fs::path& root) {
             fs::create_directory_symlink(".", root / "up");
             ::chmod((root / "dotfiles/config.toml").c_str(), 0444);
         },
         "up/dotfiles/config.toml", "dotfiles/config.toml", false, "up/dotfiles"},
        {"read-only file below a link above the home folder named without it",
         [](const fs::path& root) {
             fs::create_directory_symlink(".", root / "up");
             ::chmod((root / "dotfiles/config.toml").c_str(), 0444);
         },
         "up/dotfiles/config.toml", "dotfiles/config.toml", false, "dotfiles"},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a link away
        testsupport::TempDir root;
        std::optional<testsupport::ScopedEnv> home;
        if (c.home) home.emplace("HOME", (root / c.home).string());
        fs::create_directories(root / "conf");
        fs::create_directories(root / "dotfiles");
        testsupport::write_file(root / "dotfiles/config.toml", "old and longer text");
        ::chmod((root / "dotfiles/config.toml").c_str(), 0644);
        c.make(root.path());
        std::map<std::string, std::string> expected = tree_of(root.path());
        expected[c.target] = "file 600 new";

        EXPECT_EQ(save_refusal(root / c.saved), "") << c.name;
        std::string failure;
        EXPECT_TRUE(save_file_atomically(root / c.saved, "new", &failure))
            << c.name << ": " << failure;
        EXPECT_EQ(tree_of(root.path()), expected) << c.name;
    }
}

// Runs `body` on a thread of its own that is held to file permissions even as root:
// capabilities belong to a thread, so the rest of the process keeps its own.
void held_to_permissions(const std::function<void()>& body) {
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            data[0].effective &=
                ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
            ::syscall(SYS_capset, &header, data);
        }
        body();
    }).join();
}

bool can_create_in(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// A link that leads nowhere, round in a loop, to something that is no regular file or to a file
// that is another user's or read-only, or a target in a folder the user cannot write: the save
// fails, says why (as save_refusal says before it), and changes nothing (the link is not
// replaced by a file of its own, nor the file it leads to by the user's own owner-only one).
TEST(FileReplace, ALinkThatCannotBeSavedThroughIsLeftAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> make;
        std::string why;  // a part of the failure, with the root as "@"
        bool needs_root = false;
        const char* saved = "conf/config.toml";  // the path saved, under the root
    };
    const Case cases[] = {
        {"dangling link",
         [](const fs::path& root) {
             fs::create_symlink("../dotfiles/gone.toml", root / "conf/config.toml");
         },
         "it links to @/dotfiles/gone.toml, which does not exist"},
        {"link into a missing folder",
         [](const fs::path& root) {
             fs::create_symlink(root / "nowhere/config.toml", root / "conf/config.toml");
         },
         "it links to @/nowhere/config.toml, which does not exist"},
        {"loop",
         [](const fs::path& root) {
             fs::create_symlink("other.toml", root / "conf/config.toml");
             fs::create_symlink("config.toml", root / "conf/other.toml");
         },
         "its links go round in a loop"},
        {"link to itself",
         [](const fs::path& root) { fs::create_symlink("config.toml", root / "conf/config.toml"); },
         "its links go round in a loop"},
        {"link to a FIFO",
         [](const fs::path& root) {
             ASSERT_EQ(::mkfifo((root / "dotfiles/fifo").c_str(), 0600), 0);
             fs::create_symlink("../dotfiles/fifo", root / "conf/config.toml");
         },
         "@/dotfiles/fifo is not a regular file"},
        {"link to a folder",
         [](const fs::path& root) { fs::create_symlink("../dotfiles", root / "conf/config.toml"); },
         "@/dotfiles is not a regular file"},
        {"target in a folder the user cannot write",
         [](const fs::path& root) {
             fs::create_symlink("../dotfiles/config.toml", root / "conf/config.toml");
             ::chmod((root / "dotfiles").c_str(), 0500);
         },
         "cannot create a file in @/dotfiles: Permission denied"},
        {"link to a read-only file",
         [](const fs::path& root) {
             fs::create_symlink("../dotfiles/config.toml", root / "conf/config.toml");
             ::chmod((root / "dotfiles/config.toml").c_str(), 0444);
         },
         "it links to @/dotfiles/config.toml, which is read-only"},
        {"link to another user's file",
         [](const fs::path& root) {
             fs::create_symlink("../dotfiles/config.toml", root / "conf/config.toml");
             ASSERT_EQ(::chown((root / "dotfiles/config.toml").c_str(), 65534, 65534), 0);
         },
         "it links to @/dotfiles/config.toml, which belongs to another user", true},
        // The folder is the link (as GNU Stow makes them): the file is still not the user's to
        // replace, and the failure names it where it is.
        {"read-only file in a linked folder",
         [](const fs::path& root) {
             fs::remove(root / "conf");
             fs::create_directory_symlink("dotfiles", root / "conf");
             ::chmod((root / "dotfiles/config.toml").c_str(), 0444);
         },
         "it links to @/dotfiles/config.toml, which is read-only"},
        {"another user's file in a linked folder",
         [](const fs::path& root) {
             fs::remove(root / "conf");
             fs::create_directory_symlink("dotfiles", root / "conf");
             ASSERT_EQ(::chown((root / "dotfiles/config.toml").c_str(), 65534, 65534), 0);
         },
         "it links to @/dotfiles/config.toml, which belongs to another user", true},
        {"read-only file below a linked folder",
         [](const fs::path& root) {
             fs::create_directory_symlink(".", root / "up");
             ::chmod((root / "dotfiles/config.toml").c_str(), 0444);
         },
         "it links to @/dotfiles/config.toml, which is read-only", false,
         "up/dotfiles/config.toml"},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a file away
        testsupport::TempDir root;
        fs::create_directories(root / "conf");
        fs::create_directories(root / "dotfiles");
        testsupport::write_file(root / "dotfiles/config.toml", "the user's own");
        c.make(root.path());
        const std::map<std::string, std::string> before = tree_of(root.path());
        bool shut_out = false;
        bool saved = true;
        std::string failure;
        std::string refusal;
        held_to_permissions([&] {
            shut_out = !can_create_in(root / "dotfiles");
            refusal = save_refusal(root / c.saved);
            saved = save_file_atomically(root / c.saved, "new", &failure);
        });
        ::chmod((root / "dotfiles").c_str(), 0700);
        EXPECT_EQ(shut_out, c.why.starts_with("cannot create"))
            << c.name << ": the folder's permissions";
        EXPECT_FALSE(saved) << c.name;
        std::string why = c.why;
        if (const auto at = why.find('@'); at != std::string::npos)
            why.replace(at, 1, fs::canonical(root.path()).string());
        EXPECT_THAT(failure, testing::HasSubstr(why)) << c.name;
        EXPECT_EQ(refusal, failure) << c.name << ": found before saving";
        EXPECT_EQ(tree_of(root.path()), before) << c.name;
    }
}

// The pid of a process that has ended and been reaped.
int ended_pid() {
    const SpawnResult child = spawn_process("/bin/true", {});
    EXPECT_TRUE(child.started) << child.error;
    wait_process(child.pid);
    return child.pid;
}

// Only temporaries of the named files whose writer is gone are removed: not those of a writer
// that still runs (this process, or its parent), not other names, links, folders or files
// beside other targets.
TEST(FileReplace, AbandonedTemporariesOfEndedWritersAreRemoved) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "sub");
    const std::string dead = std::to_string(ended_pid());
    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    const std::vector<std::string> removed = {
        "config.toml." + dead + ".a1B2c3.tmp",
        "config.toml." + dead + ".ZZZZZZ.tmp",
        "ai_providers.json." + dead + ".000000.tmp",
        "sub/CorvaneServer.instance." + dead + ".abcdef.tmp",
    };
    const std::vector<std::string> kept = {
        "config.toml." + self + ".a1B2c3.tmp",
        "config.toml." + parent + ".a1B2c3.tmp",
        "config.toml.tmp",
        "config.toml." + dead + ".tmp",
        "config.toml." + dead + ".abcdefg.tmp",
        "config.toml." + dead + ".abc-ef.tmp",
        "config.toml.0" + dead + ".abcdef.tmp",
        "config.toml.x" + dead + ".abcdef.tmp",
        "config.toml." + dead + ".abcdef.tmp.bak",
        "config.toml.corrupt-20250310-120000",
        "notes.txt." + dead + ".abcdef.tmp",
        "config.base.toml." + dead + ".abcdef.tmp",  // not a target here
        "sub/config.toml." + dead + ".abcdef.tmp",   // beside no target
    };
    for (const std::string& name : removed) testsupport::write_file(dir / name, "half");
    for (const std::string& name : kept) testsupport::write_file(dir / name, "half");
    const fs::path link = dir / ("config.toml." + dead + ".linked.tmp");
    fs::create_symlink(dir / "config.toml.tmp", link);
    const fs::path folder = dir / ("config.toml." + dead + ".folder.tmp");
    fs::create_directories(folder);

    std::vector<fs::path> gone = remove_abandoned_temporaries(
        {dir / "config.toml", dir / "ai_providers.json", dir / "sub" / "CorvaneServer.instance", "config.toml", {}});
    std::sort(gone.begin(), gone.end());
    std::vector<fs::path> expected;
    for (const std::string& name : removed) expected.push_back(dir / name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(gone, expected);
    for (const std::string& name : removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(folder));
}

// A save through a link leaves its temporary file beside the file the link ends at; a save of
// an older version beside the link itself. Both are found from the link; the link and its
// file stay.
TEST(FileReplace, AbandonedTemporariesBesideALinksFileAreRemoved) {
    testsupport::TempDir root;
    fs::create_directories(root / "conf");
    fs::create_directories(root / "dotfiles");
    testsupport::write_file(root / "dotfiles/config.toml", "the user's own");
    fs::create_symlink("../dotfiles/config.toml", root / "conf/config.toml");
    const std::string dead = std::to_string(ended_pid());
    const std::string self = std::to_string(::getpid());
    const std::vector<std::string> removed = {
        "dotfiles/config.toml." + dead + ".a1B2c3.tmp",
        "conf/config.toml." + dead + ".a1B2c3.tmp",
    };
    const std::vector<std::string> kept = {
        "dotfiles/config.toml." + self + ".a1B2c3.tmp",
        "dotfiles/notes.toml." + dead + ".a1B2c3.tmp",
    };
    for (const std::string& name : removed) testsupport::write_file(root / name, "half");
    for (const std::string& name : kept) testsupport::write_file(root / name, "half");
    const fs::path link = root / ("dotfiles/config.toml." + dead + ".linked.tmp");
    fs::create_symlink("config.toml", link);

    std::vector<fs::path> gone = remove_abandoned_temporaries({root / "conf/config.toml"});
    std::sort(gone.begin(), gone.end());
    std::vector<fs::path> expected;
    for (const std::string& name : removed) expected.push_back(root / name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(gone, expected);
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(root / name)) << name;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(root / "conf/config.toml"));
    EXPECT_EQ(read_file_to_string(root / "dotfiles/config.toml"), "the user's own");
}

// A save's temporary file carries its writer's pid, so that the sweep can tell it.
TEST(FileReplace, TemporaryFilesNameTheirWriter) {
    testsupport::TempDir dir;
    std::string temporary;
    const UniqueFd fd = create_temporary_file(dir / "credential.key", temporary);
    ASSERT_TRUE(fd);
    const std::string name = fs::path(temporary).filename().string();
    EXPECT_TRUE(name.starts_with("credential.key." + std::to_string(::getpid()) + ".")) << name;
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
    EXPECT_EQ(name.size(), std::string("credential.key..123456.tmp").size() + std::to_string(::getpid()).size());
    EXPECT_TRUE(remove_abandoned_temporaries({dir / "credential.key"}).empty()) << "its writer runs";
}

}  // namespace
}  // namespace platform
