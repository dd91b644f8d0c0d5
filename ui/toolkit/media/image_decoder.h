#pragma once
// Pictures decoded into premultiplied BGRA frames, each already composited onto the whole
// canvas, with a delay per frame and a play count. APNG, GIF and animated WebP animate; PNG,
// JPEG, BMP, GIF and WebP decode as stills. Every limit is checked before pixels are allocated.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvelui {

enum class ImageKind : std::int32_t { Still = 0, AnimatedPng = 1, Gif = 2, MultiFrame = 3 };

struct ImageDecodeLimits {
    std::uint32_t max_frames = 0;
    std::uint64_t max_total_bytes = 0;  // frames × width × height × 4
    std::uint64_t max_file_bytes = 0;
    std::uint32_t max_dimension = 0;    // canvas and every frame, each side
};

// What the renderer allows one picture.
inline constexpr ImageDecodeLimits kRendererImageLimits{1024, std::uint64_t{64} << 20, std::uint64_t{64} << 20,
                                                        16384};

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ImageKind kind = ImageKind::Still;
    std::vector<std::uint32_t> delays;  // ms, one per frame; empty for a still
    std::uint32_t plays = 0;            // 0 = forever
    // width × height × 4 bytes each, rows top-down, B G R A premultiplied.
    std::vector<std::vector<std::uint8_t>> frames;
};

struct FrameCanvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    FrameCanvas(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h * 4, 0) {}
};

struct FramePlacement {
    const std::uint8_t* pixels = nullptr;  // width × height × 4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t left = 0;
    std::int64_t top = 0;
    bool blend = false;          // over the canvas; false replaces
    std::uint8_t disposal = 0;   // 0 keep, 1 clear the area, 2 restore the area
};

// A rectangle of canvas pixels [x0, x1) × [y0, y1).
struct CanvasRect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    bool operator==(const CanvasRect&) const = default;
};

// One chunk of a PNG file: its type (the four type bytes read big-endian) and its data, which
// points into the file's bytes.
struct PngChunk {
    std::uint32_t type = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
};

struct FrameSelection {
    std::uint64_t index = 0;
    std::uint64_t next_change = 0;  // ms since the animation started
    bool animating = false;
};

struct FrameTimeline {
    std::vector<std::uint32_t> delays;
    std::uint32_t plays = 0;

    static FrameSelection FrameAt(const FrameTimeline& timeline, std::uint64_t elapsed_ms);
};

// Writes one frame of `image` as a PNG file; false when the index is out of range or the file
// cannot be written.
bool SaveFramePng(const DecodedImage& image, std::size_t frame, const std::filesystem::path& path);

namespace ImageDecoder {

std::optional<DecodedImage> DecodeFile(const std::filesystem::path& path, const ImageDecodeLimits& limits);
std::optional<DecodedImage> DecodeBuffer(std::string_view bytes, const ImageDecodeLimits& limits);
// An APNG (acTL before the first IDAT), or a GIF or WebP of two or more frames.
bool IsAnimatedFile(const std::filesystem::path& path);
bool IsAnimatedBuffer(std::string_view bytes);

bool DecodeApng(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image);
bool DecodeGif(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image);
// Animated WebP, composited by libwebp, with the file's durations and loop count.
bool DecodeMultiFrame(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image);
// The first picture of a PNG, JPEG, BMP, GIF or WebP file, bounded by the dimension and the total
// byte limit. A GIF or an animated WebP gives its first frame on its canvas (a GIF whose canvas
// is over the limits, the frame alone), reading nothing after that frame.
bool DecodeStill(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image);

std::vector<std::uint8_t> CompositeFrame(FrameCanvas& canvas, const FramePlacement& placement, bool first);
void DrawFrame(FrameCanvas& canvas, const FramePlacement& placement);
// The placement's rectangle clipped to the canvas; all zero when nothing is left.
CanvasRect ClipRect(const FrameCanvas& canvas, const FramePlacement& placement);
// Clears a rectangle of the canvas (clipped to it) to transparent.
void ClearRect(FrameCanvas& canvas, const CanvasRect& rect);
// The canvas pixels of a rectangle (clipped to the canvas), row after row, and back.
std::vector<std::uint8_t> CopyRectOut(const FrameCanvas& canvas, const CanvasRect& rect);
// Writes what CopyRectOut gave for the same rectangle; a buffer of another size writes nothing.
void CopyRectIn(FrameCanvas& canvas, const CanvasRect& rect, const std::vector<std::uint8_t>& pixels);
bool CheckLimits(std::uint32_t width, std::uint32_t height, std::uint64_t frames, const ImageDecodeLimits& limits);
bool IsPngSignature(std::string_view bytes);
// The picture size a file's header states, read without decoding: PNG, GIF (its logical screen
// when both sides are set, else the first frame's), JPEG, BMP and WebP. False when the bytes
// (a file's start) hold no such header.
bool ReadHeaderSize(std::string_view bytes, std::uint32_t& width, std::uint32_t& height);
// The PNG chunk CRC over the four type bytes, most significant first, then the data.
std::uint32_t Crc32(std::uint32_t chunk_type, const std::uint8_t* data, std::size_t length);
// One CRC-32 pass over the data from `crc`, with no start value and no final inversion.
std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
// The chunks of a PNG file in file order, up to and with IEND; false for bytes that are not a PNG
// file, a chunk that does not fit, a bad CRC when `check_crc`, or an end before IEND.
bool WalkPngChunks(std::string_view bytes, bool check_crc, std::vector<PngChunk>& chunks);
// 10 ms or less plays as 100 ms.
inline std::uint32_t NormalizeDelay(std::uint32_t ms) { return ms <= 10 ? 100 : ms; }
std::uint64_t TotalDuration(const std::vector<std::uint32_t>& delays);

}  // namespace ImageDecoder
}  // namespace orvelui
