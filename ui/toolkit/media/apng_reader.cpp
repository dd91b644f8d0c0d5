// The animated PNG reader: chunks are walked and checked here, every frame is rebuilt as a small
// stand-alone PNG and decoded by libpng, then composited.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/media/image_pixels.h"

namespace orvelui::ImageDecoder {

namespace {

// Packs the four letters with the first in the top byte, the order Be32 gives for a chunk's type
// field, so types compare as plain integers. IHDR becomes 0x49484452. The array size of 5 counts
// the closing null.
constexpr std::uint32_t Type(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}
constexpr std::uint32_t kIHDR = Type("IHDR"), kIDAT = Type("IDAT"), kIEND = Type("IEND"), kacTL = Type("acTL"),
                        kfcTL = Type("fcTL"), kfdAT = Type("fdAT");

// Built byte by byte, so it depends on neither the host's byte order nor the alignment of p.
std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

void PutBe32(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

// A run of compressed data inside the input file. It owns nothing, so the input bytes must outlive
// it.
struct Piece {
    const std::uint8_t* data;
    std::uint32_t length;
};

struct ApngFrame {
    std::uint32_t width = 0, height = 0, x = 0, y = 0;
    std::uint16_t delay_num = 0, delay_den = 0;
    std::uint8_t dispose = 0, blend = 0;
    std::vector<Piece> pieces;
};

// The CRC covers the type and the data but not the length field.
void AppendChunk(std::string& out, std::uint32_t type, const std::uint8_t* data, std::uint32_t length) {
    PutBe32(out, length);
    PutBe32(out, type);
    out.append(reinterpret_cast<const char*>(data), length);
    PutBe32(out, Crc32(type, data, length));
}

// Decodes one rebuilt PNG of exactly width × height into premultiplied BGRA.
bool DecodeFramePng(const std::string& png, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out) {
    png_image image{};
    // libpng's simplified API needs a zeroed struct with the version set before the read begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    // The caller places exactly this many pixels, so a header of another size is refused before
    // the buffer is allocated. The read has begun by now, so leaving early must free the image.
    if (image.width != width || image.height != height) {
        png_image_free(&image);
        return false;
    }
    // Asks libpng to convert whatever colour type the file has to 8-bit BGRA. The zero stride
    // passed below means tightly packed rows.
    image.format = PNG_FORMAT_BGRA;
    out.assign(std::size_t{width} * height * 4, 0);
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    image_pixels::PremultiplyBgra(out.data(), std::size_t{width} * height);
    return true;
}

// The animation the chunks describe: its frames with their data pieces, and the chunks ahead of
// the first IDAT that every frame's PNG copies.
struct ApngLayout {
    std::uint32_t canvas_w = 0, canvas_h = 0;
    std::uint32_t frame_total = 0, plays = 0;
    bool actl_seen = false, idat_seen = false;
    std::vector<ApngFrame> frames;
    // These point into the chunk vector handed to ClassifyChunks, which must neither change nor go
    // away while the layout is in use.
    std::vector<const PngChunk*> copied;
};

// Checks one fcTL chunk and opens a new frame for it; the data chunks that follow add their pieces
// to that frame.
bool ReadFrameControl(const PngChunk& c, ApngLayout& layout, bool& default_is_frame0, std::uint32_t& expected_seq,
                      const ImageDecodeLimits& limits) {
    std::vector<ApngFrame>& frames = layout.frames;
    const std::uint32_t canvas_w = layout.canvas_w, canvas_h = layout.canvas_h;
    // fcTL and fdAT share one sequence that counts up from 0, so a missing, repeated or reordered
    // chunk of either kind fails here or at the fdAT check.
    if (c.length != 26 || Be32(c.data) != expected_seq) return false;
    ++expected_seq;
    // A frame must have received data before the next one opens. The last frame has no successor
    // and is left to CheckAnimation.
    if (!frames.empty() && frames.back().pieces.empty()) return false;
    ApngFrame f;
    f.width = Be32(c.data + 4);
    f.height = Be32(c.data + 8);
    f.x = Be32(c.data + 12);
    f.y = Be32(c.data + 16);
    f.delay_num = Be16(c.data + 20);
    f.delay_den = Be16(c.data + 22);
    f.dispose = c.data[24];
    f.blend = c.data[25];
    // The offsets are tested first so the subtractions cannot wrap, and nothing is added, since x
    // + width could overflow 32 bits. On a canvas 100 wide, x 60 allows a width of up to 40.
    if (f.width == 0 || f.height == 0 || f.x > canvas_w || f.y > canvas_h || f.width > canvas_w - f.x ||
        f.height > canvas_h - f.y || f.dispose > 2 || f.blend > 1)
        return false;
    // A frame control ahead of the first IDAT makes the file's default image frame 0. There can be
    // only one, and it must cover the whole canvas.
    if (!layout.idat_seen) {
        if (!frames.empty() || f.x != 0 || f.y != 0 || f.width != canvas_w || f.height != canvas_h) return false;
        default_is_frame0 = true;
    }
    // A frame list longer than the limit is refused before it grows without bound.
    if (frames.size() >= limits.max_frames) return false;
    frames.push_back(std::move(f));
    return true;
}

// Sorts the chunks after IHDR into frames, checking their order and sequence numbers.
bool ClassifyChunks(const std::vector<PngChunk>& chunks, const ImageDecodeLimits& limits, ApngLayout& layout) {
    bool idat_ended = false, default_is_frame0 = false;
    std::uint32_t expected_seq = 0;
    std::vector<ApngFrame>& frames = layout.frames;
    std::uint32_t previous = 0;
    // Starts at 1 because DecodeApng has already checked that the first chunk is IHDR.
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const PngChunk& c = chunks[i];
        // IDAT chunks must follow one another directly; once another type comes between, a further
        // IDAT is refused.
        if (layout.idat_seen && previous == kIDAT && c.type != kIDAT) idat_ended = true;
        previous = c.type;
        if (c.type == kIDAT) {
            if (idat_ended) return false;
            layout.idat_seen = true;
            // Without a frame control before it, the default image is not part of the animation
            // and its data is skipped.
            if (default_is_frame0) {
                if (frames.size() != 1) return false;
                frames.back().pieces.push_back({c.data, c.length});
            }
        } else if (c.type == kIEND) {
        } else if (c.type == kacTL) {
            if (layout.actl_seen || layout.idat_seen || c.length != 8) return false;
            layout.actl_seen = true;
            layout.frame_total = Be32(c.data);
            layout.plays = Be32(c.data + 4);
        } else if (c.type == kfcTL) {
            if (!ReadFrameControl(c, layout, default_is_frame0, expected_seq, limits)) return false;
        } else if (c.type == kfdAT) {
            if (c.length < 4 || Be32(c.data) != expected_seq) return false;
            ++expected_seq;
            // When the default image is frame 0 it takes its data from IDAT alone, so fdAT needs
            // at least a second frame to belong to.
            if (!layout.idat_seen || frames.empty() || (default_is_frame0 && frames.size() < 2)) return false;
            // The first four bytes are the sequence number and not part of the compressed stream.
            frames.back().pieces.push_back({c.data + 4, c.length - 4});
        } else if (!layout.idat_seen) {
            // Chunks such as the palette and transparency are needed to decode each frame.
            // Unlisted chunks after the first IDAT are dropped.
            layout.copied.push_back(&c);
        }
    }
    return true;
}

// Holds the finished layout to what acTL announced: the frame count must match exactly, and the
// size and count must pass the limits.
bool CheckAnimation(const ApngLayout& layout, const ImageDecodeLimits& limits) {
    if (!layout.actl_seen || !layout.idat_seen || layout.frame_total == 0 || layout.frame_total != layout.frames.size())
        return false;
    if (!CheckLimits(layout.canvas_w, layout.canvas_h, layout.frames.size(), limits)) return false;
    for (const ApngFrame& f : layout.frames)
        if (f.pieces.empty()) return false;
    return true;
}

// One frame as a stand-alone PNG: the file's IHDR at the frame's size, the chunks to copy, the
// frame's data as IDAT, and IEND.
std::string FramePng(const std::uint8_t* ihdr, const ApngLayout& layout, const ApngFrame& f) {
    // The length is given because the rebuilt file is binary; the same goes for the IEND bytes
    // below, where zeros would otherwise end the string at once.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::uint8_t header[13];
    std::memcpy(header, ihdr, 13);
    // Overwrites width and height only, high byte first: a width of 300 becomes 0, 0, 1, 44. The
    // last five bytes, bit depth through interlace, stay as in the file.
    for (int k = 0; k < 4; ++k) {
        header[k] = static_cast<std::uint8_t>(f.width >> (24 - 8 * k));
        header[4 + k] = static_cast<std::uint8_t>(f.height >> (24 - 8 * k));
    }
    AppendChunk(png, kIHDR, header, 13);
    for (const PngChunk* c : layout.copied)
        if (c->type != kacTL && c->type != kfcTL) AppendChunk(png, c->type, c->data, c->length);
    // Data from fdAT is written as ordinary IDAT, with a CRC computed for the new type.
    for (const Piece& p : f.pieces) AppendChunk(png, kIDAT, p.data, p.length);
    png.append("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return png;
}

}  // namespace

// Takes and returns the raw running value, so calls can be chained over several buffers. The
// caller starts with all bits set and inverts the final result, as Crc32 does.
std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    // zlib's pass starts and ends inverted: undone on both sides. It takes at most 4 GiB at once.
    uLong running = ~crc & 0xFFFFFFFFu;
    while (length > 0) {
        // Pieces of at most 1 GiB fit zlib's 32-bit length parameter.
        const auto piece = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
        running = crc32(running, data, piece);
        data += piece;
        length -= piece;
    }
    return ~static_cast<std::uint32_t>(running);
}

std::uint32_t Crc32(std::uint32_t type, const std::uint8_t* data, std::size_t length) {
    const std::uint8_t type_bytes[4] = {std::uint8_t(type >> 24), std::uint8_t(type >> 16), std::uint8_t(type >> 8),
                                        std::uint8_t(type)};
    return ~Crc32Update(Crc32Update(0xFFFFFFFFu, type_bytes, 4), data, length);
}

// Succeeds only on reaching IEND and ignores bytes after it. On failure the chunks found so far
// stay in the vector. The entries point into bytes.
bool WalkPngChunks(std::string_view bytes, bool check_crc, std::vector<PngChunk>& chunks) {
    // 20 is the 8-byte signature plus the smallest chunk, 12 bytes of length, type and CRC.
    if (bytes.size() < 20 || !IsPngSignature(bytes)) return false;
    const auto* base = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t count = bytes.size();
    for (std::size_t offset = 8; offset + 12 <= count;) {
        const std::uint32_t length = Be32(base + offset);
        // The loop condition guarantees offset + 12 <= count, so the subtraction cannot wrap. With
        // 100 bytes and offset 33, a length of up to 55 fits.
        if (length >= 0x80000000u || length > count - offset - 12) return false;
        const std::uint32_t type = Be32(base + offset + 4);
        const std::uint8_t* data = base + offset + 8;
        if (check_crc && Crc32(type, data, length) != Be32(data + length)) return false;
        chunks.push_back({type, data, length});
        if (type == kIEND) return true;
        offset += std::size_t{length} + 12;
    }
    return false;
}

// Walks the chunks, sorts them into frames, then decodes and composites each frame in file order.
// On false the image may already hold some of the frames.
bool DecodeApng(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image) {
    std::vector<PngChunk> chunks;
    if (!WalkPngChunks(bytes, true, chunks)) return false;
    // A successful walk has stored at least IEND, so front is valid here.
    if (chunks.front().type != kIHDR || chunks.front().length != 13) return false;
    const std::uint8_t* ihdr = chunks.front().data;
    ApngLayout layout;
    layout.canvas_w = Be32(ihdr);
    layout.canvas_h = Be32(ihdr + 4);
    // Both checks come before the canvas is built, so its size has passed the limits.
    if (!ClassifyChunks(chunks, limits, layout) || !CheckAnimation(layout, limits)) return false;

    FrameCanvas canvas(layout.canvas_w, layout.canvas_h);
    image.frames.clear();
    image.delays.clear();
    std::vector<std::uint8_t> pixels;
    for (std::size_t i = 0; i < layout.frames.size(); ++i) {
        const ApngFrame& f = layout.frames[i];
        if (!DecodeFramePng(FramePng(ihdr, layout, f), f.width, f.height, pixels)) return false;

        FramePlacement placement;
        placement.pixels = pixels.data();
        placement.width = f.width;
        placement.height = f.height;
        placement.left = f.x;
        placement.top = f.y;
        placement.blend = f.blend == 1;
        placement.disposal = f.dispose;
        // The canvas carries over from frame to frame, so frames must be composited in order and
        // none can be skipped.
        image.frames.push_back(CompositeFrame(canvas, placement, i == 0));

        // The APNG format defines a zero denominator as hundredths of a second.
        const std::uint32_t den = f.delay_den == 0 ? 100 : f.delay_den;
        // Adding half the denominator rounds to the nearest millisecond: 1/60 gives (1000 + 30) /
        // 60 = 17. The largest numerator, 65535, times 1000 still fits 32 bits.
        image.delays.push_back(NormalizeDelay((std::uint32_t{f.delay_num} * 1000 + den / 2) / den));
    }
    image.width = layout.canvas_w;
    image.height = layout.canvas_h;
    image.plays = layout.plays;
    image.kind = ImageKind::AnimatedPng;
    return true;
}

}  // namespace orvelui::ImageDecoder
