#pragma once
// The caret-state indicator's box without a window: its size at a DPI for a text and an optional
// side character, and where it goes next to the caret inside the work area for each position
// setting. Every DIP length becomes pixels on its own as max(1, lround(dpi × value / 96)).

#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/windows/monitors.h"

namespace caret_state {

inline constexpr std::uint32_t kShownMs = 1500;
inline constexpr double kBoxHeight = 30;
inline constexpr double kGap = 6;
inline constexpr double kLineAllowance = 24;
inline constexpr double kFontHeight = 20;
inline constexpr double kSideCellWidth = 30;

std::int32_t DipsToPixels(std::uint32_t dpi, double dips);

struct BoxSize {
    std::int32_t width = 1;
    std::int32_t height = 1;
    bool operator==(const BoxSize&) const = default;
};
// text_units: UTF-16 units of the text.
BoxSize IndicatorSize(std::size_t text_units, bool side_character, std::uint32_t dpi);

// The box's top-left for the caret, or nullopt when it fits neither above nor below. Unknown
// position values count as "top-left".
std::optional<monitors::Point> PlaceIndicator(monitors::Point caret, BoxSize box, std::uint32_t dpi,
                                              const monitors::Rect& work, std::string_view position);

}  // namespace caret_state
