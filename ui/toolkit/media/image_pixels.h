#pragma once
// Pixel conversions and frame counts shared by the picture decoders (not for use outside them).

#include <cstddef>
#include <cstdint>

namespace orvelui::image_pixels {

// Straight-alpha B G R A in place to premultiplied.
void PremultiplyBgra(std::uint8_t* pixels, std::size_t count);
// Straight-alpha R G B A (or R G B without alpha when `channels` is 3) rows to premultiplied
// B G R A; `stride` is the source row length in bytes.
void RgbaRowsToPremultipliedBgra(const std::uint8_t* src, std::size_t stride, int channels, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t* out);

// Frames in a GIF or WebP file without decoding their pixels; 0 when the file is unreadable.
std::uint64_t CountGifFrames(const char* bytes, std::size_t size);
std::uint64_t CountWebpFrames(const char* bytes, std::size_t size);

}  // namespace orvelui::image_pixels
