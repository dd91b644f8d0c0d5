#include "services/voice/voice_service.h"

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "app/diagnostic_log.h"
#include "config/config.h"
#include "ipc/clients/client_registry.h"
#include "ipc/clients/tsf_clients.h"
#include "platform/clipboard_owner.h"
#include "platform/desktop_input.h"
#include "platform/process.h"
#include "platform/sound_capture.h"
#include "platform/sound_server.h"
#include "platform/system_audio_mute.h"
#include "platform/utf16.h"
#include "services/voice/cue_player.h"
#include "services/voice/doubao_streaming.h"
#include "services/voice/push_to_talk_keys.h"
#include "services/voice/transcript_polish.h"
#include "services/voice/wav.h"
#include "services/voice/wave_overlay.h"
#include "services/voice/wave_overlay_window.h"

namespace voice {
namespace {

// The Doubao session as the controller drives a streaming recognition.
class DoubaoRecognition final : public StreamingRecognition {
public:
    DoubaoRecognition(DoubaoSettings settings, std::function<void(const std::string&)> on_text)
        : session_(std::move(settings), std::move(on_text)) {}
    bool start() override { return session_.start(); }
    void push_audio(const float* samples, std::size_t count) override { session_.push_audio(samples, count); }
    void end_audio() override { session_.end_audio(); }
    std::string finish() override { return session_.finish(); }
    void cancel() override { session_.cancel(); }
    std::string error() const override { return session_.error(); }

private:
    DoubaoStreamingSession session_;
};

// How long shut-down gives the sound server: restoring the muted programs takes it milliseconds,
// and one that stopped answering must not hold the server's end.
constexpr std::chrono::milliseconds kShutdownSoundWait{2000};
// How long a paste made just before the end keeps the server for the program it went to, which
// reads the clipboard when it gets to it, and for a clipboard manager to take the text: well
// inside the server's limit on a requested end.
constexpr std::chrono::milliseconds kPasteHandOver{2000};
// How long a paste waits for the program it went to, which reads the clipboard when it gets to it:
// read by then, one made in place of typing gives the user's clipboard back; unread (a terminal or
// an editor where Ctrl+V is no paste), the text stays there and the user is told.
constexpr std::chrono::milliseconds kPasteRead{5000};

}  // namespace

// The message boxes the controller shows, each waiting on a thread of its own for its click so
// that the pipeline never waits; the boxes still open when the service goes are closed and their
// threads joined. Outside the unnamed namespace: the service's record holds one, and a record
// reached from a header must not hold a type of internal linkage.
class MessageBoxes {
public:
    void show(const std::u16string& text, MessageIcon icon) {
        diagnostic_log::log("voice: message ({}): {}", icon == MessageIcon::error ? "error" : "information",
                            platform::utf16_to_utf8(text));
        std::lock_guard lock(mutex_);
        std::erase_if(boxes_, [](const Box& box) { return box.closed->load(); });
        auto closed = std::make_shared<std::atomic<bool>>(false);
        try {
            boxes_.push_back({closed, std::jthread([text, icon, closed](std::stop_token stop) {
                                  platform::show_error_message(text, kMessageCaption, std::move(stop), icon);
                                  closed->store(true);
                              })});
        } catch (const std::system_error& e) {
            diagnostic_log::log("voice: message not shown: {}", e.what());
        }
    }

private:
    struct Box {
        std::shared_ptr<std::atomic<bool>> closed;
        std::jthread thread;  // stopped and joined when the box is dropped
    };
    std::mutex mutex_;
    std::vector<Box> boxes_;
};

// Everything that runs between initialize and shutdown.
struct VoiceService::Running {
    Running(const app::DataPaths& data, DictationWatcher watcher)
        : watcher(std::move(watcher)),
          capture(platform::make_pulse_capture_source(waits)),
          cues(waits),
          mute(data.text_file(kMuteStateFileName), waits) {}

    const DictationWatcher watcher;
    // Shared by every wait of the microphone, the cues and the muting on the sound server.
    const std::shared_ptr<platform::SoundServerWaits> waits = std::make_shared<platform::SoundServerWaits>();
    WaveOverlay overlay;
    MicrophoneCapture capture;
    CuePlayer cues;
    std::mutex cue_mutex;  // the player takes one caller at a time
    platform::SystemAudioMute mute;
    PushToTalk keys;
    std::mutex clipboard_mutex;
    std::unique_ptr<platform::ClipboardOwner> clipboard;  // opened at the first paste
    MessageBoxes messages;  // outlives the controller that shows them
    std::unique_ptr<VoiceController> controller;

    VoiceControllerView view() const {
        return {.input_active = controller->input_active(),
                .recording = controller->recording(),
                .locked = controller->locked(),
                .typing = controller->typing()};
    }
};

namespace {

VoiceServices real_services(VoiceService::Running& s, std::function<void()> refresh_keys,
                            std::function<void()> typed_keys_decided) {
    VoiceServices v;
    v.settings = [] { return config::copy_voice_input_settings(); };
    v.overlay = &s.overlay;
    v.capture = &s.capture;
    v.play_start_cue = [&s] {
        std::lock_guard lock(s.cue_mutex);
        s.cues.play_start();
    };
    v.play_end_cue = [&s] {
        std::lock_guard lock(s.cue_mutex);
        s.cues.play_end();
    };
    v.mute_system_audio = [&s] { s.mute.mute(); };
    v.restore_system_audio = [&s] { s.mute.restore(); };
    v.open_stream = [](const config::VoiceInputConfig& settings, const std::string&,
                       std::function<void(const std::string&)> on_text) -> std::unique_ptr<StreamingRecognition> {
        return std::make_unique<DoubaoRecognition>(doubao_settings_of(settings), std::move(on_text));
    };
    v.transcribe = [](std::span<const float> samples, const config::VoiceInputConfig& settings) {
        return transcribe_upload(samples, settings);
    };
    v.polish = [](const std::string& text, const config::VoiceInputConfig& settings) {
        return polish_text(text, settings);
    };
    v.show_message = [&s](const std::u16string& text, MessageIcon icon) { s.messages.show(text, icon); };
    v.current_client = []() -> std::optional<ClientTarget> {
        const client_registry::ClientToken token = client_registry::current_client();
        if (token.client_id == 0) return std::nullopt;
        return ClientTarget{token.client_id, token.epoch};
    };
    v.send = [](const ClientTarget& target, std::int32_t kind, std::u16string_view text, bool framed) {
        return framed ? tsf_clients::send_chunked(target.client, target.epoch, kind, text)
                      : tsf_clients::send(target.client, target.epoch, kind, text);
    };
    v.paste = [&s](std::u16string_view text, bool for_now, std::function<void()> unread) {
        using Earlier = platform::ClipboardOwner::Earlier;
        std::lock_guard lock(s.clipboard_mutex);
        if (!s.clipboard) s.clipboard = platform::ClipboardOwner::open();
        if (!s.clipboard) return false;
        const std::string utf8 = platform::utf16_to_utf8(text);
        if (for_now) {
            // What the clipboard held is kept as far as it can be read in time; the text goes out
            // whatever that gave.
            const std::optional<Earlier> earlier = s.clipboard->copy_text_for_now(utf8);
            if (!earlier) return false;
            if (*earlier == Earlier::lost)
                diagnostic_log::log("voice: the clipboard's earlier content could not be kept: its owner did not "
                                    "answer in time; the dictation stays on the clipboard after its paste");
            else if (*earlier == Earlier::in_part)
                diagnostic_log::log("voice: the clipboard's earlier content could not be kept whole: part of it "
                                    "did not come in time or is too large");
        } else if (!s.clipboard->copy_text(utf8)) {
            // Commit mode ctrl_v leaves the text on the clipboard: what it held is not read at all.
            return false;
        }
        // The clipboard's owner answers the paste from its own thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (!platform::send_key_combo("ctrl+v")) {
            if (for_now) s.clipboard->give_back();
            return false;
        }
        s.clipboard->give_back_once_read(kPasteRead, std::move(unread));
        return true;
    };
    v.type = [](std::u16string_view text) { return platform::type_text(text); };
    v.keyboard_held_elsewhere = [] { return platform::desktop::keyboard_held_by_another_program({}); };
    v.keep = [&s](std::u16string_view text) {
        std::lock_guard lock(s.clipboard_mutex);
        if (!s.clipboard) s.clipboard = platform::ClipboardOwner::open();
        return s.clipboard && s.clipboard->copy_text(platform::utf16_to_utf8(text));
    };
    v.delivered = [&s](std::string_view way, std::u16string_view text) {
        if (s.watcher.delivered) s.watcher.delivered(way, text);
    };
    v.has_desktop = &platform::has_desktop_input;
    v.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    v.log = [](const std::string& line) { diagnostic_log::log("{}", line); };
    v.typing_changed = refresh_keys;
    v.typed_keys_decided = std::move(typed_keys_decided);
    v.recording_changed = std::move(refresh_keys);
    v.follow_switch = [&s](bool on) {
        if (on) {
            s.capture.prepare();
        } else {
            s.capture.release();
        }
        std::lock_guard lock(s.cue_mutex);
        if (on) {
            s.cues.prepare();
        } else {
            s.cues.release();
        }
    };
    return v;
}

}  // namespace

std::filesystem::path cue_sound_path(const app::DataPaths& data, std::string_view name,
                                     const std::filesystem::path& executable) {
    const std::filesystem::path relative = std::filesystem::path("assets") / "audios" / std::string(name);
    if (const std::filesystem::path in_data = data.text_file(relative); !in_data.empty()) {
        std::error_code error;
        if (std::filesystem::is_regular_file(in_data, error)) return in_data;
    }
    if (executable.empty() || !executable.has_parent_path()) return {};
    return executable.parent_path() / relative;
}

std::shared_ptr<VoiceService::Running> VoiceService::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void VoiceService::refresh_keys() {
    std::lock_guard lock(keys_mutex_);
    if (keys_) keys_->refresh();
}

void VoiceService::wait_until_keys_decided() {
    // Held while waiting, so that the keys are not detached meanwhile; the wait is bounded.
    std::lock_guard lock(keys_mutex_);
    if (keys_) keys_->wait_until_decided();
}

bool VoiceService::initialize(const app::DataPaths& data, DictationWatcher watcher) {
    std::lock_guard lock(mutex_);
    if (running_) return true;
    auto s = std::make_shared<Running>(data, std::move(watcher));
    const std::filesystem::path executable = platform::current_executable_path();
    s->cues.initialize(cue_sound_path(data, "start.mp3", executable), cue_sound_path(data, "end.mp3", executable),
                       false);
    s->mute.restore();
    s->controller = std::make_unique<VoiceController>(
        real_services(*s, [this] { refresh_keys(); }, [this] { wait_until_keys_decided(); }));
    s->controller->start();
    // Connecting to the sound server at the first press cost that dictation its first words, and
    // one that answers late must not hold the start: the worker connects while voice input is on.
    s->controller->post_command(VoiceCommand::follow_switch);
    running_ = std::move(s);
    return true;
}

void VoiceService::shutdown() {
    std::shared_ptr<Running> s;
    {
        std::lock_guard lock(mutex_);
        s = std::move(running_);
        stopping_ = s;
    }
    if (!s) return;
    s->waits->cut_off(platform::SoundServerWaits::Clock::now() + kShutdownSoundWait);
    s->controller->shutdown();
    {
        std::lock_guard lock(s->cue_mutex);
        s->cues.shutdown();
    }
    s->keys.reset();
    {
        std::lock_guard lock(s->clipboard_mutex);
        if (s->clipboard) s->clipboard->hand_over(kPasteHandOver);
        // Its thread tells the controller of pastes unread: it goes first.
        s->clipboard.reset();
    }
    std::lock_guard lock(mutex_);
    stopping_.reset();
}

void VoiceService::log_undelivered_dictations(std::string_view why) {
    std::shared_ptr<Running> s;
    {
        std::lock_guard lock(mutex_);
        s = running_ ? running_ : stopping_;
    }
    if (!s) return;
    for (const std::uint64_t frames : s->controller->undelivered_frames())
        diagnostic_log::log("voice: dictation dropped: {}; recorded {:.1f} s", why,
                            static_cast<double>(frames) / kWavSampleRate);
}

void VoiceService::start_recording() {
    if (const auto s = running()) s->controller->post_command(VoiceCommand::start);
}

void VoiceService::stop_recording() {
    if (const auto s = running()) s->controller->post_command(VoiceCommand::stop);
}

void VoiceService::cancel() {
    if (const auto s = running()) s->controller->post_command(VoiceCommand::cancel);
}

void VoiceService::set_input_active(bool active) {
    const auto s = running();
    if (!s) return;
    if (!active) s->keys.end_hold();
    s->controller->set_input_active(active);
    refresh_keys();
}

void VoiceService::apply_settings() {
    const auto s = running();
    if (!s) return;
    const config::VoiceInputConfig settings = config::copy_voice_input_settings();
    const bool stop = s->keys.hold_mode() != HoldMode::none || (!settings.voice_input && s->controller->recording());
    if (stop) s->controller->post_command(VoiceCommand::stop);
    s->controller->post_command(VoiceCommand::follow_switch);
    s->controller->clear_lock();
    s->keys.reset();
    std::lock_guard lock(keys_mutex_);
    if (keys_) keys_->refresh();
}

voice_control::VoiceActions VoiceService::voice_actions() {
    return {.start_recording = [this] { start_recording(); },
            .stop_recording = [this] { stop_recording(); },
            .cancel = [this] { cancel(); }};
}

bool VoiceService::handle_window_message(std::uint32_t message) {
    const auto s = running();
    if (!s) return false;
    switch (static_cast<VoiceMessage>(message)) {
    case VoiceMessage::start: s->controller->post_command(VoiceCommand::start); return true;
    case VoiceMessage::stop: s->controller->post_command(VoiceCommand::stop); return true;
    case VoiceMessage::toggle: s->controller->post_command(VoiceCommand::toggle); return true;
    case VoiceMessage::lock: s->controller->post_command(VoiceCommand::lock); return true;
    case VoiceMessage::cancel: s->controller->post_command(VoiceCommand::cancel); return true;
    }
    return false;
}

platform::WindowHandle VoiceService::attach_message_window(const std::shared_ptr<platform::desktop::Desktop>& desktop,
                                                           std::function<bool(std::uint32_t)> handle) {
    if (!desktop) return 0;
    if (!handle) handle = [this](std::uint32_t message) { return handle_window_message(message); };
    const platform::WindowHandle window = desktop->create_window(
        {.class_name = std::string(kMessageWindowClass), .name = {}, .rect = {0, 0, 1, 1}, .topmost = false},
        [handle = std::move(handle)](platform::WindowHandle, std::uint32_t message, std::uintptr_t, std::intptr_t) {
            // Only the controller's five messages; the desktop's own (destroy, timers) are not its.
            if (message >= static_cast<std::uint32_t>(VoiceMessage::start) &&
                message <= static_cast<std::uint32_t>(VoiceMessage::cancel))
                handle(message);
            return std::intptr_t{0};
        });
    if (window == 0) return 0;
    std::lock_guard lock(window_mutex_);
    window_ = window;
    window_desktop_ = desktop;
    return window;
}

void VoiceService::detach_message_window() {
    platform::WindowHandle window = 0;
    std::shared_ptr<platform::desktop::Desktop> desktop;
    {
        std::lock_guard lock(window_mutex_);
        std::swap(window, window_);
        desktop = window_desktop_.lock();
        window_desktop_.reset();
    }
    if (window != 0 && desktop) desktop->destroy_window(window);
}

bool VoiceService::attach_overlay_window(platform::desktop::Desktop& desktop) {
    const auto s = running();
    if (!s) return false;
    auto window = std::make_unique<WaveOverlayWindow>(
        desktop, s->overlay,
        [this](WaveAction action) {
            if (const auto current = running()) current->controller->on_overlay_action(static_cast<int>(action));
        },
        [shown = s->watcher.face_shown](const WaveFace& face) {
            if (shown) shown(face.mode);
        });
    if (window->handle() == 0) return false;
    std::lock_guard lock(window_mutex_);
    overlay_running_ = s;
    overlay_window_ = std::move(window);
    return true;
}

void VoiceService::detach_overlay_window() {
    std::shared_ptr<Running> s;
    std::unique_ptr<WaveOverlayWindow> window;
    {
        std::lock_guard lock(window_mutex_);
        s = std::move(overlay_running_);
        window = std::move(overlay_window_);
    }
    // The window goes before the overlay it shows.
    window.reset();
}

void VoiceService::post_window_message(VoiceMessage message) {
    platform::WindowHandle window = 0;
    std::shared_ptr<platform::desktop::Desktop> desktop;
    {
        std::lock_guard lock(window_mutex_);
        window = window_;
        desktop = window_desktop_.lock();
    }
    if (window != 0 && desktop && desktop->post(window, static_cast<std::uint32_t>(message), 0, 0)) return;
    handle_window_message(static_cast<std::uint32_t>(message));
}

// The running controller's decisions, read anew for each key.
class VoiceService::KeyDecisions final : public PushToTalkKeys::Decisions {
public:
    explicit KeyDecisions(VoiceService& service) : service_(service) {}
    KeyDecision decide(const VoiceKeyEvent& event) override { return service_.on_key_event(event); }
    VoiceTriggers triggers() override { return VoiceTriggers::from(config::copy_voice_input_settings()); }
    VoiceControllerView controller() override {
        const auto s = service_.running();
        return s ? s->view() : VoiceControllerView{};
    }
    HoldMode hold() override {
        const auto s = service_.running();
        return s ? s->keys.hold_mode() : HoldMode::none;
    }

private:
    VoiceService& service_;
};

VoiceService::VoiceService() : decisions_(std::make_unique<KeyDecisions>(*this)) {}

VoiceService::~VoiceService() {
    detach_keys();
    detach_overlay_window();
    detach_message_window();
    shutdown();
}

bool VoiceService::attach_keys(const std::string& display) {
    auto keys = PushToTalkKeys::open(display, *decisions_);
    if (!keys) return false;
    std::lock_guard lock(keys_mutex_);
    keys_ = std::move(keys);
    return true;
}

void VoiceService::detach_keys() {
    std::unique_ptr<PushToTalkKeys> keys;
    {
        std::lock_guard lock(keys_mutex_);
        keys = std::move(keys_);
    }
}

KeyDecision VoiceService::on_key_event(const VoiceKeyEvent& event) {
    const auto s = running();
    if (!s) return {};
    const VoiceTriggers triggers = VoiceTriggers::from(config::copy_voice_input_settings());
    // Without a combination on, no key is watched.
    if (!triggers.any_combination()) return {};
    const KeyDecision decision = s->keys.on_key(event, triggers, s->view());
    if (decision.message) post_window_message(*decision.message);
    return decision;
}

}  // namespace voice
