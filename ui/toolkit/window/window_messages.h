#pragma once
// Window messages as the desktop layer delivers them to the toolkit: Win32 numbers and the
// Win32 packing of their arguments, so that handlers read them exactly as the desktop sends them.

#include <cstdint>

#include "ui/toolkit/window/presenter.h"

namespace orvelui::wm {

inline constexpr std::uint32_t destroy = 0x0002;
inline constexpr std::uint32_t size = 0x0005;
inline constexpr std::uint32_t set_focus = 0x0007;
inline constexpr std::uint32_t kill_focus = 0x0008;
inline constexpr std::uint32_t paint = 0x000F;
inline constexpr std::uint32_t quit = 0x0012;
inline constexpr std::uint32_t set_cursor = 0x0020;
inline constexpr std::uint32_t nc_hit_test = 0x0084;
inline constexpr std::uint32_t key_down = 0x0100;
inline constexpr std::uint32_t char_ = 0x0102;
inline constexpr std::uint32_t timer = 0x0113;
inline constexpr std::uint32_t mouse_move = 0x0200;
inline constexpr std::uint32_t lbutton_down = 0x0201;
inline constexpr std::uint32_t lbutton_up = 0x0202;
inline constexpr std::uint32_t lbutton_dblclk = 0x0203;
inline constexpr std::uint32_t rbutton_up = 0x0205;
inline constexpr std::uint32_t mouse_wheel = 0x020A;
inline constexpr std::uint32_t capture_changed = 0x0215;
inline constexpr std::uint32_t mouse_leave = 0x02A3;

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
