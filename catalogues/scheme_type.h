#pragma once
// The input schemes by number. The same numbers name a scheme everywhere: the [input] schema
// setting, query requests, candidate records, providers and the session factory.

#include <cstdint>
#include <optional>
#include <string_view>

namespace schemes {

enum class SchemeType : std::uint32_t {
    Quanpin = 0,
    Shuangpin = 1,
    Wubi = 2,
    JapaneseRomaji = 3,  // never stored in the settings: Japanese follows [input] mode
};

// Full or double pinyin.
constexpr bool is_pinyin_scheme(SchemeType type) {
    return type == SchemeType::Quanpin || type == SchemeType::Shuangpin;
}

// "quanpin", "shuangpin", "wubi", "japanese-romaji"; "unknown" for any other number.
std::string_view scheme_type_name(SchemeType type);
// The inverse for those four names; nothing for any other text.
std::optional<SchemeType> scheme_type_from_name(std::string_view name);

}  // namespace schemes
