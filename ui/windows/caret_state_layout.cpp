/*
 * Works out the indicator's pixel box from a text length, a DPI, a caret and a work area, keeping
 * no state. IndicatorSize gives the BoxSize that PlaceIndicator takes, and both need the same DPI
 * or the gaps and the box are scaled differently. Vertically the box changes sides or is refused,
 * while horizontally it is pushed into the work area.
 */
#include "ui/windows/caret_state_layout.h"

#include <algorithm>
#include <cmath>

namespace caret_state {

namespace {

enum class Horizontal { left_of_caret, centred, right_of_caret };

struct PositionRule {
    std::string_view name;
    bool below_first;
    Horizontal horizontal;
};

// The first entry is also the fallback of rule_for, so "top-left" has to stay first.
constexpr PositionRule kPositions[] = {
    {"top-left", false, Horizontal::left_of_caret},    {"top", false, Horizontal::centred},
    {"top-right", false, Horizontal::right_of_caret},  {"bottom-left", true, Horizontal::left_of_caret},
    {"bottom", true, Horizontal::centred},             {"bottom-right", true, Horizontal::right_of_caret},
};

const PositionRule& rule_for(std::string_view position) {
    for (const PositionRule& r : kPositions)
        if (r.name == position) return r;
    return kPositions[0];
}

}  // namespace

std::int32_t DipsToPixels(std::uint32_t dpi, double dips) {
    // Halves round away from zero: 30 DIPs at 120 DPI are 37.5, hence 38. The minimum of 1 keeps a
    // length from vanishing at a very low DPI.
    return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(dpi * dips / 96.0)));
}

BoxSize IndicatorSize(std::size_t text_units, bool side_character, std::uint32_t dpi) {
    BoxSize box;
    box.height = DipsToPixels(dpi, kBoxHeight);
    if (side_character) {
        box.width = DipsToPixels(dpi, 64) + DipsToPixels(dpi, kSideCellWidth);
    } else {
        // Zero units are sized as one; without that case the unsigned `text_units - 1` would wrap
        // round.
        const double dips = text_units <= 1 ? 30.0 : 30.0 + 20.0 * static_cast<double>(text_units - 1);
        box.width = DipsToPixels(dpi, dips);
    }
    return box;
}

std::optional<monitors::Point> PlaceIndicator(monitors::Point caret, BoxSize box, std::uint32_t dpi,
                                              const monitors::Rect& work, std::string_view position) {
    const PositionRule& rule = rule_for(position);
    // Wide: the caret is the client's and may lie anywhere in the 32-bit range.
    const std::int64_t gap = DipsToPixels(dpi, kGap);
    const std::int64_t allowance = DipsToPixels(dpi, kLineAllowance);
    // Going above also clears the line allowance, going below only the gap, so caret.y acts as the
    // bottom of the text line.
    const std::int64_t above = caret.y - allowance - gap - box.height;
    const std::int64_t below = caret.y + gap;
    const auto fits = [&](std::int64_t top) { return work.top <= top && top <= std::int64_t{work.bottom} - box.height; };
    const std::int64_t first = rule.below_first ? below : above;
    const std::int64_t second = rule.below_first ? above : below;
    std::int64_t top = 0;
    if (fits(first))
        top = first;
    else if (fits(second))
        top = second;
    else
        return std::nullopt;
    std::int64_t left = 0;
    switch (rule.horizontal) {
        case Horizontal::left_of_caret: left = caret.x - gap - box.width; break;
        // Widened first, as both operands would otherwise be 32-bit and a caret near INT32_MIN
        // would overflow.
        case Horizontal::centred: left = std::int64_t{caret.x} - box.width / 2; break;
        case Horizontal::right_of_caret: left = caret.x + gap; break;
    }
    // The left edge is applied last and so wins when the area is narrower than the box.
    left = std::max<std::int64_t>(std::min<std::int64_t>(left, std::int64_t{work.right} - box.width), work.left);
    return monitors::Point{monitors::SaturateCoordinate(left), monitors::SaturateCoordinate(top)};
}

}  // namespace caret_state
