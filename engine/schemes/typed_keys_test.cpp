#include "engine/schemes/typed_keys.h"

#include <gtest/gtest.h>

#include "engine/schemes/virtual_keys.h"

namespace {

namespace vk = schemes::vk;

// Each character arrives with the key a US keyboard types it with, so that the brackets can turn
// the page where the settings say so; the named keys carry no character.
TEST(TypedKeys, EveryKeyHasItsVirtualKey) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::uint32_t, char16_t>> keys;
    };
    const Case cases[] = {
        {"shi]", {{'S', u's'}, {'H', u'h'}, {'I', u'i'}, {vk::close_bracket, u']'}}},
        {"[{}", {{vk::open_bracket, u'['}, {vk::open_bracket, u'{'}, {vk::close_bracket, u'}'}}},
        {"a=-", {{'A', u'a'}, {vk::equals, u'='}, {vk::minus, u'-'}}},
        {"{tab}{pgup}{pgdn}", {{vk::tab, 0}, {vk::page_up, 0}, {vk::page_down, 0}}},
        {"{bs}{enter}{esc}", {{vk::back, 0}, {vk::enter, 0}, {vk::escape, 0}}},
        // Not a name: its characters, each with its key.
        {"{pg}", {{vk::open_bracket, u'{'}, {'P', u'p'}, {'G', u'g'}, {vk::close_bracket, u'}'}}},
        // Nothing on a US keyboard types it.
        {"\x01", {{0, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::uint32_t, char16_t>> typed;
        for (const schemes::TypedKey& key : schemes::keys_for_text(c.text))
            typed.emplace_back(key.virtual_key, key.character);
        EXPECT_EQ(typed, c.keys) << c.text;
    }
}

}  // namespace
