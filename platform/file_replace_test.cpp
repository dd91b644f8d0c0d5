#include "platform/file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
