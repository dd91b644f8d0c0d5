/*
 * Reads a typed key code back as a pinyin syllable under a given layout. decode_pair tries the
 * zero-initial codes first, then joins an initial with each final on the second key and accepts
 * only joins found in syllable_set, which is built once from the pinyin inventory.
 */
#include "catalogues/shuangpin_text.h"

#include <array>
#include <string_view>

#include "catalogues/shuangpin_layout.h"
#include "catalogues/syllable_inventory.h"

namespace shuangpin_text {

const std::unordered_set<std::string>& syllable_set() {
    static const std::unordered_set<std::string> set = [] {
        // Works on a copy, so the shared inventory stays whole. Of its 429 syllables nine and the
        // sixteen jqxy forms go, and eng is added, which leaves 405.
        std::unordered_set<std::string> syllables = pinyin::syllable_set();
        syllables.insert("eng");
        static constexpr std::array<std::string_view, 9> kUntyped = {"chua", "den", "fiao", "lo", "lue",
                                                                     "nou", "nue", "nun", "zhei"};
        for (std::string_view s : kUntyped) syllables.erase(std::string(s));
        std::erase_if(syllables, [](const std::string& s) { return pinyin::is_jqxy_v_form(s); });
        return syllables;
    }();
    return set;
}

std::string decode_pair(const std::string& code, const shuangpin::ShuangpinLayout& layout) {
    const std::string* zero_initial = nullptr;
    for (const auto& [syllable, zero_code] : layout.zero_initials)
        if (zero_code == code && (!zero_initial || syllable < *zero_initial)) zero_initial = &syllable;
    if (zero_initial) return *zero_initial;
    // Comes after the zero-initial match, which accepts a code of any length; below, both keys are
    // read by index.
    if (code.size() != 2) return {};

    std::string initial(1, code[0]);
    const std::string* initial_name = nullptr;
    for (const auto& [name, key] : layout.initials)
        if (key.size() == 1 && key[0] == code[0] && (!initial_name || name < *initial_name)) initial_name = &name;
    if (initial_name) initial = *initial_name;
    const bool jqxy = initial == "j" || initial == "q" || initial == "x" || initial == "y";

    const auto& valid = syllable_set();
    const std::string* best_final = nullptr;
    std::string result;
    for (const auto& [final_name, key] : layout.finals) {
        if (key.size() != 1 || key[0] != code[1]) continue;
        // Only the final v itself is rewritten: jv gives ju, while xt under xiaohe tries xue and
        // xve, and only xue is valid.
        std::string syllable = initial + (final_name == "v" && jqxy ? std::string("u") : final_name);
        if (valid.count(syllable) && (!best_final || final_name > *best_final)) {
            best_final = &final_name;
            result = std::move(syllable);
        }
    }
    return result;
}

}  // namespace shuangpin_text
