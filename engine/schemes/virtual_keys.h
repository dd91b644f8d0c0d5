#pragma once
// Windows virtual-key numbers as the text-services client sends them over the main pipe and
// as window key messages carry them. They travel unchanged from the pipe to the schemes and
// from the desktop to the toolkit; nothing maps them on the way in.

#include <cstdint>

namespace schemes::vk {

inline constexpr std::uint32_t back = 8;
inline constexpr std::uint32_t tab = 9;
inline constexpr std::uint32_t enter = 13;
inline constexpr std::uint32_t shift = 16;
inline constexpr std::uint32_t control = 17;
inline constexpr std::uint32_t escape = 27;
inline constexpr std::uint32_t space = 32;
inline constexpr std::uint32_t page_up = 33;
inline constexpr std::uint32_t page_down = 34;
inline constexpr std::uint32_t end = 35;
inline constexpr std::uint32_t home = 36;
inline constexpr std::uint32_t left = 37;
inline constexpr std::uint32_t up = 38;
inline constexpr std::uint32_t right = 39;
inline constexpr std::uint32_t down = 40;
inline constexpr std::uint32_t delete_key = 46;
inline constexpr std::uint32_t digit_0 = 48;  // digits run 48..57
inline constexpr std::uint32_t digit_9 = 57;
inline constexpr std::uint32_t letter_a = 65;  // letters run 65..90, whatever the case typed
inline constexpr std::uint32_t letter_z = 90;
inline constexpr std::uint32_t left_shift = 160;
inline constexpr std::uint32_t right_shift = 161;
inline constexpr std::uint32_t semicolon = 186;   // ";:" on a US keyboard
inline constexpr std::uint32_t equals = 187;      // "=+"
inline constexpr std::uint32_t comma = 188;       // ",<"
inline constexpr std::uint32_t minus = 189;       // "-_"
inline constexpr std::uint32_t period = 190;      // ".>"
inline constexpr std::uint32_t slash = 191;       // "/?"
inline constexpr std::uint32_t back_quote = 192;  // "`~"
inline constexpr std::uint32_t open_bracket = 219;  // "[{"
inline constexpr std::uint32_t backslash = 220;   // "\|"
inline constexpr std::uint32_t close_bracket = 221;  // "]}"
inline constexpr std::uint32_t apostrophe = 222;  // "'\""

constexpr bool is_letter(std::uint32_t key) { return key >= letter_a && key <= letter_z; }
constexpr bool is_digit(std::uint32_t key) { return key >= digit_0 && key <= digit_9; }
// The digits that name a candidate of the page: 1 to 9.
constexpr bool is_slot_digit(std::uint32_t key) { return key > digit_0 && key <= digit_9; }

// The lower-case ASCII letter of a letter key.
constexpr char lower_letter(std::uint32_t key) { return static_cast<char>(key - letter_a + 'a'); }

}  // namespace schemes::vk
