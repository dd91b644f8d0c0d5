#pragma once
// Moving through the global candidate list a page at a time, loading the session's longer
// series when the user pages past what is loaded, finding a candidate by the text the window or
// the client names it by, and the pronunciation page on which the user picks the readings of a
// candidate character by character. Lifecycle worker only; the page view is refreshed here
// where the window must follow, the callers refresh after paging.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/candidates/english/candidate_arrange_context.h"
#include "engine/schemes/word_item.h"

namespace Global {
struct CandidateListState;
struct SessionSides;
}

namespace candidate_page {

// Results of change_page.
inline constexpr int kPageUnchanged = 0;
inline constexpr int kPageGrew = 1;  // more candidates were loaded onto the current page
inline constexpr int kPageMoved = 2;

// delta +1 or -1.
int change_page(int delta);
// True when the global list changed.
bool load_more_candidates();
// Joins the session's longer series to the list: appended behind what is on screen so nothing
// visible moves, else the list is rebuilt from the series with the late candidates kept.
bool merge_loaded_candidates(Global::CandidateListState& list,
                             std::vector<schemes::WordItem> loaded,
                             const english_ime::CandidateArrangeContext& context);
// The candidate whose shown text is `text` (the hint position first, else the first one) becomes
// the highlighted one; its position on the page, or -1.
int select_by_text(int hint_index, std::u16string_view text);
// Text, key and kind: two candidates with one identity are one candidate.
std::string candidate_identity(const schemes::WordItem& candidate);

// The last item of the pronunciation page, which goes back without choosing.
inline constexpr const char* kBackToCandidates = "返回汉字候选";

// Lays the readings of the candidate at this position of the current page over the list. The
// pages are built and shown with `sides`, as in the three below.
bool open_pronunciation_choice(const Global::SessionSides& sides, int index);
// Shows the readings of the first segment still open, and the back item.
void show_pronunciation_page(const Global::SessionSides& sides);
// The item at this position of the shown pronunciation page: the back item or a reading.
// When no choice is left open, the saved candidate page is back.
bool choose_pronunciation(const Global::SessionSides& sides, int index);

}  // namespace candidate_page
