/*
 * Checks ReadHeaderSize against a table of small in-memory pictures, some built by the shared
 * image helpers and some assembled here byte by byte. Each row gives the bytes, whether a size
 * should be found, and the expected sides. Rows that should fail expect 0 by 0, so they also check
 * that a failed call leaves its outputs alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/image_files.h"
#include "ui/toolkit/media/image_decoder.h"

namespace orvelui {
namespace {

namespace images = testsupport::images;

// Built from a list of two chars, so zero bytes stay in the string: Le16(5) is 05 00, with length
// 2.
std::string Le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Be16(std::uint32_t v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }

TEST(ImageHeader, SizesWithoutDecoding) {
    struct Case {
        const char* name;
        std::string bytes;
        bool found;
        std::uint32_t width, height;
    };
    const images::GifFrame frame{0, 0, 10, 12, 0, 10, 0, -1};
    // A JPEG whose frame header follows an application segment.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + Be16(6) + "JFIF" + std::string("\xFF\xC2", 2) +
                             Be16(11) + std::string(1, 8) + Be16(30) + Be16(40) + std::string(1, 3);
    // The height -9 is written as its unsigned 32-bit pattern and must come back as 9.
    const std::string bmp = "BM" + std::string(12, '\0') + Le32(40) + Le32(21) + Le32(static_cast<std::uint32_t>(-9)) +
                            std::string(8, '\0');
    // The size fields end at byte 22; the eight zeros bring the data to 30, past the 26 bytes
    // BmpSize requires.
    const std::string os2_bmp = "BM" + std::string(12, '\0') + Le32(12) + Le16(5) + Le16(6) + std::string(8, '\0');
    // The shortened PNG ends before its height field. The shortened JPEG stops right after the C2
    // marker, leaving two bytes where the segment loop needs four.
    const Case cases[] = {
        {"png", images::png_file(48, 32, images::Rgba{}), true, 48, 32},
        {"png cut short", images::png_file(48, 32, images::Rgba{}).substr(0, 20), false, 0, 0},
        {"gif screen", images::gif_file(100, 80, {{}, {}}, {frame}, std::nullopt), true, 100, 80},
        {"gif screen half set", images::gif_file(100, 0, {{}, {}}, {frame}, 7), true, 10, 12},
        {"jpeg", jpeg, true, 40, 30},
        {"jpeg without a frame", jpeg.substr(0, 12), false, 0, 0},
        {"bmp top-down", bmp, true, 21, 9},
        {"bmp core header", os2_bmp, true, 5, 6},
        {"webp lossy", images::webp_still(7, 5, images::Rgba{1, 2, 3, 255}), true, 7, 5},
        {"webp animation", images::webp_animation(9, 4, {{}, {}}, 0), true, 9, 4},
        {"text", "hello, world", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Zeroed for each row, so a size from the previous row cannot satisfy this one.
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(ImageDecoder::ReadHeaderSize(c.bytes, w, h), c.found) << c.name;
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
    }
}

}  // namespace
}  // namespace orvelui
