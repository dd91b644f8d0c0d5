/*
 * Turns recorded samples into text through an HTTP transcription service. transcribe_upload checks
 * the settings, has the recording padded, encoded and wrapped in a multipart form, sends it, and
 * turns the outcome into a text or a message for the user. The helpers report refusals by throwing
 * VoiceError, and transcribe_upload catches these where it builds the form and where it reads the
 * reply. SiliconFlow differs in several places: padding, no language field, a second attempt and a
 * longer error message. The boundary counter is the only state that outlives a call.
 */
#include "services/voice/transcription_upload.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "config/network_proxy.h"
#include "config/voice_providers.h"
#include "platform/ascii.h"
#include "platform/http.h"
#include "services/voice/voice_error.h"
#include "services/voice/wav.h"

namespace voice {

namespace {

constexpr std::size_t kSiliconflowPadSamples = 3200;
constexpr std::size_t kSiliconflowMinimumSamples = 16000;
// 20 MiB, or 20 * 1024 * 1024 bytes, header included. A recording of exactly kUploadSampleLimit
// samples encodes to this size.
constexpr std::size_t kLargestUploadWav = 20971520;
constexpr std::size_t kErrorBodyShown = 240;
constexpr auto kUploadConnectTimeout = std::chrono::seconds(15);
constexpr auto kUploadTotalTimeout = std::chrono::seconds(60);
constexpr auto kSiliconflowRetryPause = std::chrono::milliseconds(400);

// Compares in lower case, so "SiliconFlow" from the settings matches too.
bool is_siliconflow(const config::VoiceInputConfig& settings) {
    return platform::ascii_lowercase_copy(settings.asr_provider) == "siliconflow";
}

// A view, not a copy: the bytes must outlive it.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

TranscriptionResult transcribe_upload(std::span<const float> recording,
                                      const config::VoiceInputConfig& settings,
                                      const RetryPause& pause) {
    // The settings are checked before any audio is encoded, so a missing token, endpoint or model
    // costs nothing and gets its own message.
    const std::string token = active_asr_token(settings);
    if (token.empty() || settings.asr_endpoint.empty()) return {{}, "ASR Token 或接口地址为空。"};
    const std::string model = asr_model_or_default(settings);
    if (model.empty()) return {{}, "ASR 模型名为空。"};
    const bool siliconflow = is_siliconflow(settings);

    platform::HttpRequest request;
    try {
        // The model is known to be non-empty by now, so a VoiceError from here concerns the audio:
        // a sample that is not finite or a recording that is too long. That is why one message
        // about the recording is enough.
        MultipartUpload upload = build_transcription_upload(recording, settings);
        // The header names the boundary used in the body, so both must come from the same upload.
        request.headers = {"Authorization: Bearer " + token,
                           "Content-Type: " + upload.content_type};
        request.body = std::move(upload.body);
    } catch (const VoiceError&) {
        return {{}, "录音数据无效或超过 20 MiB 上传限制。"};
    }
    request.url = settings.asr_endpoint;
    request.method = "POST";
    request.proxy = net::http_proxy();
    // The same limit as in parse_voice_response. A longer reply fails in the transfer and does not
    // reach the parser.
    request.max_body_bytes = kVoiceReplyLimit;
    request.connect_timeout = kUploadConnectTimeout;
    // The service may think for a while before its first byte.
    request.stall_timeout = kUploadTotalTimeout;
    request.total_timeout = kUploadTotalTimeout;
    request.http1_1 = true;
    std::string trace_id;
    // The callback writes to the local trace_id, so the request must not be used after this
    // function returns.
    request.on_header = [&trace_id](std::string_view line) { capture_trace_id(line, trace_id); };

    platform::HttpReply reply;
    const int attempts = siliconflow ? 2 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            if (pause)
                pause(kSiliconflowRetryPause);
            else
                std::this_thread::sleep_for(kSiliconflowRetryPause);
        }
        // Forgets the id of the first attempt; otherwise a second reply without the header would
        // be reported under the wrong id.
        trace_id.clear();
        reply = platform::http_send(request);
        // A reply below 500 ends the loop, errors such as 401 included, as does success. If both
        // attempts fail, reply holds the second one and the message describes that.
        if (reply.outcome == platform::HttpOutcome::ok && reply.status < 500) break;
    }
    // Without libcurl's word the request was never made: it could not be set up.
    if (reply.outcome != platform::HttpOutcome::ok && reply.error.empty()) return {{}, "无法初始化网络请求。"};
    if (reply.outcome != platform::HttpOutcome::ok) return {{}, "语音识别请求失败：" + reply.error};
    if (reply.status >= 200 && reply.status <= 299) {
        try {
            // An empty or missing text throws here, which keeps the promise that a result without
            // an error has text.
            return {parse_transcription_text(reply.body), {}};
        } catch (const std::exception&) {
            return {{}, "语音识别返回了无法解析的结果。"};
        }
    }
    std::string detail = upload_error_detail(reply.body);
    // The detail is empty for an empty body or for {"error":""}, so the status stands in: "HTTP
    // 404".
    if (detail.empty()) detail = "HTTP " + std::to_string(reply.status);
    if (reply.status >= 500 && siliconflow) {
        detail += "。这是硅基流动服务端内部错误，模型名 " + model + " 本身是官方支持的。";
        if (!trace_id.empty()) detail += " 追踪 ID：" + trace_id + "。";
    }
    return {{}, "语音识别失败：" + detail};
}

MultipartUpload build_transcription_upload(std::span<const float> recording,
                                           const config::VoiceInputConfig& settings) {
    const bool siliconflow = is_siliconflow(settings);
    std::vector<std::uint8_t> wav;
    if (siliconflow) {
        std::vector<float> padded;
        // Reserves the final size at once. 8000 samples become 14400 with padding and are then
        // filled up to 16000; 20000 samples become 26400 and need no filling.
        padded.reserve(
            std::max(recording.size() + 2 * kSiliconflowPadSamples, kSiliconflowMinimumSamples));
        padded.resize(kSiliconflowPadSamples, 0.0f);
        padded.insert(padded.end(), recording.begin(), recording.end());
        padded.resize(padded.size() + kSiliconflowPadSamples, 0.0f);
        // The filling goes at the end, so a short recording has more silence after it than before
        // it.
        if (padded.size() < kSiliconflowMinimumSamples)
            padded.resize(kSiliconflowMinimumSamples, 0.0f);
        // The limit applies to the padded samples, so a SiliconFlow recording must stay 6400
        // samples below it.
        wav = encode_wav(padded, kWavSampleRate, kUploadSampleLimit);
    } else {
        wav = encode_wav(recording, kWavSampleRate, kUploadSampleLimit);
    }
    std::string language;
    // Only "zh-cn" and "en" are passed on, as "zh" and "en". Another setting such as "auto" leaves
    // the string empty, and the form then has no language field.
    if (!siliconflow) {
        if (settings.language == "zh-cn")
            language = "zh";
        else if (settings.language == "en")
            language = "en";
    }
    return multipart_transcription_body(as_text(wav), asr_model_or_default(settings), language);
}

MultipartUpload multipart_form(std::initializer_list<FormPart> parts) {
    // Process-wide: each candidate drawn takes the next number, so no two bodies share a boundary.
    static std::atomic<std::uint64_t> counter{0};
    std::string boundary;
    // Reads boundary by reference, so each turn of the loop tests the newest candidate. A boundary
    // inside a part would make the receiver end that part too early.
    auto occurs = [&] {
        return std::any_of(parts.begin(), parts.end(), [&](const FormPart& part) {
            return part.value.find(boundary) != std::string_view::npos ||
                   part.name.find(boundary) != std::string_view::npos ||
                   part.filename.find(boundary) != std::string_view::npos;
        });
    };
    do {
        // fetch_add returns the value before the increment, so concurrent callers get different
        // numbers.
        boundary = "----TarnwickVoice" + std::to_string(counter.fetch_add(1));
    } while (occurs());

    MultipartUpload upload;
    upload.content_type = "multipart/form-data; boundary=" + boundary;
    std::string& body = upload.body;
    // Room for the part headers and separators. It is an estimate that avoids regrowing the string
    // around a large WAV, not a limit.
    std::size_t size = 512;
    for (const FormPart& part : parts) size += part.value.size();
    body.reserve(size);
    for (const FormPart& part : parts) {
        body += "--";
        body += boundary;
        body += "\r\nContent-Disposition: form-data; name=\"";
        body += part.name;
        body += "\"";
        if (!part.filename.empty()) {
            body += "; filename=\"";
            body += part.filename;
            body += "\"\r\nContent-Type: ";
            body += part.content_type;
        }
        body += "\r\n\r\n";
        body += part.value;
        // This line break belongs to the delimiter that follows, not to the value, so the WAV
        // bytes arrive unchanged.
        body += "\r\n";
    }
    // The two dashes after the boundary mark the end of the whole form.
    body += "--";
    body += boundary;
    body += "--\r\n";
    return upload;
}

MultipartUpload multipart_transcription_body(std::string_view wav, std::string_view model,
                                             std::string_view language) {
    if (wav.empty() || wav.size() > kLargestUploadWav || model.empty())
        throw VoiceError("Audio and transcription model are required within the upload limit");
    const FormPart file{"file", wav, "audio.wav", "audio/wav"};
    // Without a language the field is left out rather than sent empty.
    if (language.empty()) return multipart_form({{"model", model}, file});
    return multipart_form({{"model", model}, {"language", language}, file});
}

nlohmann::json parse_voice_response(std::string_view body) {
    if (body.size() > kVoiceReplyLimit) throw VoiceError("Voice response is too large");
    try {
        // The arguments mean no callback, exceptions on, and comments not accepted: {"text":"a"}
        // followed by a // comment is refused.
        return nlohmann::json::parse(body, nullptr, true, false);
    } catch (const nlohmann::json::exception&) {
        throw VoiceError("Invalid voice response");
    }
}

// A missing key, a value of another type and an empty string all give "", so callers need only one
// test.
std::string json_string_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return {};
    const auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

std::string parse_transcription_text(std::string_view body) {
    const nlohmann::json reply = parse_voice_response(body);
    // An empty string does not end the search: {"text":"","result":{"text":"你好"}} gives 你好.
    for (const char* key : {"text", "transcription"}) {
        std::string text = json_string_member(reply, key);
        if (!text.empty()) return text;
    }
    // The check must come first, because operator[] on a const JSON object requires the key to
    // exist.
    if (reply.is_object() && reply.contains("result")) {
        std::string text = json_string_member(reply["result"], "text");
        if (!text.empty()) return text;
    }
    throw VoiceError("Missing transcription text");
}

std::string upload_error_detail(std::string_view body) {
    try {
        // Parsed directly rather than through parse_voice_response, since an error page that is
        // not JSON is normal here and is shown as it is.
        const nlohmann::json reply = nlohmann::json::parse(body, nullptr, true, false);
        if (reply.is_object()) {
            if (const auto error = reply.find("error"); error != reply.end()) {
                // Returned even when empty; the caller then shows the status. An error object
                // without a string message falls through to the top-level message instead.
                if (error->is_string()) return error->get<std::string>();
                if (error->is_object()) {
                    const auto message = error->find("message");
                    if (message != error->end() && message->is_string())
                        return message->get<std::string>();
                }
            }
            if (const auto message = reply.find("message");
                message != reply.end() && message->is_string()) {
                std::string detail = message->get<std::string>();
                // dump writes the code as JSON, so a number appears as 20012 while a string keeps
                // its quotes: "x".
                if (const auto code = reply.find("code"); code != reply.end() && !code->is_null())
                    detail += "（code " + code->dump() + "）";
                const std::string data = json_string_member(reply, "data");
                if (!data.empty()) detail += " " + data;
                return detail;
            }
        }
    } catch (const nlohmann::json::exception&) {
    }
    // Reached for a body that is not JSON and for JSON without a usable message. Over 240 bytes it
    // is cut: 300 bytes become 240 and "...".
    if (body.size() <= kErrorBodyShown) return std::string(body);
    return std::string(body.substr(0, kErrorBodyShown)) + "...";
}

void capture_trace_id(std::string_view header_line, std::string& trace_id) {
    static constexpr std::string_view kName = "x-siliconcloud-trace-id:";
    const std::string lowered = platform::ascii_lowercase_copy(header_line);
    const auto at = lowered.find(kName);
    // Other header lines leave trace_id as it was, so an id found earlier survives the lines after
    // it.
    if (at == std::string::npos) return;
    std::string_view value = std::string_view(lowered).substr(at + kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    // value is a view into the local lowered line, so the id has to be copied out.
    trace_id = std::string(value);
}

}  // namespace voice
