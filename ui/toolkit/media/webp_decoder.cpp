// Animated WebP through libwebp's animation decoder, which composites the frames itself.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/media/image_pixels.h"

namespace orvelui {

namespace {
struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
}  // namespace

namespace image_pixels {

std::uint64_t CountWebpFrames(const char* bytes, std::size_t size) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes), size};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    return demux ? WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT) : 0;
}

}  // namespace image_pixels

bool ImageDecoder::DecodeMultiFrame(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    {
        // The canvas and the frame count come from the container, before any pixel is made.
        std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
        if (!demux) return false;
        const std::uint32_t frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
        if (frames < 2) return false;
        if (!CheckLimits(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH),
                         WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT), frames, limits))
            return false;
    }
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_bgrA;  // premultiplied B G R A
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return false;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return false;
    if (info.frame_count < 2 || !CheckLimits(info.canvas_width, info.canvas_height, info.frame_count, limits))
        return false;

    const std::size_t frame_bytes = std::size_t{info.canvas_width} * info.canvas_height * 4;
    image.frames.clear();
    image.delays.clear();
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        std::uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp)) return false;
        if (image.frames.size() >= info.frame_count) return false;
        image.frames.emplace_back(pixels, pixels + frame_bytes);
        image.delays.push_back(NormalizeDelay(static_cast<std::uint32_t>(std::max(timestamp - previous, 0))));
        previous = timestamp;
    }
    if (image.frames.size() < 2) return false;
    image.width = info.canvas_width;
    image.height = info.canvas_height;
    image.plays = info.loop_count;
    image.kind = ImageKind::MultiFrame;
    return true;
}

}  // namespace orvelui
