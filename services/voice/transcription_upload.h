#pragma once
// Recognition of a finished recording by an HTTP transcription endpoint: the recording goes up as
// a WAV file in a multipart form with a Bearer token, and the text or a Chinese message for the
// user comes back. The reply helpers are shared with polishing.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/voice_input_config.h"

namespace voice {

// Replies are read up to this size, and parsed only within it.
inline constexpr std::size_t kVoiceReplyLimit = 1024 * 1024;

struct TranscriptionResult {
    std::string text;   // the recognised text; never empty when error is empty
    std::string error;  // the user's message
};

struct MultipartUpload {
    std::string content_type;
    std::string body;
};

// Waits between two attempts; empty for the real wait.
using RetryPause = std::function<void(std::chrono::milliseconds)>;

// Uploads the recording to the configured endpoint over HTTP/1.1 and reads the text back.
// SiliconFlow gets a second attempt 400 ms after a failed transfer or a 5xx status. Blocks for at
// most two attempts of 60 s each; never throws a VoiceError.
TranscriptionResult transcribe_upload(std::span<const float> recording,
                                      const config::VoiceInputConfig& settings,
                                      const RetryPause& pause = {});

// Pads a SiliconFlow recording with 0.2 s of silence on each side (to 1 s at least), encodes it
// and builds the form; throws VoiceError when the audio is refused.
MultipartUpload build_transcription_upload(std::span<const float> recording,
                                           const config::VoiceInputConfig& settings);

// One part of a multipart form: a text field, or a file when `filename` is set.
struct FormPart {
    std::string_view name;
    std::string_view value;
    std::string_view filename = {};
    std::string_view content_type = {};
};
// The parts in order, under the boundary "----TarnwickVoice<n>": n is the next value of one
// counter of the process (from 0), drawn again while the boundary occurs in a part.
MultipartUpload multipart_form(std::initializer_list<FormPart> parts);

// The form: a model field, a language field when there is one, and the file audio.wav, under the
// boundary of multipart_form. Throws VoiceError for an empty model or a WAV outside 1 byte..20 MiB.
MultipartUpload multipart_transcription_body(std::string_view wav, std::string_view model,
                                             std::string_view language);

// Throws VoiceError for a body over the reply limit or one that is not JSON.
nlohmann::json parse_voice_response(std::string_view body);
// The first non-empty of "text", "transcription" and result.text; throws when none.
std::string parse_transcription_text(std::string_view body);
// The member's string when `value` is an object holding one under `key`, else "".
std::string json_string_member(const nlohmann::json& value, std::string_view key);
// One line on a failed reply: the service's error message, with its code and data, or the start of
// the body itself.
std::string upload_error_detail(std::string_view body);

// For each reply header line: keeps the SiliconFlow trace id (lower-cased) in `trace_id`.
void capture_trace_id(std::string_view header_line, std::string& trace_id);

}  // namespace voice
