#include "services/voice/microphone_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/voice/voice_controller.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/test_support.h"

namespace voice {
namespace {

using platform::CaptureSource;
using platform::FrameCallback;
using platform::LostCallback;
using platform::make_file_capture_source;
using platform::make_pulse_capture_source;

struct Block {
    std::size_t frames;
    double rms;
    std::size_t crossings;  // sign changes between neighbouring samples
};

// Collects what a capture delivers, from whatever thread delivers it.
class BlockLog {
public:
    FrameCallback callback() {
        return [this](const float* frames, std::size_t count) {
            const double rms = rms_of(frames, count);
            std::size_t crossings = 0;
            for (std::size_t i = 1; i < count; ++i) crossings += (frames[i - 1] < 0) != (frames[i] < 0);
            std::lock_guard lock(mutex_);
            blocks_.push_back({count, rms, crossings});
        };
    }
    std::vector<Block> blocks() const {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    std::size_t frames() const {
        std::size_t total = 0;
        for (const auto& block : blocks()) total += block.frames;
        return total;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
};

// A source that counts the blocks it delivers, whether or not the capture passes them on.
class CountingSource final : public CaptureSource {
public:
    explicit CountingSource(std::unique_ptr<CaptureSource> source) : source_(std::move(source)) {}
    bool open(FrameCallback deliver, LostCallback lost) override {
        return source_->open(
            [this, deliver = std::move(deliver)](const float* frames, std::size_t count) {
                deliver(frames, count);
                frames_ += count;
            },
            std::move(lost));
    }
    void close() override { source_->close(); }
    std::atomic<std::size_t> frames_{0};

private:
    std::unique_ptr<CaptureSource> source_;
};

TEST(MicrophoneCapture, FileSourceDeliversEveryFrameAndAThrowingCallbackFailsTheRecording) {
    testsupport::TempDir dir;
    const auto wav = dir / "tone.wav";
    testsupport::write_tone_wav(wav, 440, 0.37, 0.5);
    auto counting = std::make_unique<CountingSource>(make_file_capture_source(wav));
    CountingSource& source = *counting;
    MicrophoneCapture capture(std::move(counting));

    BlockLog log;
    ASSERT_TRUE(capture.start(log.callback()));
    EXPECT_TRUE(testsupport::poll_until([&] { return log.frames() >= 8000; }));
    capture.stop();
    EXPECT_EQ(log.frames(), 8000u);
    EXPECT_NEAR(log.blocks()[5].rms, 0.37 / std::sqrt(2.0), 0.01);
    EXPECT_FALSE(capture.failed());

    // The file is delivered whole, past the throw: the blocks after it are dropped, not late.
    std::atomic<int> calls{0};
    source.frames_ = 0;
    ASSERT_TRUE(capture.start([&](const float*, std::size_t) {
        if (++calls == 2) throw std::runtime_error("full");
    }));
    EXPECT_TRUE(testsupport::poll_until([&] { return source.frames_ >= 8000; }));
    capture.stop();
    EXPECT_TRUE(capture.failed());
    EXPECT_EQ(calls.load(), 2) << "blocks after the throw are dropped";

    ASSERT_TRUE(capture.start(log.callback()));
    EXPECT_FALSE(capture.failed());
    capture.stop();
}

// Records the order of opens and closes.
class ScriptedSource final : public CaptureSource {
public:
    explicit ScriptedSource(std::vector<std::string>& events, bool opens)
        : events_(events), opens_(opens) {}
    bool open(FrameCallback, LostCallback) override {
        events_.push_back("open");
        return opens_;
    }
    void close() override { events_.push_back("close"); }

private:
    std::vector<std::string>& events_;
    bool opens_;
};

TEST(MicrophoneCapture, StartClosesASourceLeftOpenAndRefusesAnEmptyCallback) {
    struct Case {
        bool opens;
        std::vector<std::string> events;
    };
    for (const Case& c :
         {Case{true, {"open", "close", "open", "close"}}, Case{false, {"open", "open"}}}) {
        std::vector<std::string> events;
        {
            MicrophoneCapture capture(std::make_unique<ScriptedSource>(events, c.opens));
            EXPECT_EQ(capture.start([](const float*, std::size_t) {}), c.opens);
            EXPECT_EQ(capture.start([](const float*, std::size_t) {}), c.opens);
            EXPECT_FALSE(capture.start(nullptr));
        }
        EXPECT_EQ(events, c.events) << c.opens;
    }
}

TEST(MicrophoneCapture, FileSourceRefusesOtherRates) {
    testsupport::TempDir dir;
    const auto wav = dir / "tone.wav";
    testsupport::write_tone_wav(wav, 440, 0.37, 0.1, 44100);
    MicrophoneCapture capture(make_file_capture_source(wav));
    EXPECT_FALSE(capture.start([](const float*, std::size_t) {}));
    MicrophoneCapture missing(make_file_capture_source(dir / "missing.wav"));
    EXPECT_FALSE(missing.start([](const float*, std::size_t) {}));
}

TEST(MicrophoneCapture, HearsAToneThroughThePrivateSoundServer) {
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    const auto wav = daemon.folder() / "tone.wav";
    testsupport::write_tone_wav(wav, 440, 0.37, 1.0);

    MicrophoneCapture capture(make_pulse_capture_source());
    BlockLog log;
    ASSERT_TRUE(capture.start(log.callback()));
    // The capture's stream runs before the tone plays.
    ASSERT_TRUE(testsupport::poll_until([&] { return !log.blocks().empty(); }));
    ASSERT_EQ(testsupport::run_pulse_tool("paplay", {wav.string()}), 0);
    const auto loud_blocks = [&] {
        std::vector<Block> loud;
        for (const auto& block : log.blocks())
            if (block.rms > 0.05 && block.frames >= 160) loud.push_back(block);
        return loud;
    };
    const auto loud_frames = [&] {
        std::size_t frames = 0;
        for (const Block& block : loud_blocks()) frames += block.frames;
        return frames;
    };
    // Most of the second of tone, however late the capture's thread gets it.
    EXPECT_TRUE(testsupport::poll_until([&] { return loud_frames() >= 12000; })) << loud_frames();
    capture.stop();
    const auto after_stop = log.blocks().size();

    // 16 kHz: the 440 Hz tone crosses zero 880 times in 16000 samples.
    const std::vector<Block> blocks = loud_blocks();
    std::size_t frames = 0, crossings = 0;
    for (const Block& block : blocks) {
        frames += block.frames;
        crossings += block.crossings;
    }
    EXPECT_NEAR(static_cast<double>(crossings) / static_cast<double>(frames), 880.0 / 16000.0, 880.0 / 16000.0 * 0.15);
    std::vector<double> loud;
    for (const auto& block : blocks) loud.push_back(block.rms);
    ASSERT_GE(loud.size(), 5u);
    // The first and last loud blocks may hold the tone's edges; a few-frame block says little.
    for (std::size_t i = 1; i + 1 < loud.size(); ++i) EXPECT_NEAR(loud[i], 0.2616, 0.0262) << i;

    MicrophoneCapture again(make_pulse_capture_source());
    std::atomic<int> calls{0};
    ASSERT_TRUE(again.start([&](const float*, std::size_t) {
        ++calls;
        throw std::bad_alloc();
    }));
    EXPECT_TRUE(testsupport::poll_until([&] { return again.failed(); }));
    // A third capture on the same monitor hears blocks that the stopped one and the failed one
    // would have been handed too.
    MicrophoneCapture witness(make_pulse_capture_source());
    BlockLog witnessed;
    ASSERT_TRUE(witness.start(witnessed.callback()));
    EXPECT_TRUE(testsupport::poll_until([&] { return witnessed.blocks().size() >= 3; }));
    again.stop();
    witness.stop();
    EXPECT_EQ(log.blocks().size(), after_stop) << "no block after stop";
    EXPECT_EQ(calls.load(), 1);
}

// A recording fails, and says so once, when its callback throws. The sound server going away
// under it does not fail it: the end is told once, what it heard before stands, and a server that
// comes back in the old one's place hands it nothing, while a capture opened on the new server
// hears blocks.
TEST(MicrophoneCapture, OnlyAThrowFailsTheRecordingAndAnEndedStreamIsToldOnce) {
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    struct Case {
        std::string what;
        bool throws;
    };
    for (const Case& c : {Case{"the callback throws", true}, Case{"the sound server goes away", false}}) {
        SCOPED_TRACE(c.what);
        MicrophoneCapture capture(make_pulse_capture_source());
        std::atomic<std::size_t> frames{0};
        std::atomic<bool> throwing{false};
        std::atomic<int> failures{0};
        std::atomic<int> ends{0};
        ASSERT_TRUE(capture.start(
            [&](const float*, std::size_t count) {
                frames += count;
                if (throwing) throw std::runtime_error("full");
            },
            [&] { ++failures; }, [&] { ++ends; }));
        ASSERT_TRUE(testsupport::poll_until([&] { return frames.load() > 0; }));
        if (c.throws) {
            throwing = true;
            EXPECT_TRUE(testsupport::poll_until([&] { return capture.failed(); }));
        } else {
            daemon.kill();
            EXPECT_TRUE(testsupport::poll_until([&] { return ends.load() > 0; }));
            const std::size_t heard = frames.load();
            ASSERT_TRUE(daemon.restart());
            MicrophoneCapture witness(make_pulse_capture_source());
            BlockLog witnessed;
            ASSERT_TRUE(witness.start(witnessed.callback()));
            EXPECT_TRUE(testsupport::poll_until([&] { return witnessed.blocks().size() >= 3; }));
            witness.stop();
            EXPECT_EQ(frames.load(), heard) << "nothing from the server that came back";
        }
        capture.stop();
        EXPECT_EQ(capture.failed(), c.throws);
        EXPECT_EQ(failures.load(), c.throws ? 1 : 0);
        EXPECT_EQ(ends.load(), c.throws ? 0 : 1);
    }
}

// A prepared capture is connected before its first recording, and every recording opens only a
// stream on that one connection; after the sound server went away the next recording connects
// to the one that came back.
TEST(MicrophoneCapture, PreparedRecordingsShareOneConnection) {
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    const std::string name = "Corvane voice capture";
    MicrophoneCapture capture(make_pulse_capture_source());
    ASSERT_EQ(testsupport::clients_named(name), 0u);
    capture.prepare();
    EXPECT_EQ(testsupport::clients_named(name), 1u) << "connected ahead of the first recording";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 2) {
            daemon.kill();
            ASSERT_TRUE(daemon.restart());
        }
        BlockLog log;
        ASSERT_TRUE(capture.start(log.callback()));
        EXPECT_TRUE(testsupport::poll_until([&] { return log.blocks().size() >= 3; }));
        EXPECT_EQ(testsupport::clients_named(name), 1u);
        capture.stop();
    }
}

TEST(MicrophoneCapture, PulseSourceFailsWithoutAServer) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "none").string());
    MicrophoneCapture capture(make_pulse_capture_source());
    EXPECT_FALSE(capture.start([](const float*, std::size_t) {}));
}

}  // namespace
}  // namespace voice
