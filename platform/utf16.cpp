#include "platform/utf16.h"

#include <iterator>
#include <utf8cpp/utf8.h>

namespace platform {
namespace {

// A byte that is not UTF-8 as path_bytes_to_utf16 keeps it.
constexpr char16_t kStrayByteBase = 0xDC00;

// The one loop of the conversions to UTF-8; byte_at_unit, when given, gets an offset per unit;
// with `stray_bytes`, a low surrogate standing for a byte gives that byte.
std::string convert_utf16(std::u16string_view text, std::vector<std::uint32_t>* byte_at_unit,
                          bool stray_bytes = false) {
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
        } else if (stray_bytes && unit >= kStrayByteBase + 0x80 && unit <= kStrayByteBase + 0xFF) {
            out += static_cast<char>(unit - kStrayByteBase);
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

namespace {

// With `stray_bytes`, each byte skipped is kept as a low surrogate of its own.
std::u16string convert_utf8(std::string_view text, bool stray_bytes) {
    std::u16string out;
    out.reserve(text.size());
    auto sink = std::back_inserter(out);
    auto it = text.begin();
    while (it != text.end()) {
        const auto bad = utf8::find_invalid(it, text.end());
        utf8::unchecked::utf8to16(it, bad, sink);
        if (bad == text.end()) break;
        if (stray_bytes) out += static_cast<char16_t>(kStrayByteBase + static_cast<unsigned char>(*bad));
        it = bad + 1;  // skip one byte and resynchronise
    }
    return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) { return convert_utf8(text, false); }

std::u16string path_bytes_to_utf16(std::string_view bytes) { return convert_utf8(bytes, true); }

std::string utf16_to_path_bytes(std::u16string_view text) { return convert_utf16(text, nullptr, true); }

}  // namespace platform
