#include "platform/char_type.h"

#include <algorithm>

namespace platform {

bool is_nonspacing_mark(char16_t unit) {
    using char_type_detail::kNonspacingRangeCount;
    using char_type_detail::kNonspacingRanges;
    using char_type_detail::UnitRange;
    const UnitRange* end = kNonspacingRanges + kNonspacingRangeCount;
    // The first range that ends at or after the unit.
    const UnitRange* it = std::lower_bound(
        kNonspacingRanges, end, unit, [](const UnitRange& r, char16_t u) { return r.last < u; });
    return it != end && it->first <= unit;
}

bool is_white_space_or_ignorable(char32_t code_point) {
    using char_type_detail::CodePointRange;
    using char_type_detail::kInvisibleRangeCount;
    using char_type_detail::kInvisibleRanges;
    const CodePointRange* end = kInvisibleRanges + kInvisibleRangeCount;
    const CodePointRange* it = std::lower_bound(
        kInvisibleRanges, end, code_point, [](const CodePointRange& r, char32_t c) { return r.last < c; });
    return it != end && it->first <= code_point;
}

}  // namespace platform
