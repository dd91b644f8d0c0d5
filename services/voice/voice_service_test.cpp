#include "services/voice/voice_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop/headless_desktop.h"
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

}  // namespace
}  // namespace voice
