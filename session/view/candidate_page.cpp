/*
 * Moves through the candidate list page by page, extends it with further engine results, and
 * temporarily swaps it for a list of pronunciations. The functions work on the shared list from
 * Global::candidate_list(), where page_index counts from zero and highlighted_index is relative to
 * the page. Paging forward may load more, and the merge then either appends behind what is on
 * screen or rebuilds a list not yet displayed. The pronunciation functions run in order: opening
 * saves the list, showing replaces it with readings, and choosing either moves on to further
 * readings or asks for the saved list back.
 */
#include "session/view/candidate_page.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "app/text.h"
#include "engine/candidates/ipa/rule_selection.h"
#include "engine/candidates/page_markup.h"
#include "platform/utf16.h"
#include "session/global/candidate_arrangement.h"
#include "session/global/candidate_build.h"
#include "session/global/english_input.h"
#include "session/global/global_state.h"
#include "session/global/prefix_modes.h"
#include "session/view/candidate_view.h"
#include "session/view/page_texts.h"
#include "session/view/session_sides.h"

namespace candidate_page {
namespace {

using schemes::WordItem;
namespace kind = schemes::CandidateKind;

// Late candidates that arrive once per list: a merge never brings in a second one.
bool is_special_kind(std::int32_t k) {
    switch (k) {
        case kind::Cloud:
        case kind::Ai:
        case kind::English:
        case kind::Emoji:
        case kind::Kaomoji:
        case kind::LocalMode:
        case kind::Symbol:
            return true;
        default:
            return false;
    }
}

// Zero-based: 11 candidates at 5 per page give (11 - 1) / 5 = 2. A page size of zero or less
// yields 0 instead of dividing by it.
std::int32_t last_page_index(const Global::CandidateListState& list) {
    return list.page_size > 0 ? (list.candidate_count - 1) / list.page_size : 0;
}

// The candidate as the window shows it equals the named text; a comma inside the candidate may
// come back as the full-width comma the joined page text carries.
bool shows_as(const WordItem& candidate, std::u16string_view text) {
    const std::u16string shown = platform::utf8_to_utf16(Global::to_output_script(candidate.text));
    // The four-iterator form also compares lengths, so a candidate that is merely a prefix of the
    // text does not match.
    return std::equal(
        shown.begin(), shown.end(), text.begin(), text.end(), [](char16_t own, char16_t named) {
            return own == named || (own == u',' && named == candidate_markup::kCommaInsideItemUnit);
        });
}

}  // namespace

// The separator keeps adjacent fields from running together, so text "ab" with key "c" differs
// from "a" with "bc". The kind is included, so equal text from two kinds counts as two candidates.
std::string candidate_identity(const WordItem& candidate) {
    return candidate.text + '\x1F' + candidate.key + '\x1F' + std::to_string(candidate.kind);
}

int change_page(int delta) {
    Global::CandidateListState& list = Global::candidate_list();
    // Must be set before any loading below: merge_loaded_candidates reads this flag to decide
    // between appending and rebuilding, and appending keeps the visible candidates in their
    // places.
    list.candidates_on_screen = list.candidate_count > 0;
    if (delta < 0) {
        if (list.page_index <= 0) return kPageUnchanged;
        list.page_index += delta;
        return kPageMoved;
    }
    if (delta == 0) return kPageUnchanged;
    const std::int32_t size = list.page_size;
    const std::int32_t count = list.candidate_count;
    const std::int32_t last = last_page_index(list);
    // With 13 candidates at 5 per page, leaving page 1 for page 2 would show only three, so more
    // are requested first. The result is ignored because page 2 exists either way.
    if (size > 0 && count > 0 && count % size != 0 && list.page_index + 1 == last) {
        // The next page is the partial last one: fill it before moving there.
        load_more_candidates();
    } else if (list.page_index >= last) {
        // Whether the current last page had free slots before loading. With 8 candidates at 5 per
        // page, page 1 holds three, so new ones appear on it and the page stays put. With 10 it is
        // full, so new ones start page 2 and the move goes ahead.
        const bool full = size > 0 && count - size * list.page_index >= size;
        if (load_more_candidates() && !full) return kPageGrew;
    }
    // Computed afresh because loading may have raised the count since last was taken.
    if (list.page_index >= last_page_index(list)) return kPageUnchanged;
    list.page_index += delta;
    return kPageMoved;
}

// Returns true only if the merge changed or rebuilt the list. IPA mode, a substitute list and
// prefix input are refused, since their contents must not be mixed with candidates from the
// session.
bool load_more_candidates() {
    if (Global::ipa_mode() || Global::substitute_list_active()) return false;
    if (prefix_mode::is_prefix_input(Global::composition().raw_input)) return false;
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    if (!session || !session->expand_single_letter()) return false;
    std::vector<WordItem> loaded = session->candidates();
    candidate_build::apply_learned_positions(*session, loaded, true);
    candidate_build::merge_quick_phrases(loaded, session->input_text());
    Global::CandidateListState& list = Global::candidate_list();
    // The English slot is resolved from the current list, before the merge alters it.
    return merge_loaded_candidates(list, std::move(loaded), Global::resolve_english_slot(list.candidates));
}

bool merge_loaded_candidates(Global::CandidateListState& list, std::vector<WordItem> loaded,
                             const english_ime::CandidateArrangeContext& context) {
    if (list.candidates_on_screen) {
        // Counts occurrences rather than mere presence, so real duplicates survive: if an identity
        // is shown once and loaded twice, the first is matched off and the second is appended.
        std::map<std::string, int> shown;
        std::set<std::string> special_texts;
        for (const WordItem& c : list.candidates) {
            ++shown[candidate_identity(c)];
            if (is_special_kind(c.kind)) special_texts.insert(c.text);
        }
        const std::size_t before = list.candidates.size();
        for (WordItem& c : loaded) {
            auto it = shown.find(candidate_identity(c));
            if (it != shown.end() && it->second > 0) {
                --it->second;
                continue;
            }
            // Compares text alone, so a loaded candidate of an ordinary kind is also dropped when
            // a special one already shows the same text.
            if (special_texts.contains(c.text)) continue;
            list.candidates.push_back(std::move(c));
        }
        if (list.candidates.size() == before) return false;
        list.candidate_count = static_cast<std::int32_t>(list.candidates.size());
        list.clear_page_view();
        return true;
    }
    // Nothing on screen yet: the longer series takes over, and the late candidates of the old
    // list that it does not hold keep their places.
    for (const WordItem& c : list.candidates) {
        if (!is_special_kind(c.kind)) continue;
        // Entries appended by this loop are searched too, so two old special candidates with equal
        // text leave only one.
        const bool held = std::any_of(loaded.begin(), loaded.end(),
                                      [&](const WordItem& l) { return l.text == c.text; });
        if (!held) loaded.push_back(c);
    }
    session::arrange_candidates_by_kind(loaded, 1, context);
    // The position is kept across the replacement and written back, so the user's page and
    // highlight do not depend on what replace_candidates does to them.
    const std::int32_t page = list.page_index;
    const std::int32_t highlighted = list.highlighted_index;
    list.replace_candidates(std::move(loaded));
    list.page_index = page;
    list.highlighted_index = highlighted;
    return true;
}

// The hint is an index into the whole list, while the result is an index within the page, or -1
// with the list untouched. Candidate 12 at 5 per page selects page 2 and returns 2.
int select_by_text(int hint_index, std::u16string_view text) {
    Global::CandidateListState& list = Global::candidate_list();
    if (list.page_size <= 0 || text.empty()) return -1;
    const std::vector<WordItem>& candidates = list.candidates;
    const std::size_t hint = static_cast<std::size_t>(std::max(0, hint_index));
    std::size_t found = candidates.size();
    // Trying the hint first settles which candidate is meant when several show the same text; the
    // search would take the earliest.
    if (hint < candidates.size() && shows_as(candidates[hint], text)) {
        found = hint;
    } else {
        found = static_cast<std::size_t>(
            std::find_if(candidates.begin(), candidates.end(),
                         [&](const WordItem& c) { return shows_as(c, text); }) -
            candidates.begin());
    }
    if (found >= candidates.size()) return -1;
    const auto size = static_cast<std::size_t>(list.page_size);
    list.candidates_on_screen = list.candidate_count > 0;
    list.page_index = static_cast<std::int32_t>(found / size);
    list.highlighted_index = static_cast<std::int32_t>(found % size);
    list.clear_page_view();
    return list.highlighted_index;
}

bool open_pronunciation_choice(const Global::SessionSides& sides, int index) {
    if (Global::substitute_list_active() || Global::ipa_mode() || index < 0) return false;
    // Must precede the checks below, which read page_items to learn whether the chosen item has
    // alternatives.
    candidate_markup::ensure_page_texts(sides.page_view);
    Global::CandidateListState& list = Global::candidate_list();
    const auto on_page = static_cast<std::size_t>(index);
    if (on_page >= list.page_items.size() || !list.page_items[on_page].has_alternatives)
        return false;
    const std::int64_t position = std::int64_t{list.page_index} * list.page_size + index;
    if (position < 0 || position >= static_cast<std::int64_t>(list.candidates.size())) return false;
    const std::filesystem::path& ipa_folder = sides.page_view.ipa_folder();
    if (ipa_folder.empty()) return false;
    const WordItem& candidate = list.candidates[static_cast<std::size_t>(position)];
    if (!Global::pronunciation_page().choices_for(*ipa::current_transcription_table(ipa_folder),
                                                  Global::to_output_script(candidate.text),
                                                  candidate.pinyin))
        return false;
    Global::SubstituteLists& lists = Global::substitute_lists();
    // Saved only once choices are known to exist, and before show_pronunciation_page overwrites
    // the list. The highlight saved is the item being opened, not the one highlighted until now.
    lists.saved_candidates = list.candidates;
    lists.saved_page_index = list.page_index;
    lists.saved_highlighted_index = index;
    lists.saved_candidates_on_screen = true;
    lists.pronunciation_page_active = true;
    show_pronunciation_page(sides);
    return true;
}

// Lists the readings of the open segment in order, followed by the entry that leads back.
// choose_pronunciation relies on this layout to map a position to a reading. Without an active
// page and open segment, nothing changes.
void show_pronunciation_page(const Global::SessionSides& sides) {
    const Global::PronunciationPage& page = Global::pronunciation_page();
    const ipa::TranscriptionSegment* open = page.active ? page.open_segment() : nullptr;
    if (open == nullptr) return;
    std::vector<WordItem> items;
    items.reserve(open->readings.size() + 1);
    for (const ipa::Reading& reading : open->readings)
        items.emplace_back(reading.label, reading.ipa, 0, kind::Literal, "");
    items.emplace_back("", kBackToCandidates, 0, kind::Literal, "");
    Global::candidate_list().replace_candidates(std::move(items));
    candidate_view::refresh_ui(sides, true);
}

bool choose_pronunciation(const Global::SessionSides& sides, int index) {
    Global::PronunciationPage& page = Global::pronunciation_page();
    const ipa::TranscriptionSegment* open = page.active ? page.open_segment() : nullptr;
    if (!Global::substitute_lists().pronunciation_page_active || open == nullptr || index < 0)
        return false;
    const Global::CandidateListState& list = Global::candidate_list();
    const std::int64_t size = list.page_size;
    const std::int64_t first = size * list.page_index;
    const std::int64_t remaining = static_cast<std::int64_t>(list.candidates.size()) - first;
    // Rejects slots beyond the filled part of the page. Six readings plus the back entry make 7
    // items; at 5 per page, page 1 has 2 left, so index 2 is refused.
    if (remaining <= 0 || index >= std::min(remaining, size)) return false;
    const std::int64_t chosen = first + index;
    // The position just past the readings is the back entry, which skips choosing and goes
    // straight to restoring. In the example above, page 1 with index 1 gives 5 + 1 = 6, the back
    // entry.
    if (chosen != static_cast<std::int64_t>(open->readings.size())) {
        if (!page.choose(static_cast<std::int32_t>(chosen))) return false;
        // Still active after a choice means another segment may need a reading, so the list is
        // rebuilt from the page's current state. Otherwise control falls through to the restore.
        if (page.active) {
            show_pronunciation_page(sides);
            return true;
        }
    }
    if (Global::restore_saved_candidates()) candidate_view::refresh_ui(sides, false);
    return true;
}

}  // namespace candidate_page
