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
    EXPECT_FALSE(handle_window_message(0x80B5));
    EXPECT_EQ(on_key_event({VoiceKey::right_alt, true}), KeyDecision{});
    const voice_control::VoiceActions actions = voice_actions();
    ASSERT_TRUE(actions.start_recording && actions.stop_recording && actions.cancel);
    actions.start_recording();
    EXPECT_FALSE(apply_settings());
    EXPECT_FALSE(attach_keys(":none")) << "no display, no push-to-talk";
    detach_keys();
    platform::desktop::HeadlessDesktop desktop;
    EXPECT_FALSE(attach_overlay_window(desktop));
}

TEST(VoiceServiceTest, TheOverlayWindowLivesWhileAttached) {
    ASSERT_TRUE(initialize(app::DataPaths{}));
    platform::desktop::HeadlessDesktop desktop;
    ASSERT_TRUE(attach_overlay_window(desktop));
    EXPECT_NE(desktop.find_window("CorvaneWaveOverlay"), 0u);
    detach_overlay_window();
    EXPECT_EQ(desktop.find_window("CorvaneWaveOverlay"), 0u);
    shutdown();
}

TEST(VoiceServiceTest, TheHiddenWindowTakesTheFiveMessagesOnItsThread) {
    const auto desktop = std::make_shared<platform::desktop::HeadlessDesktop>();
    std::vector<std::uint32_t> handled;
    ASSERT_NE(attach_message_window(desktop,
                                    [&](std::uint32_t message) {
                                        handled.push_back(message);
                                        if (message == static_cast<std::uint32_t>(VoiceMessage::cancel))
                                            desktop->post_quit(0);
                                        return true;
                                    }),
              0u);
    for (const VoiceMessage m : {VoiceMessage::start, VoiceMessage::stop, VoiceMessage::toggle, VoiceMessage::lock,
                                 VoiceMessage::cancel})
        post_window_message(m);
    EXPECT_TRUE(handled.empty()) << "posted, not handled on the poster's thread";
    EXPECT_EQ(desktop->run_loop(), 0);
    EXPECT_EQ(handled, (std::vector<std::uint32_t>{32949, 32950, 32951, 32952, 32953}));
    detach_message_window();
    // Without the window a message is handled at once, by the service (none here).
    post_window_message(VoiceMessage::start);
    EXPECT_EQ(handled.size(), 5u);
}

}  // namespace
}  // namespace voice
