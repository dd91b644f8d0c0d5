#pragma once
// The toolkit's side of window messages: hit-test codes, timers and the Win32 packing of the
// arguments, so that handlers read them exactly as the desktop sends them. The message numbers
// are platform/window_messages.h.

#include <cstdint>

#include "platform/window_messages.h"
#include "ui/toolkit/window/presenter.h"

namespace orvelui::wm {

// Hit-test codes of nc_hit_test, and the low word of set_cursor's lParam.
inline constexpr std::intptr_t ht_nowhere = 0;
inline constexpr std::intptr_t ht_client = 1;
inline constexpr std::intptr_t ht_caption = 2;

// Key-state bit of pointer messages' wParam.
inline constexpr std::uintptr_t mk_lbutton = 0x0001;

// The toolkit window's timers.
inline constexpr std::uintptr_t caret_timer = 1;
inline constexpr std::uintptr_t animation_frame_timer = 19785;

// A point as pointer messages pack it: x and y as two signed 16-bit values.
inline constexpr std::intptr_t PointParam(std::int32_t x, std::int32_t y) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(x))) |
                                      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16));
}
inline constexpr PixelPoint PointOfParam(std::intptr_t lparam) {
    return {static_cast<std::int16_t>(lparam & 0xFFFF), static_cast<std::int16_t>((lparam >> 16) & 0xFFFF)};
}
inline constexpr std::uint16_t LowWord(std::uintptr_t value) { return static_cast<std::uint16_t>(value & 0xFFFF); }
inline constexpr std::uint16_t HighWord(std::uintptr_t value) { return static_cast<std::uint16_t>((value >> 16) & 0xFFFF); }
// The wParam of mouse_wheel: the delta (multiples of 120) high, the key state low.
inline constexpr std::uintptr_t WheelParam(std::int16_t delta, std::uint16_t keys) {
    return (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(delta)) << 16) | keys;
}

}  // namespace orvelui::wm
