// corvane-probe record / transcribe and corvane-config test / list-models as a user runs them:
// the real programs, a private sound server with a tone playing into it, and a loopback
// transcription service.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::LoopbackHttpServer;
using namespace std::chrono_literals;

using ToolRun = testsupport::ProgramRun;

ToolRun run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& input = "") {
    return testsupport::run_program(program, args, input);
}

// The RMS of the loudest 0.1 s of a 16 kHz mono WAV, or -1 when it is not one.
double loudest_rms_of_wav(const std::string& bytes, const std::filesystem::path& scratch) {
    // libsndfile opens a path here, not a buffer, so the bytes go through a scratch file that the
    // next call with the same path overwrites.
    testsupport::write_file(scratch, bytes);
    SF_INFO info{};
    SNDFILE* file = sf_open(scratch.c_str(), SFM_READ, &info);
    if (!file) return -1;
    // The window size below assumes 16000 samples a second on one channel, so another format gives
    // -1 like an unreadable file, and the handle is closed on this path too.
    if (info.samplerate != 16000 || info.channels != 1) {
        sf_close(file);
        return -1;
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    double loudest = 0;
    // Steps over whole 1600-sample windows and ignores the remainder. With 4000 samples the
    // windows start at 0 and 1600, and 3200 is left out because 4800 > 4000. A valid WAV shorter
    // than one window gives 0, not -1.
    for (std::size_t at = 0; at + 1600 <= samples.size(); at += 1600) {
        double sum = 0;
        for (std::size_t i = at; i < at + 1600; ++i) sum += double(samples[i]) * samples[i];
        loudest = std::max(loudest, std::sqrt(sum / 1600));
    }
    return loudest;
}

// Members are built in declaration order and destroyed in reverse. The paths and environment
// values need home first, and server comes last because its handler uses home, mutex and heard,
// which must outlive it.
class VoiceTools : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no program runs without the
        // sound server.
        ASSERT_TRUE(daemon.running());
        // Written here because the endpoint contains the loopback server's base URL, which exists
        // only once the members are built.
        testsupport::write_file(
            config / "config.toml",
            "[voice_input]\nasr_provider = \"openai\"\nasr_endpoint = \"" + server.base_url() +
                "/v1/audio/transcriptions\"\nasr_model = \"m\"\nasr_token_openai = \"sk-e2e\"\n");
    }

    testsupport::PulseDaemon daemon;
    testsupport::TempDir home;
    std::filesystem::path config = home / "config";
    testsupport::ScopedEnv home_env{"HOME", home.path().string()};
    testsupport::ScopedEnv xdg_config{"XDG_CONFIG_HOME", (home / "xdg").string()};
    testsupport::ScopedEnv xdg_runtime{"XDG_RUNTIME_DIR", (home / "runtime").string()};
    testsupport::ScopedEnv data_env{"TARNWICK_IME_DATA_DIR", (home / "data").string()};
    testsupport::ScopedEnv config_env{"TARNWICK_IME_CONFIG_DIR", config.string()};
    // Guards heard, which the request handler writes and the test body reads.
    std::mutex mutex;
    // Stays -1 until an upload with a readable WAV arrives, so no real loudness can be confused
    // with it.
    double heard = -1;
    LoopbackHttpServer server{[this](const LoopbackHttpServer::Request& request) {
        // rfind with position 0 is a prefix test. The ids are sent as b, a so that the sorted
        // output of list-models can be told from the reply's own order.
        if (request.target.rfind("/v1/models", 0) == 0)
            return LoopbackHttpServer::Response{200, "application/json", R"({"data":[{"id":"b"},{"id":"a"}]})"};
        // The blank line after this header ends the part's headers, so the audio bytes start right
        // behind it.
        const std::string start = "Content-Type: audio/wav\r\n\r\n";
        const auto from = request.body.find(start);
        double rms = -1;
        if (from != std::string::npos) {
            const auto wav = request.body.substr(from + start.size());
            // Cuts at the last boundary marker, since the same bytes could also occur inside the
            // audio. This relies on the audio being the last part of the body.
            rms = loudest_rms_of_wav(wav.substr(0, wav.rfind("\r\n--")), home / "heard.wav");
        }
        // The WAV is measured before the lock is taken, which then covers just the store.
        std::lock_guard lock(mutex);
        heard = rms;
        return LoopbackHttpServer::Response{200, "application/json", R"({"text":"听到了"})"};
    }};
};

TEST_F(VoiceTools, RecordAndTranscribeHearTheTone) {
    // XDG_RUNTIME_DIR points here, and the XDG convention is a directory that only its owner can
    // access.
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    // Long enough to outlast both programs however slowly they start; stopped after them.
    const auto tone = home / "tone.wav";
    testsupport::write_tone_wav(tone, 440, 0.37, 60.0);
    const int player = testsupport::start_pulse_tool("paplay", {tone.string()});
    // Recording before the stream plays would capture silence, so the programs start only after
    // this.
    ASSERT_TRUE(daemon.wait_until_playing()) << "the tone never played";

    const ToolRun recorded = run_tool(CORVANE_PROBE, {"record", "--seconds", "0.5"});
    EXPECT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_EQ(recorded.out.rfind("frames ", 0), 0u) << recorded.out;

    const ToolRun transcribed = run_tool(CORVANE_PROBE, {"transcribe", "--seconds", "1.5"});
    testsupport::stop_pulse_tool(player);
    EXPECT_EQ(transcribed.status, 0) << transcribed.err;
    EXPECT_NE(transcribed.out.find("\ntext 听到了\n"), std::string::npos)
        << transcribed.out << transcribed.err;
    {
        std::lock_guard lock(mutex);
        // A sine of amplitude 0.37 has an RMS of 0.37 / √2 = 0.2616. Silence (0) and a missing or
        // wrong WAV (-1) both fall outside the 0.05 tolerance.
        EXPECT_NEAR(heard, 0.2616, 0.05) << "the upload is a 16 kHz mono WAV with the tone in it";
    }
    // A malformed number exits with 2, while the unsupported test type below exits with 1.
    EXPECT_EQ(run_tool(CORVANE_PROBE, {"record", "--seconds", "x"}).status, 2);
}

TEST_F(VoiceTools, ConfigTestReadsTheTokenFromStandardInput) {
    const std::string endpoint = "endpoint=" + server.base_url() + "/v1/audio/transcriptions";
    const ToolRun tested = run_tool(
        CORVANE_CONFIG, {"test", "voice.asr", "provider=openai", endpoint, "token=-", "model=m"},
        "sk-from-stdin\n");
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_EQ(tested.out, "ok 连接成功，API Key 和模型配置有效。\n");
    // The configuration file holds a different token, so this shows that the one from standard
    // input is used, with its newline removed.
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer sk-from-stdin");
    // The shared prefix covers both the piped token and the configured one; neither may be echoed
    // on either stream.
    EXPECT_EQ(tested.out.find("sk-"), std::string::npos);
    EXPECT_EQ(tested.err.find("sk-"), std::string::npos);

    const ToolRun listed =
        run_tool(CORVANE_CONFIG, {"list-models", "voice.asr", endpoint, "token=-"}, "sk-from-stdin\n");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "a\nb\n");

    const ToolRun refused = run_tool(CORVANE_CONFIG, {"test", "translation", "x=1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "failed 不支持的配置测试类型。\n");
}

}  // namespace
