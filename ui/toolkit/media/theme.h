#pragma once
// The toolkit's process-wide default fonts and colours. Visuals read the current theme when
// they measure or draw, so a new theme shows on each window's next layout or paint.

#include <array>
#include <string>

#include "ui/toolkit/media/geometry.h"

namespace orvelui {

struct Theme {
    static constexpr std::size_t kColorCount = 18;

    std::u16string FontFamily = u"Noto Sans SC";
    std::u16string SecondaryFontFamily = u"Noto Sans SC";
    // 0: clear colour of standalone windows; 12, 13, 14: scroll-bar track, thumb, active thumb.
    std::array<ColorF, kColorCount> Colors = DefaultColors();

    static std::array<ColorF, kColorCount> DefaultColors();

    // UI thread only.
    static const Theme& Current();
    // Takes the two families (the argument is left without them) and copies the colours.
    static void SetCurrent(Theme&& theme);
};

}  // namespace orvelui
