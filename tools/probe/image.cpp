// image: what the picture decoder makes of a file, and optionally one frame of it as PNG.
#include <charconv>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tools/probe/probe.h"
#include "ui/toolkit/media/image_decoder.h"

namespace {

const char* kind_name(orvelui::ImageKind kind) {
    switch (kind) {
        case orvelui::ImageKind::Still: return "still";
        case orvelui::ImageKind::AnimatedPng: return "apng";
        case orvelui::ImageKind::Gif: return "gif";
        case orvelui::ImageKind::MultiFrame: return "multiframe";
    }
    // Reached only by a value that none of the cases names.
    return "unknown";
}

// Shared by the usage messages and the registration at the end, so the two cannot drift apart.
constexpr const char* kImageUsage = "image <file> [--at <ms>] [--out <png>]";

// image <file> [--at <ms>] [--out <png>]: kind, canvas, frame count, delays and play count; --at
// adds the frame shown that many milliseconds into the animation, --out writes that frame (the
// first without --at).
int image_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    std::string file, png;
    // Kept optional because "--at 0" differs from no --at: both pick the first frame for --out,
    // but only the former prints a frame line.
    std::optional<std::uint64_t> at;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option given as the last argument has no value and fails this test; it then falls
        // through to the usage error, since it starts with "--". The value itself is taken as it
        // stands, even if it looks like an option.
        if ((arg == "--at" || arg == "--out") && i + 1 < args.size()) {
            const std::string& value = args[++i];
            if (arg == "--out") {
                png = value;
                continue;
            }
            std::uint64_t ms = 0;
            const char* end = value.data() + value.size();
            // from_chars skips no spaces and takes no sign for an unsigned type, and it reports a
            // number too large for 64 bits as an error. Comparing stop with end refuses trailing
            // text: "12x" parses as 12 but stops at the x.
            const auto [stop, error] = std::from_chars(value.data(), end, ms);
            if (value.empty() || error != std::errc() || stop != end) {
                err << "image: --at takes a whole number of milliseconds, not " << value << "\n";
                return 2;
            }
            at = ms;
        } else if (file.empty() && !arg.starts_with("--")) {
            // Only the first plain argument is the file; a second one, or an unknown option, ends
            // in the usage error.
            file = arg;
        } else {
            err << "usage: corvane-probe " << kImageUsage << "\n";
            return 2;
        }
    }
    if (file.empty()) {
        err << "usage: corvane-probe " << kImageUsage << "\n";
        return 2;
    }
    const auto image = orvelui::ImageDecoder::DecodeFile(file, orvelui::kRendererImageLimits);
    if (!image) {
        err << "image: " << file << " is missing, unreadable, too large or not a picture this program decodes\n";
        return 1;
    }
    out << "kind " << kind_name(image->kind) << "\n";
    out << "canvas " << image->width << " " << image->height << "\n";
    out << "frames " << image->frames.size() << "\n";
    out << "delays ";
    // The comma goes before each delay but the first, so delays of 100 and 50 read "100,50".
    for (std::size_t i = 0; i < image->delays.size(); ++i) out << (i ? "," : "") << image->delays[i];
    out << "\n";
    out << "plays " << image->plays << "\n";
    // Stays 0 without --at, which is how --out alone writes the first frame.
    std::size_t frame = 0;
    if (at) {
        frame = orvelui::FrameTimeline::FrameAt({image->delays, image->plays}, *at).index;
        out << "frame " << frame << "\n";
    }
    // The description has already been printed by now, so a failed write still leaves those lines
    // on stdout and shows only in the message and status 1.
    if (!png.empty() && !orvelui::SaveFramePng(*image, frame, png)) {
        err << "image: cannot write " << png << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

PROBE_COMMAND(image, kImageUsage, image_command);
