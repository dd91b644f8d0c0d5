/*
 * Seals and opens short strings with a key made under a temporary configuration home, then puts
 * unusable things in the key's place. The fixture points XDG_CONFIG_HOME at its folder, from which
 * the code under test derives the key's path. The last test asks for the refusal first and then
 * seals, expecting the same words from both.
 */
#include "platform/user_data_protection.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace platform {
namespace {

class UserDataProtectionTest : public testing::Test {
protected:
    std::filesystem::path key_file() const { return home_.path() / "corvane-quennel" / "credential.key"; }

    testsupport::TempDir home_;
    // Must stay below home_: members are initialised in the order they are declared, and this one
    // reads its path.
    testsupport::ScopedEnv env_{"XDG_CONFIG_HOME", home_.path().string()};
};

TEST_F(UserDataProtectionTest, OnlyTheSameEntropyOpensWhatWasSealed) {
    const auto sealed = protect_for_user("sk-1", "entropy");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 24u + 4u + 16u) << "nonce, text, tag";
    EXPECT_EQ(unprotect_for_user(*sealed, "entropy"), "sk-1");
    EXPECT_EQ(unprotect_for_user(*sealed, "entropz"), std::nullopt);
    std::string damaged = *sealed;
    // With 24 bytes of nonce and 4 of text, the tag starts at byte 28, so this flips a bit in its
    // third byte.
    damaged[30] ^= 1;
    EXPECT_EQ(unprotect_for_user(damaged, "entropy"), std::nullopt);
    EXPECT_NE(protect_for_user("sk-1", "entropy"), sealed) << "a fresh nonce each time";
}

TEST_F(UserDataProtectionTest, ABlobTooShortNeverCreatesTheKey) {
    // One byte less than nonce and tag together (24 + 16 = 40), so the length check returns before
    // the key is loaded.
    EXPECT_EQ(unprotect_for_user(std::string(39, 'x'), "entropy"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    EXPECT_EQ(unprotect_for_user(std::string(40, 'x'), "entropy"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(key_file())) << "a whole blob looks for the key";
}

// A key that cannot be used is named with why before anything is sealed, and sealing says the
// same; a key still to be made, or the empty file a creation that died left, is no refusal.
TEST_F(UserDataProtectionTest, AKeyThatCannotBeUsedSaysWhy) {
    namespace fs = std::filesystem;
    // A folder below home_, so that a case can delete it and put a file in its place.
    const fs::path config = home_ / "config";
    const testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.string());
    const fs::path key = user_key_file();
    const fs::path folder = key.parent_path();
    ASSERT_EQ(folder, config / "corvane-quennel");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string why;  // empty: sealing goes ahead
    };
    const Case cases[] = {
        {"no key yet", [] {}, ""},
        {"a creation that died",
         [&] {
             testsupport::write_file(key, "");
             // An empty file counts as a leftover only with exactly these bits (0600); with 0644
             // it would be refused as holding 0 bytes.
             fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
         },
         ""},
        {"a link",
         [&] {
             testsupport::write_file(config / "elsewhere.key", std::string(32, 'k'));
             fs::create_symlink(config / "elsewhere.key", key);
         },
         key.string() + " is a symbolic link, and the key is read only from a file of its own"},
        {"five bytes", [&] { testsupport::write_file(key, "short"); },
         key.string() + " holds 5 bytes, not a key of 32"},
        {"a folder", [&] { fs::create_directory(key); }, key.string() + " is a folder"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); }, key.string() + " is not a regular file"},
        {"a file where its folder should be",
         [&] {
             fs::remove_all(folder);
             testsupport::write_file(folder, "");
         },
         folder.string() + ", the key's folder, is not a folder"},
        {"a file where a folder above it should be",
         [&] {
             fs::remove_all(config);
             testsupport::write_file(config, "");
         },
         config.string() + " is not a folder, so the key's folder " + folder.string() + " cannot be made"},
    };
    for (const Case& c : cases) {
        // Also removes the key that a successful case has just made, which would otherwise stand
        // where the next case puts its own entry.
        fs::remove_all(config);
        fs::create_directories(folder);
        c.make();
        // Asked before sealing, which may create the key: afterwards the first case would find a
        // usable key instead of none.
        EXPECT_EQ(user_key_refusal(), c.why) << c.name;
        // Stays empty when sealing succeeds, since it is written only on failure, and so matches
        // the empty reason.
        std::string failure;
        EXPECT_EQ(protect_for_user("sk-1", "entropy", &failure).has_value(), c.why.empty()) << c.name;
        EXPECT_EQ(failure, c.why) << c.name;
    }
}

}  // namespace
}  // namespace platform
