// corvane-x-user STEP...: a user at the X display of DISPLAY, step by step, through XTest:
//   move:X,Y          the pointer to a screen point
//   click:X,Y[,B]     the pointer there, button B (1 when left out) pressed and released
//   shot:OUT.png      what the screen shows, saved as PNG
//   shot:OUT.png:X,Y,W,H   the same for a rectangle of it
//   background:RRGGBB the screen's background in one colour, as a desktop's wallpaper
//   dpi:N             the screen's resources say Xft.dpi N, as a desktop's settings do
// Each step is done by the server before the next. Exits 1, said on stderr, at the first step
// that cannot be done.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/image_files.h"
#include "tests/support/x11_other_program.h"
#include "tests/support/x11_pointer.h"

namespace {

// Whole numbers split by commas; empty when the text is anything else.
std::vector<int> numbers(const std::string& text) {
    std::vector<int> out;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        std::size_t used = 0;
        try {
            out.push_back(std::stoi(part, &used));
        } catch (const std::exception&) {
            return {};
        }
        if (used != part.size()) return {};
    }
    return out;
}

bool save_png(testsupport::OtherXProgram& screen, const std::string& path, const testsupport::Rect& area) {
    const std::vector<std::uint32_t> pixels = area.empty() ? std::vector<std::uint32_t>{} : screen.screen_pixels(area);
    if (pixels.empty()) {
        std::cerr << "cannot read " << area.width() << "x" << area.height() << " at " << area.left << "," << area.top
                  << '\n';
        return false;
    }
    const auto width = static_cast<std::uint32_t>(area.width());
    std::ofstream out(path, std::ios::binary);
    out << testsupport::images::png_file(
        width, static_cast<std::uint32_t>(area.height()), [&](std::uint32_t x, std::uint32_t y) {
            const std::uint32_t p = pixels[std::size_t{y} * width + x];
            return testsupport::images::Rgba{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                             static_cast<std::uint8_t>(p), 255};
        });
    if (!out.flush()) {
        std::cerr << "cannot write " << path << '\n';
        return false;
    }
    return true;
}

bool step(testsupport::OtherXProgram& user, testsupport::XPointer& pointer, const std::string& text) {
    const std::size_t colon = text.find(':');
    const std::string verb = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (verb == "move" || verb == "click") {
        const std::vector<int> p = numbers(rest);
        if (p.size() != 2 && !(verb == "click" && p.size() == 3)) return false;
        pointer.move(p[0], p[1]);
        if (verb == "move") return true;
        const auto button = static_cast<std::uint8_t>(p.size() == 3 ? p[2] : 1);
        pointer.press(button);
        pointer.release(button);
        return true;
    }
    if (verb == "background") {
        std::size_t used = 0;
        try {
            const auto rgb = static_cast<std::uint32_t>(std::stoul(rest, &used, 16));
            if (used != rest.size() || rest.size() != 6) return false;
            user.root_background(rgb);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    if (verb == "dpi") {
        const std::vector<int> dpi = numbers(rest);
        if (dpi.size() != 1 || dpi[0] <= 0) return false;
        pointer.set_resources("Xft.dpi:\t" + std::to_string(dpi[0]) + "\n");
        return true;
    }
    if (verb == "shot" && !rest.empty()) {
        const std::size_t split = rest.rfind(':');
        if (split == std::string::npos) return save_png(user, rest, user.screen_rect());
        const std::vector<int> r = numbers(rest.substr(split + 1));
        if (r.size() != 4) return false;
        return save_png(user, rest.substr(0, split), {r[0], r[1], r[0] + r[2], r[1] + r[3]});
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::cerr << "DISPLAY is not set\n";
        return 1;
    }
    testsupport::OtherXProgram user(display);
    if (!user.connected()) {
        std::cerr << "cannot open the display " << display << '\n';
        return 1;
    }
    testsupport::XPointer pointer(display);
    for (int i = 1; i < argc; ++i) {
        if (!step(user, pointer, argv[i])) {
            std::cerr << "cannot do " << argv[i] << '\n';
            return 1;
        }
    }
    return 0;
}
