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

}  // namespace
