/*
 * Drives a VoiceController through fakes of the microphone, overlay, streaming service, clipboard,
 * keyboard and client, and checks what reaches each of them. The fixture builds a VoiceServices
 * whose callbacks write into fixture fields; a test replaces single callbacks, posts commands,
 * feeds frames by hand and settles the worker and then its background tasks before it compares.
 * Where an interleaving matters, a callback is held on a promise or posts a command itself. The
 * delivery tests skip the recording and call deliver_text directly. The fixture's fields outlive
 * the controllers a table-driven test creates one after another, so such tests clear what they
 * compare for each row.
 */
#include "services/voice/voice_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/utf16.h"
#include "tests/support/invisible_answers.h"
#include "tests/support/test_support.h"

namespace voice {
namespace {

using namespace std::chrono_literals;
using platform::CaptureSource;
using platform::FrameCallback;
using platform::LostCallback;

// Records what the controller asks of the overlay.
class RecordingOverlay final : public OverlayControl {
public:
    // The count tells an overlay that was not shown at all from one that was shown and hidden
    // again, which `shown` alone cannot.
    void show() override { set([&] { shown = true; ++shows; }); }
    void hide() override { set([&] { shown = false; }); }
    // The throw comes before set(), so the old level stays and the mutex is not held. exchange()
    // clears the flag in the same step, so just one call throws and the next sets the level
    // normally.
    void set_level(float value) override {
        // Stands for a frame callback that throws (the sample buffer cannot grow).
        if (level_throws.exchange(false)) throw std::bad_alloc();
        set([&] { level = value; });
    }
    void set_active(bool value) override { set([&] { active = value; }); }
    // The history is kept beside the current mode because a face may be replaced before the test
    // looks; a test asking whether a face ever appeared searches `modes`.
    void set_mode(int value) override { set([&] { mode = value; modes.push_back(value); }); }
    void set_text(const std::u16string& value) override { set([&] { text = value; }); }
    void set_text_visible(bool value) override { set([&] { text_visible = value; }); }
    // The hook is taken out under the lock but run after it is released. A hook that blocks, as
    // the one holding the worker does, would otherwise keep the mutex and stop other threads'
    // overlay calls and the test's own reads.
    void set_buttons_visible(bool value) override {
        std::function<void()> hook;
        set([&] {
            buttons = value;
            // Emptying the member before the hook runs is what makes it run once: a later call
            // finds nothing to run, even while the first hook is still blocked.
            hook = std::exchange(on_buttons, nullptr);
        });
        if (hook) hook();
    }

    // Runs `f` with the overlay's mutex held; tests use it too, to reset or compare several fields
    // in one step. The mutex is not recursive, so `f` must touch the fields directly and not call
    // the overlay's methods.
    template <class F>
    void set(F f) {
        std::lock_guard lock(mutex);
        f();
    }
    std::mutex mutex;
    bool shown = false;
    int shows = 0;
    // A real level lies between 0 and 1, so -1 means that none has been set yet.
    float level = -1;
    bool active = false;
    int mode = 0;
    std::vector<int> modes;
    std::u16string text;
    bool text_visible = true;
    bool buttons = false;
    // Runs once, outside the lock, on the thread that next sets the buttons.
    std::function<void()> on_buttons;
    // The next level set throws.
    std::atomic<bool> level_throws{false};
};

// Frames reach the controller only when the test hands them over.
class HandFedSource final : public CaptureSource {
public:
    // Keeps both callbacks until close(). Nothing is delivered by itself: the thread that calls
    // feed() or lose() plays the capture thread.
    bool open(FrameCallback deliver, LostCallback lost_stream) override {
        if (refuse) return false;
        std::lock_guard lock(mutex);
        callback = std::move(deliver);
        lost = std::move(lost_stream);
        return true;
    }
    void close() override {
        // The same mutex is held by feed() and lose() while they run a callback, so close() waits
        // for one under way, and none starts after it returns. A callback must therefore not close
        // the source on its own thread.
        std::lock_guard lock(mutex);
        callback = nullptr;
        lost = nullptr;
    }
    // Hands over one block of constant value and returns once the callback has. The default of 0.1
    // lies above 0.004 + 1/14, about 0.0754, so it counts as full level; pass 0.0f for silence.
    // Without an open stream the call does nothing.
    void feed(std::size_t frames, float value = 0.1f) {
        std::vector<float> block(frames, value);
        std::lock_guard lock(mutex);
        if (callback) callback(block.data(), block.size());
    }
    // The sound server drops the stream.
    void lose() {
        // Leaves both callbacks in place, so feed() can still hand over a block after the loss.
        // The test of an ended stream needs this to show that such late frames are not counted.
        std::lock_guard lock(mutex);
        if (lost) lost();
    }
    std::mutex mutex;
    FrameCallback callback;
    LostCallback lost;
    bool refuse = false;
};

// The defaulted comparison covers kind and text, so a test can compare the whole sequence of
// messages at once, which checks their order and that there are no extra ones.
struct Sent {
    std::int32_t kind;
    std::u16string text;
    bool operator==(const Sent&) const = default;
};

// Answers at once with what it was built with: finish() does not block and cancel() changes
// nothing. With a non-empty error the recognition counts as failed even though finish() still
// returns text.
class CannedStream final : public StreamingRecognition {
public:
    CannedStream(std::string text, std::string error) : text_(std::move(text)), error_(std::move(error)) {}
    bool start() override { return true; }
    void push_audio(const float*, std::size_t) override {}
    void end_audio() override {}
    std::string finish() override { return text_; }
    void cancel() override {}
    std::string error() const override { return error_; }

private:
    std::string text_;
    std::string error_;
};

// What a streaming service heard: the frames, and whether it was told that no more come.
struct HeardStream {
    // Atomic because the feeding thread adds to the count and the controller's threads set the
    // flag while the test's thread reads them.
    std::atomic<std::size_t> frames{0};
    std::atomic<bool> audio_ended{false};
};

// A streaming service that answers with its text and counts what it was given.
class CountingStream final : public StreamingRecognition {
public:
    // The counters are shared rather than owned, since the controller owns the stream and may
    // destroy it when the dictation ends, while the test still wants to read what was heard.
    CountingStream(std::shared_ptr<HeardStream> heard, std::string text)
        : heard_(std::move(heard)), text_(std::move(text)) {}
    bool start() override { return true; }
    void push_audio(const float*, std::size_t count) override { heard_->frames += count; }
    void end_audio() override { heard_->audio_ended = true; }
    std::string finish() override { return text_; }
    void cancel() override {}
    std::string error() const override { return {}; }

private:
    std::shared_ptr<HeardStream> heard_;
    std::string text_;
};

// A streaming service that never answers: finish() waits until the session is cancelled (or 30 s).
struct SilentService {
    // Guards the three flags below. One condition variable serves both directions: the test waits
    // on it for `finishing`, and finish() waits on it for `cancelled`, so each change notifies all
    // waiters.
    std::mutex mutex;
    std::condition_variable changed;
    bool finishing = false;
    bool cancelled = false;
    // Tells the two ways out of finish() apart: true when cancel() ended the wait, false when the
    // 30 seconds ran out. The returned text is empty in both cases and would not show the
    // difference.
    bool ended_by_cancel = false;

    // Returns once a pipeline is inside finish(), or false after 30 seconds. Cancelling only after
    // this makes sure the cancel meets a session that is really waiting.
    bool wait_until_finishing() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return finishing; });
    }
};

class SilentStream final : public StreamingRecognition {
public:
    explicit SilentStream(std::shared_ptr<SilentService> service) : service_(std::move(service)) {}
    bool start() override { return true; }
    void push_audio(const float*, std::size_t) override {}
    void end_audio() override {}
    // Announces itself before it waits, and the wait releases the mutex so that cancel() can get
    // in. `cancelled` stays set, so a cancel that came before finish() is not lost: the predicate
    // holds at once and the wait ends immediately.
    std::string finish() override {
        std::unique_lock lock(service_->mutex);
        service_->finishing = true;
        service_->changed.notify_all();
        service_->ended_by_cancel = service_->changed.wait_for(lock, 30s, [&] { return service_->cancelled; });
        return {};
    }
    // Only sets the flag and wakes the waiter; it does not wait for finish() to return. A test
    // that needs the pipeline to be over still has to wait for the tasks.
    void cancel() override {
        std::lock_guard lock(service_->mutex);
        service_->cancelled = true;
        service_->changed.notify_all();
    }
    std::string error() const override { return {}; }

private:
    std::shared_ptr<SilentService> service_;
};

class VoiceControllerTest : public ::testing::Test {
protected:
    // Sets up a dictation that can succeed by upload. The doubao token is there as well, so a test
    // switches to streaming by changing `asr_provider` alone.
    VoiceControllerTest() {
        settings.voice_input = true;
        settings.asr_provider = "siliconflow";
        settings.asr_tokens["siliconflow"] = "token-1";
        settings.asr_tokens["doubao"] = "token-2";
        settings.start_sound = true;
        settings.end_sound = true;
        auto owned = std::make_unique<HandFedSource>();
        // The raw pointer is taken before ownership moves into the capture. It stays usable as
        // long as `capture` does, which is the fixture's lifetime, so controllers made one after
        // another share the same source.
        source = owned.get();
        capture = std::make_unique<MicrophoneCapture>(std::move(owned));
    }

    // Builds a fresh set of callbacks over the fixture's fields, which a test may change before
    // moving it into a controller. Optional ones such as `delivered`, `keep` and
    // `recording_changed` stay empty unless a test sets them. The callbacks hold `this`, so a
    // controller must end before the fixture, as one local to a test body does.
    VoiceServices services() {
        VoiceServices s;
        // Returns a copy made under the lock, so the controller works on its own settings and not
        // on a reference into the fixture.
        s.settings = [this] {
            std::lock_guard lock(mutex);
            return settings;
        };
        s.overlay = &overlay;
        s.capture = capture.get();
        s.play_start_cue = [this] { note("start cue"); };
        s.play_end_cue = [this] { note("end cue"); };
        // Keeps the text callback so that a test can play the service's partial answers. The final
        // text and error are fixed when the stream opens: `stream_text` and `stream_error` have to
        // be set before the recording starts.
        s.open_stream = [this](const config::VoiceInputConfig&, const std::string&,
                               std::function<void(const std::string&)> on_text) -> std::unique_ptr<StreamingRecognition> {
            std::lock_guard lock(mutex);
            stream_text_callback = on_text;
            return std::make_unique<CannedStream>(stream_text, stream_error);
        };
        // Records just the number of samples, which is what the length tests compare.
        // `upload_result` is read when the call runs, not when the recording starts.
        s.transcribe = [this](std::span<const float> samples, const config::VoiceInputConfig&) {
            std::lock_guard lock(mutex);
            uploaded_frames = samples.size();
            return upload_result;
        };
        // Gives the text back unchanged, so a delivered text does not show whether polishing ran;
        // the "polish" event does. note() takes the mutex itself, so this callback must not hold
        // it already.
        s.polish = [this](const std::string& text, const config::VoiceInputConfig&) {
            note("polish");
            return text;
        };
        s.show_message = [this](const std::u16string& text, MessageIcon) {
            std::lock_guard lock(mutex);
            messages.push_back(text);
        };
        s.current_client = [this]() -> std::optional<ClientTarget> {
            if (!client) return std::nullopt;
            return ClientTarget{7, 3};
        };
        s.send = [this](const ClientTarget&, std::int32_t kind, std::u16string_view text, bool) {
            std::lock_guard lock(mutex);
            // Counts the messages already accepted, not the calls: with 1 the first message passes
            // and the second is refused, with 0 the first is refused, and a negative value refuses
            // none. Clearing `sent` therefore starts the count again.
            if (fail_after >= 0 && static_cast<int>(sent.size()) >= fail_after) return false;
            sent.push_back({kind, std::u16string(text)});
            return true;
        };
        // A successful paste counts as read by the program, since the third argument is dropped
        // and not called. Tests of unread pastes bring their own callback.
        s.paste = [this](std::u16string_view text, bool, std::function<void()>) {
            std::lock_guard lock(mutex);
            if (!clipboard_free) return false;
            pasted += text;
            return true;
        };
        s.type = [this](std::u16string_view text) {
            std::lock_guard lock(mutex);
            typed += text;
            return platform::TypedText::whole;
        };
        // Records the pause and returns at once, so a test can check how long the controller meant
        // to wait without spending that time.
        s.sleep = [this](std::chrono::milliseconds pause) {
            std::lock_guard lock(mutex);
            pauses.push_back(pause);
        };
        // Log lines go into the same list as the cues and the polishing, so saw() finds either,
        // and a test comparing the whole list must clear it for each row.
        s.log = [this](const std::string& line) { note(line); };
        return s;
    }

    void note(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    // Matches a whole event exactly, not a part of it: a log line whose wording or numbers change
    // no longer matches, which also lets an expectation of its absence pass.
    bool saw(const std::string& event) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    // Waits until the worker has run every command and every task has ended.
    void settle(VoiceController& controller) {
        // The worker comes first because the stop it runs is what hands a recording to a
        // background task. Waiting for the tasks first could find none and return before the
        // pipeline had even begun.
        settle_worker(controller);
        controller.wait_for_tasks();
    }

    // To be used alone while a background task is held on a gate, where settle() would wait for
    // that task without end. A failed ASSERT leaves only this helper; the calling test runs on.
    void settle_worker(VoiceController& controller) {
        ASSERT_TRUE(testsupport::poll_until([&] { return controller.idle(); }));
    }

    // A recording of `frames` frames, stopped.
    void dictate(VoiceController& controller, std::size_t frames) {
        // The start has to be settled before frames are fed, because frames that arrive before the
        // recording runs are ignored and the recording would come out shorter than `frames`.
        controller.post_command(VoiceCommand::start);
        settle(controller);
        ASSERT_TRUE(controller.recording());
        if (frames > 0) source->feed(frames);
        controller.post_command(VoiceCommand::stop);
        settle(controller);
    }

    // A dictation of 4000 frames whose endpoints, streaming or upload by `provider`, answer `text`:
    // what reached the client (typed is cleared too).
    std::vector<Sent> dictate_answered(const std::string& provider, const std::string& text) {
        // `typed` is cleared along with `sent`, so after the call both tell of this dictation
        // alone. The text is set as the answer of both providers, so `provider` decides only the
        // way it comes back.
        sent.clear();
        typed.clear();
        settings.asr_provider = provider;
        stream_text = text;
        upload_result = {text, ""};
        VoiceController controller(services());
        controller.set_input_active(true);
        controller.start();
        dictate(controller, 4000);
        return sent;
    }

    // Starts a recording; the streaming recogniser's text callback, empty when none is streaming.
    std::function<void(const std::string&)> start_stream(VoiceController& controller) {
        // Settling comes before the lock: the worker's open_stream callback needs the same mutex
        // to store the function returned here, and holding it across the wait would block the
        // start.
        controller.post_command(VoiceCommand::start);
        settle(controller);
        std::lock_guard lock(mutex);
        return stream_text_callback;
    }

    // Guards what the callbacks write from the worker and the pipeline tasks. It is not recursive,
    // so a test must not hold it while it calls saw(), note() or settles a controller.
    std::mutex mutex;
    config::VoiceInputConfig settings;
    RecordingOverlay overlay;
    HandFedSource* source = nullptr;
    std::unique_ptr<MicrophoneCapture> capture;
    std::vector<std::string> events;
    std::vector<std::u16string> messages;
    std::vector<Sent> sent;
    std::u16string typed;
    std::u16string pasted;
    std::vector<std::chrono::milliseconds> pauses;
    std::size_t uploaded_frames = 0;
    // Differs from the streaming answer below, so the delivered text also shows which of the two
    // recognitions produced it.
    TranscriptionResult upload_result{"你好世界", ""};
    std::string stream_text = "你好";
    std::string stream_error;
    std::function<void(const std::string&)> stream_text_callback;
    bool client = true;
    bool clipboard_free = true;
    int fail_after = -1;
};

TEST(VoiceLevelTest, BlockLevelsFollowTheirRms) {
    struct Row {
        float sample;
        float level;
    };
    // A constant block's rms is its value.
    for (const Row& row : std::vector<Row>{{0.0f, 0.0f}, {0.004f, 0.0f}, {0.07543f, 1.0f}, {0.5f, 1.0f}}) {
        // 0.004 is the upper end of silence and gives 0; 0.07543 is 0.004 + 1/14 rounded, the
        // point from which the level stays at 1. The rows sit on both ends of the range and beyond
        // its top.
        std::vector<float> block(320, row.sample);
        EXPECT_NEAR(level_of_block(block.data(), block.size()), row.level, 1e-3) << row.sample;
    }
    // An empty block has no mean to take: the level is 0, with no division by the count and no
    // read through the null pointer.
    EXPECT_EQ(level_of_block(nullptr, 0), 0.0f);
    // The sample lies halfway up the range, yet the expected level is 0.5 to the power 0.55, about
    // 0.68. The curve between the ends is not linear and lifts quiet speech on the bars.
    std::vector<float> middle(320, 0.004f + 0.5f / 14);
    EXPECT_NEAR(level_of_block(middle.data(), middle.size()), std::pow(0.5, 0.55), 1e-3);
}

// A recording says once that it hears more than silence and is long enough to recognise: whoever
// reads the log then knows the microphone works; the next recording says it again.
TEST_F(VoiceControllerTest, EachRecordingTellsOnceThatItHearsSound) {
    const auto told = [&] {
        std::lock_guard lock(mutex);
        return std::count(events.begin(), events.end(), "voice: the recording hears sound and is long enough to recognise");
    };
    VoiceController controller(services());
    controller.set_input_active(true);
    controller.start();
    controller.post_command(VoiceCommand::start);
    settle(controller);
    // Exactly the minimum length, but silent: being long enough does not suffice without sound.
    source->feed(kMinimumFrames, 0.0f);
    EXPECT_EQ(told(), 0) << "silence";
    // One loud frame after 4000 silent ones meets both conditions, so the line is due now and not
    // at the release.
    source->feed(1);
    EXPECT_EQ(told(), 1);
    source->feed(2000);
    EXPECT_EQ(told(), 1) << "once";
    controller.post_command(VoiceCommand::stop);
    settle(controller);
    controller.post_command(VoiceCommand::start);
    settle(controller);
    // The reverse order: 3999 loud frames are heard but are one short. The silent frame that
    // follows makes 4000, and the line comes although that block itself has no sound, so the sound
    // heard earlier must be remembered. The count of 2 also shows that the new recording began
    // afresh.
    source->feed(kMinimumFrames - 1);
    EXPECT_EQ(told(), 1) << "too short yet";
    source->feed(1, 0.0f);
    EXPECT_EQ(told(), 2);
    controller.post_command(VoiceCommand::stop);
    settle(controller);
}

TEST_F(VoiceControllerTest, ShortRecordingsAreDroppedAndLongerOnesDelivered) {
    struct Row {
        std::size_t frames;
        bool delivered;
    };
    // The two lengths sit on either side of kMinimumFrames: 3999 frames are dropped as no speech
    // and 4000 are uploaded whole.
    for (const Row row : {Row{3999, false}, Row{4000, true}}) {
        SCOPED_TRACE(row.frames);
        sent.clear();
        events.clear();
        VoiceController controller(services());
        controller.set_input_active(true);
        controller.start();
        dictate(controller, row.frames);
        // The length is spelled out in the expected line, so this line serves for the 3999-frame
        // row and must be absent in the other.
        EXPECT_EQ(saw("voice: recording shorter than 0.25s (3999 frames), treating as no speech"), !row.delivered);
        EXPECT_EQ(sent.empty(), !row.delivered);
        EXPECT_FALSE(overlay.shown);
        if (row.delivered) {
            EXPECT_EQ(uploaded_frames, 4000u);
            EXPECT_EQ(sent, (std::vector<Sent>{{kCommitChunkKind, u"你好世界"}}));
        }
        // Outside the condition on purpose: a recording too short to recognise still plays both
        // cues.
        EXPECT_TRUE(saw("start cue"));
        EXPECT_TRUE(saw("end cue"));
    }
}

TEST_F(VoiceControllerTest, FramesBeforeTheRecordingRunsAreIgnored) {
    VoiceController controller(services());
    // Calls the controller directly, since the source has no callback before a recording opens it.
    // The 5000 frames alone would pass the minimum of 4000; if they were kept, the 100 recorded
    // later would make 5100 and something would be delivered.
    controller.on_audio_frames(std::vector<float>(5000, 0.2f).data(), 5000);
    controller.set_input_active(true);
    controller.start();
    dictate(controller, 100);
    EXPECT_TRUE(sent.empty());
}

TEST_F(VoiceControllerTest, StartsNeedAnActiveClientTheSwitchAndAToken) {
    struct Row {
        std::string name;
        bool input_active;
        bool voice_input;
        bool token;
        bool records;
        bool message;
    };
    // The first row meets all three conditions and each other row breaks one. Only the missing
    // token is told to the user; a start without a client or with voice input switched off is
    // dropped without a message.
    for (const Row& row : std::vector<Row>{{"ready", true, true, true, true, false},
                                           {"no client", false, true, true, false, false},
                                           {"switched off", true, false, true, false, false},
                                           {"no token", true, true, false, false, true}}) {
        SCOPED_TRACE(row.name);
        messages.clear();
        settings.voice_input = row.voice_input;
        // An empty string under the provider's name counts as no token, the same as a provider
        // never set up.
        settings.asr_tokens["siliconflow"] = row.token ? "token-1" : "";
        VoiceController controller(services());
        controller.set_input_active(row.input_active);
        controller.start();
        controller.post_command(VoiceCommand::start);
        // Space during the hold: a start that failed leaves no lock for the next hold to meet.
        controller.post_command(VoiceCommand::lock);
        settle(controller);
        EXPECT_EQ(controller.recording(), row.records);
        EXPECT_EQ(controller.locked(), row.records);
        EXPECT_EQ(overlay.shown, row.records);
        if (row.message) {
            EXPECT_EQ(messages,
                      (std::vector<std::u16string>{u"请先在设置的“语音输入”分区填写当前 ASR 提供商的 API Token。"}));
        } else {
            EXPECT_TRUE(messages.empty());
        }
        // Ends the recording of the row that started one, so that the next row's controller finds
        // the shared capture free; for the other rows there is nothing to cancel.
        controller.post_command(VoiceCommand::cancel);
        settle(controller);
    }
}

// The keys kept from applications while recording follow the recording: each start and end is
// told once the state has changed, whatever ends it.
TEST_F(VoiceControllerTest, EveryStartAndEndOfARecordingIsTold) {
    struct Row {
        std::string how;
        std::size_t frames;
        std::function<void(VoiceController&)> end;
    };
    const Row rows[] = {
        {"stop", 8000, [](VoiceController& c) { c.post_command(VoiceCommand::stop); }},
        {"too short", 100, [](VoiceController& c) { c.post_command(VoiceCommand::stop); }},
        {"cancel", 8000, [](VoiceController& c) { c.post_command(VoiceCommand::cancel); }},
        {"deactivation", 8000, [](VoiceController& c) { c.set_input_active(false); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        std::vector<bool> told;  // recording() as each call saw it
        // The callback needs the controller, which does not exist until the services have been
        // moved into it. The pointer is set before start(), so the worker cannot call back while
        // it is null.
        VoiceController* self = nullptr;
        VoiceServices s = services();
        s.recording_changed = [&] {
            std::lock_guard lock(mutex);
            told.push_back(self->recording());
        };
        VoiceController controller(std::move(s));
        self = &controller;
        controller.set_input_active(true);
        controller.start();
        controller.post_command(VoiceCommand::start);
        settle(controller);
        source->feed(row.frames);
        row.end(controller);
        settle(controller);
        // Declared after the controller and so released before its destructor runs. The destructor
        // ends the worker and waits for tasks, and a callback that needs this mutex must be able
        // to take it then.
        std::lock_guard lock(mutex);
        // Reading recording() inside the callback checks the order: it is told after the state has
        // changed, once for the start and once for the end. A 100-frame recording that delivers
        // nothing is told in the same way.
        EXPECT_EQ(told, (std::vector<bool>{true, false}));
    }
}

TEST_F(VoiceControllerTest, QueuedStartsCollapseAndAStopTakesOneBack) {
    // No worker runs, so the commands stay queued.
    VoiceController controller(services());
    controller.set_input_active(true);
    controller.post_command(VoiceCommand::start);
    controller.post_command(VoiceCommand::start);
    controller.post_command(VoiceCommand::stop);
    // By now the second start has been dropped and the stop has taken back the first, so the
    // worker finds nothing to run. Had both starts been queued, one would be left over and would
    // show the overlay and play the cue.
    controller.start();
    settle(controller);
    EXPECT_FALSE(controller.recording());
    EXPECT_EQ(overlay.shows, 0);
    EXPECT_FALSE(saw("start cue"));
}

TEST_F(VoiceControllerTest, ACancelBehindAQueuedStopAndStartIsDroppedAndTheDictationDelivered) {
    VoiceController controller(services());
    controller.set_input_active(true);
    controller.start();
    controller.post_command(VoiceCommand::start);
    settle(controller);
    ASSERT_TRUE(controller.recording());
    source->feed(8000);
    // The worker is held in the lock command while the recording runs, so that stop, start and
    // cancel queue up behind it: the cancel takes the start back and then finds the stop last.
    std::promise<void> entered, release;
    // Installed through set() because the worker may be calling the overlay at the same time. The
    // gate is a shared future because std::function needs a callable that can be copied, which a
    // plain future is not.
    overlay.set([&, gate = release.get_future().share()] {
        overlay.on_buttons = [&entered, gate] {
            entered.set_value();
            gate.wait();
        };
    });
    controller.post_command(VoiceCommand::lock);
    // Without this wait the worker might run the stop before the start and cancel are posted, and
    // the test would no longer meet the queue it is about.
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
    controller.post_command(VoiceCommand::stop);
    controller.post_command(VoiceCommand::start);
    controller.post_command(VoiceCommand::cancel);
    release.set_value();
    settle(controller);
    EXPECT_FALSE(controller.recording());
    std::lock_guard lock(mutex);
    // The stop that was already queued ends the recording normally, so its text arrives. A cancel
    // that acted instead would have discarded the 8000 frames.
    EXPECT_EQ(sent, (std::vector<Sent>{{kCommitChunkKind, u"你好世界"}}));
}

TEST_F(VoiceControllerTest, AStopDuringTheStartAbortsIt) {
    // The stop arrives while the streaming session is being opened.
    settings.asr_provider = "doubao";
    VoiceController* self = nullptr;
    VoiceServices s = services();
    auto open = s.open_stream;
    s.open_stream = [&](const config::VoiceInputConfig& c, const std::string& t,
                        std::function<void(const std::string&)> cb) {
        // Runs on the worker inside the start command. That start has left the queue already, so
        // the stop cannot simply take it back; it has to make the running start give up.
        self->post_command(VoiceCommand::stop);
        return open(c, t, std::move(cb));
    };
    VoiceController controller(std::move(s));
    self = &controller;
    controller.set_input_active(true);
    controller.start();
    controller.post_command(VoiceCommand::start);
    settle(controller);
    EXPECT_FALSE(controller.recording());
    // No show, not even a brief one: the start is given up before anything is seen or heard by the
    // user.
    EXPECT_EQ(overlay.shows, 0);
    EXPECT_FALSE(saw("start cue"));
    EXPECT_TRUE(sent.empty());
}

// A stop or cancel that comes as the recording begins (the keys being renewed for it, slow on a
// loaded machine) ends that recording and no other: the next start records.
TEST_F(VoiceControllerTest, AnEndAsTheRecordingBeginsLeavesTheNextStartAlone) {
    for (const VoiceCommand end : {VoiceCommand::stop, VoiceCommand::cancel}) {
        SCOPED_TRACE(static_cast<int>(end));
        VoiceController* self = nullptr;
        bool sent_end = false;
        VoiceServices s = services();
        s.recording_changed = [&] {
            // The callback also runs when a recording ends and again for the second start. Asking
            // recording() first and then exchanging the flag limits the test to one end command,
            // sent as the first recording begins.
            if (self->recording() && !std::exchange(sent_end, true)) self->post_command(end);
        };
        VoiceController controller(std::move(s));
        self = &controller;
        controller.set_input_active(true);
        controller.start();
        controller.post_command(VoiceCommand::start);
        settle(controller);
        ASSERT_TRUE(sent_end);
        EXPECT_FALSE(controller.recording());
        // An abort request left over from the first recording would stop this start as well; that
        // it records shows the request was used up.
        controller.post_command(VoiceCommand::start);
        settle(controller);
        EXPECT_TRUE(controller.recording());
        controller.post_command(VoiceCommand::cancel);
        settle(controller);
    }
}

TEST_F(VoiceControllerTest, DeactivationCancelsARecordingButNotARecognition) {
    VoiceController controller(services());
    controller.set_input_active(true);
    controller.start();
    controller.post_command(VoiceCommand::start);
    settle(controller);
    source->feed(8000);
    controller.set_input_active(false);
    settle(controller);
    EXPECT_FALSE(controller.recording());
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(uploaded_frames, 0u);

    // A recognition already on its way still delivers after the client goes.
    std::promise<void> release;
    // Shared so that the transcribe callback can hold a copy, as std::function requires, while the
    // promise stays with the test.
    std::shared_future<void> gate = release.get_future().share();
    VoiceServices s = services();
    auto transcribe = s.transcribe;
    s.transcribe = [&, gate](std::span<const float> samples, const config::VoiceInputConfig& c) {
        gate.wait();
        return transcribe(samples, c);
    };
    VoiceController second(std::move(s));
    second.set_input_active(true);
    second.start();
    second.post_command(VoiceCommand::start);
    settle_worker(second);
    source->feed(8000);
    second.post_command(VoiceCommand::stop);
    // Waits for the worker alone: the pipeline is held on the gate until the release below, and
    // settle() would not return.
    settle_worker(second);
    // The client goes while the recognition is held, so the order is certain: deactivation first,
    // answer afterwards. A recording would have been discarded here; a recognition already handed
    // over is not.
    second.set_input_active(false);
    release.set_value();
    second.wait_for_tasks();
    EXPECT_EQ(sent, (std::vector<Sent>{{kCommitChunkKind, u"你好世界"}}));
}

TEST_F(VoiceControllerTest, ANewRecordingAbandonsThePreviousResult) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    VoiceServices s = services();
    auto transcribe = s.transcribe;
    std::atomic<int> calls{0};
    s.transcribe = [&, gate](std::span<const float> samples, const config::VoiceInputConfig& c) {
        // fetch_add returns the count before it, so just the first transcription waits on the
        // gate; a later one would pass straight through.
        if (calls.fetch_add(1) == 0) gate.wait();
        return transcribe(samples, c);
    };
    VoiceController controller(std::move(s));
    controller.set_input_active(true);
    controller.start();
    controller.post_command(VoiceCommand::start);
    settle_worker(controller);
    source->feed(8000);
    controller.post_command(VoiceCommand::stop);
    controller.post_command(VoiceCommand::start);
    settle_worker(controller);
    EXPECT_TRUE(controller.recording());
    release.set_value();
    // The first pipeline ends without a word; the running recording keeps its overlay.
    ASSERT_TRUE(testsupport::poll_until([&] { return calls.load() >= 1; }));
    controller.post_command(VoiceCommand::cancel);
    settle(controller);
    // The first recording's answer came after a newer generation had begun and must not be
    // delivered; the second was cancelled. Nothing may have reached the client or the keyboard
    // from either.
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(typed.empty());
}

TEST_F(VoiceControllerTest, RecognitionOutcomesReachTheOverlayAndTheClient) {
    struct Row {
        std::string name;
        std::string provider;
        std::string stream_error;
        bool polish_on;
        std::vector<Sent> sent;
        std::chrono::milliseconds pause;
        bool processing_face;
    };
    const std::vector<Row> rows = {
        {"streaming error: nothing delivered, the error stays 1.2 s", "doubao", "识别失败", false, {}, 1200ms, false},
        {"streaming text", "doubao", "", false, {{kCommitChunkKind, u"你好"}}, 160ms, false},
        {"polishing without a token: the raw text, no processing face", "siliconflow", "", true,
         {{kCommitChunkKind, u"你好世界"}}, 160ms, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sent.clear();
        pauses.clear();
        overlay.modes.clear();
        events.clear();
        settings.asr_provider = row.provider;
        // Polishing is switched on in the last row while no polish token is set, so the transcript
        // goes out as recognised and the processing face must not appear.
        settings.polish_text = row.polish_on;
        stream_error = row.stream_error;
        VoiceController controller(services());
        controller.set_input_active(true);
        controller.start();
        dictate(controller, 4000);
        EXPECT_EQ(sent, row.sent);
        // Comparing the whole list checks that each outcome pauses once: 1.2 seconds after a
        // failed recognition, so that the error can be read, and 160 ms after a delivery.
        EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{row.pause}));
        // Looks through the history rather than the current mode, which a later face may have
        // replaced by the time the dictation is over.
        EXPECT_EQ(std::count(overlay.modes.begin(), overlay.modes.end(), kOverlayProcessing) > 0, row.processing_face);
        EXPECT_FALSE(overlay.shown);
        EXPECT_FALSE(saw("polish") && !row.stream_error.empty());
        EXPECT_EQ(saw("voice: asr failed, provider=doubao, error=识别失败"), !row.stream_error.empty());
    }
}

// What a speech endpoint answers is text for the page: NUL, the other controls but tab and line
// ends, and bidirectional overrides never reach the client, the overlay or a commit.
TEST_F(VoiceControllerTest, ControlCharactersOfTheEndpointsAreNeverDelivered) {
    // The length of 18 is given because the text holds a NUL before its last letter; without it
    // the string would end there. The three bytes e2 80 ae are U+202E, the right-to-left override.
    const std::string answer("a\x1b[31mred\x07\r\nb\xe2\x80\xae\0z", 18);
    // Characters are dropped one by one, not whole terminal sequences: the escape character goes
    // but "[31m" stays as ordinary text. The carriage return and line feed are kept.
    const std::u16string kept = u"a[31mred\r\nbz";
    struct Row {
        std::string name;
        std::string provider;
    };
    settings.asr_tokens["siliconflow"] = "token-1";
    for (const Row& row : {Row{"streaming", "doubao"}, Row{"upload", "siliconflow"}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dictate_answered(row.provider, answer), (std::vector<Sent>{{kCommitChunkKind, kept}}));
    }

    sent.clear();
    settings.asr_provider = "doubao";
    settings.stream_inline_preedit = true;
    // With an empty final answer nothing is committed, so any text sent in this part comes from
    // the partial answer.
    stream_text = "";
    VoiceController controller(services());
    controller.set_input_active(true);
    controller.start();
    const std::function<void(const std::string&)> on_text = start_stream(controller);
    ASSERT_TRUE(controller.recording());
    on_text(answer);
    source->feed(4000);
    controller.post_command(VoiceCommand::stop);
    settle(controller);
    ASSERT_FALSE(sent.empty());
    // Only the first message is compared, because ending the preview sends a further message that
    // carries no part of the answer.
    EXPECT_EQ(sent.front(), (Sent{kInlinePreviewKind, kept}));
}

// A transcript that shows nothing is no dictation: nothing of it is committed or typed.
TEST_F(VoiceControllerTest, ATranscriptThatShowsNothingIsNotDelivered) {
    const auto delivered = [&](const std::string& provider, const std::string& text) {
        // dictate_answered() clears `typed` first, so the check below covers this one answer: a
        // text refused by the client path must not turn up as typed keys instead.
        const std::vector<Sent> reached = dictate_answered(provider, text);
        EXPECT_TRUE(typed.empty());
        return reached;
    };
    for (const char* provider : {"doubao", "siliconflow"}) {
        for (const auto& [name, text] : testsupport::invisible_answers())
            EXPECT_EQ(delivered(provider, text), std::vector<Sent>{}) << name << " by " << provider;
        // The counterpart: once something in the answer is visible, the whole text is delivered,
        // its invisible characters included, as the comparison with the full converted text shows.
        for (const auto& [name, text] : testsupport::visible_among_invisible())
            EXPECT_EQ(delivered(provider, text), (std::vector<Sent>{{kCommitChunkKind, platform::utf8_to_utf16(text)}}))
                << name << " by " << provider;
    }
}

// A polished text with nothing to show once its controls are gone leaves the transcript.
TEST_F(VoiceControllerTest, APolishedTextThatShowsNothingLeavesTheTranscript) {
    VoiceServices s = services();
    s.polish = [](const std::string&, const config::VoiceInputConfig&) { return std::string("\x01\u3164\a"); };
    VoiceController controller(std::move(s));
    controller.set_input_active(true);
    controller.start();
    dictate(controller, 4000);
    EXPECT_EQ(sent, (std::vector<Sent>{{kCommitChunkKind, u"你好世界"}}));
    EXPECT_TRUE(typed.empty());
}

TEST_F(VoiceControllerTest, ConfirmDuringPolishingHidesYetDelivers) {
    settings.polish_text = true;
    // Unlike the row with polishing on but no token, this test needs polishing to run really, so
    // both the token and the model are set.
    settings.polish_tokens["siliconflow"] = "token-3";
    settings.polish_model = "model";
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> polishing;
    VoiceServices s = services();
    s.polish = [&, gate](const std::string& text, const config::VoiceInputConfig&) {
        // Tells the test that the pipeline has reached polishing. A promise can be fulfilled just
        // once, so this callback serves a single dictation.
        polishing.set_value();
        gate.wait();
        return text + "。";
    };
    VoiceController controller(std::move(s));
    controller.set_input_active(true);
    controller.start();
    controller.post_command(VoiceCommand::start);
    settle_worker(controller);
    source->feed(4000);
    controller.post_command(VoiceCommand::stop);
    settle_worker(controller);
    polishing.get_future().wait();
    EXPECT_EQ(overlay.mode, kOverlayProcessing);
    // Confirm takes the overlay away at once, on the calling thread, but does not abandon the
    // generation, so the pipeline still held in polishing goes on to deliver.
    controller.on_overlay_action(1);
    EXPECT_FALSE(overlay.shown);
    release.set_value();
    controller.wait_for_tasks();
    // The closing full stop is added by the polish callback, so the text shows that the polished
    // version was delivered and not the raw transcript.
    EXPECT_EQ(sent, (std::vector<Sent>{{kCommitChunkKind, u"你好世界。"}}));
    EXPECT_FALSE(overlay.shown);
}

TEST_F(VoiceControllerTest, DeliveryByCommitMode) {
    std::string text;
    // Each of the 400 characters is one UTF-16 unit, so the sizes below count characters and units
    // alike: 400 units make chunks of 199, 199 and 2.
    for (int i = 0; i < 400; ++i) text += "字";
    struct Row {
        std::string name;
        std::string mode;
        bool client;
        int fail_after;
        bool clipboard_free;
        std::vector<std::size_t> chunks;  // kind-10 sizes
        std::size_t typed;
        std::size_t pasted;
        std::string ways;  // what the delivery reports: "way units" per part
    };
    const std::vector<Row> rows = {
        {"tsf in chunks of 199", "tsf", true, -1, true, {199, 199, 2}, 0, 0, "tsf 400;"},
        {"tsf without a client types", "tsf", false, -1, true, {}, 400, 0, "sendinput 400;"},
        {"a failed chunk types only what was not sent", "tsf", true, 1, true, {199}, 201, 0,
         "tsf 199;sendinput 201;"},
        {"ctrl_v pastes", "ctrl_v", true, -1, true, {}, 0, 400, "ctrl_v 400;"},
        {"ctrl_v with a busy clipboard types", "ctrl_v", true, -1, false, {}, 400, 0, "sendinput 400;"},
        {"sendinput types", "sendinput", true, -1, true, {}, 400, 0, "sendinput 400;"},
        {"sendinput without a desktop goes through the client", "sendinput", true, -1, true, {199, 199, 2}, 0, 0,
         "tsf 400;"},
        {"ctrl_v without a desktop goes through the client", "ctrl_v", true, -1, true, {199, 199, 2}, 0, 0,
         "tsf 400;"},
        {"ctrl_v without a desktop or a client is lost", "ctrl_v", false, -1, true, {}, 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sent.clear();
        typed.clear();
        pasted.clear();
        client = row.client;
        fail_after = row.fail_after;
        clipboard_free = row.clipboard_free;
        config::VoiceInputConfig c = settings;
        c.commit_mode = row.mode;
        VoiceServices s = services();
        // Taken from the row's name: a row runs with a desktop unless its name contains "without a
        // desktop", so renaming a row can change what it tests.
        const bool desktop = row.name.find("without a desktop") == std::string::npos;
        s.has_desktop = [desktop] { return desktop; };
        std::string ways;
        s.delivered = [&ways](std::string_view way, std::u16string_view part) {
            ways += std::string(way) + " " + std::to_string(part.size()) + ";";
        };
        VoiceController controller(std::move(s));
        // No worker and no recording are needed: the delivery runs within this call, and the
        // results can be compared as soon as it returns.
        controller.deliver_text(text, c, false);
        EXPECT_EQ(ways, row.ways);
        std::vector<std::size_t> chunks;
        for (const Sent& m : sent) {
            EXPECT_EQ(m.kind, kCommitChunkKind);
            chunks.push_back(m.text.size());
        }
        // In the row with a failed chunk, the first 199 units are accepted and the second send is
        // refused, so 400 - 199 = 201 units are left to type. Typing the whole text again would
        // repeat what the client already has.
        EXPECT_EQ(chunks, row.chunks);
        EXPECT_EQ(typed.size(), row.typed);
        EXPECT_EQ(pasted.size(), row.pasted);
    }
}

// While another program holds the whole keyboard (a screen locker), a dictation is never typed or
// pasted into it, in any mode that would: what the client did not take is left on the clipboard
// and the log says so; what the clipboard cannot take goes to the client, and only what neither
// takes is dropped, logged with its length.
TEST_F(VoiceControllerTest, ADictationIsKeptFromAProgramHoldingTheKeyboard) {
    struct Row {
        const char* name;
        const char* mode;
        bool client;
        int fail_after;
        bool keeps;
        // Counted in UTF-16 units, while the log counts characters: "secret 😀" is seven plain
        // characters and a surrogate pair, so 9 units here and 8 characters in the log.
        std::string ways;
        std::string log;
    };
    const std::string kept = "voice: another program holds the keyboard; the dictation was left on the clipboard";
    const std::vector<Row> rows = {
        {"sendinput", "sendinput", true, -1, true, "clipboard 9;", kept},
        {"ctrl_v", "ctrl_v", true, -1, true, "clipboard 9;", kept},
        {"tsf without a client", "tsf", false, -1, true, "clipboard 9;", kept},
        {"tsf with a failed chunk", "tsf", true, 0, true, "clipboard 9;", kept},
        {"tsf to a client", "tsf", true, -1, true, "tsf 9;", ""},
        {"no clipboard: the client", "sendinput", true, -1, false, "tsf 9;",
         "voice: another program holds the keyboard; the clipboard could not take the dictation, the client did"},
        {"no clipboard, no client", "sendinput", false, -1, false, "",
         "voice: another program holds the keyboard; dictation dropped: neither the clipboard nor the client could "
         "take it; 8 characters"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sent.clear();
        typed.clear();
        pasted.clear();
        {
            std::lock_guard lock(mutex);
            events.clear();
        }
        client = row.client;
        fail_after = row.fail_after;
        clipboard_free = true;
        config::VoiceInputConfig c = settings;
        c.commit_mode = row.mode;
        VoiceServices s = services();
        s.has_desktop = [] { return true; };
        s.keyboard_held_elsewhere = [] { return true; };
        std::u16string on_clipboard;
        s.keep = [&](std::u16string_view text) {
            if (row.keeps) on_clipboard = text;
            return row.keeps;
        };
        std::string ways;
        s.delivered = [&ways](std::string_view way, std::u16string_view part) {
            ways += std::string(way) + " " + std::to_string(part.size()) + ";";
        };
        VoiceController controller(std::move(s));
        controller.deliver_text("secret 😀", c, false);
        EXPECT_EQ(ways, row.ways);
        EXPECT_TRUE(typed.empty());
        EXPECT_TRUE(pasted.empty());
        // The clipboard could take the text in the row where the client accepts it too, but must
        // be left alone there; that row is the one that keeps and has no log line.
        EXPECT_EQ(on_clipboard, row.keeps && !row.log.empty() ? u"secret 😀" : u"");
        if (!row.keeps && row.client) { EXPECT_EQ(sent, (std::vector<Sent>{{kCommitChunkKind, u"secret 😀"}})); }
        std::lock_guard lock(mutex);
        // The whole list is compared, so any further line, such as one that carried the dictated
        // text, fails the test.
        EXPECT_EQ(events, row.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.log});
    }
}

// A text the keyboard cannot type whole is refused before any key and pasted instead; one that
// neither way takes is left on the clipboard for the user to paste, with the notice, or dropped
// when even that fails; one whose typing broke off is logged as cut short. The log gives its
// length in characters (a surrogate pair is one), never its text, whether the text was to be typed
// or typing stood in for a paste or a client.
TEST_F(VoiceControllerTest, ATextTypingCannotTakeIsPastedOrLoggedWithItsLengthOnly) {
    struct Row {
        const char* mode;
        bool client;
        bool clipboard_free;
        platform::TypedText typing;
        std::vector<std::string> log;
        bool pasted;
        bool keeps = false;  // the clipboard takes the text, though no paste could be made
    };
    const std::vector<std::string> dropped{"voice: dictation dropped: typing it failed; 8 characters"};
    const std::vector<std::string> cut{"voice: dictation cut short: typing it failed part-way; 8 characters"};
    const std::vector<std::string> left{
        "voice: typing and pasting the dictation failed; it was left on the clipboard; 8 characters"};
    // In the part-way row the clipboard is free and still nothing is pasted: the first part of the
    // text is in the field already, and pasting the whole would repeat it. In the ctrl_v rows
    // typing is the fallback for a failed paste, so its refusal leads to keeping or dropping the
    // text.
    const Row rows[] = {
        {"sendinput", true, true, platform::TypedText::refused, {}, true},
        {"sendinput", true, false, platform::TypedText::refused, dropped, false},
        {"sendinput", true, false, platform::TypedText::refused, left, false, true},
        {"sendinput", true, true, platform::TypedText::partly, cut, false},
        {"ctrl_v", true, false, platform::TypedText::refused, dropped, false},
        {"ctrl_v", true, false, platform::TypedText::refused, left, false, true},
        {"tsf", false, true, platform::TypedText::refused, {}, true},
        {"tsf", false, false, platform::TypedText::refused, dropped, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.clipboard_free ? ", clipboard free" : ", clipboard busy") +
                     (row.keeps ? ", kept" : ""));
        {
            std::lock_guard lock(mutex);
            events.clear();
            pasted.clear();
        }
        // The overlay is shared by the rows, and a notice stays up for seconds: without the reset,
        // one left by an earlier row would be taken for this one's.
        overlay.set([&] { overlay.text.clear(); overlay.shown = false; });
        client = row.client;
        clipboard_free = row.clipboard_free;
        config::VoiceInputConfig c = settings;
        c.commit_mode = row.mode;
        VoiceServices s = services();
        s.type = [&row](std::u16string_view) { return row.typing; };
        s.has_desktop = [] { return true; };
        std::u16string on_clipboard;
        s.keep = [&](std::u16string_view text) {
            if (row.keeps) on_clipboard = text;
            return row.keeps;
        };
        VoiceController controller(std::move(s));
        controller.deliver_text("secret 😀", c, false);
        EXPECT_EQ(on_clipboard, row.keeps ? u"secret 😀" : u"");
        overlay.set([&] {
            // The notice belongs to a text the user can still paste. A dropped or cut text is only
            // logged, and the overlay stays hidden.
            EXPECT_EQ(overlay.shown, row.keeps);
            EXPECT_EQ(overlay.text, row.keeps ? kLeftOnClipboardNotice : u"");
        });
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, row.log);
        EXPECT_EQ(pasted, row.pasted ? u"secret 😀" : u"");
    }
}

// Our own typing is marked from before its first key until the key hooks have decided on its last,
// each way a text is typed (and whether it types whole or not), and the keys follow each change.
TEST_F(VoiceControllerTest, TypingIsMarkedUntilTheKeyHooksHaveDecidedOnItsLastKey) {
    struct Row {
        const char* mode;
        bool client;
        platform::TypedText typing;
    };
    const Row rows[] = {
        {"sendinput", true, platform::TypedText::whole},
        {"sendinput", true, platform::TypedText::partly},
        {"tsf", false, platform::TypedText::whole},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.typing == platform::TypedText::whole ? ", whole" : ", part-way"));
        client = row.client;
        config::VoiceInputConfig c = settings;
        c.commit_mode = row.mode;
        // Filled in once the controller exists and before the delivery, the first moment at which
        // mark() can be called.
        VoiceController* typing = nullptr;
        std::vector<std::string> seen;
        const auto mark = [&](const char* what) {
            seen.push_back(std::string(what) + (typing->typing() ? " marked" : " unmarked"));
        };
        VoiceServices s = services();
        s.has_desktop = [] { return true; };
        s.type = [&](std::u16string_view) {
            mark("type");
            return row.typing;
        };
        s.typing_changed = [&] { mark("changed"); };
        s.typed_keys_decided = [&] { mark("decided"); };
        VoiceController controller(std::move(s));
        typing = &controller;
        EXPECT_FALSE(controller.typing());
        controller.deliver_text("hello world", c, false);
        // The mark is set before the first key and is still set while the hooks are waited for.
        // Cleared any earlier, the last keys of the controller's own typing could be taken for the
        // user's.
        EXPECT_EQ(seen, (std::vector<std::string>{"changed marked", "type marked", "decided marked",
                                                  "changed unmarked"}));
        EXPECT_FALSE(controller.typing());
    }
}

// A text holding a tab or a line break is pasted whatever the commit mode that would type it, so
// that the field takes them as text and no key moves the focus or sends; typed only when the
// clipboard is busy, and a text without them is typed as before.
TEST_F(VoiceControllerTest, TabsAndLineBreaksArePastedRatherThanTyped) {
    struct Row {
        std::string mode;
        bool client;
        bool clipboard_free;
        std::string text;
        std::string ways;
    };
    // The sizes count the breaks as units: "one\ttwo\nthree" is 3 + 1 + 3 + 1 + 5 = 13, and a
    // carriage return with its line feed counts 2. The rows with a busy clipboard show typing as
    // the last resort, and the last row shows plain text being typed though the clipboard is free.
    const Row rows[] = {
        {"sendinput", true, true, "one\ttwo\nthree", "ctrl_v 13;"},
        {"sendinput", true, true, "one\r\ntwo", "ctrl_v 8;"},
        {"tsf", false, true, "one\ntwo", "ctrl_v 7;"},
        {"sendinput", true, false, "one\ntwo", "sendinput 7;"},
        {"ctrl_v", true, false, "one\ntwo", "sendinput 7;"},
        {"sendinput", true, true, "one two", "sendinput 7;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode + " " + row.text);
        typed.clear();
        pasted.clear();
        client = row.client;
        clipboard_free = row.clipboard_free;
        config::VoiceInputConfig c = settings;
        c.commit_mode = row.mode;
        VoiceServices s = services();
        s.has_desktop = [] { return true; };
        std::string ways;
        s.delivered = [&ways](std::string_view way, std::u16string_view part) {
            ways += std::string(way) + " " + std::to_string(part.size()) + ";";
        };
        VoiceController controller(std::move(s));
        controller.deliver_text(row.text, c, false);
        EXPECT_EQ(ways, row.ways);
        // Either `pasted` or `typed` holds the text. Joining them checks that it went out once,
        // complete and with its tabs and breaks unchanged, whichever way it took.
        EXPECT_EQ(platform::utf16_to_utf8(pasted + typed), row.text);
    }
}

// A paste whose program has not read it within the bound stays on the clipboard, in either commit
// mode that pastes: told so by the clipboard's thread, the log says so with the length, and the
// overlay shows the notice for a while; during a recording the log alone, the recording's face
// left as it is.
TEST_F(VoiceControllerTest, AnUnreadPasteIsLeftOnTheClipboardWithTheNotice) {
    const std::string logged =
        "voice: the program did not read the paste; the dictation was left on the clipboard; 7 characters";
    for (const std::string mode : {"sendinput", "ctrl_v"}) {
        SCOPED_TRACE(mode);
        {
            std::lock_guard lock(mutex);
            events.clear();
        }
        overlay.set([&] {
            overlay.shown = false;
            overlay.text.clear();
            // Set beforehand so that the check below proves the notice takes the buttons away, and
            // not merely that they were never shown.
            overlay.buttons = true;
        });
        config::VoiceInputConfig c = settings;
        c.commit_mode = mode;
        VoiceServices s = services();
        s.has_desktop = [] { return true; };
        std::function<void()> unread;
        s.paste = [&](std::u16string_view, bool for_now, std::function<void()> told) {
            // In sendinput mode the paste stands in for typing, because the text holds a line
            // break, so the clipboard's earlier content is to come back. In ctrl_v mode the text
            // is meant to stay there.
            EXPECT_EQ(for_now, mode == "sendinput");
            unread = std::move(told);
            return true;
        };
        VoiceController controller(std::move(s));
        controller.deliver_text("one\ntwo", c, false);
        ASSERT_TRUE(unread);
        EXPECT_FALSE(saw(logged));
        // The test plays the clipboard's thread and decides when the paste counts as unread; the
        // check before it shows that a paste merely made is not logged as such.
        unread();
        EXPECT_TRUE(saw(logged));
        overlay.set([&] {
            EXPECT_TRUE(overlay.shown);
            EXPECT_EQ(overlay.text, kLeftOnClipboardNotice);
            EXPECT_EQ(overlay.mode, kOverlayBars);
            EXPECT_TRUE(overlay.text_visible);
            EXPECT_FALSE(overlay.buttons);
        });
        // Waiting the notice out takes the whole of kNoticeShown, five seconds, so it is done for
        // one of the two modes.
        if (mode != "sendinput") continue;
        // Its time passed, it goes.
        EXPECT_TRUE(testsupport::poll_until([&] {
            std::lock_guard lock(overlay.mutex);
            return !overlay.shown;
        }));
    }

    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    config::VoiceInputConfig c = settings;
    c.commit_mode = "sendinput";
    VoiceServices s = services();
    s.has_desktop = [] { return true; };
    std::function<void()> unread;
    s.paste = [&](std::u16string_view, bool, std::function<void()> told) {
        unread = std::move(told);
        return true;
    };
    VoiceController controller(std::move(s));
    controller.set_input_active(true);
    controller.start();
    // Delivered before the recording starts, so the late report of the unread paste concerns an
    // older dictation while a new one is on the screen.
    controller.deliver_text("one\ntwo", c, false);
    ASSERT_TRUE(unread);
    controller.post_command(VoiceCommand::start);
    settle(controller);
    ASSERT_TRUE(controller.recording());
    // Emptied after the recording has set up its face, so that any text found afterwards must come
    // from the report.
    overlay.set([&] { overlay.text.clear(); });
    unread();
    EXPECT_TRUE(saw(logged));
    overlay.set([&] {
        EXPECT_TRUE(overlay.shown);
        EXPECT_TRUE(overlay.active);
        EXPECT_EQ(overlay.text, u"");
    });
}

// A stream the sound server ends mid-recording only stops the frames: the recording goes on with
// its bars flat and no message, and when the user ends it what was heard before is recognised and
// delivered, uploaded or streamed, and the programs it muted are unmuted; a block the source still
// hands over after the end is not part of it. A streaming service is told at once that no more
// audio comes, so that it answers before its idle limit closes the connection. Only a frame callback that threw discards the
// recording, at once and with the message.
TEST_F(VoiceControllerTest, AnEndedStreamKeepsTheSpeechAndOnlyAThrowDiscardsIt) {
    struct Row {
        std::string what;
        bool streaming;
        bool throws;
    };
    const Row rows[] = {{"uploaded, the stream ended", false, false},
                        {"streamed, the stream ended", true, false},
                        {"uploaded, the callback threw", false, true},
                        {"streamed, the callback threw", true, true}};
    // Muting has to be on for the expectations on "restore" to mean anything, since the audio is
    // unmuted only when the recording has muted it.
    settings.mute_system_audio = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        settings.asr_provider = row.streaming ? "doubao" : "siliconflow";
        events.clear();
        messages.clear();
        sent.clear();
        uploaded_frames = 0;
        auto streamed = std::make_shared<HeardStream>();
        VoiceServices s = services();
        s.mute_system_audio = [this] { note("mute"); };
        s.restore_system_audio = [this] { note("restore"); };
        s.open_stream = [streamed](const config::VoiceInputConfig&, const std::string&,
                                   std::function<void(const std::string&)>) -> std::unique_ptr<StreamingRecognition> {
            return std::make_unique<CountingStream>(streamed, "你好");
        };
        VoiceController controller(std::move(s));
        controller.set_input_active(true);
        controller.start();
        controller.post_command(VoiceCommand::start);
        settle(controller);
        ASSERT_TRUE(controller.recording());
        source->feed(8000);
        if (row.throws) {
            // The next block's level makes the overlay throw inside the frame callback, which is
            // the failure that ends a recording, unlike a stream that merely stops.
            overlay.level_throws = true;
            source->feed(320);
        } else {
            source->lose();
        }
        // Frames after the end, whichever way it came: they must not be counted, so 8000 and not
        // 12000 are expected further down.
        source->feed(4000);
        settle_worker(controller);
        if (row.throws) {
            // Also waits for the background tasks, since a discarded streaming session is
            // cancelled on one of them and not on the worker.
            settle(controller);
            EXPECT_FALSE(controller.recording());
            EXPECT_EQ(messages, (std::vector<std::u16string>{u"录音中断，请重试。"}));
            EXPECT_EQ(uploaded_frames, 0u);
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(saw("restore"));
            EXPECT_FALSE(overlay.shown);
            continue;
        }
        EXPECT_TRUE(controller.recording()) << "only the user ends it";
        {
            std::lock_guard lock(overlay.mutex);
            EXPECT_TRUE(overlay.shown);
            // The loud frames before had raised the level to 1, so 0 shows that the end of the
            // stream flattens the bars and does not leave them standing at the last level.
            EXPECT_EQ(overlay.level, 0.0f);
        }
        EXPECT_TRUE(saw("voice: the microphone's stream ended after 8000 frames; the recording keeps them"));
        // The recording is still running, so the other programs stay muted until the user ends it.
        EXPECT_FALSE(saw("restore"));
        // For an uploaded recording no stream was opened, so its flag stays false; for a streamed
        // one it must be set here, before the stop is posted.
        EXPECT_EQ(streamed->audio_ended.load(), row.streaming) << "told as the stream ends, not at the release";
        controller.post_command(VoiceCommand::stop);
        settle(controller);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(row.streaming ? streamed->frames.load() : uploaded_frames, 8000u);
        EXPECT_EQ(sent, (std::vector<Sent>{{kCommitChunkKind, row.streaming ? u"你好" : u"你好世界"}}));
        EXPECT_TRUE(saw("restore"));
        EXPECT_TRUE(saw("end cue"));
    }
}

// While a streaming recording waits for a silent service, its face ("正在识别…") is cancelled as
// the others are (a client's cancel command and a right click both cancel): it goes, nothing is
// delivered, and the session is ended rather than left to its read time-out.
TEST_F(VoiceControllerTest, TheStreamingFaceAfterTheReleaseCanBeCancelled) {
    settings.asr_provider = "doubao";
    struct Row {
        std::string how;
        std::function<void(VoiceController&)> cancel;
    };
    const Row rows[] = {
        {"cancel command", [](VoiceController& c) { c.post_command(VoiceCommand::cancel); }},
        {"right click", [](VoiceController& c) { c.on_overlay_action(0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        auto service = std::make_shared<SilentService>();
        VoiceServices s = services();
        s.open_stream = [service](const config::VoiceInputConfig&, const std::string&,
                                  std::function<void(const std::string&)>) -> std::unique_ptr<StreamingRecognition> {
            return std::make_unique<SilentStream>(service);
        };
        VoiceController controller(std::move(s));
        controller.set_input_active(true);
        controller.start();
        controller.post_command(VoiceCommand::start);
        settle_worker(controller);
        source->feed(8000);
        controller.post_command(VoiceCommand::stop);
        settle_worker(controller);
        // The worker being idle only means that the pipeline was handed over. This makes sure it
        // has reached finish(), so the cancel below has a waiting session to end.
        ASSERT_TRUE(service->wait_until_finishing());
        {
            std::lock_guard lock(overlay.mutex);
            EXPECT_TRUE(overlay.shown);
            EXPECT_EQ(overlay.text, u"正在识别…");
        }
        row.cancel(controller);
        settle(controller);
        EXPECT_FALSE(overlay.shown);
        // False would mean that finish() ran into its 30-second limit, so the session had been
        // left to time out even though the overlay was hidden and nothing was delivered.
        EXPECT_TRUE(service->ended_by_cancel);
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(typed.empty());
    }
}

TEST_F(VoiceControllerTest, InlinePreviewSendsChangesOnlyAndEndsWithoutText) {
    settings.asr_provider = "doubao";
    settings.stream_inline_preedit = true;
    stream_text = "";
    VoiceController controller(services());
    controller.set_input_active(true);
    controller.start();
    const std::function<void(const std::string&)> on_text = start_stream(controller);
    ASSERT_TRUE(controller.recording());
    // Three partial answers make two previews: the repeated one equals the last preview sent and
    // is dropped, while the longer one replaces it.
    on_text("你");
    on_text("你");
    on_text("你好");
    source->feed(4000);
    controller.post_command(VoiceCommand::stop);
    settle(controller);
    // The empty final result ends the preview with kind 16 and commits nothing.
    EXPECT_EQ(sent, (std::vector<Sent>{{kInlinePreviewKind, u"你"}, {kInlinePreviewKind, u"你好"}, {kEndPreviewKind, u""}}));
    EXPECT_TRUE(typed.empty());
}

}  // namespace
}  // namespace voice
