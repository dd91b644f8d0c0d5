/*
 * Keeps one theme for the whole process in a function-local static, built with the defaults on
 * first use. Current returns a reference to it and SetCurrent overwrites it in place, so a
 * reference taken earlier sees the new values.
 */
#include "ui/toolkit/media/theme.h"

#include <cstdint>

namespace orvelui {

namespace {
// Opaque colour from 0xRRGGBB: 0x2563EB gives 37, 99 and 235, each divided by 255.
constexpr ColorF Rgb(std::uint32_t rgb) {
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f};
}

Theme& CurrentTheme() {
    static Theme theme;
    return theme;
}
}  // namespace

std::array<ColorF, Theme::kColorCount> Theme::DefaultColors() {
    return {Rgb(0xF3F5F8), Rgb(0xFFFFFF), Rgb(0xF8FAFC), Rgb(0xCBD5E1), Rgb(0xD6DCE5), Rgb(0x2563EB),
            Rgb(0x1D4ED8), Rgb(0xEFF6FF), Rgb(0xDBEAFE), Rgb(0x93C5FD), Rgb(0x60A5FA), Rgb(0x22C55E),
            Rgb(0xE2E8F0), Rgb(0x94A3B8), Rgb(0x64748B), Rgb(0x0F172A), Rgb(0x64748B), Rgb(0xFFFFFF)};
}

const Theme& Theme::Current() { return CurrentTheme(); }

void Theme::SetCurrent(Theme&& theme) {
    Theme& current = CurrentTheme();
    current.FontFamily = std::move(theme.FontFamily);
    current.SecondaryFontFamily = std::move(theme.SecondaryFontFamily);
    // A moved-from string has unspecified contents; clearing makes it empty for certain.
    theme.FontFamily.clear();
    theme.SecondaryFontFamily.clear();
    current.Colors = theme.Colors;
}

}  // namespace orvelui
