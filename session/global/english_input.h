#pragma once
// The English candidate's view of the composition: the code its learned slot is stored under,
// the slot it takes when nothing was learned, and the context that places it when special kinds
// of candidates are arranged. Lifecycle worker only.

#include <string>
#include <vector>

#include "engine/candidates/english/candidate_arrange_context.h"
#include "engine/schemes/word_item.h"

namespace Global {

// The session's input with the Y of a Y-mode query dropped, lower-cased; "" without a session.
std::string current_english_input();
// "english:" and current_english_input(): the context a chosen English candidate is learned in.
std::string english_slot_key();
// The larger of 1 and the page size less one.
int default_english_slot();

// The arrangement context for a list; key, could-be-pinyin and stored slot only when the list
// holds an English word and a session exists.
english_ime::CandidateArrangeContext resolve_english_slot(const std::vector<schemes::WordItem>& list);

}  // namespace Global
