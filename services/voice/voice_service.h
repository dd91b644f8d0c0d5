#pragma once
// Voice input as one service: the controller with the real microphone, cues, muting,
// recognition and delivery to the client that has the focus, the overlay's state, and the
// push-to-talk decisions. The server starts it once and stops it once; request handling tells it
// when a client becomes active or inactive; the settings reload re-reads its keys.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/data_paths.h"
#include "platform/desktop/desktop.h"
#include "ipc/protocol/voice_control.h"
#include "services/voice/push_to_talk.h"
#include "services/voice/voice_controller.h"

namespace voice {

inline constexpr char16_t kMessageCaption[] = u"Tarnwick IME";
// The muting's state file, in the data folder.
inline constexpr const char* kMuteStateFileName = "voice_system_audio_mute_state.txt";

// A cue file: the data folder's assets/audios copy when it exists, else the one in the
// assets/audios folder beside `executable` (not checked); empty when neither can be named.
std::filesystem::path cue_sound_path(const app::DataPaths& data, std::string_view name,
                                     const std::filesystem::path& executable);

// What dictations show and how their texts go, for a watcher such as a probe: each face the
// overlay window brings into view (its mode), and each delivered part with its way ("tsf",
// "ctrl_v", "sendinput"). Called on the overlay window's thread and on the pipeline's tasks.
// Empty members watch nothing.
struct DictationWatcher {
    std::function<void(int mode)> face_shown;
    std::function<void(std::string_view way, std::u16string_view text)> delivered;
};

// The class of the controller's hidden window.
inline constexpr std::string_view kMessageWindowClass = "TarnwickImeVoiceInputMessageWindow";

class PushToTalkKeys;
class WaveOverlayWindow;

// The one voice input of a program: made by whoever runs it (the server's voice service, a
// probe), handed by reference to the windows and the key hooks that reach it. Every operation
// may come from any thread; without a running controller the commands do nothing.
class VoiceService {
public:
    VoiceService();
    // Takes down what is still attached or running.
    ~VoiceService();
    VoiceService(const VoiceService&) = delete;
    VoiceService& operator=(const VoiceService&) = delete;

    // Brings voice input up, its dictations told to the watcher until shutdown; false when it
    // cannot run (the server goes on without it).
    bool initialize(const app::DataPaths& data, DictationWatcher watcher = {});
    // Stops a running recording normally and waits for its delivery, then takes everything down
    // and forgets the keys. Before the windows and the keys are detached, so that the delivery
    // can still type and paste. A pasted text still on the clipboard goes to the clipboard manager,
    // and a paste just made is served for a bounded while until its program has read it.
    void shutdown();

    // Logs each dictation not delivered yet as dropped for `why`, with its recorded length: for
    // an end that cannot wait for them. Also while shutdown() runs; never waits for the pipeline.
    void log_undelivered_dictations(std::string_view why);

    void start_recording();
    void stop_recording();
    void cancel();
    void set_input_active(bool active);
    // After a settings reload in which the switch or a trigger changed: ends a hold (a stop when
    // one was held), forgets the keys and the lock.
    void apply_settings();
    // The controller's operations for a client's voice command.
    voice_control::VoiceActions voice_actions();

    // The controller window's messages (start, stop, toggle, lock, cancel); false for any other.
    bool handle_window_message(std::uint32_t message);

    // Makes the controller's hidden window on the desktop, on the thread that runs its loop: the
    // five messages posted to it reach `handle` (handle_window_message when empty) on that
    // thread. 0 when it cannot be made.
    platform::WindowHandle attach_message_window(const std::shared_ptr<platform::desktop::Desktop>& desktop,
                                                 std::function<bool(std::uint32_t)> handle = {});
    void detach_message_window();
    // Makes the wave overlay's window on the desktop, on the thread that runs its loop (after
    // initialize); its buttons reach the controller. False when it cannot be made: voice input
    // then runs without a face.
    bool attach_overlay_window(platform::desktop::Desktop& desktop);
    // On the same thread, before the desktop goes.
    void detach_overlay_window();
    // Posts one of the five messages to the hidden window; without one it is handled at once.
    void post_window_message(VoiceMessage message);
    // One key event of the desktop: the decision of push-to-talk, whose message is already
    // handled.
    KeyDecision on_key_event(const VoiceKeyEvent& event);

    // Feeds push-to-talk from the keys of this X display until detached; false when the display
    // cannot be watched (push-to-talk is then off).
    bool attach_keys(const std::string& display);
    // Ends the keys.
    void detach_keys();

    // What runs between initialize and shutdown.
    struct Running;

private:
    class KeyDecisions;
    std::shared_ptr<Running> running() const;
    void refresh_keys();
    // Waits until the keys have decided on every key typed so far.
    void wait_until_keys_decided();

    mutable std::mutex mutex_;
    std::shared_ptr<Running> running_;
    std::shared_ptr<Running> stopping_;  // while shutdown() runs
    // The hidden window and the desktop it lives on; the overlay's window with the controller
    // whose overlay it shows, kept alive as long.
    std::mutex window_mutex_;
    platform::WindowHandle window_ = 0;
    std::weak_ptr<platform::desktop::Desktop> window_desktop_;
    std::shared_ptr<Running> overlay_running_;
    std::unique_ptr<WaveOverlayWindow> overlay_window_;
    // The push-to-talk feed of the X display, while attached.
    std::unique_ptr<KeyDecisions> decisions_;
    std::mutex keys_mutex_;
    std::unique_ptr<PushToTalkKeys> keys_;
};

}  // namespace voice
