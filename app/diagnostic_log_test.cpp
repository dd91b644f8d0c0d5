#include "app/diagnostic_log.h"

#include <sys/stat.h>

#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/diagnostic_log_record.h"
#include "app/text.h"
#include "platform/process.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::write_file;

constexpr std::uintmax_t kFourMiB = 4194304;
const std::string kBom = "\xEF\xBB\xBF";

class DiagnosticLogTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    std::filesystem::path log = tmp / "TarnwickIME诊断日志.log";
    std::filesystem::path rotated = tmp / "TarnwickIME诊断日志.log.1";

    void SetUp() override { testsupport::fresh_log(log); }
    void TearDown() override { testsupport::fresh_log(); }
};

std::vector<std::string> lines_of(const std::string& body) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = body.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(body.substr(start, at - start));
    EXPECT_EQ(start, body.size()) << "text after the last line end";
    return lines;
}

TEST_F(DiagnosticLogTest, NewFileStartsWithBomAndFormattedLine) {
    diagnostic_log::write(u"[key-latency] stage=x");
    const std::string body = read_file(log);
    ASSERT_EQ(body.substr(0, 3), kBom);
    const auto lines = lines_of(body.substr(3));
    ASSERT_EQ(lines.size(), 1u);
    const std::regex format(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[p(\d+):t(\d+)\] \[key-latency\] stage=x)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
    EXPECT_EQ(match[1].str(), std::to_string(platform::current_process_id()));
    EXPECT_EQ(match[2].str(), std::to_string(platform::current_thread_id()));

    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DiagnosticLogTest, ExistingEmptyFileGetsNoBom) {
    write_file(log, "");
    diagnostic_log::write(u"one");
    diagnostic_log::write(u"two");
    const auto lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("] one"));
    EXPECT_TRUE(lines[1].ends_with("] two"));
}

TEST_F(DiagnosticLogTest, FileJustBelowFourMiBIsAppendedTo) {
    write_file(log, std::string(kFourMiB - 1, 'a'));
    diagnostic_log::write(u"next");
    EXPECT_FALSE(std::filesystem::exists(rotated));
    const std::string body = read_file(log);
    EXPECT_GT(body.size(), kFourMiB);
    EXPECT_TRUE(body.ends_with("] next\r\n"));
}

TEST_F(DiagnosticLogTest, FileOfFourMiBIsRotatedFirst) {
    write_file(log, std::string(kFourMiB, 'a'));
    write_file(rotated, "older generation");
    diagnostic_log::write(u"fresh");
    EXPECT_EQ(std::filesystem::file_size(rotated), kFourMiB);
    const std::string body = read_file(log);
    ASSERT_EQ(body.substr(0, 3), kBom);
    EXPECT_TRUE(body.ends_with("] fresh\r\n"));
    EXPECT_EQ(lines_of(body.substr(3)).size(), 1u);
}

TEST_F(DiagnosticLogTest, ConcurrentWritersLeaveWholeLines) {
    constexpr int kPerThread = 200;
    const std::u16string long_a(300, u'a');
    const std::u16string long_b(300, u'b');
    std::thread first([&] {
        for (int i = 0; i < kPerThread; ++i) diagnostic_log::write(long_a);
    });
    std::thread second([&] {
        for (int i = 0; i < kPerThread; ++i) diagnostic_log::write(long_b);
    });
    first.join();
    second.join();
    const auto lines = lines_of(read_file(log).substr(3));
    ASSERT_EQ(lines.size(), 2u * kPerThread);
    const std::string want_a = "] " + std::string(300, 'a');
    const std::string want_b = "] " + std::string(300, 'b');
    for (const auto& line : lines) EXPECT_TRUE(line.ends_with(want_a) || line.ends_with(want_b)) << line;
}

// A fresh log put in force replaces the one before it whole: off, the setting forgotten, and
// writing to its own file.
TEST_F(DiagnosticLogTest, FreshLogReplacesTheSwitchTheSettingAndTheFile) {
    diagnostic_log::follow_setting();
    diagnostic_log::store_setting(true);
    diagnostic_log::write(u"before");
    const std::filesystem::path other = tmp / "other.log";
    diagnostic_log::LogRecord fresh;
    fresh.cached_path = other;
    diagnostic_log::log_record() = std::move(fresh);

    EXPECT_FALSE(diagnostic_log::enabled());
    diagnostic_log::follow_setting();
    EXPECT_FALSE(diagnostic_log::enabled()) << "the setting of the log before is gone";
    EXPECT_EQ(diagnostic_log::file_path(), other);
    diagnostic_log::write(u"after");
    EXPECT_TRUE(read_file(other).ends_with("] after\r\n"));
    EXPECT_TRUE(read_file(log).ends_with("] before\r\n"));
}

// Lines logged while the switch follows a setting not given yet wait for it: written when it
// comes on, dropped when it comes off. A log that follows no setting holds nothing.
TEST_F(DiagnosticLogTest, LinesBeforeTheSettingWaitForIt) {
    for (const bool on : {true, false}) {
        testsupport::fresh_log(log);
        std::filesystem::remove(log);
        diagnostic_log::log("dropped: {}", "not following");
        diagnostic_log::follow_setting();
        EXPECT_FALSE(diagnostic_log::enabled());
        EXPECT_TRUE(diagnostic_log::holding());
        diagnostic_log::log("cannot save {}: {}", "config.toml", "the reason");
        diagnostic_log::log("second");
        EXPECT_FALSE(std::filesystem::exists(log)) << "held, not written";
        diagnostic_log::store_setting(on);
        EXPECT_FALSE(diagnostic_log::holding());
        diagnostic_log::log("after");
        std::vector<std::string> expected;
        if (on) expected = {"cannot save config.toml: the reason", "second", "after"};
        std::vector<std::string> texts;
        if (std::filesystem::exists(log))
            for (const std::string& line : lines_of(read_file(log).substr(3)))
                texts.push_back(line.substr(line.find("] ") + 2));
        EXPECT_EQ(texts, expected) << "setting " << on;
    }
}

TEST_F(DiagnosticLogTest, UnpairedSurrogateIsSkipped) {
    const std::u16string text{u'x', char16_t(0xD800), u'y', char16_t(0xDC00), u'z'};
    diagnostic_log::write(text);
    EXPECT_TRUE(read_file(log).ends_with("] xz\r\n"));
}

TEST(DiagnosticLogSwitch, OffUntilSetOnOrFollowingTheSetting) {
    EXPECT_FALSE(diagnostic_log::enabled());
    diagnostic_log::store_setting(true);
    EXPECT_FALSE(diagnostic_log::enabled()) << "the setting counts only once followed";
    diagnostic_log::set_enabled(true);
    EXPECT_TRUE(diagnostic_log::enabled());
    diagnostic_log::follow_setting();
    EXPECT_TRUE(diagnostic_log::enabled());
    diagnostic_log::store_setting(false);
    EXPECT_FALSE(diagnostic_log::enabled());
    diagnostic_log::set_enabled(true);
    EXPECT_TRUE(diagnostic_log::enabled()) << "fixed on over the setting";
    diagnostic_log::set_enabled(false);
    EXPECT_FALSE(diagnostic_log::enabled());
}

// The location: the desktop when it exists, else <data folder>/logs.
class DiagnosticLogLocationTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    ScopedEnv home{"HOME", (tmp / "home").string()};
    ScopedEnv xdg_config{"XDG_CONFIG_HOME", (tmp / "config").string()};
    ScopedEnv xdg_data{"XDG_DATA_HOME", (tmp / "share").string()};
    ScopedEnv data{"TARNWICK_IME_DATA_DIR", (tmp / "data").string()};
    ScopedEnv hklm{"CORVANE_REGISTRY_HKLM", (tmp / "hklm.toml").string()};

    void SetUp() override { testsupport::fresh_log(); }
    void TearDown() override { testsupport::fresh_log(); }

    void make_desktop() {
        std::filesystem::create_directories(tmp / "home" / "Desktop");
        write_file(tmp / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    }
};

TEST_F(DiagnosticLogLocationTest, DesktopWhenItExists) {
    make_desktop();
    EXPECT_EQ(diagnostic_log::expected_file_path(), tmp / "home" / "Desktop" / "TarnwickIME诊断日志.log");
    diagnostic_log::write(u"hello");
    EXPECT_TRUE(std::filesystem::exists(tmp / "home" / "Desktop" / "TarnwickIME诊断日志.log"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "logs"));
}

TEST_F(DiagnosticLogLocationTest, LogsFolderOfTheDataFolderOtherwise) {
    const auto expected = tmp / "data" / "logs" / "TarnwickIME诊断日志.log";
    EXPECT_EQ(diagnostic_log::expected_file_path(), expected);
    EXPECT_FALSE(std::filesystem::exists(tmp / "data"));  // asking creates nothing
    diagnostic_log::write(u"hello");
    EXPECT_EQ(diagnostic_log::file_path(), expected);
    EXPECT_TRUE(read_file(expected).ends_with("] hello\r\n"));
}

TEST_F(DiagnosticLogLocationTest, FailedResolutionIsNotRetried) {
    // The data folder's parent does not exist, so the logs folder cannot be made.
    ScopedEnv unusable("TARNWICK_IME_DATA_DIR", (tmp / "missing" / "data").string());
    diagnostic_log::write(u"lost");
    EXPECT_TRUE(diagnostic_log::file_path().empty());
    make_desktop();
    diagnostic_log::write(u"still lost");
    EXPECT_TRUE(diagnostic_log::file_path().empty());
    EXPECT_FALSE(std::filesystem::exists(tmp / "home" / "Desktop" / "TarnwickIME诊断日志.log"));
}

}  // namespace
