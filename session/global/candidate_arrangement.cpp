#include "session/global/candidate_arrangement.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/schemes/date_time_modes.h"

namespace session {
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

// The list taken apart by kind; later cloud, AI and menu entries are dropped.
struct Buckets {
    std::optional<WordItem> cloud, ai, menu;
    std::vector<WordItem> english_free, english_fixed, emoji, kaomoji, symbols, local, ordinary;
};

Buckets sort_into_buckets(std::vector<WordItem>& list) {
    Buckets b;
    b.ordinary.reserve(list.size());
    for (WordItem& item : list) {
        switch (item.kind) {
            case kind::Cloud:
                if (!b.cloud) b.cloud = std::move(item);
                break;
            case kind::Ai:
                if (!b.ai) b.ai = std::move(item);
                break;
            case kind::English: (item.is_pinned() ? b.english_fixed : b.english_free).push_back(std::move(item)); break;
            case kind::Emoji: b.emoji.push_back(std::move(item)); break;
            case kind::Kaomoji: b.kaomoji.push_back(std::move(item)); break;
            case kind::Symbol: b.symbols.push_back(std::move(item)); break;
            case kind::LocalMode:
                if (!tarnwick::local_modes::is_menu_candidate(item)) b.local.push_back(std::move(item));
                else if (!b.menu) b.menu = std::move(item);
                break;
            default: b.ordinary.push_back(std::move(item)); break;
        }
    }
    return b;
}

// The English word spelled as typed goes first among the English words; true when the input
// could be pinyin and no English word is spelled as typed.
bool bring_exact_english_forward(std::vector<WordItem>& english_free,
                                 const english_ime::CandidateArrangeContext& slot) {
    if (english_free.empty() || !slot.could_be_pinyin) return false;
    const auto exact = std::find_if(english_free.begin(), english_free.end(),
                                    [&](const WordItem& item) { return item.key == slot.english_key; });
    if (exact == english_free.end()) return true;
    std::rotate(english_free.begin(), exact, exact + 1);
    return false;
}

// Where the first English word went, when one did.
struct EnglishPlacement {
    bool placed = false;
    std::size_t pos = 0;
};

// The specials in their order behind the first ordinary candidates.
EnglishPlacement place_specials(std::vector<WordItem>& list, Buckets& b, std::size_t first_slot,
                                bool ai_without_cloud) {
    std::size_t at = index_after_non_quick_phrases(list, first_slot);
    if (!b.local.empty()) {
        insert_clamped(list, at++, std::move(b.local[0]));
        if (b.menu) insert_clamped(list, at++, std::move(*b.menu));
    }
    if (!b.symbols.empty()) insert_clamped(list, at++, std::move(b.symbols[0]));
    if (b.cloud) {
        insert_clamped(list, at++, std::move(*b.cloud));
        if (b.ai) insert_clamped(list, at++, std::move(*b.ai));
    }
    EnglishPlacement english;
    if (!b.english_free.empty()) {
        english.pos = std::min(at, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(english.pos), std::move(b.english_free[0]));
        ++at;
        english.placed = true;
    }
    if (ai_without_cloud) insert_clamped(list, at, std::move(*b.ai));
    return english;
}

// How many places of the first page the English words may take.
struct FirstPageBudget {
    std::int64_t D = 0;        // the default slot limit
    std::int64_t n = 0;        // pinned English words on the first page
    std::int64_t n_before = 0;  // of those, the ones ahead of a reserved emoji
    std::int64_t room = 0;
    std::int64_t K = 1;  // English words of distinct texts that may stand together
};

FirstPageBudget first_page_budget(const Buckets& b, const english_ime::CandidateArrangeContext& slot,
                                  bool emoji_reserved, EnglishPlacement english, bool ai_without_cloud) {
    FirstPageBudget budget;
    const std::int64_t D = budget.D = static_cast<std::int64_t>(slot.default_slot_limit);
    std::int64_t n = 0, n_before = 0;
    for (const WordItem& item : b.english_fixed) {
        n += item.fixed_position <= D;
        if (emoji_reserved) n_before += item.fixed_position <= D - 1;
    }
    budget.n = n;
    budget.n_before = n_before;
    const std::int64_t room = budget.room = std::max<std::int64_t>(0, D - (emoji_reserved ? 1 : 0) - n);
    const std::int64_t J = english.placed ? static_cast<std::int64_t>(english.pos) + (ai_without_cloud ? 1 : 0) : 1;
    const std::int64_t M = room > J ? room - J : 1;
    const std::int64_t L = std::max<std::int64_t>(1, static_cast<std::int64_t>(slot.first_page_english_count));
    const std::int64_t L2 = L > n ? L - n : 1;
    budget.K = D != 0 ? std::min(M, L2) : 1;
    return budget;
}

// Further English words of distinct texts that may join the placed one; the others go to
// `english_rest`.
std::vector<WordItem> take_english_extras(std::vector<WordItem>& english_free, const std::string& placed_text,
                                          std::int64_t K, std::vector<WordItem>& english_rest) {
    std::vector<WordItem> extras;
    std::set<std::string> seen{placed_text};
    for (std::size_t i = 1; i < english_free.size(); ++i) {
        if (static_cast<std::int64_t>(seen.size()) < K && seen.insert(english_free[i].text).second)
            extras.push_back(std::move(english_free[i]));
        else
            english_rest.push_back(std::move(english_free[i]));
    }
    return extras;
}

// The placed English word at its learned position, the extras right behind it.
void move_english_to_target(std::vector<WordItem>& list, std::size_t pos, std::optional<std::int64_t> target,
                            bool has_m2, std::int64_t M2, std::vector<WordItem>& extras) {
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

// Pinned English words at their positions, in the order of those positions.
void place_pinned_english(std::vector<WordItem>& list, std::vector<WordItem>& english_fixed) {
    std::stable_sort(english_fixed.begin(), english_fixed.end(),
                     [](const WordItem& a, const WordItem& b) { return a.fixed_position < b.fixed_position; });
    for (WordItem& item : english_fixed) {
        const auto index = static_cast<std::size_t>(item.fixed_position - 1);
        insert_clamped(list, index, std::move(item));
    }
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
    Buckets b = sort_into_buckets(list);
    list = std::move(b.ordinary);
    const bool no_exact_english = bring_exact_english_forward(b.english_free, slot);
    const bool ai_without_cloud = b.ai && !b.cloud;
    const EnglishPlacement english = place_specials(list, b, first_slot, ai_without_cloud);

    // The last place of the first page is kept for an emoji.
    std::optional<WordItem> reserved_emoji;
    std::size_t emoji_from = 0;
    if (static_cast<std::int64_t>(slot.default_slot_limit) > 1 && !b.emoji.empty()) {
        reserved_emoji = std::move(b.emoji[0]);
        emoji_from = 1;
    }
    const FirstPageBudget budget =
        first_page_budget(b, slot, reserved_emoji.has_value(), english, ai_without_cloud);
    std::vector<WordItem> extras;
    std::vector<WordItem> english_rest;
    if (english.placed) extras = take_english_extras(b.english_free, list[english.pos].text, budget.K, english_rest);
    const auto taken = static_cast<std::int64_t>(extras.size()) + 1;
    // A flag beside a plain value: GCC 12 at -O2 warns that an optional here may be uninitialized.
    const bool has_m2 = budget.D != 0;
    const std::int64_t M2 = has_m2 && budget.room > taken ? budget.room - taken : 0;

    // What is left, bucket by bucket, at the end.
    append(list, english_rest);
    append(list, b.emoji, emoji_from);
    append(list, b.kaomoji);
    append(list, b.symbols, 1);
    append(list, b.local, 1);

    std::optional<std::int64_t> target;
    if (slot.stored_slot) target = static_cast<std::int64_t>(*slot.stored_slot);
    else if (no_exact_english) target = has_m2 ? M2 : static_cast<std::int64_t>(list.size());
    if (english.placed) move_english_to_target(list, english.pos, target, has_m2, M2, extras);

    // With more pinned English words ahead of it than the first page has places, the emoji goes
    // to the top and the pinned words push it down to just past them; counted unsigned, the
    // place would wrap round and the emoji would fall to the end of the whole list.
    if (reserved_emoji)
        insert_clamped(list, static_cast<std::size_t>(std::max<std::int64_t>(0, budget.D - budget.n_before - 1)),
                       std::move(*reserved_emoji));
    place_pinned_english(list, b.english_fixed);
}

}  // namespace session
