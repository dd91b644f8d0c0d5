#include "session/global/candidate_arrangement.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/schemes/date_time_modes.h"

namespace candidate_arrangement {
namespace {

using schemes::WordItem;
namespace kind = schemes::CandidateKind;

void insert_clamped(std::vector<WordItem>& list, std::size_t index, WordItem item) {
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())), std::move(item));
}

template <typename Range>
void append(std::vector<WordItem>& list, Range&& items, std::size_t from = 0) {
    for (std::size_t i = from; i < items.size(); ++i) list.push_back(std::move(items[i]));
}

}  // namespace

std::size_t index_after_non_quick_phrases(const std::vector<WordItem>& list, std::size_t count) {
    std::size_t index = 0;
    for (std::size_t ordinary = 0; index < list.size() && ordinary < count; ++index)
        if (list[index].kind != kind::QuickPhrase) ++ordinary;
    while (index < list.size() && list[index].kind == kind::QuickPhrase) ++index;
    return index;
}

void arrange_candidates_by_kind(std::vector<WordItem>& list, std::size_t first_slot,
                                const english_ime::CandidateArrangeContext& slot) {
    // 1. One pass into buckets; later cloud, AI and menu entries are dropped.
    std::optional<WordItem> cloud, ai, menu;
    std::vector<WordItem> english_free, english_fixed, emoji, kaomoji, symbols, local, ordinary;
    ordinary.reserve(list.size());
    for (WordItem& item : list) {
        switch (item.kind) {
            case kind::Cloud:
                if (!cloud) cloud = std::move(item);
                break;
            case kind::Ai:
                if (!ai) ai = std::move(item);
                break;
            case kind::English: (item.is_pinned() ? english_fixed : english_free).push_back(std::move(item)); break;
            case kind::Emoji: emoji.push_back(std::move(item)); break;
            case kind::Kaomoji: kaomoji.push_back(std::move(item)); break;
            case kind::Symbol: symbols.push_back(std::move(item)); break;
            case kind::LocalMode:
                if (!tarnwick::local_modes::is_menu_candidate(item)) local.push_back(std::move(item));
                else if (!menu) menu = std::move(item);
                break;
            default: ordinary.push_back(std::move(item)); break;
        }
    }
    list = std::move(ordinary);

    // 2. The English word spelled as typed goes first among the English words.
    bool no_exact_english = false;
    if (!english_free.empty() && slot.could_be_pinyin) {
        const auto exact = std::find_if(english_free.begin(), english_free.end(),
                                        [&](const WordItem& item) { return item.key == slot.english_key; });
        if (exact != english_free.end()) std::rotate(english_free.begin(), exact, exact + 1);
        else no_exact_english = true;
    }
    const bool ai_without_cloud = ai && !cloud;

    // 3. The specials in their order behind the first ordinary candidates.
    std::size_t at = index_after_non_quick_phrases(list, first_slot);
    if (!local.empty()) {
        insert_clamped(list, at++, std::move(local[0]));
        if (menu) insert_clamped(list, at++, std::move(*menu));
    }
    if (!symbols.empty()) insert_clamped(list, at++, std::move(symbols[0]));
    if (cloud) {
        insert_clamped(list, at++, std::move(*cloud));
        if (ai) insert_clamped(list, at++, std::move(*ai));
    }
    bool english_placed = false;
    std::size_t pos = 0;
    if (!english_free.empty()) {
        pos = std::min(at, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), std::move(english_free[0]));
        ++at;
        english_placed = true;
    }
    if (ai_without_cloud) insert_clamped(list, at, std::move(*ai));

    // 4. The first-page budget.
    const auto D = static_cast<std::int64_t>(slot.default_slot_limit);
    std::optional<WordItem> reserved_emoji;
    std::size_t emoji_from = 0;
    if (D > 1 && !emoji.empty()) {
        reserved_emoji = std::move(emoji[0]);
        emoji_from = 1;
    }
    std::int64_t n = 0, n_before = 0;
    for (const WordItem& item : english_fixed) {
        n += item.fixed_position <= D;
        if (reserved_emoji) n_before += item.fixed_position <= D - 1;
    }
    const std::int64_t room = std::max<std::int64_t>(0, D - (reserved_emoji ? 1 : 0) - n);
    const std::int64_t J = english_placed ? static_cast<std::int64_t>(pos) + (ai_without_cloud ? 1 : 0) : 1;
    const std::int64_t M = room > J ? room - J : 1;
    const std::int64_t L = std::max<std::int64_t>(1, static_cast<std::int64_t>(slot.first_page_english_count));
    const std::int64_t L2 = L > n ? L - n : 1;
    const std::int64_t K = D != 0 ? std::min(M, L2) : 1;

    // 5. Further English words of distinct texts that may join the first one.
    std::vector<WordItem> extras;
    std::vector<WordItem> english_rest;
    if (english_placed) {
        std::set<std::string> seen{list[pos].text};
        for (std::size_t i = 1; i < english_free.size(); ++i) {
            if (static_cast<std::int64_t>(seen.size()) < K && seen.insert(english_free[i].text).second)
                extras.push_back(std::move(english_free[i]));
            else
                english_rest.push_back(std::move(english_free[i]));
        }
    }
    const auto taken = static_cast<std::int64_t>(extras.size()) + 1;
    // A flag beside a plain value: GCC 12 at -O2 warns that an optional here may be uninitialized.
    const bool has_m2 = D != 0;
    const std::int64_t M2 = has_m2 && room > taken ? room - taken : 0;

    // 6. What is left, bucket by bucket, at the end.
    append(list, english_rest);
    append(list, emoji, emoji_from);
    append(list, kaomoji);
    append(list, symbols, 1);
    append(list, local, 1);

    // 7. The English word at its learned position, the extras right behind it.
    std::optional<std::int64_t> target;
    if (slot.stored_slot) target = static_cast<std::int64_t>(*slot.stored_slot);
    else if (no_exact_english) target = has_m2 ? M2 : static_cast<std::int64_t>(list.size());
    if (english_placed) {
        if (target) {
            WordItem placed = std::move(list[pos]);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(pos));
            std::int64_t V = has_m2 ? std::min(M2, *target) : *target;
            if (V == 0) V = static_cast<std::int64_t>(index_after_non_quick_phrases(list, 0));
            pos = std::min(static_cast<std::size_t>(V), list.size());
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), std::move(placed));
        }
        for (std::size_t i = 0; i < extras.size(); ++i) insert_clamped(list, pos + 1 + i, std::move(extras[i]));
    }

    // 8. The emoji in the last place of the first page, then the pinned English words.
    if (reserved_emoji)
        insert_clamped(list, static_cast<std::size_t>(std::max<std::int64_t>(0, D - n_before - 1)),
                       std::move(*reserved_emoji));
    std::stable_sort(english_fixed.begin(), english_fixed.end(),
                     [](const WordItem& a, const WordItem& b) { return a.fixed_position < b.fixed_position; });
    for (WordItem& item : english_fixed) {
        const auto index = static_cast<std::size_t>(item.fixed_position - 1);
        insert_clamped(list, index, std::move(item));
    }
}

}  // namespace candidate_arrangement
