// Animated WebP through libwebp's animation decoder, which composites the frames itself.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <string>

#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/media/image_pixels.h"

namespace orvelui {

namespace {
// Frees the demuxer on every return path.
struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
}  // namespace

namespace image_pixels {

// Gives 0 when the container does not parse; a still image counts as one frame.
std::uint64_t CountWebpFrames(const char* bytes, std::size_t size) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes), size};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    return demux ? WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT) : 0;
}

// Works in two passes: the demuxer finds where the first frame ends, then a shortened copy of the
// file goes through the animation decoder, which places the frame on the full canvas. Only width,
// height and frames are written, and only on success; the other fields stay as the caller had
// them.
bool DecodeWebpFirstFrame(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    std::size_t cut = 0;
    std::uint32_t canvas_w = 0, canvas_h = 0;
    {
        // Reads no further than it must, and takes a file cut short.
        WebPDemuxState state;
        std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&data, &state));
        // Before the header is parsed the canvas size is not known; a parse error also ranks below
        // this state.
        if (!demux || state < WEBP_DEMUX_PARSED_HEADER) return false;
        canvas_w = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
        canvas_h = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
        // Checked before the decoder allocates a canvas, and with a count of 1 because only one
        // frame is decoded.
        if (!ImageDecoder::CheckLimits(canvas_w, canvas_h, 1, limits)) return false;
        WebPIterator frame;
        if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return false;
        const bool complete = frame.complete != 0;
        // The fragment points into the input bytes, so the subtraction gives the frame's end as an
        // offset from the start of the file.
        cut = static_cast<std::size_t>(frame.fragment.bytes + frame.fragment.size - data.bytes);
        WebPDemuxReleaseIterator(&frame);
        // Tested after the iterator is released, so both outcomes free it.
        if (!complete) return false;
    }
    // The file up to the end of its first frame (chunks are padded to an even size), with the
    // RIFF size to match: a whole animation of one frame for the animation decoder.
    std::string first(bytes.substr(0, cut));
    if (cut % 2 != 0) first += '\0';
    // The RIFF size leaves out its own 8-byte header and is stored little-endian at offsets 4 to
    // 7. A cut at 1001 is padded to 1002 bytes, so the size is 994 (0x3E2), written as E2 03 00
    // 00.
    const std::uint32_t riff_size = static_cast<std::uint32_t>(first.size() - 8);
    for (int i = 0; i < 4; ++i) first[4 + i] = static_cast<char>((riff_size >> (8 * i)) & 0xFF);

    const WebPData cut_data{reinterpret_cast<const std::uint8_t*>(first.data()), first.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_bgrA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&cut_data, &options));
    WebPAnimInfo info;
    // The limits were checked against the demuxer's canvas, and the copy below is sized by it, so
    // the decoder has to agree on both sides.
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != canvas_w ||
        info.canvas_height != canvas_h)
        return false;
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp)) return false;
    image.width = canvas_w;
    image.height = canvas_h;
    // The decoder owns its pixel buffer, so the frame is copied out while the decoder lives.
    // Widening the first factor keeps the product from overflowing 32 bits.
    image.frames.assign(1, std::vector<std::uint8_t>(pixels, pixels + std::size_t{canvas_w} * canvas_h * 4));
    return true;
}

}  // namespace image_pixels

// Takes only files with at least two frames. A failure inside the loop leaves frames and delays
// partly filled, so the image is meaningful only when this returns true.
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
    // The decoder's own figures are checked too, because the buffer size and the frame cap below
    // come from them.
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
        // Stops a decoder that yields more frames than the count the limits were checked with.
        if (image.frames.size() >= info.frame_count) return false;
        image.frames.emplace_back(pixels, pixels + frame_bytes);
        // Timestamps are cumulative and mark the end of a frame: 100 then 250 gives delays of 100
        // and 150 before normalizing. One that runs backwards counts as 0.
        image.delays.push_back(NormalizeDelay(static_cast<std::uint32_t>(std::max(timestamp - previous, 0))));
        previous = timestamp;
    }
    if (image.frames.size() < 2) return false;
    image.width = info.canvas_width;
    image.height = info.canvas_height;
    // In WebP a loop count of 0 means repeating forever; it is passed on unchanged.
    image.plays = info.loop_count;
    image.kind = ImageKind::MultiFrame;
    return true;
}

}  // namespace orvelui
