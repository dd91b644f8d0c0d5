#pragma once
// The binary frames of the Doubao streaming recognition service: a 4-byte header, a big-endian
// sequence and size, and a gzip payload (the request JSON or 16-bit PCM) from us; JSON replies,
// possibly gzipped, and error frames from the service.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voice::doubao {

using Bytes = std::vector<std::uint8_t>;

// Message types and flags of our frames.
inline constexpr std::uint8_t kFullClientRequest = 0x1;
inline constexpr std::uint8_t kAudioOnlyRequest = 0x2;
inline constexpr std::uint8_t kPositiveSequence = 0x1;
inline constexpr std::uint8_t kNegativeSequence = 0x3;
// 200 ms of 16 kHz 16-bit mono.
inline constexpr std::size_t kAudioChunkBytes = 6400;
// Replies, and what they inflate to, are read only up to this size; a larger one is ignored.
inline constexpr std::size_t kLargestReply = 1024 * 1024;

struct ServerFrame {
    bool is_last = false;
    std::uint32_t error_code = 0;
    std::string text;
};

// Empty on any failure.
Bytes gzip_compress(const Bytes& data);
// Empty on any failure, and for output that would pass kLargestReply.
Bytes gzip_decompress(const std::uint8_t* data, std::size_t size);

// The frame of one message; empty when compression fails.
Bytes encode_frame(std::uint8_t message_type, std::uint8_t flags, std::int32_t sequence,
                   const Bytes& payload);
ServerFrame decode_frame(const std::uint8_t* data, std::size_t size);

// The transcript of a reply: result.text, or the result array's texts joined, else the same
// of payload_msg.
std::string result_text(const nlohmann::json& reply);

struct RequestOptions {
    bool enable_itn = true;
    bool enable_punc = true;
    bool enable_ddc = false;
    std::string boosting_table_id;
};
// The request frame's JSON: audio format, request options and user.
std::string request_json(const RequestOptions& options);

// A random version-4 UUID in lower-case hex, 8-4-4-4-12.
std::string make_request_id();

// Appends the samples as 16-bit little-endian PCM (pcm16_sample).
void append_pcm16(const float* samples, std::size_t count, Bytes& out);

}  // namespace voice::doubao
