#pragma once
// One key request as the connection layer hands it to key handling: a value decoded once from
// the pipe record, carried by every step that needs it and parked nowhere.

#include <cstdint>
#include <string>

namespace keys {

// Flag bits of a key request beyond the modifiers: the key's context, as the client saw it.
inline constexpr std::uint32_t kFlagHorizontalHighlight = 0x01000000;  // Left/Right move the highlight
inline constexpr std::uint32_t kFlagNoCommitHistory = 0x02000000;
inline constexpr std::uint32_t kFlagLanguageTarget2 = 0x04000000;  // second target of the lone-Shift cycle
inline constexpr std::uint32_t kFlagLanguageTarget1 = 0x08000000;  // first target
inline constexpr std::uint32_t kFlagLoneShift = 0x10000000;        // the lone-Shift language toggle
inline constexpr std::uint32_t kContextFlags =
    kFlagHorizontalHighlight | kFlagNoCommitHistory | kFlagLanguageTarget1 | kFlagLanguageTarget2 | kFlagLoneShift;

// What the client announced it can do, as far as keys are concerned.
struct ClientFeatures {
    bool trilingual_cycle = false;  // a lone Shift cycles Chinese, Japanese, English
    bool ipa_toggle = false;        // the client sends its own IPA-mode toggle request
    bool mode_state = false;        // the client shows the mode-state digit
    bool caret_in_composition = false;
};

struct KeyRequest {
    std::uint64_t client = 0;
    std::uint64_t epoch = 0;
    std::uint64_t request = 0;  // the request number the reply answers
    bool toggle_ipa = false;    // the IPA-mode toggle request rather than a key
    std::uint32_t key = 0;      // the virtual key, keypad digits folded onto the digits
    char16_t character = 0;
    std::uint32_t flags = 0;    // modifiers and state bits, without the context bits or bit 31
    std::uint32_t context = 0;  // the kFlag* bits above
    std::int32_t caret_x = 0;
    std::int32_t caret_y = 0;
    std::u16string text;  // the request's own text: what the client shows as its composition
    ClientFeatures features;
};

}  // namespace keys
