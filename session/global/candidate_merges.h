#pragma once
// List operations of the late-result handlers: merging a kind of candidates into the global list
// and promoting the candidate an AI service picked.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/schemes/word_item.h"

namespace session {

// Removes every item of `kind` from `list` (the others keep their order) and returns the new
// items, in their order, without those whose text the list or an earlier returned item has.
std::vector<schemes::WordItem> replace_kind_candidates(std::vector<schemes::WordItem>& list, std::int32_t kind,
                                                       std::vector<schemes::WordItem> new_items);

// Finds the first unpinned dictionary or sentence candidate with `text`; when it is the fourth
// such candidate or later, moves it up to the third place among them (the ones between shift
// down by one). False when there is none; true also when nothing moved.
bool promote_ai_choice(std::vector<schemes::WordItem>& list, const std::string& text);

}  // namespace session
