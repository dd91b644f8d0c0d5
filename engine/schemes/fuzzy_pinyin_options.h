#pragma once
// Which fuzzy-pinyin equivalences are in force. Passed by value; 0 means fuzzy pinyin is off.

#include <cstdint>

namespace tarnwick {

struct FuzzyPinyinOptions {
    // Initials.
    static constexpr std::uint32_t z_zh = 1;
    static constexpr std::uint32_t c_ch = 2;
    static constexpr std::uint32_t s_sh = 4;
    static constexpr std::uint32_t n_l = 8;
    static constexpr std::uint32_t f_h = 16;
    static constexpr std::uint32_t r_l = 32;
    // Finals.
    static constexpr std::uint32_t an_ang = 64;
    static constexpr std::uint32_t en_eng = 128;
    static constexpr std::uint32_t in_ing = 256;
    static constexpr std::uint32_t ian_iang = 512;
    static constexpr std::uint32_t uan_uang = 1024;

    std::uint32_t mask = 0;  // bits above uan_uang mean nothing

    bool enabled() const { return mask != 0; }
    bool has(std::uint32_t bit) const { return (mask & bit) != 0; }
    friend bool operator==(const FuzzyPinyinOptions&, const FuzzyPinyinOptions&) = default;
};

}  // namespace tarnwick
