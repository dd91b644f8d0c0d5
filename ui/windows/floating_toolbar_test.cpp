#include "ui/windows/floating_toolbar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "config/config.h"
#include "config/settings.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/window_messages.h"
#include "session/global/global_state.h"
#include "tests/support/log_capture.h"
#include "ui/windows/desktop_candidate_window.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/toolbar_presenter.h"

namespace floating_toolbar {
namespace {

using platform::desktop::HeadlessDesktop;

class FloatingToolbarTest : public ::testing::Test {
protected:
    FloatingToolbarTest() : desktop_(std::make_shared<HeadlessDesktop>()) {
        config::reset_for_testing();
        Global::reset_for_testing();
        platform::desktop::install_desktop(desktop_);
        desktop_->set_monitors({{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true}});
    }
    ~FloatingToolbarTest() override {
        ime_windows::ForgetImeWindows();
        platform::desktop::install_desktop(nullptr);
        Global::reset_for_testing();
        config::reset_for_testing();
    }
    std::shared_ptr<HeadlessDesktop> desktop_;
};

TEST_F(FloatingToolbarTest, ADragHalfOffTheRightEdgeEndsWithTheCardAtTheWorkArea) {
    const auto toolbar = desktop_->create_window({.class_name = "tarnwickime_windows", .rect = {1800, 900, 2200, 1000}},
                                                 [](auto, auto, auto, auto) -> std::intptr_t { return 0; });
    ASSERT_NE(toolbar, 0u);
    const monitors::Insets insets{15, 13, 31, 20};
    testsupport::LogCapture log;
    EXPECT_TRUE(ClampAfterDrag(toolbar, insets));
    const monitors::Rect now = desktop_->window_info(toolbar)->rect;
    EXPECT_EQ(now.right - insets.right, 1920) << "the card, not the shadow room, ends at the edge";
    EXPECT_EQ(now.top, 900);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ftb drag clamped from (1800,900) to (1551,900) work=(0,0)-(1920,1040)"});
    EXPECT_FALSE(ClampAfterDrag(toolbar, insets)) << "on the work area it stays";
    desktop_->destroy_window(toolbar);
}

// Activation and a full-screen foreground decide the toolbar; identical decisions are logged once.
TEST_F(FloatingToolbarTest, VisibilityFollowsActivationAndFullScreen) {
    testsupport::LogCapture log;
    ApplyVisibility("early");
    const auto handles = ime_windows::CreateImeWindows(*desktop_);
    ASSERT_TRUE(handles);
    const auto records = [&] {
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.starts_with("apply ") || line.starts_with("  (preceding")) out.push_back(line);
        return out;
    };
    platform::post_window_message(handles->candidate, platform::kClientActivatedMessage, 0, 0);
    desktop_->pump();
    for (int i = 0; i < 5; ++i) ApplyVisibility("config-sync");
    const auto game =
        desktop_->put_program_window({.class_name = "game", .rect = {0, 0, 1920, 1080}, .mapped = true});
    desktop_->set_foreground(game);
    ApplyVisibility("config-sync");
    desktop_->remove_program_window(game);
    const auto lines = records();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "apply reason=early skipped: toolbar window not created yet");
    EXPECT_NE(lines[1].find("apply reason=startup active_client=0 ime_active=false"), std::string::npos);
    EXPECT_NE(lines[2].find("apply reason=wm-imeactivate active_client=0 ime_active=true configured=true "
                            "fullscreen=false auto_hidden=false should_show=true"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("apply reason=config-sync"), std::string::npos);
    EXPECT_EQ(lines[4], "  (preceding apply record repeated 4 more times)");
    EXPECT_NE(lines[5].find("fullscreen=true auto_hidden=false should_show=false"), std::string::npos) << lines[5];
    // The presenter cannot draw on this desktop: the toolbar stays cloaked rather than hidden.
    EXPECT_TRUE(desktop_->window_info(handles->toolbar)->cloaked);
}

// A full-screen foreground hides the shown toolbar; the next foreground that is not full screen
// shows it again, once.
TEST_F(FloatingToolbarTest, LeavingAFullScreenForegroundShowsTheToolbarOnce) {
    ToolbarPresenter& bar = ToolbarPresenter::Instance();
    std::unique_ptr<windows::DesktopCandidateWindow> host;
    ime_windows::SetWindowBinder(
        [&](platform::desktop::Desktop& desktop, std::string_view name, monitors::WindowHandle window) {
            if (name != ime_windows::kToolbarWindowName) return;
            host = std::make_unique<windows::DesktopCandidateWindow>(desktop, window);
            bar.Bind(host.get());
        });
    testsupport::LogCapture log;
    const auto handles = ime_windows::CreateImeWindows(*desktop_);
    const monitors::WindowHandle toolbar = handles ? handles->toolbar : 0;
    if (handles) {
        platform::post_window_message(handles->candidate, platform::kClientActivatedMessage, 0, 0);
        desktop_->pump();
    }
    const auto shown = [&] {
        const auto info = desktop_->window_info(toolbar);
        return info && info->mapped && !info->cloaked;
    };
    const bool shown_at_first = shown();
    const auto game = desktop_->put_program_window({.class_name = "game", .rect = {0, 0, 1920, 1080}, .mapped = true});
    const auto editor =
        desktop_->put_program_window({.class_name = "editor", .rect = {100, 100, 900, 700}, .mapped = true});
    const auto bring = [&](monitors::WindowHandle window) {
        desktop_->set_foreground(window);
        platform::post_window_message(toolbar, platform::kForegroundChangedMessage, 0,
                                      static_cast<std::intptr_t>(window));
        desktop_->pump();
        return shown();
    };
    const bool during_game = bring(game);
    const bool after_game = bring(editor);
    const bool after_another_change = bring(editor);
    bar.Bind(nullptr);
    ime_windows::SetWindowBinder({});
    desktop_->remove_program_window(game);
    desktop_->remove_program_window(editor);

    ASSERT_TRUE(handles);
    EXPECT_TRUE(shown_at_first);
    EXPECT_FALSE(during_game);
    EXPECT_TRUE(after_game);
    EXPECT_TRUE(after_another_change);
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "fullscreen detected: class=game rect=(0,0,1920x1080) -> hiding toolbar"),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("apply reason=fullscreen-exit"); }),
              1);
}

}  // namespace
}  // namespace floating_toolbar
