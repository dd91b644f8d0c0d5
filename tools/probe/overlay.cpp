// overlay: one face of the wave overlay drawn offscreen at scale 1 into a PNG file.
#include <ostream>
#include <string>

#include "platform/utf16.h"
#include "services/voice/wave_overlay.h"
#include "tools/probe/probe.h"
#include "ui/toolkit/window/window_renderer.h"

namespace {

// Parses the options into a WaveFace, asks the overlay code how large that face is and paints it
// once into an offscreen presenter of that size, at 96 DPI. Measuring and painting read the same
// face, so it is completed before it is measured. Wrong arguments give status 2 and a failed
// surface, draw or save gives 1; the size is printed only once the PNG is written.
constexpr const char* kOverlayUsage = "overlay --mode 0|1|2 [--buttons] [--text T] [--light] --out PNG";

int overlay_usage(std::ostream& err) {
    err << "usage: corvane-probe " << kOverlayUsage << "\n";
    return 2;
}

// Prints "size W H". The bars stand at a middle level so that they show as bars, not dots.
int cmd_overlay(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    voice::WaveFace face;
    std::string png;
    bool have_mode = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--buttons") {
            face.buttons = true;
        } else if (arg == "--light") {
            face.light = true;
        } else if ((arg == "--mode" || arg == "--text" || arg == "--out") && i + 1 < args.size()) {
            const std::string& value = args[++i];
            if (arg == "--mode") {
                if (value != "0" && value != "1" && value != "2") return overlay_usage(err);
                // Only "0", "1" or "2" gets this far, so the digit's distance from '0' is the
                // mode: "2" gives 2.
                face.mode = value[0] - '0';
                have_mode = true;
            } else if (arg == "--text") {
                face.transcript = platform::utf8_to_utf16(value);
            } else {
                png = value;
            }
        } else {
            return overlay_usage(err);
        }
    }
    // Mode 0 is a valid choice, so a flag tells whether --mode was given, not the value.
    if (!have_mode || png.empty()) return overlay_usage(err);
    face.bars.fill(0.45f);
    const orvelui::SizeF size = voice::wave_face_size(face);
    orvelui::OffscreenPresenter presenter(
        {static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)}, 96);
    orvelui::WindowRenderer renderer;
    if (!renderer.BindWindow(&presenter)) {
        err << "overlay: no surface\n";
        return 1;
    }
    renderer.BeginFrame();
    renderer.BeginDraw();
    voice::WaveTranscriptLayout transcript;
    voice::paint_wave_face(renderer, face, transcript);
    // The checks stop at the first failure, so no PNG is saved from a frame that did not end or
    // present.
    if (renderer.EndDraw() != 0 || renderer.Present() != 0 || !presenter.SavePng(png)) {
        err << "overlay: cannot write " << png << "\n";
        return 1;
    }
    out << "size " << size.width << " " << size.height << "\n";
    return 0;
}

}  // namespace

PROBE_COMMAND(overlay, kOverlayUsage, cmd_overlay);
