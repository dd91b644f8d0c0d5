#include "platform/user_data_protection.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace platform {
namespace {

class UserDataProtectionTest : public testing::Test {
protected:
    std::filesystem::path key_file() const { return home_.path() / "corvane-quennel" / "credential.key"; }

    testsupport::TempDir home_;
    testsupport::ScopedEnv env_{"XDG_CONFIG_HOME", home_.path().string()};
};

TEST_F(UserDataProtectionTest, OnlyTheSameEntropyOpensWhatWasSealed) {
    const auto sealed = protect_for_user("sk-1", "entropy");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 24u + 4u + 16u) << "nonce, text, tag";
    EXPECT_EQ(unprotect_for_user(*sealed, "entropy"), "sk-1");
    EXPECT_EQ(unprotect_for_user(*sealed, "entropz"), std::nullopt);
    std::string damaged = *sealed;
    damaged[30] ^= 1;
    EXPECT_EQ(unprotect_for_user(damaged, "entropy"), std::nullopt);
    EXPECT_NE(protect_for_user("sk-1", "entropy"), sealed) << "a fresh nonce each time";
}

TEST_F(UserDataProtectionTest, ABlobTooShortNeverCreatesTheKey) {
    EXPECT_EQ(unprotect_for_user(std::string(39, 'x'), "entropy"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    EXPECT_EQ(unprotect_for_user(std::string(40, 'x'), "entropy"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(key_file())) << "a whole blob looks for the key";
}

}  // namespace
}  // namespace platform
