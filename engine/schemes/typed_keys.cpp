/*
 * Translates a text into key presses and feeds them to a scheme. At each position a named key in
 * braces is tried first; otherwise one byte is taken and key_of finds its virtual key. type_text
 * sends the resulting list in order.
 */
#include "engine/schemes/typed_keys.h"

#include <array>
#include <utility>

#include "engine/schemes/input_scheme.h"
#include "engine/schemes/virtual_keys.h"

namespace schemes {

namespace {

// Both cases of a letter give the same key, as do the two characters of each pair below, such as
// ';' and ':'. The case or shift survives only in the character that keys_for_text stores beside
// the key.
std::uint32_t key_of(char c) {
    if (c >= 'a' && c <= 'z') return schemes::vk::letter_a + static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return schemes::vk::letter_a + static_cast<std::uint32_t>(c - 'A');
    if (c >= '0' && c <= '9') return schemes::vk::digit_0 + static_cast<std::uint32_t>(c - '0');
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 12> kMarks = {{
        {" ", schemes::vk::space},
        {";:", schemes::vk::semicolon},
        {"=+", schemes::vk::equals},
        {",<", schemes::vk::comma},
        {"-_", schemes::vk::minus},
        {".>", schemes::vk::period},
        {"/?", schemes::vk::slash},
        {"`~", schemes::vk::back_quote},
        {"[{", schemes::vk::open_bracket},
        {"\\|", schemes::vk::backslash},
        {"]}", schemes::vk::close_bracket},
        {"'\"", schemes::vk::apostrophe},
    }};
    for (const auto& [chars, key] : kMarks)
        if (chars.find(c) != std::string_view::npos) return key;
    return 0;
}

}  // namespace

std::vector<TypedKey> keys_for_text(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> kNamed = {{
        {"{bs}", schemes::vk::back},
        {"{enter}", schemes::vk::enter},
        {"{esc}", schemes::vk::escape},
        {"{tab}", schemes::vk::tab},
        {"{pgup}", schemes::vk::page_up},
        {"{pgdn}", schemes::vk::page_down},
    }};
    std::vector<TypedKey> keys;
    std::size_t i = 0;
    while (i < text.size()) {
        bool named = false;
        for (const auto& [name, key] : kNamed) {
            // substr shortens at the end of the text, so a cut-off name such as "{en" simply does
            // not match, and its characters are typed one by one.
            if (text.substr(i, name.size()) == name) {
                keys.push_back({key, 0});
                i += name.size();
                named = true;
                break;
            }
        }
        if (named) continue;
        const char c = text[i++];
        // Going through unsigned char keeps bytes above 0x7F positive: where char is signed, 0xE4
        // would otherwise widen to 0xFFE4 instead of 0x00E4. A multi-byte UTF-8 character becomes
        // one key per byte.
        keys.push_back({key_of(c), static_cast<std::uint16_t>(static_cast<unsigned char>(c))});
    }
    return keys;
}

void type_text(IInputScheme& scheme, std::string_view text) {
    for (const TypedKey& key : keys_for_text(text))
        scheme.on_key(key.virtual_key, 0, key.character);
}

}  // namespace schemes
