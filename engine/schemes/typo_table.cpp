/*
 * Builds the lookup from mistyped text to the syllables it may stand for, by making one typing
 * error at a time in the listed syllables and indexing the results by the typed text. Four row
 * tables cover swaps, neighbour-key substitutions, omissions and extra letters; a separate list
 * holds the remaining substitutions. These are cached on first use and must stay unchanged,
 * because the lookup's keys are views into their strings.
 */
#include "engine/schemes/typo_table.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <tuple>

#include "engine/schemes/syllables.h"

namespace pinyin {

namespace {

// Indexed by letter from a; no entry lists its own letter, so a neighbour substitution always
// changes the text.
constexpr std::array<std::string_view, 26> kNeighbours = {
    "qwsz",   "vghn",  "xdfv", "serfcx", "wrsd", "drtgvc", "ftyhbv", "gyujbn", "uojk",
    "huikmn", "jiolm", "kop",  "njk",    "bhjm", "ipkl",   "ol",     "wa",     "etdf",
    "awdexz", "ryfg",  "yihj", "cfgb",   "qeas", "zsdc",   "tugh",   "asx",
};

constexpr std::size_t kMinTyped = 3;
constexpr std::size_t kMaxTyped = 6;

// Calls emit(typed) for every typed text the rule makes from one syllable.
using RowRule =
    std::function<void(const std::string& syllable, const std::function<void(std::string)>& emit)>;

// Runs a rule over the syllable list and returns its rows sorted and without repeats. This order
// carries through to the table's entries and from there to ties in the search.
std::vector<TypoRow> build_rows(const RowRule& rule) {
    const auto& list = syllable_list();
    const auto& set = syllable_set();
    std::vector<TypoRow> rows;
    for (std::size_t index = 0; index < list.size(); ++index) {
        const auto& syllable = list[index];
        if (is_jqxy_v_form(syllable)) continue;
        rule(syllable, [&](std::string typed) {
            // Dropping typed texts that are syllables keeps them out of the table's keys. It also
            // means lai typed as lia has no row; typo_lattice_for_dictionary handles that pair by
            // itself.
            if (typed.size() < kMinTyped || typed.size() > kMaxTyped || set.contains(typed)) return;
            rows.push_back(TypoRow{std::move(typed), static_cast<std::uint16_t>(index)});
        });
    }
    auto key = [](const TypoRow& r) { return std::tie(r.typed, r.syllable); };
    std::sort(rows.begin(), rows.end(),
              [&](const TypoRow& a, const TypoRow& b) { return key(a) < key(b); });
    rows.erase(std::unique(rows.begin(), rows.end(),
                           [&](const TypoRow& a, const TypoRow& b) { return key(a) == key(b); }),
               rows.end());
    return rows;
}

// Keeps one entry per typed text and syllable: a repeat from the row tables adds its kind bit, a
// generated one changes nothing. Both views must outlive the table.
void add_row(TypoTable& table, std::string_view typed, std::string_view syllable,
             std::uint32_t kind, bool generated) {
    auto& entries = table[typed];
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const TypoEntry& e) { return e.syllable == syllable; });
    if (found == entries.end()) {
        entries.push_back(TypoEntry{syllable, kind, generated});
    } else if (!generated) {
        found->kind |= kind;
    }
}

}  // namespace

// A combined mask such as 3 gives 0 here, so masks go through min_typo_penalty, where 3 gives 10.
std::int32_t typo_kind_penalty(std::uint32_t kind) {
    switch (kind) {
        case TypoKind::transposition:
            return 10;
        case TypoKind::substitution:
            return 13;
        case TypoKind::omission:
            return 11;
        case TypoKind::extra_letter:
            return 12;
        default:
            return 0;
    }
}

std::int32_t min_typo_penalty(std::uint32_t mask) {
    std::int32_t best = std::numeric_limits<std::int32_t>::max();
    for (std::uint32_t bit : {TypoKind::transposition, TypoKind::omission, TypoKind::extra_letter,
                              TypoKind::substitution}) {
        if (mask & bit) best = std::min(best, typo_kind_penalty(bit));
    }
    return best;
}

std::string_view keyboard_neighbours(char key) {
    if (key < 'a' || key > 'z') return {};
    return kNeighbours[static_cast<std::size_t>(key - 'a')];
}

bool is_keyboard_neighbour(char c, char key) {
    return keyboard_neighbours(key).find(c) != std::string_view::npos;
}

std::vector<TypoRow> build_typo_rows(std::uint32_t kind) {
    switch (kind) {
        case TypoKind::transposition:
            return build_rows([](const std::string& s, const auto& emit) {
                for (std::size_t i = 0; i + 1 < s.size(); ++i) {
                    // Swapping equal letters would give back the syllable itself.
                    if (s[i] == s[i + 1]) continue;
                    std::string typed = s;
                    std::swap(typed[i], typed[i + 1]);
                    emit(std::move(typed));
                }
            });
        case TypoKind::substitution:
            return build_rows([](const std::string& s, const auto& emit) {
                for (std::size_t i = 0; i < s.size(); ++i) {
                    for (char c : keyboard_neighbours(s[i])) {
                        std::string typed = s;
                        typed[i] = c;
                        emit(std::move(typed));
                    }
                }
            });
        case TypoKind::omission:
            return build_rows([](const std::string& s, const auto& emit) {
                // Each erase works on a fresh copy. From zhong, zhng is emitted and kept, while
                // hong is a syllable and build_rows drops it.
                for (std::size_t i = 0; i < s.size(); ++i) emit(std::string(s).erase(i, 1));
            });
        case TypoKind::extra_letter:
            return build_rows([](const std::string& s, const auto& emit) {
                // Goes up to s.size() so that a letter after the last one counts too. The extra
                // letter must be a keyboard neighbour of a letter beside it: o fits after i in
                // jia, giving jioa.
                for (std::size_t at = 0; at <= s.size(); ++at) {
                    for (char c = 'a'; c <= 'z'; ++c) {
                        const bool after_neighbour = at > 0 && is_keyboard_neighbour(c, s[at - 1]);
                        const bool before_neighbour =
                            at < s.size() && is_keyboard_neighbour(c, s[at]);
                        if (after_neighbour || before_neighbour)
                            emit(std::string(s).insert(at, 1, c));
                    }
                }
            });
        default:
            return {};
    }
}

const std::vector<TypoRow>& transposition_rows() {
    // Built on the first call and kept for the rest of the program; the typo table's keys point
    // into these strings.
    static const std::vector<TypoRow> rows = build_typo_rows(TypoKind::transposition);
    return rows;
}

const std::vector<TypoRow>& neighbour_substitution_rows() {
    static const std::vector<TypoRow> rows = build_typo_rows(TypoKind::substitution);
    return rows;
}

const std::vector<TypoRow>& omission_rows() {
    static const std::vector<TypoRow> rows = build_typo_rows(TypoKind::omission);
    return rows;
}

const std::vector<TypoRow>& extra_letter_rows() {
    static const std::vector<TypoRow> rows = build_typo_rows(TypoKind::extra_letter);
    return rows;
}

std::vector<GeneratedSubstitution> build_generated_substitutions() {
    const auto& set = syllable_set();
    std::vector<GeneratedSubstitution> out;
    out.reserve(21000);
    for (const auto& s : syllable_list()) {
        // A substitution keeps the length, so checking the syllable once is enough.
        if (s.size() < kMinTyped || is_jqxy_v_form(s)) continue;
        for (std::size_t i = 0; i < s.size(); ++i) {
            for (char c = 'a'; c <= 'z'; ++c) {
                if (c == s[i] || is_keyboard_neighbour(c, s[i])) continue;
                std::string typed = s;
                typed[i] = c;
                if (set.contains(typed)) continue;
                // s is a reference into syllable_list(), so the view taken of it stays valid after
                // the loop.
                out.push_back(GeneratedSubstitution{std::move(typed), s, TypoKind::substitution});
            }
        }
    }
    return out;
}

const std::vector<GeneratedSubstitution>& generated_substitutions() {
    static const std::vector<GeneratedSubstitution> rows = build_generated_substitutions();
    return rows;
}

TypoTable build_typo_table() {
    const auto& list = syllable_list();
    TypoTable built;
    built.reserve(21576);
    const std::pair<const std::vector<TypoRow>*, std::uint32_t> tables[] = {
        {&transposition_rows(), TypoKind::transposition},
        {&omission_rows(), TypoKind::omission},
        {&extra_letter_rows(), TypoKind::extra_letter},
        {&neighbour_substitution_rows(), TypoKind::substitution},
    };
    for (const auto& [rows, kind] : tables) {
        for (const auto& row : *rows) add_row(built, row.typed, list[row.syllable], kind, false);
    }
    // Goes in after the row tables, because add_row lets a generated row yield only to entries
    // that are already there.
    for (const auto& row : generated_substitutions())
        add_row(built, row.typed, row.syllable, TypoKind::substitution, true);
    return built;
}

const TypoTable& typo_table() {
    // The first call also builds whichever row tables and generated list are not cached yet, so it
    // can carry the whole one-time cost.
    static const TypoTable table = build_typo_table();
    return table;
}

}  // namespace pinyin
