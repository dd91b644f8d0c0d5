#include "server/server_windows.h"

#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/diagnostic_log.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/x11_input.h"
#include "platform/desktop_input.h"
#include "platform/desktop_portal.h"
#include "platform/window_messages.h"
#include "services/voice/voice_service.h"
#include "session/global/async_requests.h"
#include "session/view/window_requests.h"
#include "ui/windows/candidate_host.h"
#include "ui/windows/caret_state_indicator.h"
#include "ui/windows/companions.h"
#include "ui/windows/config_sync.h"
#include "ui/windows/desktop_candidate_window.h"
#include "ui/windows/global_hotkeys.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/window_presenters.h"

namespace server {

// The server's side of its tool windows: the presenters bound to them, the candidate host's
// handling with the services that follow the settings, and the global keys and the colour scheme
// watch that live as long as the windows. Made once with the services; its windows are the UI
// thread's.
class ServerWindows final : public windows::WindowOwner, public windows::SettingsFollowers {
public:
    ServerWindows(std::shared_ptr<voice::VoiceService> voice, std::shared_ptr<Global::AsyncWorkers> workers)
        : voice_(std::move(voice)), workers_(std::move(workers)) {}

    // The global keys may launch a companion until they stop.
    ~ServerWindows() override { key_hooks.reset(); }

    windows::WindowPresenters& Presenters() override { return presenters_; }

    void BindWindow(platform::desktop::Desktop& desktop, std::string_view name,
                    platform::WindowHandle window) override {
        if (name == windows::kCandidateWindowName) {
            candidate_drawing_.Bind(desktop, window);
            // A window made again while a page shows (another program destroyed the one before)
            // shows that page at once, not at the next request.
            if (Global::candidate_window_visible()) candidate_host_.Reshow();
        } else if (name == windows::kMenuWindowName) {
            presenters_.menu.Bind(nullptr);
            menu_ = std::make_unique<windows::DesktopCandidateWindow>(desktop, window);
            if (!presenters_.menu.Bind(menu_.get()))
                diagnostic_log::log("menu: cannot bind");
        } else if (name == windows::kToolbarWindowName) {
            presenters_.toolbar.Bind(nullptr);
            toolbar_ = std::make_unique<windows::DesktopCandidateWindow>(desktop, window);
            if (!presenters_.toolbar.Bind(toolbar_.get()))
                diagnostic_log::log("toolbar: cannot bind");
        } else if (name == windows::kCaretStateWindowName) {
            caret_indicator_.reset();
            caret_state_ = std::make_unique<windows::DesktopCandidateWindow>(desktop, window);
            caret_indicator_ = std::make_unique<caret_state::CaretIndicator>(
                *caret_state_, [this] { return presenters_.candidate.SkinGeneration(); });
        }
    }
    bool HandleCandidateHostMessage(std::uint32_t message, std::uintptr_t wparam,
                                    std::intptr_t lparam) override {
        const bool handled = candidate_host_.HandleMessage(message, wparam, lparam, *this);
        // The delete keys are taken while a page shows: a page shown or hidden moves their grabs.
        const bool shown = Global::candidate_window_visible();
        if (key_hooks && std::exchange(page_shown_, shown) != shown) key_hooks->FollowCandidateWindow();
        return handled;
    }
    windows::CaretIndicatorView* CaretIndicator() override { return caret_indicator_.get(); }
    // Does nothing while voice input is not running.
    void ApplyVoiceSettings() override { voice_->apply_settings(); }
    void CancelCloudCandidates() override { Global::cancel_cloud_candidates(*workers_); }
    windows::SyncTargets& Targets() override { return window_targets_; }

    // Before the windows' desktop closes: no presenter may keep drawing on them.
    void Unbind() {
        candidate_drawing_.Unbind();
        caret_indicator_.reset();
        presenters_.menu.Bind(nullptr);
        presenters_.toolbar.Bind(nullptr);
        menu_.reset();
        toolbar_.reset();
        caret_state_.reset();
    }

    std::unique_ptr<windows::GlobalKeyHooks> key_hooks;
    std::unique_ptr<platform::ColorSchemeWatcher> color_scheme;
    voice::VoiceService& voice() { return *voice_; }

private:
    // Whether the candidate window showed a page when the key hooks were last told (UI thread).
    bool page_shown_ = false;
    const std::shared_ptr<voice::VoiceService> voice_;
    const std::shared_ptr<Global::AsyncWorkers> workers_;
    std::unique_ptr<windows::DesktopCandidateWindow> menu_;
    std::unique_ptr<windows::DesktopCandidateWindow> toolbar_;
    std::unique_ptr<windows::DesktopCandidateWindow> caret_state_;
    std::unique_ptr<caret_state::CaretIndicator> caret_indicator_;
    // Gone before the windows its presenters draw on.
    windows::WindowPresenters presenters_{windows::ServerFolder()};
    windows::PresenterDrawing candidate_drawing_{presenters_.candidate};
    windows::CandidateHost candidate_host_{candidate_drawing_, presenters_};
    windows::WindowTargets window_targets_{candidate_host_, presenters_.toolbar, presenters_.toolbar_window,
                                               presenters_.menu};
};

std::shared_ptr<ServerWindows> make_server_windows(std::shared_ptr<voice::VoiceService> voice,
                                                   std::shared_ptr<Global::AsyncWorkers> workers) {
    return std::make_shared<ServerWindows>(std::move(voice), std::move(workers));
}

app::Service declare_windows_service(const std::shared_ptr<ServerWindows>& windows) {
    return app::Service{
        .name = "windows",
        .stage = app::ServiceStage::windows,
        .start_step = "register windows",
        .start =
            [windows](const app::DataPaths&, app::ServerEnd& end) {
                platform::desktop::install_desktop(platform::desktop::open_desktop(
                    [](const std::string& line) { diagnostic_log::log("{}", line); }));
                windows->color_scheme = std::make_unique<platform::ColorSchemeWatcher>([] {
                    diagnostic_log::log("desktop: the portal's colour scheme changed");
                    if (const auto desktop = platform::desktop::current_desktop())
                        desktop->broadcast(
                            platform::wm::setting_change, 0,
                            reinterpret_cast<std::intptr_t>(platform::wm::immersive_color_set));
                });
                // Typing goes to the same display; without one it reports failure.
                if (const char* display = std::getenv("DISPLAY");
                    display != nullptr && *display != '\0') {
                    platform::set_desktop_input(platform::desktop::X11Input::open(display));
                    windows->key_hooks = windows::GlobalKeyHooks::Start(
                        display, end, windows->Presenters().companions);
                    if (!windows->voice().attach_keys(display))
                        diagnostic_log::log("voice: push-to-talk keys not available");
                }
                windows::RegisterImeWindowMessages();
                // Voice input's hidden window takes its key and overlay messages.
                windows->voice().attach_message_window(platform::desktop::current_desktop());
                if (const auto desktop = platform::desktop::current_desktop();
                    desktop && !windows->voice().attach_overlay_window(*desktop))
                    diagnostic_log::log("voice: overlay window not available");
            },
        .stop_step = "close windows",
        .stop =
            [windows] {
                windows->color_scheme.reset();
                windows->key_hooks.reset();
                windows->voice().detach_keys();
                windows->voice().detach_overlay_window();
                windows->voice().detach_message_window();
                windows->Unbind();
                platform::set_desktop_input(nullptr);
                platform::desktop::install_desktop(nullptr);
            }};
}

namespace {

// Voice input's windows and keys without the tool windows and their loop.
class ProbeVoiceWindows {
public:
    explicit ProbeVoiceWindows(std::shared_ptr<voice::VoiceService> voice) : voice_(std::move(voice)) {}

    void start() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') return;
        desktop_ = platform::desktop::open_desktop([](const std::string& line) { diagnostic_log::log("{}", line); });
        platform::desktop::install_desktop(desktop_);
        // Typing, pasting and the message boxes of voice input.
        platform::set_desktop_input(platform::desktop::X11Input::open(display));
        // The windows are made on the thread that runs their loop; start-up goes on once they are.
        std::promise<void> made;
        loop_ = std::thread([this, &made] {
            voice_->attach_message_window(desktop_);
            if (!voice_->attach_overlay_window(*desktop_)) diagnostic_log::log("voice: overlay window not available");
            made.set_value();
            desktop_->run_loop();
            voice_->detach_overlay_window();
            voice_->detach_message_window();
        });
        made.get_future().wait();
        if (!voice_->attach_keys(display)) diagnostic_log::log("voice: push-to-talk keys not available");
    }

    void stop() {
        voice_->detach_keys();
        if (!desktop_) return;
        desktop_->post_quit(0);
        if (loop_.joinable()) loop_.join();
        platform::set_desktop_input(nullptr);
        platform::desktop::install_desktop(nullptr);
        desktop_.reset();
    }

private:
    const std::shared_ptr<voice::VoiceService> voice_;
    std::shared_ptr<platform::desktop::Desktop> desktop_;
    std::thread loop_;
};

}  // namespace

app::Service declare_probe_voice_service(std::shared_ptr<voice::VoiceService> voice) {
    auto windows = std::make_shared<ProbeVoiceWindows>(std::move(voice));
    return app::Service{.name = "voice windows",
                        .stage = app::ServiceStage::probe_windows,
                        .start_step = "voice input's windows and keys",
                        .start = [windows](const app::DataPaths&, app::ServerEnd&) { windows->start(); },
                        .stop_step = "close voice input's windows and keys",
                        .stop = [windows] { windows->stop(); }};
}

app::Service declare_toolbar_service() {
    return app::Service{.name = "toolbar", .stop_step = "detach toolbar", .stop = [] { Global::attach_toolbar_window(0); }};
}

int run_windows_loop(ServerWindows& windows) {
    const auto desktop = platform::desktop::current_desktop();
    if (!desktop) return 1;
    return windows::RunImeWindows(*desktop, windows);
}

}  // namespace server
