/*
 * Builds small pictures in memory, decodes them and compares sizes, timing and single pixels with
 * values worked out by hand. The first tests drive the timeline and the canvas functions directly;
 * later ones go through the APNG, GIF, WebP and still paths. Many check the fallback: a broken or
 * oversized animation must be refused by its own decoder, yet DecodeBuffer should still return the
 * first picture. The last test feeds randomly damaged files to the decoders and checks frame
 * sizes.
 */
#include "ui/toolkit/media/image_decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/image_files.h"
#include "tests/support/test_support.h"

namespace orvelui {
namespace {

namespace img = testsupport::images;

// These are in R, G, B, A order, while Pixel gives B, G, R, A, so red is expected as {0, 0, 255,
// 255} and blue as {255, 0, 0, 255}.
const img::Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

// B G R A of one pixel of a frame.
std::vector<int> Pixel(const DecodedImage& image, std::size_t frame, std::uint32_t x, std::uint32_t y) {
    // A missing frame throws here, but the byte reads below are unchecked, so x and y must lie
    // inside the picture.
    const auto& f = image.frames.at(frame);
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return {f[at], f[at + 1], f[at + 2], f[at + 3]};
}

TEST(FrameTimeline, PicksTheFrameDueAndTheNextChange) {
    struct Case {
        std::vector<std::uint32_t> delays;
        std::uint32_t plays;
        std::uint64_t t;
        std::uint64_t index;
        std::uint64_t next;
        bool animating;
    };
    // At 400 ms the 300 ms animation has finished its one play, so the last frame stays. At 1000
    // ms the endless 150 ms one is 6 cycles and 100 ms in: exactly where frame 1 starts, with its
    // end at 900 + 150 = 1050. Two zero delays make a total of 0, which must not be divided by.
    const Case cases[] = {
        {{100, 100, 100}, 1, 150, 1, 200, true},
        {{100, 100, 100}, 1, 250, 2, 0, false},  // the last frame of the last play
        {{100, 100, 100}, 1, 400, 2, 0, false},
        {{100, 50}, 0, 1000, 1, 1050, true},
        {{100, 50}, 0, 0, 0, 100, true},
        {{100}, 0, 50, 0, 0, false},  // one frame never animates
        {{0, 0}, 0, 50, 0, 0, false},
    };
    for (const Case& c : cases) {
        const FrameSelection s = FrameTimeline::FrameAt({c.delays, c.plays}, c.t);
        EXPECT_EQ(s.index, c.index) << c.t;
        EXPECT_EQ(s.animating, c.animating) << c.t;
        // A stopped timeline has no next change, so the table's 0 in those rows is not compared.
        if (c.animating) {
            EXPECT_EQ(s.next_change, c.next) << c.t;
        }
    }
}

TEST(Compositing, BlendsPremultipliedAndDisposes) {
    // Two transparent pixels: the first step uses the left one, the later ones the right one, so
    // the checks don't disturb each other.
    FrameCanvas canvas(2, 1);
    const std::uint8_t opaque[] = {10, 20, 30, 255};
    const std::uint8_t half[] = {0, 0, 64, 128};
    // Already premultiplied: a red of 64 at alpha 128 stands for a straight red of about half.
    FramePlacement first{opaque, 1, 1, 0, 0, false, 1};
    const auto out0 = ImageDecoder::CompositeFrame(canvas, first, true);
    // The returned frame was copied before disposal, so it still shows the pixel that the canvas
    // has lost.
    EXPECT_EQ(out0[3], 255);
    EXPECT_EQ(canvas.pixels[3], 0);  // disposed to background after being shown

    // Disposal 0 leaves this pixel on the canvas as the backdrop for the blend that follows.
    FramePlacement base{opaque, 1, 1, 1, 0, false, 0};
    ImageDecoder::CompositeFrame(canvas, base, false);
    FramePlacement over{half, 1, 1, 1, 0, true, 2};  // restore-previous
    const auto out = ImageDecoder::CompositeFrame(canvas, over, false);
    // The backdrop keeps 127/255 of its strength: blue falls from 10 to 5, and red from 30 to 15
    // before the source's 64 is added, making 79.
    EXPECT_EQ(out[4], (10 * 127 + 127) / 255);
    EXPECT_EQ(out[6], (30 * 127 + 127) / 255 + 64);
    // 127 left of the backdrop's alpha plus 128 from the source: half-transparent over opaque
    // stays opaque.
    EXPECT_EQ(out[7], 255);
    EXPECT_EQ(canvas.pixels[4], 10);  // restored

    FramePlacement outside{opaque, 1, 1, -5, 7, false, 1};  // clipped away entirely
    // Nothing is drawn and the clear has an empty area to work on, so the returned copy and the
    // canvas still agree.
    EXPECT_EQ(ImageDecoder::CompositeFrame(canvas, outside, false), canvas.pixels);
}

TEST(Compositing, CanvasRectanglesAreClippedClearedAndCopied) {
    FrameCanvas canvas(3, 2);
    // Each byte holds its own index plus one, so an expected value also tells which byte was read.
    for (std::size_t i = 0; i < canvas.pixels.size(); ++i) canvas.pixels[i] = static_cast<std::uint8_t>(i + 1);
    // One pixel is enough for placements that claim to be larger, because ClipRect uses the sizes
    // and offsets and doesn't read the pixels.
    const std::uint8_t one[4] = {};
    // Two wide and five high at (2, -1): columns 2 to 4 are cut at 3, and rows -1 to 4 are cut to
    // 0 to 2.
    EXPECT_EQ(ImageDecoder::ClipRect(canvas, {one, 2, 5, 2, -1, false, 0}), (CanvasRect{2, 0, 3, 2}));
    // Starts exactly at the right edge; the next one ends exactly at the top left corner. Far
    // edges are exclusive, so both are empty.
    EXPECT_EQ(ImageDecoder::ClipRect(canvas, {one, 1, 1, 3, 0, false, 0}), CanvasRect{});
    EXPECT_EQ(ImageDecoder::ClipRect(canvas, {one, 4, 4, -4, -4, false, 0}), CanvasRect{});

    const CanvasRect right{1, 0, 3, 2};
    const std::vector<std::uint8_t> saved = ImageDecoder::CopyRectOut(canvas, right);
    // Two columns by two rows at 4 bytes each. The copy is packed, so its second row starts at
    // byte 8, although on the canvas that row starts 12 bytes after the first.
    ASSERT_EQ(saved.size(), 16u);
    EXPECT_EQ(saved[0], 5);   // (1, 0)
    EXPECT_EQ(saved[8], 17);  // (1, 1)
    const std::vector<std::uint8_t> before = canvas.pixels;
    ImageDecoder::ClearRect(canvas, right);
    EXPECT_EQ(canvas.pixels[3], 4);  // (0, 0) untouched
    EXPECT_EQ(canvas.pixels[4], 0);
    EXPECT_EQ(canvas.pixels[23], 0);
    // Three bytes against the 16 the rectangle needs.
    ImageDecoder::CopyRectIn(canvas, right, {1, 2, 3});  // not the rectangle's size: nothing
    EXPECT_EQ(canvas.pixels[4], 0);
    ImageDecoder::CopyRectIn(canvas, right, saved);
    // Comparing the whole canvas shows that the round trip restored the area and left the column
    // beside it alone.
    EXPECT_EQ(canvas.pixels, before);
    // Clipping leaves the single pixel (2, 1), bytes 20 to 23, so byte 19 must keep its value.
    ImageDecoder::ClearRect(canvas, {2, 1, 9, 9});  // clipped to the canvas
    EXPECT_EQ(canvas.pixels[20], 0);
    EXPECT_EQ(canvas.pixels[19], 20);
}

TEST(Apng, ChunkCrcsAndTheChunkWalk) {
    const std::uint8_t data[] = {'a', 'b', 'c'};
    // IEND's CRC is the well-known AE 42 60 82.
    EXPECT_EQ(ImageDecoder::Crc32(0x49454E44u, nullptr, 0), 0xAE426082u);
    // The update function applies neither the start value nor the inversion, so the test supplies
    // both around the call.
    EXPECT_EQ(ImageDecoder::Crc32Update(0xFFFFFFFFu, data, 3) ^ 0xFFFFFFFFu, 0x352441C2u);  // CRC-32 of "abc"
    // With no data the running value comes back unchanged, and the null pointer is not read.
    EXPECT_EQ(ImageDecoder::Crc32Update(0, nullptr, 0), 0u);

    // The bytes after IEND check that the walk stops there instead of trying to read them as
    // another chunk.
    const std::string file = img::png_signature() + img::png_ihdr(2, 2) +
                             img::png_chunk("IDAT", img::png_pixels(2, 2, kRed)) + img::png_iend() + "trailing";
    std::vector<PngChunk> chunks;
    ASSERT_TRUE(ImageDecoder::WalkPngChunks(file, true, chunks));
    // IHDR, IDAT and IEND: the closing chunk is part of the list.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, 0x49484452u);  // IHDR
    EXPECT_EQ(chunks[0].length, 13u);
    EXPECT_EQ(chunks[2].type, 0x49454E44u);

    std::string bad_crc = file;
    // 8 signature bytes, 8 for the length and type, and 13 of data lead to the first CRC byte at
    // offset 29.
    bad_crc[8 + 8 + 13] ^= 1;  // IHDR's CRC
    chunks.clear();
    EXPECT_FALSE(ImageDecoder::WalkPngChunks(bad_crc, true, chunks));
    chunks.clear();
    EXPECT_TRUE(ImageDecoder::WalkPngChunks(bad_crc, false, chunks));
    chunks.clear();
    // The 20 bytes are the 8 of "trailing" and the 12 of an empty IEND chunk, so the file ends
    // cleanly after IDAT.
    EXPECT_FALSE(ImageDecoder::WalkPngChunks(file.substr(0, file.size() - 20), false, chunks));  // no IEND
    // Replaces the first six signature bytes and keeps the length, so the chunks stay at the same
    // offsets and the signature alone is at fault.
    EXPECT_FALSE(ImageDecoder::WalkPngChunks("GIF89a" + file.substr(6), false, chunks));
}

TEST(Apng, DecodesFramesDelaysAndPlays) {
    const std::string file = img::apng_file(
        4, 4,
        {{4, 4, 0, 0, kRed, 1, 60}, {2, 2, 1, 1, kGreen, 1, 100, 0, 1}, {4, 4, 0, 0, kBlue, 0, 0}}, 3);
    const auto image = ImageDecoder::DecodeBuffer(file, kRendererImageLimits);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->kind, ImageKind::AnimatedPng);
    EXPECT_EQ(image->plays, 3u);
    // 1/60 s is 16.7 ms and rounds to 17. The 10 ms of 1/100 s and the empty delay are both raised
    // to 100 by NormalizeDelay.
    EXPECT_EQ(image->delays, (std::vector<std::uint32_t>{17, 100, 100}));  // 1/60 s, 1/100 s, 0/0
    ASSERT_EQ(image->frames.size(), 3u);
    // The second frame covers 2 × 2 pixels from (1, 1), so the corner still shows the first frame.
    EXPECT_EQ(Pixel(*image, 1, 0, 0), (std::vector<int>{0, 0, 255, 255}));  // red kept around
    EXPECT_EQ(Pixel(*image, 1, 1, 1), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(Pixel(*image, 2, 0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_TRUE(ImageDecoder::IsAnimatedBuffer(file));
}

TEST(Apng, IdatWithoutFctlIsNotAFrame) {
    // The red IDAT picture has no fcTL before it, so it is just the default image for readers
    // without animation. The sequence numbers 0 to 3 run through fcTL and fdAT chunks together.
    const std::string file = img::png_signature() + img::png_ihdr(2, 2) + img::apng_actl(2, 0) +
                             img::png_chunk("IDAT", img::png_pixels(2, 2, kRed)) +
                             img::apng_fctl(0, 2, 2, 0, 0, 5, 100) + img::apng_fdat(1, img::png_pixels(2, 2, kGreen)) +
                             img::apng_fctl(2, 2, 2, 0, 0, 5, 100) + img::apng_fdat(3, img::png_pixels(2, 2, kBlue)) +
                             img::png_iend();
    DecodedImage image;
    // Called directly, because DecodeBuffer would cover up a refusal by returning a still.
    ASSERT_TRUE(ImageDecoder::DecodeApng(file, kRendererImageLimits, image));
    ASSERT_EQ(image.frames.size(), 2u);
    EXPECT_EQ(Pixel(image, 0, 0, 0), (std::vector<int>{0, 255, 0, 255}));
    // 5/100 s is 50 ms, above the limit at which short delays are replaced.
    EXPECT_EQ(image.delays, (std::vector<std::uint32_t>{50, 50}));
}

TEST(Apng, BrokenAnimationsDecodeAsTheStillDefaultImage) {
    const std::string head = img::png_signature() + img::png_ihdr(2, 2);
    const std::string red = img::png_pixels(2, 2, kRed), green = img::png_pixels(2, 2, kGreen);
    const std::string idat = img::png_chunk("IDAT", red);
    // The valid control for the default image, with sequence number 0. Cases that reuse it go
    // wrong somewhere else.
    const std::string fctl0 = img::apng_fctl(0, 2, 2, 0, 0, 1, 10);
    struct Case {
        const char* name;
        std::string file;
    };
    // The entries break different rules. The sequence gap jumps from 1 to 3, the short fcTL covers
    // 1 × 2 of a 2 × 2 canvas, and the last frame is 2 wide at x = 1, so it ends at 3. Keep "acTL
    // after IDAT" at index 5, since the check after the loop picks it by position.
    const Case cases[] = {
        {"plain PNG", img::png_file(2, 2, kRed)},
        {"acTL 3 with 2 fcTL",
         head + img::apng_actl(3, 0) + fctl0 + idat + img::apng_fctl(1, 2, 2, 0, 0, 1, 10) + img::apng_fdat(2, green) + img::png_iend()},
        {"bad CRC",
         head + img::png_chunk("acTL", img::be32(2) + img::be32(0), 0x12345678u) + fctl0 + idat +
             img::apng_fctl(1, 2, 2, 0, 0, 1, 10) + img::apng_fdat(2, green) + img::png_iend()},
        {"sequence gap",
         head + img::apng_actl(2, 0) + fctl0 + idat + img::apng_fctl(1, 2, 2, 0, 0, 1, 10) + img::apng_fdat(3, green) + img::png_iend()},
        {"default fcTL short of the canvas",
         head + img::apng_actl(2, 0) + img::apng_fctl(0, 1, 2, 0, 0, 1, 10) + idat + img::apng_fctl(1, 2, 2, 0, 0, 1, 10) +
             img::apng_fdat(2, green) + img::png_iend()},
        {"acTL after IDAT",
         head + idat + img::apng_actl(1, 0) + img::png_iend()},
        {"frame past the canvas",
         head + img::apng_actl(2, 0) + fctl0 + idat + img::apng_fctl(1, 2, 2, 1, 0, 1, 10) + img::apng_fdat(2, green) + img::png_iend()},
    };
    for (const Case& c : cases) {
        DecodedImage apng;
        // The direct call proves that the animation was refused; the second call proves that the
        // refusal costs the animation but not the picture.
        EXPECT_FALSE(ImageDecoder::DecodeApng(c.file, kRendererImageLimits, apng)) << c.name;
        const auto image = ImageDecoder::DecodeBuffer(c.file, kRendererImageLimits);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->kind, ImageKind::Still) << c.name;
        // Red is the IDAT picture. Green here would mean that an animation frame had leaked into
        // the still.
        EXPECT_EQ(Pixel(*image, 0, 1, 1), (std::vector<int>{0, 0, 255, 255})) << c.name;
    }
    // acTL behind the first IDAT: not an animation to the quick test either.
    EXPECT_FALSE(ImageDecoder::IsAnimatedBuffer(cases[5].file));
}

TEST(Gif, LoopCountBecomesThePlayCount) {
    const std::vector<img::Rgba> palette{kRed, kGreen};
    // The delays are 0, 1 and 2 hundredths of a second. The first two come to 10 ms or less and
    // play as 100 ms, the last stays 20 ms.
    const std::vector<img::GifFrame> frames{{0, 0, 2, 2, 0, 0}, {0, 0, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 2}};
    struct Case {
        std::optional<std::uint16_t> loop;
        std::uint32_t plays;
    };
    // A stored count is the number of repeats after the first play, so 1 becomes 2 plays. Zero
    // stays 0, meaning forever, and a file without the loop extension plays once.
    for (const Case& c : {Case{0, 0}, Case{1, 2}, Case{std::nullopt, 1}}) {
        const auto image = ImageDecoder::DecodeBuffer(img::gif_file(2, 2, palette, frames, c.loop), kRendererImageLimits);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->kind, ImageKind::Gif);
        EXPECT_EQ(image->plays, c.plays);
        EXPECT_EQ(image->delays, (std::vector<std::uint32_t>{100, 100, 20}));
        // The second frame paints just the top left pixel, so the opposite corner must still be
        // the first frame's red.
        EXPECT_EQ(Pixel(*image, 1, 0, 0), (std::vector<int>{0, 255, 0, 255}));
        EXPECT_EQ(Pixel(*image, 1, 1, 1), (std::vector<int>{0, 0, 255, 255}));
    }
}

TEST(Gif, StillsAndRefusals) {
    const std::vector<img::Rgba> palette{kRed, kGreen};
    // 1,025 frames are over the frame limit: the first frame as a still.
    const std::string many = img::gif_file(1, 1, palette, std::vector<img::GifFrame>(1025), 0);
    DecodedImage gif;
    // The decoder accepts 1,024 frames and fails on the next one, which makes the whole call
    // false.
    EXPECT_FALSE(ImageDecoder::DecodeGif(many, kRendererImageLimits, gif));
    auto image = ImageDecoder::DecodeBuffer(many, kRendererImageLimits);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->kind, ImageKind::Still);

    // A loop extension alone doesn't make an animation; the frame count decides.
    const std::string single = img::gif_file(1, 1, palette, {img::GifFrame{}}, 0);
    EXPECT_FALSE(ImageDecoder::IsAnimatedBuffer(single));
    image = ImageDecoder::DecodeBuffer(single, kRendererImageLimits);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->kind, ImageKind::Still);

    // Index 5 lies outside a two-colour map.
    img::GifFrame stray;
    stray.index = 5;
    // The first frame is valid, so the refusal comes from the second one's colour index.
    EXPECT_FALSE(ImageDecoder::DecodeGif(img::gif_file(1, 1, palette, {img::GifFrame{}, stray}, 0), kRendererImageLimits, gif));

    // Transparent pixels let the frame below show.
    img::GifFrame see_through;
    see_through.index = 1;
    see_through.transparent = 1;
    // The frame's one pixel has the transparent index, so it is left at alpha 0 and blending keeps
    // the red beneath.
    ASSERT_TRUE(ImageDecoder::DecodeGif(img::gif_file(1, 1, palette, {img::GifFrame{}, see_through}, 0), kRendererImageLimits, gif));
    EXPECT_EQ(Pixel(gif, 1, 0, 0), (std::vector<int>{0, 0, 255, 255}));
}

TEST(Webp, UsesTheFileDurationsAndLoopCount) {
    const std::string file = img::webp_animation(3, 2, {{kRed, 5}, {{0, 255, 0, 128}, 40}, {kBlue, 200}}, 3);
    ASSERT_TRUE(ImageDecoder::IsAnimatedBuffer(file));
    const auto image = ImageDecoder::DecodeBuffer(file, kRendererImageLimits);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->kind, ImageKind::MultiFrame);
    EXPECT_EQ(image->plays, 3u);
    // The 5 ms duration is raised to 100; the others are kept as the file gives them.
    EXPECT_EQ(image->delays, (std::vector<std::uint32_t>{100, 40, 200}));
    ASSERT_EQ(image->frames.size(), 3u);
    const auto half_green = Pixel(*image, 1, 2, 1);
    EXPECT_EQ(half_green[3], 128);
    // Straight green 255 at alpha 128 becomes 128 once premultiplied. The tolerance allows for one
    // step of rounding.
    EXPECT_NEAR(half_green[1], 128, 1);  // premultiplied

    const auto still = ImageDecoder::DecodeBuffer(img::webp_still(2, 2, kBlue), kRendererImageLimits);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->kind, ImageKind::Still);
    EXPECT_EQ(Pixel(*still, 0, 1, 1), (std::vector<int>{255, 0, 0, 255}));
}

TEST(Stills, LimitsRefuseBeforeDecoding) {
    // At most 1,000 bytes of pixels and 16 pixels a side, small enough for tiny pictures to cross
    // either limit alone.
    const ImageDecodeLimits small{1024, 1000, 1 << 20, 16};
    struct Case {
        const char* name;
        std::string file;
        bool decodes;
    };
    // 16 × 16 is allowed by its sides but needs 1,024 bytes. 17 × 1 needs just 68 bytes but has a
    // side that is too long. The two limits are therefore tested apart.
    const Case cases[] = {
        {"PNG within", img::png_file(15, 15, kRed), true},   // 900 bytes
        {"PNG over the bytes", img::png_file(16, 16, kRed), false},
        {"PNG over a side", img::png_file(17, 1, kRed), false},
        {"WebP over the bytes", img::webp_still(16, 16, kRed), false},
        {"not a picture", "hello, world", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ImageDecoder::DecodeBuffer(c.file, small).has_value(), c.decodes) << c.name;

    testsupport::TempDir dir;
    testsupport::write_file(dir / "a.png", img::png_file(2, 2, kRed));
    EXPECT_TRUE(ImageDecoder::DecodeFile(dir / "a.png", kRendererImageLimits));
    EXPECT_FALSE(ImageDecoder::DecodeFile(dir / "missing.png", kRendererImageLimits));
    // The chunk walk meets IDAT before any acTL and answers false.
    EXPECT_FALSE(ImageDecoder::IsAnimatedFile(dir / "a.png"));
}

// The file cut just after the n-th occurrence of `mark` plus `extra` bytes.
std::string CutAfter(const std::string& file, std::string_view mark, int n, std::size_t extra) {
    std::size_t at = 0;
    // Each search starts one byte past the last hit. The mark must occur at least n times. The cut
    // is counted from the start of the match, so `extra` includes the mark's own bytes.
    for (int i = 0; i < n; ++i) at = file.find(mark, i == 0 ? 0 : at + 1);
    return file.substr(0, at + extra);
}

// Files built to make one decode slow or huge, or animations cut short: each ends as a still of
// its first frame (red), reading no more of the file than that frame needs.
TEST(Decoders, HostileAnimationsFallBackToTheirFirstFrame) {
    const std::vector<img::Rgba> palette{kRed, kGreen};
    img::GifFrame green;
    green.index = 1;
    img::GifFrame huge;  // about 100 KB of LZW for 268 million pixels
    huge.width = huge.height = 16384;
    img::GifFrame huge_green = huge;
    huge_green.index = 1;
    const std::vector<img::GifFrame> two{img::GifFrame{}, green};
    const std::string gif3 = img::gif_file(2, 2, palette, {{0, 0, 2, 2, 0}, {0, 0, 2, 2, 1}, {0, 0, 2, 2, 0}}, 0);
    const std::string webp3 = img::webp_animation(3, 2, {{kRed, 50}, {kGreen, 50}, {kBlue, 50}}, 0);
    // Allows one frame fewer than the three in the file, with the other limits as the renderer has
    // them.
    const ImageDecodeLimits two_frames{2, kRendererImageLimits.max_total_bytes, kRendererImageLimits.max_file_bytes,
                                       kRendererImageLimits.max_dimension};
    // 48 bytes hold two 3 × 2 frames of 24 bytes each; the file's three would need 72.
    const ImageDecodeLimits two_frames_of_bytes{1024, 3 * 2 * 4 * 2, kRendererImageLimits.max_file_bytes,
                                                kRendererImageLimits.max_dimension};
    struct Case {
        const char* name;
        std::string file;
        ImageDecodeLimits limits;
        std::uint32_t width, height;
    };
    // Width and height are the expected canvas. The 65535² screen is over the side limit, so its
    // first frame stands alone at 1 × 1. In the GIF cuts, 12 bytes reach just past the second
    // frame's ten-byte descriptor, and 3 bytes end a graphic control before its fields.
    const Case cases[] = {
        {"100,000 frames", img::gif_file(1, 1, palette, std::vector<img::GifFrame>(100000, img::GifFrame{}), 0),
         kRendererImageLimits, 1, 1},
        {"16384² frame on a 1×1 screen", img::gif_file(1, 1, palette, {huge}, 0), kRendererImageLimits, 1, 1},
        {"65535² screen of 1×1 frames", img::gif_file(65535, 65535, palette, two, 0), kRendererImageLimits, 1, 1},
        {"GIF cut in its second frame", CutAfter(gif3, "\x2C", 2, 12), kRendererImageLimits, 2, 2},
        {"GIF cut in its second frame's control", CutAfter(gif3, "\x21\xF9", 2, 3), kRendererImageLimits, 2, 2},
        {"WebP over the frame limit", webp3, two_frames, 3, 2},
        {"WebP over the byte limit", webp3, two_frames_of_bytes, 3, 2},
        {"WebP cut in its last frame", webp3.substr(0, webp3.size() - 5), kRendererImageLimits, 3, 2},
        {"WebP cut in its second frame", CutAfter(webp3, "ANMF", 2, 30), kRendererImageLimits, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = ImageDecoder::DecodeBuffer(c.file, c.limits);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->kind, ImageKind::Still);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        ASSERT_EQ(image->frames.size(), 1u);
        EXPECT_EQ(Pixel(*image, 0, 0, 0), (std::vector<int>{0, 0, 255, 255}));
        // The far corner is checked too, so a first frame that was only partly drawn would show
        // up.
        EXPECT_EQ(Pixel(*image, 0, c.width - 1, c.height - 1), (std::vector<int>{0, 0, 255, 255}));
    }

    // Huge frames still animate on their small screen: only the row on it is decoded.
    const auto both = ImageDecoder::DecodeBuffer(img::gif_file(1, 1, palette, {huge, huge_green}, 0), kRendererImageLimits);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->kind, ImageKind::Gif);
    // Each frame costs 16,383 pixels beside the screen from a budget of 16,777,216, so two of them
    // fit easily.
    ASSERT_EQ(both->frames.size(), 2u);
    EXPECT_EQ(Pixel(*both, 1, 0, 0), (std::vector<int>{0, 255, 0, 255}));

    // A frame that would have the decoder work through far more pixels beside the screen than
    // the limits allow on it is refused outright, as animation and as still.
    img::GifFrame wide = huge;
    wide.height = 2048;  // 2048 rows of 16,383 pixels beside a 1-pixel-wide screen
    // One frame needs 2048 × 16,383 = 33,552,384 pixels beside the screen, twice the budget of
    // 16,777,216, so even the first can't be finished.
    EXPECT_FALSE(ImageDecoder::DecodeBuffer(img::gif_file(1, 2048, palette, {wide, wide}, 0), kRendererImageLimits));
    // With room for one such frame, the first one shows.
    const auto one = ImageDecoder::DecodeBuffer(img::gif_file(1, 2048, palette, {wide, wide}, 0),
                                                {1024, std::uint64_t{2048} * 16384 * 4,
                                                 kRendererImageLimits.max_file_bytes, kRendererImageLimits.max_dimension});
    // The budget is now 33,554,432, which leaves 2,048 after the first frame, too little for one
    // more row of the second. The animation fails, and the still attempt starts with a fresh
    // budget that covers its one frame.
    ASSERT_TRUE(one);
    EXPECT_EQ(one->kind, ImageKind::Still);
    EXPECT_EQ(one->height, 2048u);
}

// Damaged animations never crash the decoders (run under the sanitizers): bytes flipped,
// chunks cut short, files truncated, from one fixed seed.
TEST(Decoders, MutatedAnimationsDoNotFault) {
    // Three frames per format, with offsets and differing frame settings, so damage can reach the
    // clipping and disposal code as well as the headers.
    const std::vector<std::string> seeds{
        img::apng_file(4, 3, {{4, 3, 0, 0, kRed, 1, 60}, {2, 2, 1, 1, kGreen, 1, 100, 2, 1}, {1, 1, 3, 2, kBlue, 1, 10, 1, 0}}, 0),
        img::gif_file(4, 3, {kRed, kGreen, kBlue}, {{0, 0, 4, 3, 0, 1}, {1, 1, 2, 2, 1, 5, 3}, {3, 2, 1, 1, 2, 2, 2, 2}}, 2),
        img::webp_animation(4, 3, {{kRed, 30}, {kGreen, 40}, {kBlue, 50}}, 0),
    };
    // Taking remainders of the raw generator values, not a standard distribution, gives the same
    // edits with any standard library, so a failure can be repeated.
    std::mt19937 random(20240611);
    int decoded = 0;
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 400; ++round) {
            std::string file = seed;
            const int edits = 1 + static_cast<int>(random() % 4);
            for (int e = 0; e < edits; ++e) {
                // The file must not be empty here, or the remainder would divide by zero. The
                // truncation below therefore keeps at least one byte.
                const std::size_t at = random() % file.size();
                switch (random() % 3) {
                    case 0: file[at] = static_cast<char>(random()); break;
                    case 1: file[at] = static_cast<char>(file[at] ^ (1 << (random() % 8))); break;
                    default: file.resize(std::max<std::size_t>(at, 1)); break;
                }
            }
            // The answer doesn't matter for a damaged file; the call just has to return.
            ImageDecoder::IsAnimatedBuffer(file);
            const auto image = ImageDecoder::DecodeBuffer(file, kRendererImageLimits);
            // Refusing a damaged file is a valid outcome, so only decoded pictures are examined.
            if (!image) continue;
            ++decoded;
            // Callers index frames by the picture's width and height, as Pixel does, so a shorter
            // buffer would be read past its end.
            for (const auto& frame : image->frames)
                ASSERT_EQ(frame.size(), std::size_t{image->width} * image->height * 4);
        }
    }
    // Guards against a run in which each file was refused and the size check above never ran.
    EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace orvelui
