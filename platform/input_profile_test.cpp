/*
 * Pins the profile key's exact text, then checks how the enabled state follows from a registry
 * file. Hand-written files come first, found through CORVANE_REGISTRY_HKCU, and show which
 * contents count as off. Last, write_number makes the file itself, so that writer and reader are
 * held to one format.
 */
#include "platform/input_profile.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

TEST(InputProfile, KeyNamesTheProfileOfTheClientModule) {
    EXPECT_EQ(input_profile_key(),
              "Software\\Microsoft\\CTF\\TIP\\{36AA0445-ED09-4CC8-9952-A9A114A554A8}"
              "\\LanguageProfile\\0x00000804\\"
              "{70383EA3-A2A8-42BF-82A2-CAEC1C4A892E}");
}

// Only an Enable of 0 under the profile's own key turns it off.
TEST(InputProfile, EnabledUnlessTheHiveSaysZero) {
    struct Case {
        std::string what;
        std::string hive;  // the registry file's text
        bool enabled;
    };
    // The key stands in the file as a quoted table name, where a backslash must be doubled:
    // Software\Microsoft is written Software\\Microsoft. Left single, it would spoil the parse,
    // and the Enable = 0 case would not be read as 0.
    const std::string key = "[\"" + [] {
        std::string escaped;
        for (const char c : input_profile_key())
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return escaped;
    }() + "\"]\n";
    const Case cases[] = {
        {"no hive", "", true},
        {"Enable = 0", key + "Enable = 0\n", false},
        {"Enable = 1", key + "Enable = 1\n", true},
        {"Enable = 2", key + "Enable = 2\n", true},
        {"Enable a text", key + "Enable = \"0\"\n", true},
        {"another value", key + "Enabled = 0\n", true},
        {"another key", "[\"Software\\\\Microsoft\\\\CTF\"]\nEnable = 0\n", true},
        {"a hive that does not parse", key + "Enable = = 0\n", true},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        // An empty text writes no file, so the variable then names a file that does not exist.
        if (!c.hive.empty()) testsupport::write_file(dir / "registry.toml", c.hive);
        testsupport::ScopedEnv hive("CORVANE_REGISTRY_HKCU", (dir / "registry.toml").string());
        EXPECT_EQ(is_input_profile_enabled(), c.enabled) << c.what;
    }
    // What the registry writes is what the query reads.
    testsupport::TempDir dir;
    testsupport::ScopedEnv hive("CORVANE_REGISTRY_HKCU", (dir / "registry.toml").string());
    ASSERT_TRUE(
        registry::write_number(registry::Hive::current_user, input_profile_key(), "Enable", 0));
    EXPECT_FALSE(is_input_profile_enabled());
    // The second write goes to the same value, so it must replace the 0 for the last check to
    // hold.
    ASSERT_TRUE(
        registry::write_number(registry::Hive::current_user, input_profile_key(), "Enable", 1));
    EXPECT_TRUE(is_input_profile_enabled());
}

}  // namespace
}  // namespace platform
