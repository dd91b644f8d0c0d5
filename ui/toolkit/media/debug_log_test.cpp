/*
 * Checks the switch, the line format and the file handling each on its own. Write and Enabled are
 * not called: Enabled keeps its first answer for the whole process, so the cases go through
 * SwitchFromValue and ReadSwitch, which decide afresh at each call.
 */
#include "ui/toolkit/media/debug_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace orvelui {
namespace {

TEST(DebugLog, SwitchIsOnOnlyForShortValuesStartingWithOne) {
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{"1", true},        {"1abc", true},      {"10", true},  {"1234567", true},
                          {"12345678", false}, {"", false},         {" 1", false}, {"0", false},
                          {nullptr, false}};
    for (const Case& c : cases) EXPECT_EQ(DebugLog::SwitchFromValue(c.value), c.on) << (c.value ? c.value : "unset");

    testsupport::ScopedEnv unset("ORVELUI_DEBUG_LOG", std::nullopt);
    EXPECT_FALSE(DebugLog::ReadSwitch());
    testsupport::ScopedEnv on("ORVELUI_DEBUG_LOG", "1");
    EXPECT_TRUE(DebugLog::ReadSwitch());
}

TEST(DebugLog, LinesCarryTheTimeAndEndInCrLf) {
    EXPECT_EQ(DebugLog::FormatLine(9, 5, 3, 7, "abc"), "[09:05:03.007] abc\r\n");
    // With the stamp and line end this comes to 3,017 bytes, so the cut takes the line end and
    // leaves an 'x' last.
    const std::string longest = DebugLog::FormatLine(0, 0, 0, 0, std::string(3000, 'x'));
    EXPECT_EQ(longest.size(), 2047u);
    EXPECT_EQ(longest.back(), 'x');
}

TEST(DebugLog, FileIsCreatedOwnerOnlyAndAppended) {
    testsupport::TempDir dir;
    const auto path = dir / "orvelui-debug.log";
    DebugLog::AppendLine(path, "one\r\n");
    DebugLog::AppendLine(path, "two\r\n");
    EXPECT_EQ(testsupport::read_file(path), "one\r\ntwo\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(DebugLog::FilePath().filename(), "orvelui-debug.log");
}

}  // namespace
}  // namespace orvelui
