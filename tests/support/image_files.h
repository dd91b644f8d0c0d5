#pragma once
// Tiny picture files written in code for the decoder tests: PNG and APNG chunk by chunk (so a
// test can break any one of them), GIF frames of one colour each (LZW-compressed as real files
// are, so huge frames stay small), WebP through libwebp.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport::images {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

std::string be32(std::uint32_t v);
std::string png_signature();
// length, type, data and the CRC; `crc` replaces the right one when given.
std::string png_chunk(std::string_view type, std::string_view data, std::optional<std::uint32_t> crc = {});
std::string png_ihdr(std::uint32_t width, std::uint32_t height);  // 8-bit RGBA
// The zlib stream of a width × height picture of one colour (for IDAT or fdAT).
std::string png_pixels(std::uint32_t width, std::uint32_t height, Rgba fill);
std::string png_pixels(std::uint32_t width, std::uint32_t height,
                       const std::function<Rgba(std::uint32_t x, std::uint32_t y)>& pixel);
std::string png_iend();
std::string png_file(std::uint32_t width, std::uint32_t height, Rgba fill);
// A picture whose colour at (x, y) is pixel(x, y).
std::string png_file(std::uint32_t width, std::uint32_t height,
                     const std::function<Rgba(std::uint32_t x, std::uint32_t y)>& pixel);

std::string apng_actl(std::uint32_t frames, std::uint32_t plays);
std::string apng_fctl(std::uint32_t seq, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                      std::uint16_t delay_num, std::uint16_t delay_den, std::uint8_t dispose = 0,
                      std::uint8_t blend = 0);
std::string apng_fdat(std::uint32_t seq, std::string_view data);

struct ApngFrame {
    std::uint32_t width, height, x = 0, y = 0;
    Rgba fill;
    std::uint16_t delay_num = 10, delay_den = 100;
    std::uint8_t dispose = 0, blend = 0;
};
// The first frame is the default image (its fcTL before the IDAT).
std::string apng_file(std::uint32_t width, std::uint32_t height, const std::vector<ApngFrame>& frames,
                      std::uint32_t plays);

struct GifFrame {
    std::uint16_t x = 0, y = 0, width = 1, height = 1;
    std::uint8_t index = 0;   // every pixel
    std::uint16_t delay_cs = 10;
    std::uint8_t disposal = 0;
    int transparent = -1;
};
// `loop`: the NETSCAPE2.0 loop count, none when absent.
std::string gif_file(std::uint16_t width, std::uint16_t height, const std::vector<Rgba>& palette,
                     const std::vector<GifFrame>& frames, std::optional<std::uint16_t> loop);

struct WebpFrame {
    Rgba fill;
    int duration_ms = 100;
};
std::string webp_animation(int width, int height, const std::vector<WebpFrame>& frames, int loop_count);
std::string webp_still(int width, int height, Rgba fill);

}  // namespace testsupport::images
