// Frames go out through cairo's PNG writer: ARGB32 is the frames' premultiplied BGRA in memory
// on a little-endian machine, and cairo undoes the premultiplication itself.
#include <cairo.h>

#include <cstring>

#include "ui/toolkit/media/image_decoder.h"

namespace orvelui {

bool SaveFramePng(const DecodedImage& image, std::size_t frame, const std::filesystem::path& path) {
    if (frame >= image.frames.size() || image.width == 0 || image.height == 0) return false;
    const std::vector<std::uint8_t>& pixels = image.frames[frame];
    const std::size_t row = std::size_t{image.width} * 4;
    if (pixels.size() != row * image.height) return false;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width), static_cast<int>(image.height));
    bool written = false;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        unsigned char* data = cairo_image_surface_get_data(surface);
        const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
        for (std::uint32_t y = 0; y < image.height; ++y) std::memcpy(data + y * stride, pixels.data() + y * row, row);
        cairo_surface_mark_dirty(surface);
        written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    }
    cairo_surface_destroy(surface);
    return written;
}

}  // namespace orvelui
