/*
 * Builds and reads the binary frames exchanged with the recognition service, and the JSON and PCM
 * they carry. Outgoing payloads pass through gzip_compress into encode_frame; incoming bytes pass
 * through decode_frame, which inflates, parses and hands the JSON to result_text. No function
 * throws on malformed server data: what cannot be read leaves the matching fields at their
 * defaults. The functions keep no state, so the caller supplies the sequence numbers.
 */
#include "services/voice/doubao_frames.h"

#include <openssl/rand.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <random>

#include "services/voice/wav.h"

namespace voice::doubao {

namespace {

constexpr std::size_t kInflateStep = 8192;
// zlib reads 31 as a 15-bit window plus 16, which selects the gzip wrapper instead of the zlib
// one.
constexpr int kGzipWindowBits = 31;

void put_u32_be(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Each byte is widened before its shift, as a promoted signed int shifted by 24 could reach the
// sign bit.
std::uint32_t get_u32_be(const std::uint8_t* at) {
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 |
           at[3];
}

// Returns "" for anything of an unexpected type. Array elements that are not objects with a string
// text are passed over, so [{"text":"A"},{"text":"B"},3] gives "AB".
std::string texts_of(const nlohmann::json& holder) {
    if (!holder.is_object()) return {};
    const auto result = holder.find("result");
    if (result == holder.end()) return {};
    if (result->is_object()) {
        const auto text = result->find("text");
        return text != result->end() && text->is_string() ? text->get<std::string>()
                                                          : std::string();
    }
    std::string joined;
    if (result->is_array())
        for (const auto& element : *result)
            if (element.is_object())
                if (const auto text = element.find("text");
                    text != element.end() && text->is_string())
                    joined += text->get<std::string>();
    return joined;
}

}  // namespace

Bytes gzip_compress(const Bytes& data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Room for the worst case, so that one deflate call with Z_FINISH can write the whole stream.
    Bytes out(
        std::max<std::size_t>(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, 64));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const std::size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return {};
    out.resize(produced);
    return out;
}

Bytes gzip_decompress(const std::uint8_t* data, std::size_t size) {
    if (size > kLargestReply) return {};
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return {};
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    Bytes out;
    int result = Z_OK;
    while (result == Z_OK) {
        // Checked before each step, so the output stays within one step of the cap however far a
        // small input expands. The result is still Z_OK here, which makes the check after the loop
        // return empty.
        if (out.size() >= kLargestReply) break;
        const std::size_t before = out.size();
        out.resize(before + kInflateStep);
        stream.next_out = out.data() + before;
        stream.avail_out = static_cast<uInt>(kInflateStep);
        result = inflate(&stream, Z_NO_FLUSH);
        // Cuts off what the step left unused: with 300 bytes still available, 7892 of the 8192 are
        // kept.
        out.resize(before + (kInflateStep - stream.avail_out));
        if (result == Z_OK && out.size() == before && stream.avail_in == 0) break;  // no progress
    }
    inflateEnd(&stream);
    // Only Z_STREAM_END shows that the gzip trailer was reached and matched, so a truncated stream
    // gives nothing rather than a partial payload.
    if (result != Z_STREAM_END || out.size() > kLargestReply) return {};
    return out;
}

Bytes encode_frame(std::uint8_t message_type, std::uint8_t flags, std::int32_t sequence,
                   const Bytes& payload) {
    const Bytes compressed = gzip_compress(payload);
    // Even an empty payload compresses to a non-empty gzip stream, so empty can only mean failure.
    if (compressed.empty()) return {};
    // Type and flags share the second byte: type 0x2 with flags 0x3 gives 0x23. The low half of
    // the first byte is the header length in 4-byte words, here one.
    Bytes frame{0x11, static_cast<std::uint8_t>(message_type << 4 | flags), 0x11, 0x00};
    frame.reserve(12 + compressed.size());
    put_u32_be(frame, static_cast<std::uint32_t>(sequence));
    put_u32_be(frame, static_cast<std::uint32_t>(compressed.size()));
    frame.insert(frame.end(), compressed.begin(), compressed.end());
    return frame;
}

ServerFrame decode_frame(const std::uint8_t* data, std::size_t size) {
    ServerFrame frame;
    if (size < 4 || size > kLargestReply) return frame;
    // The low half counts 4-byte words: 0x11 means 4 bytes, 0x1F means 60.
    const std::size_t header = std::size_t(data[0] & 0x0F) * 4;
    if (size < header) return frame;
    const std::uint8_t type = data[1] >> 4;
    const std::uint8_t flags = data[1] & 0x0F;
    const std::uint8_t serialisation = data[2] >> 4;
    const std::uint8_t compression = data[2] & 0x0F;
    // Set before the payload is looked at, so a last frame still ends the stream when its payload
    // cannot be read.
    frame.is_last = (flags & 0x2) != 0;
    std::size_t at = header;
    // Each of these two flags announces one 4-byte word before the size. The words are skipped
    // unread, so flags 0x5 move on by 8 bytes. `at` never passes size, which keeps the unsigned
    // subtractions from wrapping.
    for (const std::uint8_t word : {std::uint8_t{0x1}, std::uint8_t{0x4}}) {
        if ((flags & word) == 0) continue;
        if (size - at < 4) return frame;
        at += 4;
    }
    std::uint32_t declared = 0;
    if (type == 0x9) {
        if (size - at < 4) return frame;
        declared = get_u32_be(data + at);
        at += 4;
    } else if (type == 0xF) {
        if (size - at < 8) return frame;
        frame.error_code = get_u32_be(data + at);
        declared = get_u32_be(data + at + 4);
        at += 8;
    } else {
        return frame;
    }
    // A declared size beyond the end of the frame is cut to the bytes that are there.
    const std::size_t length = std::min<std::size_t>(declared, size - at);
    Bytes payload;
    if (compression == 1)
        payload = gzip_decompress(data + at, length);
    else
        payload.assign(data + at, data + at + length);
    if (serialisation != 1 || payload.empty()) return frame;
    // The last argument turns exceptions off; bad JSON comes back as a discarded value.
    const auto reply = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!reply.is_discarded()) frame.text = result_text(reply);
    return frame;
}

std::string result_text(const nlohmann::json& reply) {
    std::string text = texts_of(reply);
    if (text.empty() && reply.is_object())
        if (const auto message = reply.find("payload_msg"); message != reply.end())
            text = texts_of(*message);
    return text;
}

std::string request_json(const RequestOptions& options) {
    nlohmann::json request{{"enable_ddc", options.enable_ddc},
                           {"enable_itn", options.enable_itn},
                           {"enable_punc", options.enable_punc},
                           {"end_window_size", 800},
                           {"force_to_speech_time", 1000},
                           {"model_name", "bigmodel"},
                           {"result_type", "full"},
                           {"show_utterances", false}};
    if (!options.boosting_table_id.empty())
        request["corpus"] = {{"boosting_table_id", options.boosting_table_id}};
    const nlohmann::json body{
        {"audio",
         {{"bits", 16}, {"channel", 1}, {"codec", "raw"}, {"format", "pcm"}, {"rate", 16000}}},
        {"request", request},
        {"user", {{"uid", "tarnwick-ime"}}}};
    // Invalid UTF-8, possible in the table id, is replaced instead of making dump throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string make_request_id() {
    std::uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
    }
    // Version and variant bits: the third group starts with 4, and the fourth with 8, 9, a or b,
    // as 0xFF becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += kHex[bytes[i] >> 4];
        id += kHex[bytes[i] & 0x0F];
    }
    return id;
}

void append_pcm16(const float* samples, std::size_t count, Bytes& out) {
    out.reserve(out.size() + 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        // Unsigned, so that the shift splits the two's complement bits: -1.0 becomes 0x8001 and is
        // written as 01 80.
        const auto value = static_cast<std::uint16_t>(pcm16_sample(samples[i]));
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    }
}

}  // namespace voice::doubao
