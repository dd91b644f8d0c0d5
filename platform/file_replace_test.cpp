#include "platform/file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace platform
