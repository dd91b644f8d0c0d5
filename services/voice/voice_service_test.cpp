#include "services/voice/voice_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "platform/desktop/headless_desktop.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/test_support.h"

namespace voice {
namespace {

TEST(VoiceServiceTest, EachCueIsTakenFromTheDataFolderElseBesideTheProgram) {
    testsupport::TempDir dir;
    const std::filesystem::path data = dir / "data";
    testsupport::write_file(data / "assets" / "audios" / "start.mp3", "cue");
    const std::filesystem::path program = dir / "bin" / "CorvaneServer";
    struct Row {
        std::string name;
        std::filesystem::path folder;
        std::filesystem::path executable;
        std::filesystem::path expected;
    };
    const std::string long_name(300, 'x');
    const std::vector<Row> rows = {
        {"start.mp3", data, program, data / "assets" / "audios" / "start.mp3"},
        {"end.mp3", data, program, dir / "bin" / "assets" / "audios" / "end.mp3"},
        {"start.mp3", {}, program, dir / "bin" / "assets" / "audios" / "start.mp3"},
        // No limit on the program's path.
        {"end.mp3", {}, dir / long_name / "CorvaneServer", dir / long_name / "assets" / "audios" / "end.mp3"},
        {"end.mp3", {}, {}, {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(cue_sound_path(app::DataPaths{row.folder}, row.name, row.executable), row.expected)
            << row.name << " " << row.folder;
    }
}

TEST(VoiceServiceTest, WithoutTheServiceCommandsAndKeysDoNothing) {
    VoiceService voice;
    EXPECT_FALSE(voice.handle_window_message(0x80B5));
    EXPECT_EQ(voice.on_key_event({VoiceKey::right_alt, true}), KeyDecision{});
    const voice_control::VoiceActions actions = voice.voice_actions();
    ASSERT_TRUE(actions.start_recording && actions.stop_recording && actions.cancel);
    actions.start_recording();
    voice.apply_settings();
    EXPECT_FALSE(voice.attach_keys(":none")) << "no display, no push-to-talk";
    voice.detach_keys();
    platform::desktop::HeadlessDesktop desktop;
    EXPECT_FALSE(voice.attach_overlay_window(desktop));
}

TEST(VoiceServiceTest, TheOverlayWindowLivesWhileAttached) {
    VoiceService voice;
    ASSERT_TRUE(voice.initialize(app::DataPaths{}));
    platform::desktop::HeadlessDesktop desktop;
    ASSERT_TRUE(voice.attach_overlay_window(desktop));
    EXPECT_NE(desktop.find_window("CorvaneWaveOverlay"), 0u);
    voice.detach_overlay_window();
    EXPECT_EQ(desktop.find_window("CorvaneWaveOverlay"), 0u);
    voice.shutdown();
}

TEST(VoiceServiceTest, TheHiddenWindowTakesTheFiveMessagesOnItsThread) {
    VoiceService voice;
    const auto desktop = std::make_shared<platform::desktop::HeadlessDesktop>();
    std::vector<std::uint32_t> handled;
    ASSERT_NE(voice.attach_message_window(desktop,
                                          [&](std::uint32_t message) {
                                              handled.push_back(message);
                                              if (message == static_cast<std::uint32_t>(VoiceMessage::cancel))
                                                  desktop->post_quit(0);
                                              return true;
                                          }),
              0u);
    for (const VoiceMessage m : {VoiceMessage::start, VoiceMessage::stop, VoiceMessage::toggle, VoiceMessage::lock,
                                 VoiceMessage::cancel})
        voice.post_window_message(m);
    EXPECT_TRUE(handled.empty()) << "posted, not handled on the poster's thread";
    EXPECT_EQ(desktop->run_loop(), 0);
    EXPECT_EQ(handled, (std::vector<std::uint32_t>{32949, 32950, 32951, 32952, 32953}));
    voice.detach_message_window();
    // Without the window a message is handled at once, by the service (none here).
    voice.post_window_message(VoiceMessage::start);
    EXPECT_EQ(handled.size(), 5u);
}

// Each program makes its own voice input: two of them on one desktop keep their hidden windows and
// their messages apart.
TEST(VoiceServiceTest, TwoServicesKeepTheirOwnHiddenWindows) {
    const auto desktop = std::make_shared<platform::desktop::HeadlessDesktop>();
    VoiceService first;
    VoiceService second;
    std::vector<std::uint32_t> to_first;
    std::vector<std::uint32_t> to_second;
    ASSERT_NE(first.attach_message_window(desktop,
                                          [&](std::uint32_t message) {
                                              to_first.push_back(message);
                                              return true;
                                          }),
              0u);
    ASSERT_NE(second.attach_message_window(desktop,
                                           [&](std::uint32_t message) {
                                               to_second.push_back(message);
                                               desktop->post_quit(0);
                                               return true;
                                           }),
              0u);
    first.post_window_message(VoiceMessage::toggle);
    second.post_window_message(VoiceMessage::cancel);
    EXPECT_EQ(desktop->run_loop(), 0);
    EXPECT_EQ(to_first, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(VoiceMessage::toggle)}));
    EXPECT_EQ(to_second, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(VoiceMessage::cancel)}));
    first.detach_message_window();
    second.detach_message_window();
}

// The settings of a fresh process while it lives, voice input switched as a test asks.
class VoiceInputSwitch {
public:
    VoiceInputSwitch() { testsupport::fresh_settings(); }
    ~VoiceInputSwitch() { testsupport::fresh_settings(); }
    VoiceInputSwitch(const VoiceInputSwitch&) = delete;
    VoiceInputSwitch& operator=(const VoiceInputSwitch&) = delete;

    void set(bool on) {
        config::VoiceInputConfig settings = config::copy_voice_input_settings();
        settings.voice_input = on;
        config::store_voice_input_settings(settings);
    }
};

constexpr const char* kCaptureClient = "Corvane voice capture";

// The sound server's clients that voice input makes: the microphone's and the cues'.
std::size_t voice_clients() {
    return testsupport::clients_named(kCaptureClient) + testsupport::clients_named("Corvane cues");
}

// Voice input off, as it is by default, holds nothing of the sound server; switched on, it
// connects ahead of the first dictation, which then keeps what is said from the press on; switched
// off again, it lets go. A start with it on connects the same way.
TEST(VoiceServiceOnASoundServer, ConnectsOnlyWhileVoiceInputIsOn) {
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    VoiceInputSwitch voice_input;
    {
        VoiceService voice;
        ASSERT_TRUE(voice.initialize(app::DataPaths{}));
        EXPECT_EQ(voice_clients(), 0u) << "off at the start";
        voice_input.set(true);
        voice.apply_settings();
        EXPECT_TRUE(testsupport::poll_until([] { return testsupport::clients_named(kCaptureClient) == 1; }))
            << "switched on: connected before any dictation";
        voice_input.set(false);
        voice.apply_settings();
        EXPECT_TRUE(testsupport::poll_until([] { return voice_clients() == 0; })) << "switched off: let go";
        voice.shutdown();
    }
    voice_input.set(true);
    VoiceService voice;
    ASSERT_TRUE(voice.initialize(app::DataPaths{}));
    EXPECT_TRUE(testsupport::poll_until([] { return testsupport::clients_named(kCaptureClient) == 1; }))
        << "on at the start";
    voice.shutdown();
}

// A sound server that takes the connection and never answers holds no start of voice input: with
// it off nothing connects at all, and with it on the connection is tried after the start, whose
// end does not wait for the sound server to give up.
TEST(VoiceServiceOnASoundServer, StartsWithoutWaitingForASoundServerThatNeverAnswers) {
    testsupport::SilentSoundServer silent;
    ASSERT_TRUE(silent.listening());
    VoiceInputSwitch voice_input;
    {
        VoiceService voice;
        ASSERT_TRUE(voice.initialize(app::DataPaths{}));
        EXPECT_FALSE(silent.connection_waiting()) << "off: no connection";
        voice.shutdown();
    }
    voice_input.set(true);
    std::atomic<bool> started{false};
    std::atomic<bool> tried{false};
    std::atomic<bool> given_up_before_start{false};
    std::thread sound_server([&] {
        if (!silent.take_connection(std::chrono::seconds(30)) || !silent.wait_until_let_go(std::chrono::seconds(30)))
            return;
        given_up_before_start = !started.load();
        tried = true;
    });
    VoiceService voice;
    const bool initialized = voice.initialize(app::DataPaths{});
    started = true;
    sound_server.join();
    EXPECT_TRUE(initialized);
    EXPECT_TRUE(tried) << "on: the connection was tried, and given up";
    EXPECT_FALSE(given_up_before_start) << "the start waited for the sound server";
    voice.shutdown();
}

}  // namespace
}  // namespace voice
