#pragma once
// Character-type classification of single UTF-16 units, as the candidate page asks it: whether
// a unit is a non-spacing mark that needs a base to sit on. The table is generated at build
// time from the installed Unicode data (general category Mn).

#include <cstddef>

namespace platform {

// False for surrogates and for every unit outside the table.
bool is_nonspacing_mark(char16_t unit);

namespace char_type_detail {
struct UnitRange {
    char16_t first;
    char16_t last;
};
extern const UnitRange kNonspacingRanges[];
extern const std::size_t kNonspacingRangeCount;
}  // namespace char_type_detail

}  // namespace platform
