/*
 * Checks the frame codec without a network. Client frames are compared byte by byte and inflated
 * back; replies are built by server_frame, a small encoder independent of encode_frame, and run
 * through decode_frame. The remaining tests pin the request JSON, the shape of the request id, the
 * size caps and the sample conversion.
 */
#include "services/voice/doubao_frames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <regex>

namespace voice::doubao {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A frame as the service writes it.
Bytes server_frame(std::uint8_t type, std::uint8_t flags, std::uint8_t serial_compress,
                   std::uint32_t code, const Bytes& payload, bool declare_more = false) {
    // The caller passes both halves of the third byte together: 0x11 is gzipped JSON, 0x10 plain
    // JSON and 0x20 something other than JSON.
    Bytes frame{0x11, static_cast<std::uint8_t>(type << 4 | flags), serial_compress, 0};
    auto put = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) frame.push_back(static_cast<std::uint8_t>(v >> s));
    };
    // The values 7 and 9 are arbitrary, since the decoder skips both words; only their presence
    // matters.
    if (flags & 0x1) put(7);
    if (flags & 0x4) put(9);
    if (type == 0xF) put(code);
    // With declare_more the size claims 100 bytes that do not follow, to exercise the cut to the
    // real length.
    put(static_cast<std::uint32_t>(payload.size() + (declare_more ? 100 : 0)));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

TEST(DoubaoFrames, ClientFrameLayout) {
    const Bytes empty = encode_frame(kAudioOnlyRequest, kNegativeSequence, -2, {});
    ASSERT_GE(empty.size(), 12u);
    // Sequence -2 is FF FF FF FE in two's complement. The size fits in one byte here because an
    // empty gzip stream is short.
    EXPECT_EQ((Bytes{empty.begin(), empty.begin() + 12}),
              (Bytes{0x11, 0x23, 0x11, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0,
                     static_cast<std::uint8_t>(empty.size() - 12)}));
    // An empty result also stands for failure, so the next check looks for the first gzip magic
    // byte to show that a stream was really written.
    EXPECT_TRUE(gzip_decompress(empty.data() + 12, empty.size() - 12).empty());
    EXPECT_EQ(empty[12], 0x1F) << "still a gzip stream";

    const Bytes pcm(6400, 0x42);
    const Bytes frame = encode_frame(kAudioOnlyRequest, kPositiveSequence, 3, pcm);
    EXPECT_EQ(frame[1], 0x21);
    // The lowest byte of the big-endian sequence in bytes 4 to 7.
    EXPECT_EQ(frame[7], 3);
    EXPECT_EQ(gzip_decompress(frame.data() + 12, frame.size() - 12), pcm);
}

TEST(DoubaoFrames, RequestJsonAndRequestId) {
    // The whole text can be compared because nlohmann::json keeps object keys sorted; for the same
    // reason corpus comes first in the request below.
    EXPECT_EQ(
        request_json({true, true, false, ""}),
        R"({"audio":{"bits":16,"channel":1,"codec":"raw","format":"pcm","rate":16000},)"
        R"("request":{"enable_ddc":false,"enable_itn":true,"enable_punc":true,"end_window_size":800,)"
        R"("force_to_speech_time":1000,"model_name":"bigmodel","result_type":"full","show_utterances":false},)"
        R"("user":{"uid":"tarnwick-ime"}})");
    EXPECT_NE(request_json({false, false, true, "表1"})
                  .find(R"("request":{"corpus":{"boosting_table_id":"表1"},"enable_ddc":true,)"),
              std::string::npos);
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const std::string first = make_request_id();
    EXPECT_TRUE(std::regex_match(first, uuid)) << first;
    EXPECT_NE(first, make_request_id());
}

TEST(DoubaoFrames, ServerFramesDecode) {
    const Bytes ab = bytes_of(R"({"result":[{"text":"A"},{"text":"B"},3]})");
    const Bytes nested = bytes_of(R"({"payload_msg":{"result":{"text":"P"}}})");
    struct Case {
        Bytes frame;
        bool last;
        std::uint32_t code;
        std::string text;
    };
    // The first rows yield text, the next ones an error code or only the last flag, and the others
    // are damaged or unreadable. The two-byte row has its last flag bit set, yet stays at the
    // defaults because the length check comes first.
    const Case cases[] = {
        {server_frame(0x9, 0x1, 0x11, 0, gzip_compress(ab)), false, 0, "AB"},
        {server_frame(0x9, 0x3, 0x10, 0, nested), true, 0, "P"},
        {server_frame(0x9, 0x5, 0x10, 0, bytes_of(R"({"result":{"text":"x"}})"), true), false, 0,
         "x"},
        {server_frame(0xF, 0x0, 0x10, 45000001, bytes_of(R"({"error":"e"})")), false, 45000001, ""},
        {server_frame(0xF, 0x2, 0x10, 0, {}), true, 0, ""},
        {server_frame(0xB, 0x2, 0x10, 0, ab), true, 0, ""},
        {server_frame(0x9, 0x1, 0x20, 0, ab), false, 0, ""},                    // not JSON
        {server_frame(0x9, 0x1, 0x11, 0, bytes_of("not gzip")), false, 0, ""},  // undecodable
        {server_frame(0x9, 0x1, 0x10, 0, bytes_of("{bad")), false, 0, ""},
        {Bytes{0x11, 0x93}, false, 0, ""},
        {Bytes{0x1F, 0x93, 0x10, 0}, false, 0, ""},  // header longer than the frame
    };
    for (const auto& c : cases) {
        const ServerFrame frame = decode_frame(c.frame.data(), c.frame.size());
        EXPECT_EQ(frame.is_last, c.last);
        EXPECT_EQ(frame.error_code, c.code);
        EXPECT_EQ(frame.text, c.text);
    }
}

TEST(DoubaoFrames, RepliesAndTheirInflationAreCapped) {
    // A small frame that inflates past the cap is ignored like an undecodable one.
    const std::string big = R"({"result":{"text":")" + std::string(kLargestReply, 'a') + R"("}})";
    const Bytes bomb = server_frame(0x9, 0x1, 0x11, 0, gzip_compress(bytes_of(big)));
    // Shows that the compressed frame is far below the cap, so it is the inflated size that gets
    // it ignored.
    ASSERT_LT(bomb.size(), 32u * 1024);
    EXPECT_EQ(decode_frame(bomb.data(), bomb.size()).text, "");
    const std::string fits = R"({"result":{"text":")" + std::string(1000, 'a') + R"("}})";
    const Bytes ok = server_frame(0x9, 0x1, 0x11, 0, gzip_compress(bytes_of(fits)));
    EXPECT_EQ(decode_frame(ok.data(), ok.size()).text.size(), 1000u);
    // Flags 0x3 include the last bit, so a false is_last proves that the size was refused before
    // the flags were read.
    Bytes oversized = server_frame(0x9, 0x3, 0x10, 0, bytes_of(big));
    EXPECT_FALSE(decode_frame(oversized.data(), oversized.size()).is_last);
}

TEST(DoubaoFrames, Pcm16Conversion) {
    const float samples[] = {1.5f, -1.0f, -0.00001f, 0.5f, std::nanf("")};
    Bytes out;
    append_pcm16(samples, 5, out);
    // In order: 1.5 is clamped to 32767, -1.0 gives -32767, the tiny negative gives 0, 0.5 gives
    // 16383, and NaN gives 32767. Each value is stored low byte first.
    EXPECT_EQ(out, (Bytes{0xFF, 0x7F, 0x01, 0x80, 0, 0, 0xFF, 0x3F, 0xFF, 0x7F}));
}

}  // namespace
}  // namespace voice::doubao
