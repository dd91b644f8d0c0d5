#pragma once
// Committing the IPA transcription of a candidate instead of its Chinese text, the choice of
// reading that may come first, and the other actions on one row of the candidate window: move
// to the top, delete, fix and unfix a position. Lifecycle worker only.

#include <cstdint>
#include <string_view>

#include "ipc/lifecycle/lifecycle_queue.h"

namespace Global {
struct SessionSides;
}

namespace lifecycle {

// Commits the transcription of the candidate at the 0-based slot of the current page, or opens
// (or, while shown, applies a pick on) the pronunciation page. True when the key or action was
// used up (the pushes being the answer), false when the caller may select the candidate
// normally; either way it sets the prepared reply's kind to 1, not its text. A commit that covers
// only part of the input pushes the consumed length with the text and keeps composing the rest; a
// push that fails gives the whole input back to the session. Pages and the composition's end go through
// `sides`, as in the two below. A list built again offers `request_text`, the text of the
// client's request, when nothing matches.
bool commit_candidate_transcription(const Global::SessionSides& sides, int slot,
                                    std::uint64_t client, std::uint64_t epoch,
                                    std::u16string_view request_text);

// CommitTranscription and SwitchReading: the window's click, taken only while the page it
// showed (task.page_generation) is still the published one and the slot is on it.
void run_transcription_action(const Global::SessionSides& sides, const LifecycleTask& task,
                              std::u16string_view request_text);

// MoveToTop, DeleteCandidate, FixPosition (at `position` 1..5) and UnfixPosition on the
// candidate at the 1-based slot; the list is rebuilt after a change (a local-mode list through
// `pages`).
class NavigationSide;
void apply_candidate_action(const Global::SessionSides& sides, NavigationSide& pages,
                            LifecycleTaskType type, int slot, int position, std::uint64_t client,
                            std::uint64_t epoch, std::u16string_view request_text);

}  // namespace lifecycle
