#pragma once
// Puts the global candidate list back into its fixed shape after late results joined it: the
// ordinary candidates keep their order, and the special kinds (cloud, AI, English words, emoji,
// symbols, local-mode results) go to fixed places near the top.

#include <cstddef>
#include <vector>

#include "engine/candidates/english/candidate_arrange_context.h"
#include "engine/schemes/word_item.h"

namespace session {

// Keeps at most one cloud, one AI candidate and one local-mode menu entry (a menu entry without
// any local result goes), places the specials after `first_slot` ordinary candidates (and the
// quick phrases that follow them), brings the English word that matches the input forward,
// admits a bounded number of English words to the first page, reserves the last place of the
// first page for an emoji, and puts pinned English words at their positions.
void arrange_candidates_by_kind(std::vector<schemes::WordItem>& list, std::size_t first_slot,
                                const english_ime::CandidateArrangeContext& slot);

// The index behind the first `count` items that are not quick phrases, stepped over the quick
// phrases that follow; with count 0 the number of leading quick phrases.
std::size_t index_after_non_quick_phrases(const std::vector<schemes::WordItem>& list, std::size_t count);

}  // namespace session
