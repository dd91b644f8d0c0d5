#pragma once
// Pixel conversions, frame counts, clipping and first frames shared by the picture decoders (not
// for use outside them).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvelui {

struct CanvasRect;
struct DecodedImage;
struct ImageDecodeLimits;

namespace image_pixels {

// Straight-alpha B G R A in place to premultiplied.
void PremultiplyBgra(std::uint8_t* pixels, std::size_t count);
// Straight-alpha R G B A (or R G B without alpha when `channels` is 3) rows to premultiplied
// B G R A; `stride` is the source row length in bytes.
void RgbaRowsToPremultipliedBgra(const std::uint8_t* src, std::size_t stride, int channels, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t* out);

// Frames in a GIF or WebP file without decoding their pixels, counting no further than
// `at_most`; 0 when the file is unreadable.
std::uint64_t CountGifFrames(const char* bytes, std::size_t size, std::uint64_t at_most);
std::uint64_t CountWebpFrames(const char* bytes, std::size_t size);

bool IsGifSignature(std::string_view bytes);
bool IsWebpSignature(std::string_view bytes);

// A width × height rectangle placed at (left, top), clipped to a canvas; all zero when nothing
// is left.
CanvasRect ClipToCanvas(std::uint32_t canvas_width, std::uint32_t canvas_height, std::int64_t left,
                         std::int64_t top, std::uint32_t width, std::uint32_t height);

// The first frame of a GIF or an animated WebP as a still, on the file's canvas. Nothing after
// that frame is read, so a file cut short later, or one with more frames than the limits allow,
// still shows its first picture.
bool DecodeGifFirstFrame(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image);
bool DecodeWebpFirstFrame(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image);

}  // namespace image_pixels
}  // namespace orvelui
