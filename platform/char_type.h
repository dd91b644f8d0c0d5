#pragma once
// Character-type classification, with tables generated at build time from the installed Unicode
// data: whether a UTF-16 unit is a non-spacing mark that needs a base to sit on, as the candidate
// page asks it (general category Mn), and whether a code point shows nothing, as a service's
// answer is checked for something to offer (White_Space or Default_Ignorable_Code_Point).

#include <cstddef>

namespace platform {

// False for surrogates and for every unit outside the table.
bool is_nonspacing_mark(char16_t unit);
// White space of every kind and the default-ignorable code points (zero-width marks, fillers,
// variation selectors, tags, invisible operators), on every plane.
bool is_white_space_or_ignorable(char32_t code_point);

namespace char_type_detail {
struct UnitRange {
    char16_t first;
    char16_t last;
};
extern const UnitRange kNonspacingRanges[];
extern const std::size_t kNonspacingRangeCount;
struct CodePointRange {
    char32_t first;
    char32_t last;
};
extern const CodePointRange kInvisibleRanges[];
extern const std::size_t kInvisibleRangeCount;
}  // namespace char_type_detail

}  // namespace platform
