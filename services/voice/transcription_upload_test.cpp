/*
 * Tests the steps of an upload without a network: writing the WAV, building the form, and reading
 * text, error details and the trace id out of replies. Expected sizes are worked out from a
 * 44-byte header and two bytes a sample, so padding and limits can be checked by length alone. The
 * form tests cannot assume a fixed boundary, because its counter is shared by the whole process;
 * they read the boundary from the content type instead.
 */
#include "services/voice/transcription_upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "services/voice/voice_error.h"
#include "services/voice/wav.h"

namespace voice {
namespace {

// Sets only what building the form reads. Token and endpoint are left out because they matter to
// the sending alone.
config::VoiceInputConfig asr_settings(std::string provider, std::string language = "zh-cn") {
    config::VoiceInputConfig settings;
    settings.asr_provider = std::move(provider);
    settings.asr_model = "m";
    settings.language = std::move(language);
    return settings;
}

// The file part's bytes, cut out of a form body.
std::string wav_of(const MultipartUpload& upload) {
    const std::string start = "Content-Type: audio/wav\r\n\r\n";
    const auto from = upload.body.find(start) + start.size();
    const auto boundary = upload.content_type.substr(upload.content_type.find('=') + 1);
    // Searches backwards for the closing delimiter, so this relies on the file being the last part
    // of the form.
    return upload.body.substr(from, upload.body.rfind("\r\n--" + boundary + "--\r\n") - from);
}

// Reads four bytes, lowest first, as WAV stores them. The cast to unsigned char keeps a byte of
// 0x80 or more from being sign-extended into the higher bits.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(Wav, HeaderAndSampleConversion) {
    // One sample for each rule: 1.5 is clamped to 32767, -1.0 gives -32767 and not -32768,
    // -0.00001 becomes 0, and 0.5 * 32767 = 16383.5 is cut to 16383.
    const std::vector<float> samples{1.5f, -1.0f, -0.00001f, 0.5f};
    const auto wav = encode_wav(samples, 16000, 10);
    const std::string bytes(wav.begin(), wav.end());
    ASSERT_EQ(bytes.size(), 44u + 8);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 52 - 8 = 44, which is 36 plus 8
    // bytes of samples.
    EXPECT_EQ(u32_at(bytes, 4), 36u + 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    EXPECT_EQ(u32_at(bytes, 20), 0x00010001u);  // PCM, mono
    EXPECT_EQ(u32_at(bytes, 24), 16000u);
    // Bytes per second: 16000 samples of 2 bytes.
    EXPECT_EQ(u32_at(bytes, 28), 32000u);
    EXPECT_EQ(u32_at(bytes, 32), 0x00100002u);  // block align 2, 16 bits
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32_at(bytes, 40), 8u);
    const std::vector<int> expected{32767, -32767, 0, 16383};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Joins the low and high byte; the cast to 16 bits restores the sign, so 0x8001 reads as
        // -32767.
        const auto value = static_cast<std::int16_t>(wav[44 + 2 * i] | wav[45 + 2 * i] << 8);
        EXPECT_EQ(value, expected[i]) << i;
    }
    // The header plus 16000 samples of 2 bytes.
    EXPECT_EQ(make_silence_wav().size(), 32044u);
}

TEST(Wav, RefusesWhatItCannotWrite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> three(3, 0.0f);
    EXPECT_THROW(encode_wav(three, 44100, 10), VoiceError);
    // Three samples are refused at a limit of 2 and accepted at a limit of 3, so the limit itself
    // is allowed.
    EXPECT_THROW(encode_wav(three, 16000, 2), VoiceError);
    EXPECT_NO_THROW(encode_wav(three, 16000, 3));
    EXPECT_THROW(encode_wav(std::vector<float>{0.0f, nan}, 16000, 10), VoiceError);
    EXPECT_THROW(encode_wav(std::vector<float>{inf}, 16000, 10), VoiceError);
}

TEST(TranscriptionUpload, PaddingLanguageAndLimits) {
    struct Case {
        std::string provider;
        std::string language;
        std::size_t samples;
        std::size_t wav_bytes;  // 0: refused
        std::string language_part;
    };
    // For SiliconFlow 8000 samples are filled up to 16000, giving 44 + 32000 bytes, and 20000 grow
    // by 6400 to 26400. The last two rows use the longest recording allowed: it fits exactly for
    // openai, but the padding pushes it over the limit for SiliconFlow. The mixed-case name shows
    // that the provider is matched without regard to case.
    const Case cases[] = {
        {"siliconflow", "zh-cn", 8000, 32044, ""},
        {"SiliconFlow", "en", 20000, 44 + 2 * 26400, ""},
        {"openai", "zh-cn", 8000, 16044, "zh"},
        {"openai", "en", 10, 64, "en"},
        {"openai", "auto", 10, 64, ""},
        {"openai", "auto", kUploadSampleLimit, 20971520, ""},
        {"siliconflow", "auto", kUploadSampleLimit, 0, ""},
    };
    for (const auto& c : cases) {
        const std::vector<float> recording(c.samples, 0.25f);
        const auto settings = asr_settings(c.provider, c.language);
        if (c.wav_bytes == 0) {
            EXPECT_THROW(build_transcription_upload(recording, settings), VoiceError) << c.provider;
            continue;
        }
        const auto upload = build_transcription_upload(recording, settings);
        EXPECT_EQ(wav_of(upload).size(), c.wav_bytes) << c.provider << " " << c.samples;
        EXPECT_EQ(upload.body.find("name=\"language\"\r\n\r\n" + c.language_part + "\r\n") !=
                      std::string::npos,
                  !c.language_part.empty())
            << c.provider << " " << c.language;
        // The check above looks for one exact value; this one makes sure that no language field of
        // any kind is present when none is expected.
        EXPECT_EQ(upload.body.find("name=\"language\"") != std::string::npos,
                  !c.language_part.empty());
    }
    std::vector<float> bad(100, 0.0f);
    // The bad sample sits in the middle, so checking only the ends of the recording would miss it.
    bad[50] = std::nan("");
    EXPECT_THROW(build_transcription_upload(bad, asr_settings("openai")), VoiceError);
}

TEST(TranscriptionUpload, FormLayoutAndBoundaryChoice) {
    const std::string type = "multipart/form-data; boundary=";
    const std::string stem = "----TarnwickVoice";
    const auto boundary = [&](std::uint64_t n) { return stem + std::to_string(n); };
    const auto first = multipart_transcription_body("RIFFxx", "m", "zh");
    ASSERT_EQ(first.content_type.rfind(type + stem, 0), 0u) << first.content_type;
    // Earlier tests in the same process may have drawn numbers already, so the count starts from
    // whatever this body received.
    const std::uint64_t n = std::stoull(first.content_type.substr(type.size() + stem.size()));
    const std::string b = boundary(n);
    EXPECT_EQ(first.body,
              "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm\r\n--" + b +
                  "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nzh\r\n--" + b +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                  "Content-Type: audio/wav\r\n\r\nRIFFxx\r\n--" +
                  b + "--\r\n");

    // The counter is the process's: the next body draws on from there, passing over the
    // boundaries planted in its parts.
    const auto second = multipart_transcription_body("RIFF" + boundary(n + 1), "m" + boundary(n + 2), "");
    // n+1 is planted in the WAV and n+2 in the model, so both candidates are drawn and rejected,
    // and n+3 is the first that fits.
    EXPECT_EQ(second.content_type, type + boundary(n + 3));

    EXPECT_THROW(multipart_transcription_body("", "m", ""), VoiceError);
    EXPECT_THROW(multipart_transcription_body("RIFF", "", ""), VoiceError);
}

TEST(TranscriptionUpload, ReplyText) {
    struct Case {
        std::string body;
        std::string text;  // empty: throws
    };
    // Spaces and a think block come back untouched, because transcription does not clean its text
    // as polishing does. The last case is valid JSON but over the limit: the text alone fills it,
    // and the wrapping goes past it.
    const Case cases[] = {
        {R"({"text":"","result":{"text":"你好"}})", "你好"},
        {R"({"transcription":"ok"})", "ok"},
        {R"({"text":" spaced <think>x</think> "})", " spaced <think>x</think> "},
        {R"({"text":123})", ""},
        {R"({"result":"x"})", ""},
        {R"([1,2])", ""},
        {"not json", ""},
        {R"({"text":"a"} // comment)", ""},
        {R"({"text":")" + std::string(kVoiceReplyLimit, 'a') + R"("})", ""},
    };
    for (const auto& c : cases) {
        if (c.text.empty())
            EXPECT_ANY_THROW(parse_transcription_text(c.body)) << c.body.substr(0, 40);
        else
            EXPECT_EQ(parse_transcription_text(c.body), c.text);
    }
}

TEST(TranscriptionUpload, ErrorDetail) {
    const std::string long_body(300, 'x');
    struct Case {
        std::string body;
        std::string detail;
    };
    // A string under error wins over message, even an empty one. A null code is left out, and so
    // is empty data. The 300-byte body is cut to 240 bytes before the dots are added.
    const Case cases[] = {
        {R"({"error":{"message":"M"}})", "M"},
        {R"({"error":"E","message":"M"})", "E"},
        {R"({"error":""})", ""},
        {R"({"message":"M","code":20012,"data":"D"})", "M（code 20012） D"},
        {R"({"message":"M","code":"x","data":""})", "M（code \"x\"）"},
        {R"({"message":"M","code":null})", "M"},
        {"", ""},
        {"<html>bad gateway</html>", "<html>bad gateway</html>"},
        {long_body, std::string(240, 'x') + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upload_error_detail(c.body), c.detail) << c.body.substr(0, 40);
}

TEST(TranscriptionUpload, TraceIdHeader) {
    // The same variable goes through all the calls, so they also show that an unrelated header
    // changes nothing and that a later id replaces an earlier one.
    std::string trace;
    capture_trace_id("Content-Type: text/plain\r\n", trace);
    EXPECT_EQ(trace, "");
    capture_trace_id("X-SiliconCloud-Trace-Id: \t AbC \r\n", trace);
    EXPECT_EQ(trace, "abc");
    // No space after the colon is accepted as well.
    capture_trace_id("x-siliconcloud-trace-id:Second\r\n", trace);
    EXPECT_EQ(trace, "second");
}

}  // namespace
}  // namespace voice
