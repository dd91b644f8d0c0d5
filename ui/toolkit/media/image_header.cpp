// Picture sizes from file headers: what a layout needs before (or without) decoding.
#include <cstdint>
#include <cstring>

#include "ui/toolkit/media/image_decoder.h"

namespace orvelui::ImageDecoder {

namespace {

// Recognises a picture by its leading bytes and reads the width and height stored there.
// ReadHeaderSize matches the signature and hands the same view to one format's reader, whose
// answer is final: no second format is tried. The readers take their fields through the big- and
// little-endian helpers, which rest on Byte; its cast to unsigned char keeps values from 0x80 up
// from turning negative. Successful results go through Done.
std::uint32_t Byte(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t Be16(std::string_view b, std::size_t at) { return Byte(b, at) << 8 | Byte(b, at + 1); }
std::uint32_t Le16(std::string_view b, std::size_t at) { return Byte(b, at) | Byte(b, at + 1) << 8; }
std::uint32_t Be32(std::string_view b, std::size_t at) { return Be16(b, at) << 16 | Be16(b, at + 2); }
std::uint32_t Le32(std::string_view b, std::size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

// Sets both outputs or neither: a zero side returns false and leaves the caller's values alone,
// which lets GifSize try a second source.
bool Done(std::uint32_t w, std::uint32_t h, std::uint32_t& width, std::uint32_t& height) {
    if (w == 0 || h == 0) return false;
    width = w;
    height = h;
    return true;
}

bool GifSize(std::string_view b, std::uint32_t& width, std::uint32_t& height) {
    if (b.size() < 13) return false;
    if (Done(Le16(b, 6), Le16(b, 8), width, height)) return true;
    // No logical screen: the first frame's size.
    std::size_t at = 13;
    // The low three bits n give a colour table of 2^(n+1) three-byte entries: n = 7 skips 3 << 8 =
    // 768 bytes.
    if (Byte(b, 10) & 0x80) at += 3u << ((Byte(b, 10) & 7) + 1);
    while (at < b.size()) {
        const std::uint32_t tag = Byte(b, at);
        if (tag == 0x2C) return at + 9 <= b.size() && Done(Le16(b, at + 5), Le16(b, at + 7), width, height);
        if (tag != 0x21 || at + 2 > b.size()) return false;
        at += 2;  // introducer and label, then sub-blocks up to an empty one
        while (at < b.size() && Byte(b, at) != 0) at += Byte(b, at) + 1;
        // Steps over the empty block's zero byte; if the data ran out first, the outer loop ends
        // here.
        ++at;
    }
    return false;
}

bool JpegSize(std::string_view b, std::uint32_t& width, std::uint32_t& height) {
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (Byte(b, at) != 0xFF) return false;
        const std::uint32_t marker = Byte(b, at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::uint32_t length = Be16(b, at + 2);
        // C4, C8 and CC fall inside the frame range but do not start a frame.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The height is stored before the width, so the later field is passed first.
        if (frame) return at + 9 <= b.size() && Done(Be16(b, at + 7), Be16(b, at + 5), width, height);
        if (length < 2 || marker == 0xD9 || marker == 0xDA) return false;
        // The length counts its own two bytes but not the marker: a segment at 2 with length 6
        // puts the next marker at 10.
        at += 2 + length;
    }
    return false;
}

bool BmpSize(std::string_view b, std::uint32_t& width, std::uint32_t& height) {
    if (b.size() < 26) return false;
    if (Le32(b, 14) == 12) return Done(Le16(b, 18), Le16(b, 20), width, height);
    const auto w = static_cast<std::int32_t>(Le32(b, 18));
    const auto h = static_cast<std::int32_t>(Le32(b, 22));
    // INT32_MIN has no positive 32-bit counterpart, so it is refused before the negation below.
    // Other negative heights mark rows stored top-down: -9 gives 9.
    if (w <= 0 || h == 0 || h == INT32_MIN) return false;
    return Done(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h), width, height);
}

bool WebpSize(std::string_view b, std::uint32_t& width, std::uint32_t& height) {
    if (b.size() < 30) return false;
    const std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8X") return Done((Le32(b, 24) & 0xFFFFFF) + 1, (Le32(b, 27) & 0xFFFFFF) + 1, width, height);
    if (chunk == "VP8L") {
        if (Byte(b, 20) != 0x2F) return false;
        // Two 14-bit fields, each holding the side minus one, so a stored 0 means 1.
        const std::uint32_t bits = Le32(b, 21);
        return Done((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, width, height);
    }
    if (chunk == "VP8 ") {
        if (Byte(b, 23) != 0x9D || Byte(b, 24) != 0x01 || Byte(b, 25) != 0x2A) return false;
        // The top two bits of each field are a scaling hint, not size.
        return Done(Le16(b, 26) & 0x3FFF, Le16(b, 28) & 0x3FFF, width, height);
    }
    return false;
}

}  // namespace

bool ReadHeaderSize(std::string_view b, std::uint32_t& width, std::uint32_t& height) {
    if (IsPngSignature(b)) return b.size() >= 24 && b.substr(12, 4) == "IHDR" && Done(Be32(b, 16), Be32(b, 20), width, height);
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return GifSize(b, width, height);
    if (b.size() >= 3 && std::memcmp(b.data(), "\xFF\xD8\xFF", 3) == 0) return JpegSize(b, width, height);
    if (b.size() >= 2 && b.substr(0, 2) == "BM") return BmpSize(b, width, height);
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return WebpSize(b, width, height);
    return false;
}

}  // namespace orvelui::ImageDecoder
