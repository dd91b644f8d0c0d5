// GIF read record by record with giflib: the canvas and every frame are checked against the
// limits before their pixels exist, and every colour index against its colour map.
#include <gif_lib.h>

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

}  // namespace

namespace image_pixels {

std::uint64_t CountGifFrames(const char* bytes, std::size_t size) {
    Source source{reinterpret_cast<const std::uint8_t*>(bytes), size};
    GifPtr gif = Open(source);
    if (!gif) return 0;
    std::uint64_t frames = 0;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return frames;
        if (record == TERMINATE_RECORD_TYPE) return frames;
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return frames;
            int code_size = 0;
            GifByteType* block = nullptr;
            if (DGifGetCode(gif.get(), &code_size, &block) == GIF_ERROR) return frames;
            while (block != nullptr)
                if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) return frames;
            ++frames;
        } else if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR || !SkipSubBlocks(gif.get(), block))
                return frames;
        }
    }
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
    FrameControl control;
    image.frames.clear();
    image.delays.clear();
    std::vector<GifByteType> indexes;
    std::vector<std::uint8_t> pixels;

    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return false;
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return false;
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                GraphicsControlBlock gcb{};
                DGifExtensionToGCB(block[0], block + 1, &gcb);
                control.delay_cs = static_cast<std::uint32_t>(std::max(gcb.DelayTime, 0));
                control.disposal = gcb.DisposalMode;
                control.transparent = gcb.TransparentColor;
            } else if (code == APPLICATION_EXT_FUNC_CODE && IsLoopApplication(block)) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return false;
                if (block != nullptr && block[0] >= 3 && block[1] == 1) {
                    const std::uint32_t loops = block[2] | (std::uint32_t{block[3]} << 8);
                    plays = loops == 0 ? 0 : loops + 1;
                }
            }
            if (!SkipSubBlocks(gif.get(), block)) return false;
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return false;
        const GifImageDesc& desc = gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0) return false;
        const auto w = static_cast<std::uint32_t>(desc.Width), h = static_cast<std::uint32_t>(desc.Height);
        if (w > limits.max_dimension || h > limits.max_dimension) return false;
        if (!canvas) {
            if (canvas_w == 0 || canvas_h == 0) canvas_w = w, canvas_h = h;
            if (!CheckLimits(canvas_w, canvas_h, 1, limits)) return false;
            canvas = std::make_unique<FrameCanvas>(canvas_w, canvas_h);
        }
        if (!CheckLimits(canvas_w, canvas_h, image.frames.size() + 1, limits)) return false;
        const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
        if (map == nullptr || map->Colors == nullptr) return false;

        indexes.assign(std::size_t{w} * h, 0);
        if (desc.Interlace) {
            static constexpr std::uint32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (std::uint32_t y = kStart[pass]; y < h; y += kStep[pass])
                    if (DGifGetLine(gif.get(), indexes.data() + std::size_t{y} * w, desc.Width) == GIF_ERROR)
                        return false;
        } else {
            for (std::uint32_t y = 0; y < h; ++y)
                if (DGifGetLine(gif.get(), indexes.data() + std::size_t{y} * w, desc.Width) == GIF_ERROR) return false;
        }
        pixels.assign(std::size_t{w} * h * 4, 0);
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            const int index = indexes[i];
            if (index == control.transparent) continue;
            if (index >= map->ColorCount) return false;
            const GifColorType& colour = map->Colors[index];
            pixels[i * 4] = colour.Blue;
            pixels[i * 4 + 1] = colour.Green;
            pixels[i * 4 + 2] = colour.Red;
            pixels[i * 4 + 3] = 255;
        }
        FramePlacement placement;
        placement.pixels = pixels.data();
        placement.width = w;
        placement.height = h;
        placement.left = desc.Left;
        placement.top = desc.Top;
        placement.blend = true;
        placement.disposal = control.disposal == DISPOSE_BACKGROUND ? 1 : control.disposal == DISPOSE_PREVIOUS ? 2 : 0;
        image.frames.push_back(ImageDecoder::CompositeFrame(*canvas, placement, image.frames.empty()));
        image.delays.push_back(ImageDecoder::NormalizeDelay(control.delay_cs * 10));
        control = {};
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
