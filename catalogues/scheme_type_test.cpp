/*
 * Checks that the four scheme numbers and names convert both ways and that anything else is
 * refused.
 */
#include "catalogues/scheme_type.h"

#include <gtest/gtest.h>

using schemes::SchemeType;

TEST(SchemeType, NamesRoundTripAndOthersAreUnknown) {
    const struct {
        std::uint32_t number;
        std::string_view name;
    } cases[] = {{0, "quanpin"}, {1, "shuangpin"}, {2, "wubi"}, {3, "japanese-romaji"}};
    for (const auto& c : cases) {
        const auto type = static_cast<SchemeType>(c.number);
        EXPECT_EQ(schemes::scheme_type_name(type), c.name);
        EXPECT_EQ(schemes::scheme_type_from_name(c.name), type) << c.name;
    }
    EXPECT_EQ(schemes::scheme_type_name(static_cast<SchemeType>(4)), "unknown");
    // Names are compared byte for byte, so the fallback text itself, a capital letter, a shortened
    // name and stray whitespace all give nothing.
    for (std::string_view other : {"", "unknown", "Quanpin", "japanese", " wubi", "shuangpin\n"})
        EXPECT_FALSE(schemes::scheme_type_from_name(other).has_value()) << other;
}
