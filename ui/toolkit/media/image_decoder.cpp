/*
 * Picks a decoder for picture bytes and holds the pixel work the decoders share: limit checks,
 * premultiplying, clipping and compositing. DecodeFile reads a file and hands it to DecodeBuffer,
 * which tries the animated decoder its signature suggests and falls back to DecodeStill. For an
 * animation, CompositeFrame draws each frame on one running canvas, returns a copy and then
 * disposes the area, so frames must arrive in file order. FrameAt later maps elapsed time to one
 * of those frames.
 */
#include "ui/toolkit/media/image_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/regular_file.h"
#include "ui/toolkit/media/image_pixels.h"

namespace orvelui {

namespace image_pixels {

// Works in place and leaves the alpha byte as it was. Adding 127 before dividing by 255 rounds to
// nearest: 200 at alpha 128 gives 25727 / 255 = 100.
void PremultiplyBgra(std::uint8_t* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
    }
}

// Rows are `stride` bytes apart in the source but packed tightly in `out`. The two buffers must be
// separate, since out[0] is written before s[0] is read. Any channel count but 4 is taken as
// opaque.
void RgbaRowsToPremultipliedBgra(const std::uint8_t* src, std::size_t stride, int channels, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t* out) {
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* s = src + y * stride;
        for (std::uint32_t x = 0; x < width; ++x, s += channels, out += 4) {
            const unsigned a = channels == 4 ? s[3] : 255;
            out[0] = static_cast<std::uint8_t>((s[2] * a + 127) / 255);
            out[1] = static_cast<std::uint8_t>((s[1] * a + 127) / 255);
            out[2] = static_cast<std::uint8_t>((s[0] * a + 127) / 255);
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
}

bool IsGifSignature(std::string_view b) { return b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"); }
bool IsWebpSignature(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"; }

// The sums are done in 64 bits, so a negative offset or a large one plus the width doesn't wrap.
CanvasRect ClipToCanvas(std::uint32_t canvas_width, std::uint32_t canvas_height, std::int64_t left,
                         std::int64_t top, std::uint32_t width, std::uint32_t height) {
    const std::int64_t x0 = std::max<std::int64_t>(left, 0);
    const std::int64_t y0 = std::max<std::int64_t>(top, 0);
    const std::int64_t x1 = std::min<std::int64_t>(left + width, canvas_width);
    const std::int64_t y1 = std::min<std::int64_t>(top + height, canvas_height);
    // Tested before the casts, because an edge can be negative here: left -5 and width 1 give x1 =
    // -4, which would become a huge unsigned value.
    if (x0 >= x1 || y0 >= y1) return {};
    return {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1),
            static_cast<std::uint32_t>(y1)};
}

}  // namespace image_pixels

namespace {

using image_pixels::IsGifSignature;
using image_pixels::IsWebpSignature;

// The rectangle's part that lies on the canvas.
CanvasRect OnCanvas(const FrameCanvas& c, const CanvasRect& r) {
    // The near edges need no clamp: a rectangle starting past the canvas gets a far edge at or
    // before its start and so counts as empty.
    const CanvasRect on{r.x0, r.y0, std::min(r.x1, c.width), std::min(r.y1, c.height)};
    return on.empty() ? CanvasRect{} : on;
}

std::uint32_t ReadBe32(const std::uint8_t* p) {
    // Each byte is widened before its shift, as a top byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

namespace ImageDecoder {

bool CheckLimits(std::uint32_t width, std::uint32_t height, std::uint64_t frames, const ImageDecodeLimits& limits) {
    if (width == 0 || height == 0 || width > limits.max_dimension || height > limits.max_dimension) return false;
    if (frames > limits.max_frames) return false;
    // Both sides are at most 2^32 and frames fits the 32-bit cap: no overflow before the test.
    const std::uint64_t per_frame = std::uint64_t{width} * height * 4;
    // Dividing the cap avoids multiplying by the frame count. With 64 MiB and 1024 frames, each
    // may take 65,536 bytes, which is 128 × 128 pixels. The zero test guards the division.
    return frames == 0 || per_frame <= limits.max_total_bytes / frames;
}

bool IsPngSignature(std::string_view b) {
    static constexpr char kSig[] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), kSig, 8) == 0;
}

std::uint64_t TotalDuration(const std::vector<std::uint32_t>& delays) {
    // Summed in 64 bits, since a few long 32-bit delays could wrap.
    std::uint64_t sum = 0;
    for (std::uint32_t d : delays) sum += d;
    return sum;
}

CanvasRect ClipRect(const FrameCanvas& c, const FramePlacement& p) {
    return image_pixels::ClipToCanvas(c.width, c.height, p.left, p.top, p.width, p.height);
}

void ClearRect(FrameCanvas& c, const CanvasRect& rect) {
    const CanvasRect r = OnCanvas(c, rect);
    if (r.empty()) return;
    const std::size_t row_bytes = std::size_t(r.x1 - r.x0) * 4;
    for (std::uint32_t y = r.y0; y < r.y1; ++y)
        std::memset(c.pixels.data() + (std::size_t{y} * c.width + r.x0) * 4, 0, row_bytes);
}

std::vector<std::uint8_t> CopyRectOut(const FrameCanvas& c, const CanvasRect& rect) {
    const CanvasRect r = OnCanvas(c, rect);
    std::vector<std::uint8_t> out;
    if (r.empty()) return out;
    const std::size_t row_bytes = std::size_t(r.x1 - r.x0) * 4;
    out.reserve(row_bytes * (r.y1 - r.y0));
    for (std::uint32_t y = r.y0; y < r.y1; ++y) {
        const std::uint8_t* row = c.pixels.data() + (std::size_t{y} * c.width + r.x0) * 4;
        out.insert(out.end(), row, row + row_bytes);
    }
    return out;
}

void CopyRectIn(FrameCanvas& c, const CanvasRect& rect, const std::vector<std::uint8_t>& pixels) {
    const CanvasRect r = OnCanvas(c, rect);
    if (r.empty()) return;
    const std::size_t row_bytes = std::size_t(r.x1 - r.x0) * 4;
    if (pixels.size() != row_bytes * (r.y1 - r.y0)) return;
    for (std::uint32_t y = r.y0; y < r.y1; ++y)
        std::memcpy(c.pixels.data() + (std::size_t{y} * c.width + r.x0) * 4,
                    pixels.data() + std::size_t(y - r.y0) * row_bytes, row_bytes);
}

void DrawFrame(FrameCanvas& c, const FramePlacement& p) {
    const CanvasRect r = ClipRect(c, p);
    if (r.empty() || p.pixels == nullptr) return;
    for (std::uint32_t y = r.y0; y < r.y1; ++y) {
        // Steps over the source pixels cut off by clipping: with left at -1, canvas column 0 reads
        // source column 1.
        const std::uint8_t* src = p.pixels + (std::size_t(y - p.top) * p.width + std::size_t(r.x0 - p.left)) * 4;
        std::uint8_t* dst = c.pixels.data() + (std::size_t{y} * c.width + r.x0) * 4;
        for (std::uint32_t x = r.x0; x < r.x1; ++x, src += 4, dst += 4) {
            const unsigned a = src[3];
            // Without blending even transparent pixels are copied, so a replacing frame can punch
            // a hole in the canvas.
            if (!p.blend || a == 255) {
                std::memcpy(dst, src, 4);
            } else if (a != 0) {
                // Alpha goes through the same sum as the colours. A 30 under a source of 64 at
                // alpha 128 gives 15 + 64 = 79. The cap catches a source colour larger than its
                // alpha.
                for (int k = 0; k < 4; ++k)
                    dst[k] = static_cast<std::uint8_t>(std::min(255u, (dst[k] * (255 - a) + 127) / 255 + src[k]));
            }
        }
    }
}

// The order matters: the area is saved before drawing, and the result is copied before disposal,
// so the caller sees the frame while the canvas is made ready for the next one.
std::vector<std::uint8_t> CompositeFrame(FrameCanvas& c, const FramePlacement& p, bool first) {
    const CanvasRect r = ClipRect(c, p);
    std::uint8_t disposal = p.disposal;
    // The first frame has no earlier picture to restore, so its area is cleared instead.
    if (disposal == 2 && first) disposal = 1;
    std::vector<std::uint8_t> saved;
    if (disposal == 2) saved = CopyRectOut(c, r);
    DrawFrame(c, p);
    std::vector<std::uint8_t> out = c.pixels;
    if (disposal == 1) ClearRect(c, r);
    if (disposal == 2) CopyRectIn(c, r, saved);
    return out;
}

std::optional<DecodedImage> DecodeBuffer(std::string_view bytes, const ImageDecodeLimits& limits) {
    if (bytes.empty() || bytes.size() > limits.max_file_bytes) return std::nullopt;
    DecodedImage image;
    if (IsPngSignature(bytes) && DecodeApng(bytes, limits, image)) return image;
    if (IsGifSignature(bytes)) {
        // Resetting drops frames and delays a failed decoder may have left behind, here and before
        // the later attempts.
        image = {};
        if (DecodeGif(bytes, limits, image)) return image;
    } else if (IsWebpSignature(bytes)) {
        image = {};
        if (DecodeMultiFrame(bytes, limits, image)) return image;
    }
    image = {};
    if (DecodeStill(bytes, limits, image)) return image;
    return std::nullopt;
}

std::optional<DecodedImage> DecodeFile(const std::filesystem::path& path, const ImageDecodeLimits& limits) {
    const auto bytes = platform::read_whole_file(path, limits.max_file_bytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    return DecodeBuffer(*bytes, limits);
}

// Looks at structure without decoding pixels or checking CRCs, so a true result does not promise
// that DecodeBuffer will return an animation.
bool IsAnimatedBuffer(std::string_view b) {
    if (IsPngSignature(b)) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
        std::size_t offset = 8;
        // A chunk takes at least 12 bytes: length, type and CRC. `offset` stays at or below the
        // size, so the subtraction can't wrap. A 13-byte IHDR moves it from 8 to 33.
        while (b.size() - offset >= 12) {
            const std::uint32_t length = ReadBe32(p + offset);
            const std::string_view type = b.substr(offset + 4, 4);
            if (type == "acTL") return true;
            if (type == "IDAT" || type == "IEND") return false;
            // Added in 64 bits, because a length near 2^32 would wrap a 32-bit sum and pass.
            if (std::uint64_t{length} + 12 > b.size() - offset) return false;
            offset += std::size_t{length} + 12;
        }
        return false;
    }
    if (!IsGifSignature(b) && !IsWebpSignature(b)) return false;
    // Two frames settle it; a GIF of a hundred thousand frames is not walked to its end.
    const std::uint64_t frames = IsGifSignature(b) ? image_pixels::CountGifFrames(b.data(), b.size(), 2)
                                                   : image_pixels::CountWebpFrames(b.data(), b.size());
    return frames >= 2;
}

bool IsAnimatedFile(const std::filesystem::path& path) {
    const auto bytes = platform::read_whole_file(path, kRendererImageLimits.max_file_bytes);
    return bytes && !bytes->empty() && IsAnimatedBuffer(*bytes);
}

}  // namespace ImageDecoder

FrameSelection FrameTimeline::FrameAt(const FrameTimeline& t, std::uint64_t elapsed) {
    const std::size_t n = t.delays.size();
    const std::uint64_t total = ImageDecoder::TotalDuration(t.delays);
    // Fewer than two frames or no duration gives frame 0, not animating, and keeps the division
    // below from dividing by zero.
    if (n < 2 || total == 0) return {};
    const std::uint64_t cycles = elapsed / total;
    // Once the plays are used up, the last frame stays.
    if (t.plays != 0 && cycles >= t.plays) return {n - 1, 0, false};
    const std::uint64_t rest = elapsed - cycles * total;
    std::uint64_t running = 0;
    std::size_t i = 0;
    for (; i < n; ++i) {
        running += t.delays[i];
        // The strict comparison gives a boundary to the following frame and passes over zero
        // delays. It is met before the loop ends, because `rest` is less than the total.
        if (running > rest) break;
    }
    // The last frame of the last play has no change after it, so it already counts as stopped.
    if (t.plays != 0 && cycles + 1 == t.plays && i == n - 1) return {i, 0, false};
    return {i, running + cycles * total, true};
}

}  // namespace orvelui
