#include "platform/utf16.h"

#include <iterator>
#include <utf8cpp/utf8.h>

namespace platform {
namespace {

// The one loop of both conversions; byte_at_unit, when given, gets an offset per unit.
std::string convert_utf16(std::u16string_view text, std::vector<std::uint32_t>* byte_at_unit) {
    std::string out;
    out.reserve(text.size());
    if (byte_at_unit != nullptr) byte_at_unit->assign(text.size() + 1, 0);
    auto sink = std::back_inserter(out);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto here = static_cast<std::uint32_t>(out.size());
        if (byte_at_unit != nullptr) (*byte_at_unit)[i] = here;
        const char16_t unit = text[i];
        if (is_high_surrogate(unit)) {
            if (i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
                utf8::append(join_surrogates(unit, text[i + 1]), sink);
            }
            // Paired or not, the unit after a high surrogate goes with it.
            if (i + 1 < text.size() && byte_at_unit != nullptr) (*byte_at_unit)[i + 1] = here;
            ++i;
        } else if (!is_low_surrogate(unit)) {
            utf8::append(char32_t(unit), sink);
        }
        // A low surrogate on its own is dropped alone.
    }
    if (byte_at_unit != nullptr) (*byte_at_unit)[text.size()] = static_cast<std::uint32_t>(out.size());
    return out;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) { return convert_utf16(text, nullptr); }

std::size_t code_point_count(std::u16string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += pair_starts_at(text, i) ? 2 : 1) ++count;
    return count;
}

std::string utf16_to_utf8_mapped(std::u16string_view text, std::vector<std::uint32_t>& byte_at_unit) {
    return convert_utf16(text, &byte_at_unit);
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    auto sink = std::back_inserter(out);
    auto it = text.begin();
    while (it != text.end()) {
        const auto bad = utf8::find_invalid(it, text.end());
        utf8::unchecked::utf8to16(it, bad, sink);
        if (bad == text.end()) break;
        it = bad + 1;  // skip one byte and resynchronise
    }
    return out;
}

}  // namespace platform
