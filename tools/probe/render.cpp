// render: draws through the window renderer into a PNG file and reports what it laid out.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "tools/probe/probe.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/media/theme.h"
#include "ui/toolkit/window/window_renderer.h"

namespace {

constexpr const char* kUsage = "render text [--family F] [--size S] [--font-file P]... --out PNG TEXT";
constexpr float kDefaultSize = 24;
constexpr float kMaxSize = 1000;

int usage(std::ostream& err) {
    err << "usage: corvane-probe " << kUsage << "\n";
    return 2;
}

bool parse_size(const std::string& text, float& size) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, size);
    return !text.empty() && error == std::errc() && stop == end && std::isfinite(size) && size > 0 && size <= kMaxSize;
}

// render text: the text in a renderer text format (so with the default fallback), black on
// white in one line, in an image just large enough. Prints "size W H" and one "run A-B FAMILY"
// per glyph run (UTF-16 offsets). Font files load first, as the server loads its IPA fonts.
int render_text(const probe::Args& args, std::ostream& out, std::ostream& err) {
    std::u16string family = orvelui::Theme::Current().FontFamily;
    float size = kDefaultSize;
    std::vector<std::string> font_files;
    std::string png, text;
    bool have_text = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takes_value = arg == "--family" || arg == "--size" || arg == "--font-file" || arg == "--out";
        if (takes_value) {
            if (i + 1 >= args.size()) return usage(err);
            const std::string& value = args[++i];
            if (arg == "--family") {
                family = platform::utf8_to_utf16(value);
            } else if (arg == "--size") {
                if (!parse_size(value, size)) {
                    err << "render: --size takes a number of DIPs above 0 and up to " << kMaxSize << ", not " << value
                        << "\n";
                    return 2;
                }
            } else if (arg == "--font-file") {
                font_files.push_back(value);
            } else {
                png = value;
            }
        } else if (!have_text && !(arg.starts_with("--") && arg.size() > 2)) {
            text = arg;
            have_text = true;
        } else {
            return usage(err);
        }
    }
    if (png.empty() || !have_text) return usage(err);
    for (const std::string& file : font_files) {
        if (!orvelui::Fonts::LoadPrivateFontFile(file)) {
            err << "render: " << file << " holds no font that loads\n";
            return 1;
        }
    }

    orvelui::WindowRenderer renderer;
    const orvelui::TextFormat* format =
        renderer.TextFormatFor(family, size, orvelui::kFontWeightNormal, orvelui::TextAlignment::Leading,
                               orvelui::ParagraphAlignment::Near, orvelui::WordWrapping::NoWrap);
    const auto layout = orvelui::TextLayouts::CreateWithFormat(*format, platform::utf8_to_utf16(text), 0, 0);
    if (!layout) {
        err << "render: the text cannot be laid out\n";
        return 1;
    }
    const orvelui::TextMetrics metrics = layout->Metrics();
    const double width = std::max(1.0, std::ceil(static_cast<double>(metrics.width_including_trailing_whitespace)));
    const double height = std::max(1.0, std::ceil(static_cast<double>(metrics.height)));
    const double limit = orvelui::kRendererImageLimits.max_dimension;
    if (width > limit || height > limit) {
        err << "render: the text needs more than " << limit << " pixels a side\n";
        return 1;
    }
    const orvelui::PixelSize pixels{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};

    orvelui::OffscreenPresenter presenter(pixels, 96);
    if (!renderer.BindHwndTarget(&presenter)) {
        err << "render: no surface of " << pixels.width << " x " << pixels.height << " pixels\n";
        return 1;
    }
    renderer.BeginFrame();
    renderer.BeginDraw();
    orvelui::DrawingContext* context = renderer.Context();
    context->Clear({1, 1, 1, 1});
    if (const orvelui::SolidColorBrush* ink = renderer.SolidBrush({0, 0, 0, 1}))
        context->DrawTextLayout(*layout, {-metrics.left, -metrics.top}, *ink);
    if (renderer.EndDraw() != 0 || !presenter.SavePng(png)) {
        err << "render: cannot write " << png << "\n";
        return 1;
    }
    out << "size " << pixels.width << " " << pixels.height << "\n";
    for (const orvelui::GlyphRun& run : layout->Runs()) out << "run " << run.start << "-" << run.end << " " << run.family << "\n";
    return 0;
}

int render_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    if (args.empty() || args.front() != "text") return usage(err);
    return render_text(probe::Args(args.begin() + 1, args.end()), out, err);
}

}  // namespace

PROBE_COMMAND(render, kUsage, render_command);
