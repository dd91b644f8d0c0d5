#include "config/credential_protection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class CredentialKeyTest : public testing::Test {
protected:
    CredentialKeyTest() { fs::create_directories(folder()); }

    fs::path folder() const { return home_ / "corvane-quennel"; }
    fs::path key_file() const { return folder() / "credential.key"; }

    TempDir home_;
    ScopedEnv env_{"XDG_CONFIG_HOME", home_.path().string()};
};

// A creation that died between creating the file and writing the key left it empty. Such a
// file of ours counts as absent; otherwise credentials could never be sealed again.
TEST_F(CredentialKeyTest, EmptyKeyLeftByACrashIsReplaced) {
    testsupport::write_file(key_file(), "");
    ::chmod(key_file().c_str(), 0600);
    const auto sealed = credential::protect("sk-1");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(credential::unprotect(*sealed), "sk-1");
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

// A key file that is not plainly ours and whole is never used and never replaced: replacing
// a key makes every credential sealed under it unreadable.
TEST_F(CredentialKeyTest, UnusableKeyFilesAreLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"empty but readable by others",
         [](const fs::path& file) {
             testsupport::write_file(file, "");
             ::chmod(file.c_str(), 0644);
         }},
        {"too short", [](const fs::path& file) { testsupport::write_file(file, "short"); }},
        {"too long",
         [](const fs::path& file) { testsupport::write_file(file, std::string(33, 'k')); }},
        {"a symbolic link",
         [](const fs::path& file) {
             testsupport::write_file(file.string() + ".real", std::string(32, 'k'));
             fs::create_symlink(file.string() + ".real", file);
         }},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        c.make(key_file());
        struct stat before {};
        ASSERT_EQ(::lstat(key_file().c_str(), &before), 0) << c.name;
        EXPECT_EQ(credential::protect("sk-1"), std::nullopt) << c.name;
        struct stat after {};
        ASSERT_EQ(::lstat(key_file().c_str(), &after), 0) << c.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(after.st_size, before.st_size) << c.name;
    }
}

// Creators racing for the first key (or for the repair of an empty one) all end up with the
// one key that was linked into place.
TEST_F(CredentialKeyTest, RacingCreatorsShareOneKey) {
    for (const bool leftover : {false, true}) {
        fs::remove(key_file());
        if (leftover) {
            testsupport::write_file(key_file(), "");
            ::chmod(key_file().c_str(), 0600);
        }
        constexpr int kThreads = 8;
        std::vector<std::optional<std::string>> sealed(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&sealed, i] { sealed[i] = credential::protect("sk-race"); });
        for (std::thread& t : threads) t.join();
        for (const auto& value : sealed) {
            ASSERT_TRUE(value) << leftover;
            EXPECT_EQ(credential::unprotect(*value), "sk-race") << leftover;
        }
        EXPECT_EQ(fs::file_size(key_file()), 32u);
    }
}

}  // namespace
