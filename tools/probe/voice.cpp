// corvane-probe record / transcribe: the microphone and the recognition chain of voice input,
// with the settings of config.toml, from the command line.

#include <charconv>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/voice_input_config.h"
#include "config/voice_providers.h"
#include "services/voice/doubao_streaming.h"
#include "services/voice/microphone_capture.h"
#include "services/voice/transcript_polish.h"
#include "services/voice/transcription_upload.h"
#include "services/voice/voice_controller.h"
#include "tools/probe/probe.h"

namespace {

// "--seconds S" with 0 < S <= 600.
bool parse_seconds(const probe::Args& args, double& seconds) {
    if (args.size() != 2 || args[0] != "--seconds") return false;
    const auto& text = args[1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    return error == std::errc() && end == text.data() + text.size() && seconds > 0 &&
           seconds <= 600;
}

struct Recording {
    std::mutex mutex;
    std::vector<float> samples;
};

// Records for `seconds`, handing each block also to `also`; prints "frames N rms R". False when
// the microphone did not start or the recording broke.
bool record(double seconds, Recording& recording, const platform::FrameCallback& also,
            std::ostream& out, std::ostream& err) {
    voice::MicrophoneCapture capture(platform::make_pulse_capture_source());
    const bool started = capture.start([&](const float* frames, std::size_t count) {
        {
            std::lock_guard lock(recording.mutex);
            recording.samples.insert(recording.samples.end(), frames, frames + count);
        }
        if (also) also(frames, count);
    });
    if (!started) {
        err << probe::kNoMicrophone << '\n';
        return false;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    capture.stop();
    if (capture.failed()) {
        err << "the recording broke off\n";
        return false;
    }
    out << "frames " << recording.samples.size() << " rms "
        << voice::rms_of(recording.samples.data(), recording.samples.size()) << '\n';
    return true;
}

int cmd_record(const probe::Args& args, const app::DataPaths&, std::ostream& out,
               std::ostream& err) {
    double seconds = 0;
    if (!parse_seconds(args, seconds)) {
        err << "record takes --seconds S\n";
        return 2;
    }
    Recording recording;
    return record(seconds, recording, nullptr, out, err) ? 0 : 1;
}

int cmd_transcribe(const probe::Args& args, const app::DataPaths& data, std::ostream& out,
                   std::ostream& err) {
    double seconds = 0;
    if (!parse_seconds(args, seconds)) {
        err << "transcribe takes --seconds S\n";
        return 2;
    }
    probe::load_settings(data);
    const config::VoiceInputConfig settings = config::copy_voice_input_settings();
    Recording recording;
    std::string text, error;
    if (voice::is_doubao_provider(settings.asr_provider)) {
        voice::DoubaoStreamingSession session(voice::doubao_settings_of(settings), nullptr);
        if (!session.start()) {
            out << "error 豆包语音识别凭据或接口地址不完整。\n";
            return 1;
        }
        if (!record(
                seconds, recording,
                [&](const float* frames, std::size_t count) { session.push_audio(frames, count); },
                out, err))
            return 1;
        text = session.finish();
        error = session.error();
    } else {
        if (!record(seconds, recording, nullptr, out, err)) return 1;
        const voice::TranscriptionResult result =
            voice::transcribe_upload(recording.samples, settings);
        text = result.text;
        error = result.error;
    }
    if (!error.empty()) {
        out << "error " << error << '\n';
        return 1;
    }
    out << "text " << voice::polish_text(text, settings) << '\n';
    return 0;
}

}  // namespace

PROBE_COMMAND(record, "record --seconds S", cmd_record);
PROBE_COMMAND(transcribe, "transcribe --seconds S", cmd_transcribe);
