/*
 * Builds complete PNG, APNG, GIF and WebP files as byte strings in memory, with no state kept
 * between calls. PNG and APNG data goes through one chunk writer, which adds the length and
 * checksum, and the file functions join chunks in the order a decoder expects. GIF bytes are laid
 * out by hand around a run-only LZW coder, while WebP frames are painted into pictures and handed
 * to libwebp. The strings hold raw binary, NUL bytes included, so their size matters and they must
 * not be passed on as C strings.
 */
#include "tests/support/image_files.h"

#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace testsupport::images {

// Most significant byte first, as PNG stores its integers: 258 becomes 00 00 01 02.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

namespace {
std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
// Least significant byte first, the order GIF uses for sizes, offsets and delays: 258 becomes 02
// 01.
std::string le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
}  // namespace

std::string png_signature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

// The checksum covers the type and the data but not the length. Exactly four bytes of the type are
// read for it, so the type must have four characters.
std::string png_chunk(std::string_view type, std::string_view data, std::optional<std::uint32_t> crc) {
    uLong sum = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
    sum = crc32(sum, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + std::string(type) + std::string(data) +
           be32(crc.value_or(static_cast<std::uint32_t>(sum)));
}

std::string png_ihdr(std::uint32_t width, std::uint32_t height) {
    // The explicit length of 5 keeps the trailing NUL bytes, which a plain C string would lose at
    // the first one.
    return png_chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5));
}

std::string png_pixels(std::uint32_t width, std::uint32_t height, Rgba fill) {
    return png_pixels(width, height, [fill](std::uint32_t, std::uint32_t) { return fill; });
}

std::string png_pixels(std::uint32_t width, std::uint32_t height,
                       const std::function<Rgba(std::uint32_t x, std::uint32_t y)>& pixel) {
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts with a filter byte, 0 for unfiltered, so a 2 × 2 picture is 2 × (1 + 2 ×
        // 4) = 18 bytes before compression.
        raw += '\0';
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgba c = pixel(x, y);
            raw += std::string{static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b),
                               static_cast<char>(c.a)};
        }
    }
    // Goes in as the capacity of the buffer, the worst case for this input, and comes back from
    // compress() as the number of bytes written, to which the string is then cut.
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size()) !=
        Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(size);
    return out;
}

std::string png_iend() { return png_chunk("IEND", ""); }

std::string png_file(std::uint32_t width, std::uint32_t height, Rgba fill) {
    return png_signature() + png_ihdr(width, height) + png_chunk("IDAT", png_pixels(width, height, fill)) + png_iend();
}

std::string png_file(std::uint32_t width, std::uint32_t height,
                     const std::function<Rgba(std::uint32_t x, std::uint32_t y)>& pixel) {
    return png_signature() + png_ihdr(width, height) + png_chunk("IDAT", png_pixels(width, height, pixel)) + png_iend();
}

std::string apng_actl(std::uint32_t frames, std::uint32_t plays) { return png_chunk("acTL", be32(frames) + be32(plays)); }

std::string apng_fctl(std::uint32_t seq, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                      std::uint16_t delay_num, std::uint16_t delay_den, std::uint8_t dispose, std::uint8_t blend) {
    return png_chunk("fcTL", be32(seq) + be32(width) + be32(height) + be32(x) + be32(y) + be16(delay_num) +
                                 be16(delay_den) + std::string{static_cast<char>(dispose), static_cast<char>(blend)});
}

// The sequence number is part of the chunk's data, so it counts in both the length and the CRC;
// the rest is the same zlib stream an IDAT would hold.
std::string apng_fdat(std::uint32_t seq, std::string_view data) { return png_chunk("fdAT", be32(seq) + std::string(data)); }

std::string apng_file(std::uint32_t width, std::uint32_t height, const std::vector<ApngFrame>& frames,
                      std::uint32_t plays) {
    std::string out = png_signature() + png_ihdr(width, height) + apng_actl(static_cast<std::uint32_t>(frames.size()), plays);
    // One counter runs through the fcTL and fdAT chunks together, and IDAT takes no number. Three
    // frames give fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
    std::uint32_t seq = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The first frame's pixels go into the IDAT, which the header describes, so that frame
        // should have the picture's full size and no offset.
        const ApngFrame& f = frames[i];
        out += apng_fctl(seq++, f.width, f.height, f.x, f.y, f.delay_num, f.delay_den, f.dispose, f.blend);
        const std::string data = png_pixels(f.width, f.height, f.fill);
        out += i == 0 ? png_chunk("IDAT", data) : apng_fdat(seq++, data);
    }
    return out + png_iend();
}

namespace {

// LZW (minimum code size 8) of `count` pixels all of one index. A run compresses the way a real
// encoder would: the j-th code stands for j pixels until the table is full, then every code for
// 3,839, so a frame of 16384 × 16384 pixels takes about 100 KB, as in files found in the wild.
std::string lzw_run(std::uint8_t index, std::uint64_t count) {
    constexpr std::uint32_t kClear = 256, kEnd = 257;
    constexpr std::uint64_t kLongest = 4095 - kEnd + 1;  // pixels in the table's last entry
    std::string out;
    std::uint64_t acc = 0;
    int pending = 0;
    int width = 9;
    // Packs codes lowest bit first and writes out each full byte. Fewer than 8 bits stay pending
    // between calls, so a code of up to 12 bits always fits in the accumulator.
    auto put = [&](std::uint32_t code) {
        acc |= std::uint64_t{code} << pending;
        pending += width;
        while (pending >= 8) {
            out += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            pending -= 8;
        }
    };
    put(kClear);
    // For 5 pixels of index 7 the codes are 7 (one pixel), 258 (two) and 258 again, since only two
    // pixels remain for the third. The width grows to 10 bits after code 255, just before code 256
    // needs entry 512. A count of 0 leaves only the clear and end codes.
    for (std::uint64_t j = 1; count > 0; ++j) {
        // Entry 256 + n holds n pixels of the run; the j-th code may use the entry it defines.
        const std::uint64_t length = std::min({count, j, kLongest});
        put(length == 1 ? std::uint32_t{index} : static_cast<std::uint32_t>(256 + length));
        count -= length;
        // The decoder widens its codes once its next entry passes the current width.
        if (kEnd + 1 + j > (1u << width) && width < 12) ++width;
    }
    put(kEnd);
    // The last bits are padded with zeros to a whole byte.
    if (pending > 0) out += static_cast<char>(acc & 0xFF);
    std::string blocks;
    // GIF carries the stream in blocks of at most 255 bytes, each led by its size, and a block of
    // size 0 ends it.
    for (std::size_t i = 0; i < out.size(); i += 255) {
        const std::string piece = out.substr(i, 255);
        blocks += static_cast<char>(piece.size());
        blocks += piece;
    }
    return blocks + '\0';
}

}  // namespace

std::string gif_file(std::uint16_t width, std::uint16_t height, const std::vector<Rgba>& palette,
                     const std::vector<GifFrame>& frames, std::optional<std::uint16_t> loop) {
    // The colour table's size must be a power of two, at least 2, and is stored as its exponent
    // less one in three bits, so the palette may hold at most 256 colours. Three colours give
    // size_bits 2 and a table of four, the last filled with black.
    int size_bits = 1;
    while ((1u << size_bits) < palette.size()) ++size_bits;
    std::string out = "GIF89a" + le16(width) + le16(height);
    out += static_cast<char>(0x80 | (size_bits - 1));
    out += std::string("\0\0", 2);
    for (std::size_t i = 0; i < (1u << size_bits); ++i) {
        const Rgba c = i < palette.size() ? palette[i] : Rgba{};
        out += std::string{static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
    }
    if (loop) out += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16) + le16(*loop) + std::string(1, '\0');
    for (const GifFrame& f : frames) {
        out += std::string("\x21\xF9\x04", 3);
        // Bit 0 says whether the transparent index that follows the delay counts; a negative
        // `transparent` leaves it clear and writes 0 as the index.
        out += static_cast<char>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0));
        out += le16(f.delay_cs);
        out += static_cast<char>(f.transparent >= 0 ? f.transparent : 0);
        out += '\0';
        out += '\x2C' + le16(f.x) + le16(f.y) + le16(f.width) + le16(f.height) + std::string(1, '\0');
        // The minimum code size must agree with lzw_run, whose clear code of 256 and first width
        // of 9 bits follow from 8, however small the palette is.
        out += '\x08';
        // Widened before multiplying, because two 16-bit sizes multiplied as int could overflow.
        out += lzw_run(f.index, std::uint64_t{f.width} * f.height);
    }
    return out + '\x3B';
}

namespace {
void fill_picture(WebPPicture& pic, int width, int height, Rgba fill) {
    WebPPictureInit(&pic);
    // Set before the allocation, which uses it to choose between an ARGB buffer and YUV planes;
    // the loop below writes to the ARGB one. The caller frees the picture.
    pic.use_argb = 1;
    pic.width = width;
    pic.height = height;
    if (!WebPPictureAlloc(&pic)) throw std::runtime_error("WebPPictureAlloc failed");
    const std::uint32_t argb = (std::uint32_t{fill.a} << 24) | (std::uint32_t{fill.r} << 16) |
                               (std::uint32_t{fill.g} << 8) | fill.b;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pic.argb[y * pic.argb_stride + x] = argb;
}
}  // namespace

std::string webp_animation(int width, int height, const std::vector<WebpFrame>& frames, int loop_count) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    options.anim_params.loop_count = loop_count;
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    if (encoder == nullptr) throw std::runtime_error("WebPAnimEncoderNew failed");
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    // Each frame is added with its start time, the sum of the durations before it: durations of
    // 100 and 50 ms start at 0 and 100.
    int timestamp = 0;
    for (const WebpFrame& f : frames) {
        WebPPicture pic;
        fill_picture(pic, width, height, f.fill);
        WebPAnimEncoderAdd(encoder, &pic, timestamp, &config);
        WebPPictureFree(&pic);
        timestamp += f.duration_ms;
    }
    // A null frame marks the end of the animation, and its timestamp gives the last frame its
    // duration, which no following frame would otherwise set.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    // Copied out before WebPDataClear releases the assembled bytes.
    std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

std::string webp_still(int width, int height, Rgba fill) {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {fill.r, fill.g, fill.b, fill.a});
    std::uint8_t* out = nullptr;
    // The stride is in bytes, four to a pixel with no padding between rows. The library allocates
    // the output, so it is released with WebPFree after the copy.
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

}  // namespace testsupport::images
