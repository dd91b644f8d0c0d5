/*
 * Edits a candidate list in place when late results arrive. One operation removes a kind and hands
 * its replacements back for the caller to insert. The other moves a chosen text up among the
 * eligible candidates only, so pinned and special ones keep their places.
 */
#include "session/global/candidate_merges.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace session {
namespace {

namespace kind = schemes::CandidateKind;

bool eligible_for_ai_choice(const schemes::WordItem& item) {
    if (item.fixed_position != 0) return false;
    switch (item.kind) {
        case kind::Word:
        case kind::WordSecondClass:
        case kind::NeuralD:
        case kind::NeuralK:
        case kind::Grammar: return true;
        // Other kinds count only when the decoder produced them.
        default: return item.from_decoder;
    }
}

}  // namespace

std::vector<schemes::WordItem> replace_kind_candidates(std::vector<schemes::WordItem>& list, std::int32_t kind_of,
                                                       std::vector<schemes::WordItem> new_items) {
    // Removal comes before the texts are collected, so a new item may reuse the text of a removed
    // one.
    std::erase_if(list, [&](const schemes::WordItem& item) { return item.kind == kind_of; });
    std::unordered_set<std::string> texts;
    for (const schemes::WordItem& item : list) texts.insert(item.text);
    std::vector<schemes::WordItem> out;
    for (schemes::WordItem& item : new_items)
        if (texts.insert(item.text).second) out.push_back(std::move(item));
    return out;
}

bool promote_ai_choice(std::vector<schemes::WordItem>& list, const std::string& text) {
    std::vector<std::size_t> eligible;  // indexes into the list, in order
    for (std::size_t i = 0; i < list.size(); ++i)
        if (eligible_for_ai_choice(list[i])) eligible.push_back(i);
    const auto found =
        std::find_if(eligible.begin(), eligible.end(), [&](std::size_t i) { return list[i].text == text; });
    if (found == eligible.end()) return false;
    // From rank 4 the item swaps with ranks 3 and 2; ranks 0 to 2 stay put.
    for (auto rank = static_cast<std::size_t>(found - eligible.begin()); rank > 2; --rank)
        std::swap(list[eligible[rank]], list[eligible[rank - 1]]);
    return true;
}

}  // namespace session
