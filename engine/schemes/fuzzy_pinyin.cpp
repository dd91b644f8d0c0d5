/*
 * Expands pinyin syllables into the spellings that the enabled fuzzy rules treat as equal. A
 * syllable is split into initial and final, each part is paired with its partners from a table,
 * and recombined forms survive only if the syllable set knows them. Sequences are built from these
 * alternatives one syllable at a time, up to a cap, and the typed sequence itself is left out.
 */
#include "engine/schemes/fuzzy_pinyin.h"

#include <algorithm>
#include <string_view>

#include "engine/schemes/syllables.h"

namespace tarnwick {

namespace {

// A row applies in both directions while its bit is set in the options.
struct Equivalence {
    std::string_view from;
    std::string_view to;
    std::uint32_t bit;
};

// Partners are not chained: with both l rows enabled, l yields n and r, but n yields only l.
constexpr Equivalence kInitialRows[] = {
    {"z", "zh", FuzzyPinyinOptions::z_zh}, {"c", "ch", FuzzyPinyinOptions::c_ch},
    {"s", "sh", FuzzyPinyinOptions::s_sh}, {"n", "l", FuzzyPinyinOptions::n_l},
    {"f", "h", FuzzyPinyinOptions::f_h},   {"r", "l", FuzzyPinyinOptions::r_l},
};

// Finals are compared whole, so "lian" needs the ian row; the an row does not touch it.
constexpr Equivalence kFinalRows[] = {
    {"an", "ang", FuzzyPinyinOptions::an_ang},     {"en", "eng", FuzzyPinyinOptions::en_eng},
    {"in", "ing", FuzzyPinyinOptions::in_ing},     {"ian", "iang", FuzzyPinyinOptions::ian_iang},
    {"uan", "uang", FuzzyPinyinOptions::uan_uang},
};

// y and w count as initials here, so "yan" is y + an.
std::size_t initial_length(std::string_view syllable) {
    // Tested before the single letters, otherwise "zhang" would split into z + hang.
    if (syllable.size() >= 2 && syllable[1] == 'h' &&
        (syllable[0] == 'z' || syllable[0] == 'c' || syllable[0] == 's'))
        return 2;
    if (!syllable.empty() &&
        std::string_view("bpmfdtnlgkhjqxrzcsyw").find(syllable[0]) != std::string_view::npos)
        return 1;
    return 0;
}

// The part itself, then its partners under the enabled rows; an empty part has none.
template <std::size_t N>
std::vector<std::string> partners(std::string_view part, const Equivalence (&rows)[N],
                                  FuzzyPinyinOptions options) {
    // An empty initial still yields one entry, so "an" can change through its final.
    std::vector<std::string> out{std::string(part)};
    if (part.empty()) return out;
    for (const auto& row : rows) {
        if (!options.has(row.bit)) continue;
        if (part == row.from) {
            out.emplace_back(row.to);
        } else if (part == row.to) {
            out.emplace_back(row.from);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> fuzzy_syllable_alternatives(const std::string& syllable,
                                                     FuzzyPinyinOptions options) {
    // The input always comes first, even when unknown or with fuzzy matching off.
    std::vector<std::string> result{syllable};
    const auto& set = pinyin::syllable_set();
    if (!options.enabled() || !set.contains(syllable)) return result;
    const std::string_view whole(syllable);
    const std::size_t split = initial_length(whole);
    const auto initials = partners(whole.substr(0, split), kInitialRows, options);
    const auto finals = partners(whole.substr(split), kFinalRows, options);
    for (const auto& initial : initials) {
        for (const auto& final_part : finals) {
            // With the z and an rows, "zan" gives zan, zang, zhan and zhang; the first repeats the
            // input and is dropped.
            std::string candidate = initial + final_part;
            if (set.contains(candidate) &&
                std::find(result.begin(), result.end(), candidate) == result.end())
                result.push_back(std::move(candidate));
        }
    }
    return result;
}

std::vector<std::vector<std::string>> fuzzy_sequence_variants(
    const std::vector<std::string>& syllables, FuzzyPinyinOptions options, std::size_t cap) {
    std::vector<std::vector<std::string>> current;
    if (!options.enabled() || syllables.empty() || cap == 0) return current;
    // One empty prefix to extend; without it no round would produce anything.
    current.emplace_back();
    for (const auto& syllable : syllables) {
        const auto alternatives = fuzzy_syllable_alternatives(syllable, options);
        std::vector<std::vector<std::string>> next;
        next.reserve(std::min(cap, current.size() * alternatives.size()));
        for (const auto& prefix : current) {
            for (const auto& alternative : alternatives) {
                // Two syllables with two alternatives each and a cap of 3 keep three of four. The
                // unchanged spelling leads each round, so the typed sequence is never cut.
                if (next.size() >= cap) break;
                auto& extended = next.emplace_back(prefix);
                extended.push_back(alternative);
            }
            if (next.size() >= cap) break;
        }
        current = std::move(next);
    }
    // The typed sequence used one place, so at most cap - 1 variants return.
    std::erase(current, syllables);
    return current;
}

}  // namespace tarnwick
