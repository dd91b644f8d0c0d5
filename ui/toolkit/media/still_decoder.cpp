// Still pictures: PNG, JPEG and BMP through gdk-pixbuf (those loaders only, chosen by the file's
// signature), WebP through libwebp, and the first frame of a GIF or an animated WebP through the
// animation decoders. The size is known before pixels are made: a picture over the limits is
// refused, never allocated.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>

#include <cstring>
#include <memory>

#include "ui/toolkit/media/gobject_ptr.h"
#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/media/image_pixels.h"

namespace orvelui {

namespace {

// Picks the loader from the leading bytes. A null result is not yet a failure: DecodeStill then
// tries the GIF and WebP signatures.
const char* PixbufLoaderFor(std::string_view b) {
    if (ImageDecoder::IsPngSignature(b)) return "png";
    if (b.size() >= 3 && std::memcmp(b.data(), "\xFF\xD8\xFF", 3) == 0) return "jpeg";
    if (b.size() >= 2 && b.substr(0, 2) == "BM") return "bmp";
    return nullptr;
}

// The sign is tested before the casts, since a negative int would turn into a huge unsigned size.
bool FitsLimits(int width, int height, const ImageDecodeLimits& limits) {
    return width > 0 && height > 0 &&
           ImageDecoder::CheckLimits(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1, limits);
}

// Carries the limits into the signal handler and the verdict back out. It lives on
// DecodeWithPixbuf's stack, so the handler may run only while that call is active.
struct SizeCheck {
    const ImageDecodeLimits* limits;
    bool refused = false;
};

// Runs inside the write or close call, once the loader knows the picture's size and before it
// allocates the pixels.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer user) {
    auto* check = static_cast<SizeCheck*>(user);
    if (!FitsLimits(width, height, *check->limits)) {
        check->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);  // the loaders stop at a zero size
    }
}

bool DecodeWithPixbuf(const char* type, std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, nullptr));
    if (!loader) return false;
    SizeCheck check{&limits};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(OnSizePrepared), &check);
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                                 bytes.size(), nullptr);
    // Closed even after a failed write, because a loader has to be closed before its last
    // reference goes. Closing also finishes the decoding and can fail by itself, so both results
    // are tested together afterwards.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed || check.refused) return false;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
        return false;
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // Checks the finished pixbuf's own size again, as the buffer below is sized from it, and
    // admits just the two channel counts RGB and RGBA.
    if (!FitsLimits(width, height, limits) || (channels != 3 && channels != 4)) return false;
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    // The stride is passed separately because pixbuf rows can end in padding. The target rows are
    // packed at 4 bytes per pixel, so a 3 × 2 picture takes 24 bytes.
    image_pixels::RgbaRowsToPremultipliedBgra(gdk_pixbuf_read_pixels(pixbuf), gdk_pixbuf_get_rowstride(pixbuf),
                                              channels, static_cast<std::uint32_t>(width),
                                              static_cast<std::uint32_t>(height), frame.data());
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.frames.assign(1, std::move(frame));
    return true;
}

// Lets libwebp write straight into the frame vector, which therefore must not be resized before
// WebPDecode returns.
bool DecodeWebpStill(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    int width = 0, height = 0;
    if (!WebPGetInfo(data, bytes.size(), &width, &height) || !FitsLimits(width, height, limits)) return false;
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    // BGRA with premultiplied alpha, the same pixel layout the pixbuf path converts to.
    config.output.colorspace = MODE_bgrA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = frame.data();
    config.output.u.RGBA.stride = width * 4;
    config.output.u.RGBA.size = frame.size();
    const VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
    // With external memory this leaves the frame's bytes alone, so they can still be moved into
    // the image below.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return false;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.frames.assign(1, std::move(frame));
    return true;
}

// Also false when the header cannot be parsed; DecodeStill then takes the still path, whose own
// header check decides.
bool IsAnimatedWebp(std::string_view bytes) {
    WebPBitstreamFeatures features;
    return WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features) ==
               VP8_STATUS_OK &&
           features.has_animation;
}

}  // namespace

// Clears the image before decoding and again on failure, so the caller sees no half-filled result;
// the kind is Still either way. Bytes with none of the tested signatures give false.
bool ImageDecoder::DecodeStill(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image) {
    image = {};
    bool ok = false;
    if (const char* type = PixbufLoaderFor(bytes))
        ok = DecodeWithPixbuf(type, bytes, limits, image);
    else if (image_pixels::IsGifSignature(bytes))
        ok = image_pixels::DecodeGifFirstFrame(bytes, limits, image);
    else if (image_pixels::IsWebpSignature(bytes))
        ok = IsAnimatedWebp(bytes) ? image_pixels::DecodeWebpFirstFrame(bytes, limits, image)
                                   : DecodeWebpStill(bytes, limits, image);
    if (!ok) image = {};
    image.kind = ImageKind::Still;
    return ok;
}

}  // namespace orvelui
