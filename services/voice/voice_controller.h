#pragma once
// One dictation at a time: a held key combination or a request starts the microphone, the wave
// overlay, the start cue, the muting and (for Doubao) a streaming recognition; the release stops
// them and hands the recording to a background task that recognises, polishes and delivers the
// text to the focused application. Commands run on one worker thread in the order they came,
// with duplicate starts dropped and a queued start taken back by a stop. Every recording and
// every abandonment bumps a generation; background work shows and delivers only while its
// generation is still the current one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/voice_input_config.h"
#include "platform/desktop_input.h"
#include "services/voice/microphone_capture.h"
#include "services/voice/transcription_upload.h"

namespace voice {

// follow_switch: voice input may have been switched on or off (the settings tell which).
enum class VoiceCommand : std::int32_t { start = 0, stop = 1, toggle = 2, lock = 3, cancel = 4, quit = 5, follow_switch = 6 };

// The overlay's faces.
inline constexpr int kOverlayBars = 0;
inline constexpr int kOverlayRecognising = 1;
inline constexpr int kOverlayProcessing = 2;

// What the controller asks of the wave overlay; callable from any thread and never waiting for
// the overlay's own thread.
class OverlayControl {
public:
    virtual ~OverlayControl() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void set_level(float level) = 0;
    virtual void set_active(bool active) = 0;
    virtual void set_mode(int mode) = 0;
    virtual void set_text(const std::u16string& text) = 0;
    virtual void set_text_visible(bool visible) = 0;
    virtual void set_buttons_visible(bool visible) = 0;
};

// One streaming recognition of a recording (the Doubao session in use).
class StreamingRecognition {
public:
    virtual ~StreamingRecognition() = default;
    virtual bool start() = 0;
    virtual void push_audio(const float* samples, std::size_t count) = 0;
    // The microphone gives no more: the last frame goes now, not when the user ends the
    // recording, which a service's idle limit may not wait for. Returns at once.
    virtual void end_audio() = 0;
    // Blocks until the service answered the last frame, failed or was cancelled.
    virtual std::string finish() = 0;
    // Ends the recognition and waits for it; may come from another thread while finish() waits,
    // which then returns.
    virtual void cancel() = 0;
    virtual std::string error() const = 0;
};

// The icon of a message for the user: information or error.
using MessageIcon = platform::MessageBoxIcon;

// Client push kinds of voice input.
inline constexpr std::int32_t kCommitChunkKind = 10;
inline constexpr std::int32_t kInlinePreviewKind = 15;
inline constexpr std::int32_t kEndPreviewKind = 16;
inline constexpr std::int32_t kCommitPreviewKind = 17;
// A kind-10 message carries at most this many UTF-16 units.
inline constexpr std::size_t kCommitChunkUnits = 199;
// Recordings shorter than this (0.25 s) count as no speech.
inline constexpr std::uint64_t kMinimumFrames = 4000;
// What the overlay tells, and for how long, of a dictation that stays on the clipboard.
inline constexpr char16_t kLeftOnClipboardNotice[] = u"听写的文字没有粘贴进去，已留在剪贴板上，可以自己粘贴。";
inline constexpr std::chrono::seconds kNoticeShown{5};

// The client that has the focus, as the pipes name it.
struct ClientTarget {
    std::uint64_t client = 0;
    std::uint64_t epoch = 0;
};

// Everything the controller reaches outside itself; tests put fakes here.
struct VoiceServices {
    std::function<config::VoiceInputConfig()> settings;
    OverlayControl* overlay = nullptr;
    MicrophoneCapture* capture = nullptr;
    std::function<void()> play_start_cue;
    std::function<void()> play_end_cue;
    std::function<void()> mute_system_audio;
    std::function<void()> restore_system_audio;
    // A streaming recognition whose partial texts go to `on_text`.
    std::function<std::unique_ptr<StreamingRecognition>(const config::VoiceInputConfig&, const std::string& token,
                                                        std::function<void(const std::string&)> on_text)>
        open_stream;
    std::function<TranscriptionResult(std::span<const float>, const config::VoiceInputConfig&)> transcribe;
    std::function<std::string(const std::string&, const config::VoiceInputConfig&)> polish;
    std::function<void(const std::u16string& text, MessageIcon icon)> show_message;
    std::function<std::optional<ClientTarget>()> current_client;
    // One message to the client; `framed` splits a long text into framed pieces.
    std::function<bool(const ClientTarget&, std::int32_t kind, std::u16string_view text, bool framed)> send;
    // Owns the clipboard with the text and pastes it; false when the clipboard could not be taken
    // or the paste not made. A paste `for_now`, made in place of typing, gives the clipboard's
    // earlier content back once the program has read the text, as far as that content could be
    // read in time (the text never waits on more), or at once when the paste cannot be made; else
    // (commit mode "ctrl_v", which reads nothing of it) the text stays on the clipboard. When the
    // program has not read a paste within its bound, the text stays there and `unread` is told,
    // on another thread.
    std::function<bool(std::u16string_view text, bool for_now, std::function<void()> unread)> paste;
    // Types the text into the focused window: whole, refused before any key (no desktop, or one
    // that cannot type it whole), or stopped part-way.
    std::function<platform::TypedText(std::u16string_view text)> type;
    // Told on the typing thread before the first key of a text typed and again once the last has
    // been decided on (typing() tells which): the keys kept from applications follow. Optional.
    std::function<void()> typing_changed;
    // Waits, for a moment at most, until the desktop's key hooks have decided on every key typed
    // so far. Optional.
    std::function<void()> typed_keys_decided;
    // Told of each part of a text that went out, with the way it took ("tsf", "ctrl_v" or
    // "sendinput"); optional.
    std::function<void(std::string_view way, std::u16string_view text)> delivered;
    // Whether a desktop takes pastes and typing; without one those modes go through the client.
    std::function<bool()> has_desktop;
    // Whether another program holds the whole keyboard (a screen locker), which typed or pasted
    // text would reach; optional.
    std::function<bool()> keyboard_held_elsewhere;
    // Leaves the text on the clipboard for the user to paste; false when it could not.
    std::function<bool(std::u16string_view text)> keep;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(const std::string& line)> log;
    // Told on the worker's thread once a recording has started or ended: the keys kept from
    // applications only while recording (Esc) follow at once, not at the next key event.
    std::function<void()> recording_changed;
    // Told on the worker's thread, between recordings, whether voice input is on: while it is,
    // the sound server is connected to ahead of the first dictation, and while it is off let go
    // of. Optional.
    std::function<void(bool on)> follow_switch;
};

// The root mean square of a block of samples; 0 for none.
double rms_of(const float* samples, std::size_t count);

// The level the overlay shows for a block of samples: 0 at an rms of 0.004 or less, 1 from
// 0.004 + 1/14 up.
float level_of_block(const float* samples, std::size_t count);

class VoiceController {
public:
    explicit VoiceController(VoiceServices services);
    // Ends the worker and waits for every task, as shutdown().
    ~VoiceController();
    VoiceController(const VoiceController&) = delete;
    VoiceController& operator=(const VoiceController&) = delete;

    // Starts the worker thread.
    void start();
    // Stops a running recording normally, ends the worker and waits for every pending task, so
    // a stopped recording is still delivered.
    void shutdown();

    void post_command(VoiceCommand command);
    void set_input_active(bool active);
    // The overlay's buttons: 0 cancel, 1 confirm.
    void on_overlay_action(int action);
    // The capture thread's frames.
    void on_audio_frames(const float* samples, std::size_t count);
    // The capture thread: the sound server ended the stream, and no more frames come this recording.
    void on_capture_ended();
    // A streaming session's partial transcript of generation G.
    void on_stream_text(std::uint64_t generation, const std::string& text);

    bool recording() const { return recording_.load(); }
    bool input_active() const { return input_active_.load(); }
    bool locked() const { return locked_.load(); }
    // Our own typing sends keys, or the key hooks have yet to decide on its last: those keys are
    // not the user's.
    bool typing() const { return typing_.load(); }
    void clear_lock() { locked_.store(false); }
    std::uint64_t generation() const { return generation_.load(); }
    // Whether the worker has run every command queued so far.
    bool idle();
    // Waits for every pending background task (tests and shut-down).
    void wait_for_tasks();
    // The recorded lengths, in frames, of the dictations not delivered yet: the recording under
    // way and those waiting for their text. Never waits for the pipeline.
    std::vector<std::uint64_t> undelivered_frames();

    // Delivery, under the text mutex for its whole run.
    void deliver_text(const std::string& text, const config::VoiceInputConfig& settings, bool through_client);
    // The units of `text` delivered as kind-10 chunks before a send failed (all of them on success).
    std::size_t send_commit_chunks(std::u16string_view text);

private:
    struct Job {
        std::vector<float> samples;
        std::shared_ptr<StreamingRecognition> session;
        config::VoiceInputConfig settings;
        bool uploading = false;
        bool inline_preview = false;
        std::uint64_t generation = 0;
    };

    void worker_loop();
    bool begin_recording();
    void finish_recording();
    void discard_recording(const config::VoiceInputConfig& settings);
    void abort_start();
    void end_start();
    void cancel_command();
    void set_recording(bool recording);
    void run_pipeline(Job job);
    bool send_to_client(std::int32_t kind, std::u16string_view text);
    void clear_inline_preedit();
    // A new generation, so that nothing of the one before shows or delivers; ends an inline preview.
    void abandon_text();
    // Unmutes the system audio when this recording muted it.
    void restore_system_audio();
    // Cancels a streaming session on a background task, so that the worker does not wait for it.
    void cancel_in_background(std::shared_ptr<StreamingRecognition> session);
    // Cancels the streaming sessions whose last answer an abandoned pipeline still waits for.
    void cancel_abandoned_sessions();
    // Types the text; one holding a tab or a line break, or that the keyboard cannot type whole, is
    // pasted instead, unless a paste of it has just failed.
    void type_text(std::u16string_view text, bool paste_failed = false);
    // Types the text with typing() set from before its first key until its last is decided on.
    platform::TypedText type_as_own(std::u16string_view text);
    // Keeps the text from a program that holds the whole keyboard: true when one does, the text
    // then left on the clipboard.
    bool kept_from_keyboard_holder(std::u16string_view text);
    void report_delivery(std::string_view way, std::u16string_view text);
    // Pastes the text in place of typing it; the user is told when the program does not read it.
    bool paste_for_now(std::u16string_view text);
    // A dictation of this many characters stays on the clipboard, to be pasted by the user: the log
    // says so, and the overlay too for a while when it shows nothing else. Called from the
    // clipboard's thread, also once shut down (then the log alone).
    void tell_left_on_clipboard(std::string_view why, std::size_t characters);
    // Shows the notice of a dictation left on the clipboard, for a while, unless the overlay shows
    // a recording or a dictation's work other than the delivery under way (`delivering`). The
    // caller holds the text mutex.
    void show_notice(bool delivering);
    // Hides the notice once its time has passed, unless the overlay shows something else by then.
    void notice_timer_loop();
    bool current(std::uint64_t generation) const { return generation_.load() == generation; }
    void add_task(std::future<void> task);
    void hide_overlay_blank();
    void log(const std::string& line);

    VoiceServices services_;
    std::atomic<bool> input_active_{false};
    std::atomic<bool> recording_{false};
    std::atomic<bool> starting_{false};
    std::atomic<bool> abort_requested_{false};
    std::atomic<bool> muted_{false};
    std::atomic<bool> locked_{false};
    std::atomic<bool> typing_{false};
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> dismissed_generation_{0};
    std::atomic<std::uint64_t> frame_count_{0};
    // The recording has heard something louder than silence; told once it is also long enough.
    std::atomic<bool> heard_sound_{false};
    std::atomic<bool> told_sound_{false};
    std::atomic<bool> inline_preedit_active_{false};

    std::mutex text_mutex_;
    std::u16string last_preview_;
    std::mutex audio_mutex_;
    std::vector<float> samples_;
    // Set by the worker before the capture starts and taken after it stopped.
    std::unique_ptr<StreamingRecognition> session_;

    // The streaming sessions that pipelines wait on, with their generations.
    std::mutex finishing_mutex_;
    std::list<std::pair<std::uint64_t, std::shared_ptr<StreamingRecognition>>> finishing_;

    // The recorded frames of the pipelines not done delivering, by generation.
    std::mutex undelivered_mutex_;
    std::map<std::uint64_t, std::uint64_t> undelivered_;

    // The notice the overlay shows, hidden at its time by the timer's thread unless the generation
    // moved on meanwhile.
    std::mutex notice_mutex_;
    std::condition_variable notice_wake_;
    std::optional<std::chrono::steady_clock::time_point> notice_until_;
    std::uint64_t notice_generation_ = 0;
    bool notices_ended_ = false;
    std::thread notice_timer_;

    std::mutex queue_mutex_;
    std::condition_variable queue_wake_;
    std::deque<VoiceCommand> queue_;
    bool busy_ = false;
    std::thread worker_;
    std::list<std::future<void>> tasks_;
};

}  // namespace voice
