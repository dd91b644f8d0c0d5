// corvane-probe dictate --hold-ms N: one dictation as a user makes it on the X display (DISPLAY
// names it): voice input with the settings of config.toml and an active client, right Alt held
// through XTest until the recording shows its face and N ms more, then what it showed and
// delivered, one line each.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/clipboard_listener.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/desktop/x11_input.h"
#include "platform/sound_capture.h"
#include "platform/utf16.h"
#include "services/voice/microphone_capture.h"
#include "services/voice/voice_service.h"
#include "tools/probe/probe.h"

namespace {

using namespace std::chrono_literals;

// How long the recording may take to start, the pipeline after the release, and the clipboard
// after a paste: far more than they take, so that a busy machine only makes the run slower.
constexpr auto kFaceWait = 30s;
constexpr auto kDeliveryWait = 30s;
constexpr auto kClipboardWait = 30s;
constexpr std::uint32_t kRightAlt = 0xffea;

// The lines of one run, printed as they come from the window's thread and the pipeline's tasks.
struct Transcript {
    std::mutex mutex;
    std::condition_variable changed;
    std::ostream* out = nullptr;
    bool face = false;
    bool delivered = false;
    bool pasted = false;
    bool clipboard = false;

    void line(const std::string& text) {
        std::lock_guard lock(mutex);
        *out << text << '\n' << std::flush;
    }
    template <class Predicate>
    bool wait(std::chrono::seconds limit, Predicate ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, ready);
    }
};

// Every copied text goes into the transcript.
class TranscriptClipboard final : public platform::ClipboardReader {
public:
    explicit TranscriptClipboard(Transcript& transcript) : transcript_(transcript) {}
    bool wanted() override { return true; }
    void on_text(std::uint32_t, std::string text) override;

private:
    Transcript& transcript_;
};

// One line per text, whatever it holds.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

void TranscriptClipboard::on_text(std::uint32_t, std::string text) {
    transcript_.line("clipboard " + one_line(std::move(text)));
    std::lock_guard lock(transcript_.mutex);
    transcript_.clipboard = true;
    transcript_.changed.notify_all();
}

// What the dictation shows and delivers goes into the transcript.
voice::DictationWatcher watch_into(Transcript& transcript) {
    return {.face_shown =
                [&transcript](int mode) {
                    transcript.line(fmt::format("overlay {}", mode));
                    std::lock_guard lock(transcript.mutex);
                    transcript.face = true;
                    transcript.changed.notify_all();
                },
            .delivered =
                [&transcript](std::string_view way, std::u16string_view text) {
                    transcript.line(fmt::format("delivered {} {}", way,
                                                one_line(platform::utf16_to_utf8(text))));
                    std::lock_guard lock(transcript.mutex);
                    transcript.delivered = true;
                    transcript.pasted = transcript.pasted || way == "ctrl_v";
                    transcript.changed.notify_all();
                }};
}

// The user: holds right Alt, speaks once the recording shows, lets go, and waits for the text
// (and the clipboard after a paste), while this thread runs the desktop's loop.
void dictate_once(voice::VoiceService& voice, platform::desktop::X11Desktop& desktop,
                  platform::desktop::X11Input& fingers, Transcript& transcript, long hold_ms) {
    voice.set_input_active(true);
    std::thread user([&] {
        bool held = fingers.press_key(kRightAlt);
        if (held) {
            transcript.wait(kFaceWait, [&] { return transcript.face; });
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
            held = fingers.release_key(kRightAlt);
        }
        if (!held) {
            transcript.line("cannot hold alt_r");
        } else if (transcript.wait(kDeliveryWait, [&] { return transcript.delivered; })) {
            // Parts of a text still on their way arrive meanwhile.
            transcript.wait(kClipboardWait, [&] { return !transcript.pasted || transcript.clipboard; });
        }
        desktop.post_quit(0);
    });
    desktop.run_loop();
    user.join();
    voice.set_input_active(false);
}

int dictate_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    long hold_ms = 0;
    if (args.size() != 2 || args[0] != "--hold-ms" || !probe::parse_hold_ms(args[1], hold_ms)) {
        err << "usage: corvane-probe dictate --hold-ms N (milliseconds from 0 to 60000)\n";
        return 2;
    }
    const char* display_name = std::getenv("DISPLAY");
    if (display_name == nullptr || *display_name == '\0') {
        err << "no X display (DISPLAY is not set)\n";
        return 1;
    }
    const std::string display = display_name;
    const auto desktop = platform::desktop::X11Desktop::open(display);
    auto typing = platform::desktop::X11Input::open(display);
    const auto fingers = platform::desktop::X11Input::open(display);
    if (!desktop || !typing || !fingers) {
        err << "cannot open the X display " << display << " with XTest\n";
        return 1;
    }
    // Without a microphone the dictation would hold the key through every wait for nothing.
    {
        voice::MicrophoneCapture microphone(platform::make_pulse_capture_source());
        if (!microphone.start([](const float*, std::size_t) {})) {
            err << probe::kNoMicrophone << '\n';
            return 1;
        }
        microphone.stop();
    }
    probe::load_settings(data);

    Transcript transcript;
    transcript.out = &out;
    std::string listen_error;
    TranscriptClipboard copies(transcript);
    const auto listener = platform::ClipboardListener::start(copies, listen_error);

    platform::desktop::install_desktop(desktop);
    platform::set_desktop_input(std::move(typing));
    int status = 0;
    voice::VoiceService voice;
    if (!voice.initialize(data, watch_into(transcript))) {
        err << "voice input cannot start\n";
        status = 1;
    } else if (!voice.attach_keys(display)) {
        err << "push-to-talk cannot watch the keys of " << display << '\n';
        status = 1;
    }
    if (status == 0) {
        voice.attach_message_window(desktop);
        if (!voice.attach_overlay_window(*desktop)) err << "no overlay window\n";
        dictate_once(voice, *desktop, *fingers, transcript, hold_ms);
    }
    voice.detach_keys();
    voice.detach_overlay_window();
    voice.detach_message_window();
    voice.shutdown();
    platform::set_desktop_input(nullptr);
    platform::desktop::install_desktop(nullptr);
    if (status != 0) return status;
    std::lock_guard lock(transcript.mutex);
    if (!transcript.delivered) {
        err << "nothing was delivered\n";
        return 1;
    }
    return 0;
}

}  // namespace

PROBE_COMMAND(dictate, "dictate --hold-ms N", dictate_command);
