/*
 * Runs the real process start against small shell scripts, and the window side against a headless
 * desktop that records posted messages. Each script appends a line to one record file, so a test
 * learns what started, with which arguments and where. Starts are asynchronous, so the tests wait
 * for a number of lines before they compare.
 */
#include "ui/windows/companions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/desktop/headless_desktop.h"
#include "tests/support/test_support.h"

namespace windows {
namespace {

using platform::desktop::HeadlessDesktop;

// Stand-in companions in a folder with a space in its name: each records its arguments and
// working folder, one line per start.
class CompanionsTest : public ::testing::Test {
protected:
    CompanionsTest() : desktop_(std::make_shared<HeadlessDesktop>()) {
        std::filesystem::create_directories(folder_);
        for (const Companion& c : {kEmojiPanel, kHandwritingPanel, kKeyboardPanel, kSettingsProgram}) {
            const std::filesystem::path file = folder_ / c.executable;
            // With no arguments `$*` is empty and leaves two spaces before "in", which the
            // expected lines repeat. Appending keeps the lines of earlier starts.
            testsupport::write_file(file, "#!/bin/sh\necho \"$(basename \"$0\") $# $* in $(pwd)\" >>'" +
                                              record_.string() + "'\n");
            // Without the execute permission the spawn would fail.
            std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        }
        platform::desktop::install_desktop(desktop_);
    }
    ~CompanionsTest() override { platform::desktop::install_desktop(nullptr); }
    // The starts recorded once `count` of them have arrived (or after 30 s).
    std::string starts(std::size_t count) {
        const auto text = [&] { return std::filesystem::exists(record_) ? testsupport::read_file(record_) : ""; };
        // Counts line ends, so a line still being written is not taken as finished. On a timeout
        // the text is returned as it stands and the caller's comparison fails.
        testsupport::poll_until([&] {
            const std::string now = text();
            return static_cast<std::size_t>(std::count(now.begin(), now.end(), '\n')) >= count;
        });
        return text();
    }
    // Nothing started: a program started after the checks is the first one recorded.
    void expect_nothing_started() {
        // Usable only where no start is expected before it and no handwriting window exists: the
        // whole record must be this single line.
        EXPECT_TRUE(companions_.LaunchHandwritingPanel());
        EXPECT_EQ(starts(1), std::string(kHandwritingPanel.executable) + " 0  in " + folder_.string() + "\n");
    }

    testsupport::TempDir root_;
    std::filesystem::path folder_ = root_ / "program folder";
    std::filesystem::path record_ = root_ / "starts";
    std::shared_ptr<HeadlessDesktop> desktop_;
    // Built from `folder_`, so it has to be declared after it; being last, it is also destroyed
    // before the temporary folder goes.
    Companions companions_{folder_};
};

TEST_F(CompanionsTest, ARunningPanelIsBroughtForwardAndNothingStarts) {
    // Minimised at first, so the test covers restoring the window as well as bringing it forward.
    const platform::WindowHandle panel = desktop_->put_program_window(
        {.class_name = std::string(kEmojiPanel.window_class), .mapped = true, .minimized = true});
    EXPECT_TRUE(companions_.LaunchEmojiPanel());
    EXPECT_EQ(desktop_->foreground_window(), panel);
    EXPECT_FALSE(desktop_->window_info(panel)->minimized);
    expect_nothing_started();
}

TEST_F(CompanionsTest, MissingWindowsStartTheProgramsInTheirFolder) {
    EXPECT_TRUE(companions_.OpenSettingsAbout());
    // Waiting here fixes the first line before the next programs start.
    EXPECT_EQ(starts(1), "CorvaneSettings 1 --about in " + folder_.string() + "\n");
    EXPECT_TRUE(companions_.LaunchKeyboardPanel());
    EXPECT_TRUE(companions_.OpenSettings());
    // These two run side by side and may record in either order, so each is searched for instead
    // of comparing the whole text.
    const std::string all = starts(3);
    EXPECT_NE(all.find("TarnwickImeKeyboardPanel 0  in " + folder_.string()), std::string::npos) << all;
    EXPECT_NE(all.find("CorvaneSettings 0  in " + folder_.string()), std::string::npos) << all;
    // The folder is still valid, so the failure comes from the spawn itself.
    std::filesystem::remove(folder_ / kHandwritingPanel.executable);
    EXPECT_FALSE(companions_.LaunchHandwritingPanel()) << "a missing program";
}

TEST_F(CompanionsTest, RunningProgramsAreToldByMessages) {
    // Nothing runs: the close and exit notices succeed without a window.
    EXPECT_TRUE(CloseEmojiPanel());
    EXPECT_TRUE(NotifySettingsOfExit());
    const platform::WindowHandle settings =
        desktop_->put_program_window({.class_name = std::string(kSettingsProgram.window_class), .mapped = true});
    const platform::WindowHandle keyboard =
        desktop_->put_program_window({.class_name = std::string(kKeyboardPanel.window_class), .mapped = true});
    EXPECT_TRUE(companions_.OpenSettings());
    EXPECT_TRUE(companions_.OpenSettingsAbout());
    EXPECT_TRUE(NotifySettingsOfExit());
    EXPECT_TRUE(CloseKeyboardPanel());
    using Post = HeadlessDesktop::ProgramPost;
    // The posts are listed in the order of the calls above. The settings messages are written as
    // numbers, so a changed constant fails here.
    EXPECT_EQ(desktop_->program_posts(), (std::vector<Post>{{settings, 0x8001, 0},
                                                            {settings, 0x8002, 0},
                                                            {settings, 0x8005, 0},
                                                            {keyboard, platform::wm::close, 0}}));
    // The close request went to the keyboard panel last, yet the settings window stays in front:
    // closing and exit notices do not activate.
    EXPECT_EQ(desktop_->foreground_window(), settings);
    expect_nothing_started();
}

}  // namespace
}  // namespace windows
