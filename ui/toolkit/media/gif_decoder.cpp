// GIF read record by record with giflib: the canvas and every frame are checked against the
// limits before their pixels exist, only the part of a frame that lies on the canvas is kept,
// and every colour index is checked against its colour map.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/media/image_pixels.h"

namespace orvelui {

namespace {

struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

int ReadSource(GifFileType* gif, GifByteType* out, int wanted) {
    auto* s = static_cast<Source*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(wanted), s->size - s->pos);
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

GifPtr Open(Source& source) {
    int error = 0;
    return GifPtr(DGifOpen(&source, ReadSource, &error));
}

// Reads the rest of an extension's sub-blocks.
bool SkipSubBlocks(GifFileType* gif, GifByteType* block) {
    while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    return true;
}

bool IsLoopApplication(const GifByteType* block) {
    return block != nullptr && block[0] == 11 &&
           (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
}

struct FrameControl {
    std::uint32_t delay_cs = 0;
    int disposal = 0;
    int transparent = NO_TRANSPARENT_COLOR;
};

// Reads records up to the next image descriptor, which is read too: a graphic control goes
// into `control`, a loop extension's count into `plays`.
enum class GifNext { image, end, fault };
GifNext ReadToNextImage(GifFileType* gif, FrameControl& control, std::uint32_t& plays) {
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return GifNext::fault;
        if (record == TERMINATE_RECORD_TYPE) return GifNext::end;
        if (record == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) == GIF_ERROR ? GifNext::fault : GifNext::image;
        if (record != EXTENSION_RECORD_TYPE) continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return GifNext::fault;
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            GraphicsControlBlock gcb{};
            DGifExtensionToGCB(block[0], block + 1, &gcb);
            control.delay_cs = static_cast<std::uint32_t>(std::max(gcb.DelayTime, 0));
            control.disposal = gcb.DisposalMode;
            control.transparent = gcb.TransparentColor;
        } else if (code == APPLICATION_EXT_FUNC_CODE && IsLoopApplication(block)) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return GifNext::fault;
            if (block != nullptr && block[0] >= 3 && block[1] == 1) {
                const std::uint32_t loops = block[2] | (std::uint32_t{block[3]} << 8);
                plays = loops == 0 ? 0 : loops + 1;
            }
        }
        if (!SkipSubBlocks(gif, block)) return GifNext::fault;
    }
}

// The current frame's data that was not decoded (all of it, or what follows the rows read), read
// through without decoding.
bool SkipFrameData(GifFileType* gif) {
    GifByteType* block = nullptr;
    do {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    } while (block != nullptr);
    return true;
}

// The current frame's pixels that land on the canvas, as premultiplied BGRA.
struct GifFramePart {
    std::vector<std::uint8_t> pixels;
    FramePlacement placement;
};

// Decodes frames' rows for one decode. Rows below the canvas are never decoded: once the last
// row that lands on it is in, the rest of the frame's data is skipped unread. Pixels decoded
// beside or above the canvas are paid from a budget the size of the composited-pixel cap, so a
// frame far larger than its canvas costs bounded time, and a frame inside the canvas never
// pays.
class GifRowReader {
public:
    GifRowReader(GifFileType* gif, const ImageDecodeLimits& limits)
        : gif_(gif), off_canvas_budget_(limits.max_total_bytes / 4) {}

    enum class Rows { all, canvas_part, fault };

    // Fills `part` with the frame placed at (left, top) on a canvas of the given size. After
    // `canvas_part` the frame's remaining data is still to be skipped (SkipFrameData).
    Rows Read(const FrameControl& control, std::int64_t left, std::int64_t top, std::uint32_t canvas_width,
              std::uint32_t canvas_height, GifFramePart& part) {
        const GifImageDesc& desc = gif_->Image;
        const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif_->SColorMap;
        if (map == nullptr || map->Colors == nullptr) return Rows::fault;
        const auto w = static_cast<std::uint32_t>(desc.Width), h = static_cast<std::uint32_t>(desc.Height);
        const CanvasRect on = image_pixels::ClipToCanvas(canvas_width, canvas_height, left, top, w, h);
        // The same rectangle in the frame's own rows and columns.
        const std::uint32_t x0 = on.empty() ? 0 : static_cast<std::uint32_t>(on.x0 - left);
        const std::uint32_t y0 = on.empty() ? 0 : static_cast<std::uint32_t>(on.y0 - top);
        const std::uint32_t part_w = on.empty() ? 0 : on.x1 - on.x0, part_h = on.empty() ? 0 : on.y1 - on.y0;
        part.pixels.assign(std::size_t{part_w} * part_h * 4, 0);
        part.placement = {};
        part.placement.pixels = part.pixels.data();
        part.placement.width = part_w;
        part.placement.height = part_h;
        part.placement.left = left + x0;
        part.placement.top = top + y0;
        part.placement.blend = true;
        if (part_h == 0) return Rows::canvas_part;

        line_.resize(w);
        std::uint32_t rows_left = part_h, rows_read = 0;
        static constexpr std::uint32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes && rows_left > 0; ++pass) {
            const std::uint32_t start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
            for (std::uint32_t y = start; y < h && rows_left > 0; y += step) {
                const bool on_canvas = y >= y0 && y < y0 + part_h;
                const std::uint64_t off_canvas = on_canvas ? w - part_w : w;
                if (off_canvas > off_canvas_budget_) return Rows::fault;
                off_canvas_budget_ -= off_canvas;
                if (DGifGetLine(gif_, line_.data(), desc.Width) == GIF_ERROR) return Rows::fault;
                ++rows_read;
                if (!on_canvas) continue;
                --rows_left;
                std::uint8_t* out = part.pixels.data() + std::size_t{y - y0} * part_w * 4;
                for (std::uint32_t x = x0; x < x0 + part_w; ++x, out += 4) {
                    const int index = line_[x];
                    if (index == control.transparent) continue;
                    if (index >= map->ColorCount) return Rows::fault;
                    const GifColorType& colour = map->Colors[index];
                    out[0] = colour.Blue;
                    out[1] = colour.Green;
                    out[2] = colour.Red;
                    out[3] = 255;
                }
            }
        }
        // giflib skips a frame's tail itself once its last row is read.
        return rows_read == h ? Rows::all : Rows::canvas_part;
    }

private:
    GifFileType* gif_;
    std::uint64_t off_canvas_budget_;
    std::vector<GifByteType> line_;
};

bool GifFrameSizeFits(const GifImageDesc& desc, const ImageDecodeLimits& limits) {
    return desc.Width > 0 && desc.Height > 0 && static_cast<std::uint32_t>(desc.Width) <= limits.max_dimension &&
           static_cast<std::uint32_t>(desc.Height) <= limits.max_dimension;
}

}  // namespace

namespace image_pixels {

std::uint64_t CountGifFrames(const char* bytes, std::size_t size, std::uint64_t at_most) {
    Source source{reinterpret_cast<const std::uint8_t*>(bytes), size};
    GifPtr gif = Open(source);
    if (!gif) return 0;
    std::uint64_t frames = 0;
    FrameControl control;
    std::uint32_t plays = 0;
    while (frames < at_most && ReadToNextImage(gif.get(), control, plays) == GifNext::image &&
           SkipFrameData(gif.get()))
        ++frames;
    return frames;
}

bool DecodeGifFirstFrame(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image) {
    Source source{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    GifPtr gif = Open(source);
    if (!gif) return false;
    FrameControl control;
    std::uint32_t plays = 0;
    if (ReadToNextImage(gif.get(), control, plays) != GifNext::image) return false;
    const GifImageDesc& desc = gif->Image;
    if (!GifFrameSizeFits(desc, limits)) return false;
    // The logical screen when it is set and fits the limits, else the frame on its own. Not the
    // frame at its own size: a frame smaller than the screen would lose its margins and offset,
    // so a skin's border would stretch from the wrong edges, and the same picture with a second
    // frame (drawn on the screen, as every animation is) would change size and place.
    std::uint32_t canvas_w = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    std::uint32_t canvas_h = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    std::int64_t left = desc.Left, top = desc.Top;
    if (!ImageDecoder::CheckLimits(canvas_w, canvas_h, 1, limits)) {
        canvas_w = static_cast<std::uint32_t>(desc.Width);
        canvas_h = static_cast<std::uint32_t>(desc.Height);
        left = top = 0;
        if (!ImageDecoder::CheckLimits(canvas_w, canvas_h, 1, limits)) return false;
    }
    GifRowReader rows(gif.get(), limits);
    GifFramePart part;
    // The data after the rows on the canvas is never read: it may be cut short.
    if (rows.Read(control, left, top, canvas_w, canvas_h, part) == GifRowReader::Rows::fault) return false;
    FrameCanvas canvas(canvas_w, canvas_h);
    ImageDecoder::DrawFrame(canvas, part.placement);
    image.width = canvas_w;
    image.height = canvas_h;
    image.frames.assign(1, std::move(canvas.pixels));
    return true;
}

}  // namespace image_pixels

bool ImageDecoder::DecodeGif(std::string_view bytes, const ImageDecodeLimits& limits, DecodedImage& image) {
    Source source{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    GifPtr gif = Open(source);
    if (!gif) return false;
    std::uint32_t canvas_w = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    std::uint32_t canvas_h = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    std::unique_ptr<FrameCanvas> canvas;
    std::uint32_t plays = 1;
    image.frames.clear();
    image.delays.clear();
    GifRowReader rows(gif.get(), limits);
    GifFramePart part;

    for (;;) {
        FrameControl control;
        const GifNext next = ReadToNextImage(gif.get(), control, plays);
        if (next == GifNext::fault) return false;
        if (next == GifNext::end) break;
        const GifImageDesc& desc = gif->Image;
        if (!GifFrameSizeFits(desc, limits)) return false;
        if (!canvas) {
            if (canvas_w == 0 || canvas_h == 0)
                canvas_w = static_cast<std::uint32_t>(desc.Width), canvas_h = static_cast<std::uint32_t>(desc.Height);
            if (!CheckLimits(canvas_w, canvas_h, 1, limits)) return false;
            canvas = std::make_unique<FrameCanvas>(canvas_w, canvas_h);
        }
        if (!CheckLimits(canvas_w, canvas_h, image.frames.size() + 1, limits)) return false;
        const GifRowReader::Rows read = rows.Read(control, desc.Left, desc.Top, canvas_w, canvas_h, part);
        if (read == GifRowReader::Rows::fault || (read == GifRowReader::Rows::canvas_part && !SkipFrameData(gif.get())))
            return false;
        part.placement.disposal =
            control.disposal == DISPOSE_BACKGROUND ? 1 : control.disposal == DISPOSE_PREVIOUS ? 2 : 0;
        image.frames.push_back(ImageDecoder::CompositeFrame(*canvas, part.placement, image.frames.empty()));
        image.delays.push_back(ImageDecoder::NormalizeDelay(control.delay_cs * 10));
    }
    // One frame is a still picture.
    if (image.frames.size() < 2) return false;
    image.width = canvas_w;
    image.height = canvas_h;
    image.plays = plays;
    image.kind = ImageKind::Gif;
    return true;
}

}  // namespace orvelui
