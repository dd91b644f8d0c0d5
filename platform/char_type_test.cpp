#include "platform/char_type.h"

#include <gtest/gtest.h>

namespace {

TEST(CharType, NonspacingMarksFromTheUnicodeData) {
    struct Case {
        char16_t unit;
        bool nonspacing;
    };
    const Case cases[] = {
        {u'\u0303', true},   // combining tilde
        {u'\u0325', true},   // combining ring below
        {u'\u0361', true},   // combining double inverted breve (tie bar)
        {u'\u0300', true},   // first of the combining diacritics block
        {u'\u036F', true},   // last of it
        {u'\u0370', false},  // just after it
        {u'\u02D0', false},  // IPA length mark: a spacing modifier letter
        {u'a', false},
        {u'\u0251', false},  // IPA script a
        {u'\u4E2D', false},
        {u'\u20DD', false},                      // enclosing circle: Me, not Mn
        {u'\uFE20', true},                       // combining ligature left half
        {static_cast<char16_t>(0xD83D), false},  // a lone high surrogate
        {u'\0', false},
        {u'\uFFFF', false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::is_nonspacing_mark(c.unit), c.nonspacing)
            << std::hex << static_cast<unsigned>(c.unit);
    }
}

TEST(CharType, WhiteSpaceAndIgnorablesOnEveryPlane) {
    struct Case {
        char32_t code_point;
        bool shows_nothing;
    };
    const Case cases[] = {
        {U' ', true},        {U'\t', true},       {U'\u3000', true},     {U'\u2028', true},
        {U'\u00AD', true},   {U'\u200B', true},   {U'\uFEFF', true},     {U'\u180E', true},
        {U'\u3164', true},   {U'\uFFA0', true},   {U'\u115F', true},     {U'\u1160', true},
        {U'\u061C', true},   {U'\uFE00', true},   {U'\uFE0F', true},     {U'\u2061', true},
        {U'\u034F', true},   {U'\U000E0001', true}, {U'\U000E0020', true}, {U'\U000E007F', true},
        {U'\U000E0100', true}, {U'\U000E0FFF', true},
        // Their neighbours, and what merely looks thin.
        {U'a', false},        {U'\u3163', false},  {U'\u1161', false},    {U'\uFE10', false},
        {U'\u2030', false},  {U'\u034E', false},  {U'\u00B7', false},    {U'\u4E2D', false},
        {U'\U000E1000', false}, {U'\U0001F600', false}, {U'\u001B', false}, {U'\0', false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::is_white_space_or_ignorable(c.code_point), c.shows_nothing)
            << std::hex << static_cast<unsigned>(c.code_point);
}

}  // namespace
