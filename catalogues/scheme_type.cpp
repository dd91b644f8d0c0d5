/*
 * Converts scheme numbers to text names and back by scanning one table of four pairs, so the two
 * directions cannot disagree; a number outside the table gives "unknown", and other text gives an
 * empty optional.
 */
#include "catalogues/scheme_type.h"

#include <array>
#include <utility>

namespace schemes {

namespace {

constexpr std::array<std::pair<SchemeType, std::string_view>, 4> kNames{{
    {SchemeType::Quanpin, "quanpin"},
    {SchemeType::Shuangpin, "shuangpin"},
    {SchemeType::Wubi, "wubi"},
    {SchemeType::JapaneseRomaji, "japanese-romaji"},
}};

}  // namespace

std::string_view scheme_type_name(SchemeType type) {
    for (const auto& [known, name] : kNames)
        if (known == type) return name;
    return "unknown";
}

std::optional<SchemeType> scheme_type_from_name(std::string_view name) {
    for (const auto& [type, known] : kNames)
        if (known == name) return type;
    return std::nullopt;
}

}  // namespace schemes
