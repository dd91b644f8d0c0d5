#include "platform/char_type.h"

#include <algorithm>

namespace platform {
namespace {

// Whether a sorted table of {first, last} ranges holds the value.
template <typename Range, typename Value>
bool in_ranges(const Range* ranges, std::size_t count, Value value) {
    const Range* end = ranges + count;
    // The first range that ends at or after the value.
    const Range* it = std::lower_bound(ranges, end, value, [](const Range& r, Value v) { return r.last < v; });
    return it != end && it->first <= value;
}

}  // namespace

bool is_nonspacing_mark(char16_t unit) {
    return in_ranges(char_type_detail::kNonspacingRanges, char_type_detail::kNonspacingRangeCount, unit);
}

bool is_white_space_or_ignorable(char32_t code_point) {
    return in_ranges(char_type_detail::kInvisibleRanges, char_type_detail::kInvisibleRangeCount, code_point);
}

}  // namespace platform
