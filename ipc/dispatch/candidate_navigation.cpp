/*
 * Turns a paging or highlight key into a change of the global candidate list and an answer to the
 * client. navigate_candidates picks the action by key and setting; page_turn or move_highlight
 * notes the reply kind and any movement in a NavigationContext, from which the reply and refresh
 * are then made. Page turning, loading and sending go through NavigationSide. The remaining
 * functions lay a local-mode list over the candidate list, rebuild it, and put the saved list
 * back.
 */
#include "ipc/dispatch/candidate_navigation.h"

#include <algorithm>

#include "config/sections/general.h"
#include "engine/schemes/virtual_keys.h"
#include "session/keys/key_latency.h"
#include "platform/pipe_kinds.h"
#include "session/global/global_state.h"

namespace lifecycle {
namespace {

// The entries of the page shown, 0 when the page lies past the list.
std::int32_t entries_on_page(const Global::CandidateListState& list) {
    // With 12 candidates and pages of 5, page 2 has 12 - 10 = 2 entries, and page 3 gives -3,
    // clamped to 0. std::clamp needs a page size that is not negative, so callers test for a
    // positive one first.
    const std::int32_t left = list.candidate_count - list.page_index * list.page_size;
    return std::clamp(left, 0, list.page_size);
}

}  // namespace

int NavigationSide::change_page(int) { return 0; }
void NavigationSide::load_more_candidates() {}
void NavigationSide::refresh_ui(int) {}
void NavigationSide::ensure_page_texts() {}
bool NavigationSide::send_reply(std::uint64_t, std::uint64_t, std::uint64_t, std::int32_t) { return false; }
bool NavigationSide::send_preedit_reply(std::uint64_t, std::uint64_t, std::uint64_t) { return false; }
std::vector<schemes::WordItem> NavigationSide::local_mode_candidates(const std::string&) { return {}; }


void page_turn(NavigationSide& pages, NavigationContext& context, int delta, std::int32_t kind) {
    context.reply_kind = kind;
    KeyLatencyStage stage(context.client, context.epoch, context.request, kStageCandidates);
    if (pages.change_page(delta) != 0) context.refresh = true;
}

void move_highlight(NavigationSide& pages, NavigationContext& context, int delta, std::int32_t kind) {
    Global::CandidateListState& list = Global::candidate_list();
    context.reply_kind = kind;
    list.candidates_on_screen = list.candidate_count > 0;
    const std::int32_t s = list.page_size;
    if (delta > 0 && s > 0 && list.candidate_count > 0 && entries_on_page(list) > 0) {
        const std::int32_t n = list.candidate_count;
        const std::int32_t on_page = entries_on_page(list);
        const std::int32_t h = std::clamp(list.highlighted_index, 0, on_page - 1);
        // With 10 candidates and pages of 5, page 1 with highlight 4 is index 9, the last one
        // loaded.
        const bool at_last = list.page_index * s + h == n - 1;
        // Also loads when the step would enter a short last page, so that page can fill up first.
        // With 7 candidates and pages of 5, highlight 4 on page 0 qualifies: 7 % 5 is 2, and page
        // 1 is (7 - 1) / 5.
        const bool next_is_last_partial =
            h + 1 >= on_page && n % s != 0 && list.page_index + 1 == (n - 1) / s;
        if (at_last || next_is_last_partial) {
            KeyLatencyStage stage(context.client, context.epoch, context.request, kStageCandidates);
            pages.load_more_candidates();
        }
    }
    // The list may have grown.
    const std::int32_t n = list.candidate_count;
    // Guards the division below. The reply kind is already set, so the client is still answered,
    // but no refresh is asked for.
    if (s <= 0) {
        list.page_index = 0;
        list.highlighted_index = 0;
        return;
    }
    const std::int32_t on_page = entries_on_page(list);
    // A page past the end has no entry to move from; the page index is left as it is.
    if (on_page <= 0) {
        list.highlighted_index = 0;
        return;
    }
    list.highlighted_index = std::clamp(list.highlighted_index, 0, on_page - 1);
    list.candidates_on_screen = n > 0;
    // Moving works on the index in the whole list, so crossing a page needs no special case: with
    // pages of 5, page 0, highlight 4 and delta +1 give 5, which is page 1, highlight 0. The
    // 64-bit product cannot overflow.
    const std::int64_t target = static_cast<std::int64_t>(list.page_index) * s + list.highlighted_index + delta;
    // At either end the target is -1 or n, so nothing moves and no refresh is asked for.
    if (target >= 0 && target < n) {
        list.page_index = static_cast<std::int32_t>(target / s);
        list.highlighted_index = static_cast<std::int32_t>(target % s);
        context.refresh = true;
    }
}

void navigate_candidates(NavigationSide& pages, std::uint64_t client, std::uint64_t epoch, std::uint64_t request,
                         std::uint32_t key, std::uint32_t flags, bool arrow_moves_highlight) {
    // The reply kind starts as kReplyPageUnchanged, so a key whose setting is off, or one not
    // handled here, is still answered.
    NavigationContext context{.client = client, .epoch = epoch, .request = request};
    const bool shift = (flags & 1) != 0;
    switch (key) {
        case schemes::vk::minus:
            if (config::paging_minus_equal()) page_turn(pages, context, -1, platform::kReplyPagePrevious);
            break;
        case schemes::vk::equals:
            if (config::paging_minus_equal()) page_turn(pages, context, +1, platform::kReplyPageNext);
            break;
        case schemes::vk::comma:
            if (config::paging_comma_period()) page_turn(pages, context, -1, platform::kReplyPagePrevious);
            break;
        case schemes::vk::period:
            if (config::paging_comma_period()) page_turn(pages, context, +1, platform::kReplyPageNext);
            break;
        case schemes::vk::open_bracket:
            if (config::paging_brackets()) page_turn(pages, context, -1, platform::kReplyPagePrevious);
            break;
        case schemes::vk::close_bracket:
            if (config::paging_brackets()) page_turn(pages, context, +1, platform::kReplyPageNext);
            break;
        case schemes::vk::tab:
            if (config::paging_tab())
                shift ? page_turn(pages, context, -1, platform::kReplyPagePrevious) : page_turn(pages, context, +1, platform::kReplyPageNext);
            break;
        case schemes::vk::page_up:
            if (config::paging_page_up_down()) page_turn(pages, context, -1, platform::kReplyPagePrevious);
            break;
        case schemes::vk::page_down:
            if (config::paging_page_up_down()) page_turn(pages, context, +1, platform::kReplyPageNext);
            break;
        // Left and Right act only when arrow_moves_highlight is true, Up and Down only when it is
        // false and their setting is on, so one pair at most moves the highlight.
        case schemes::vk::left:
            if (arrow_moves_highlight) move_highlight(pages, context, -1, platform::kReplyHighlightPrevious);
            break;
        case schemes::vk::right:
            if (arrow_moves_highlight) move_highlight(pages, context, +1, platform::kReplyHighlightNext);
            break;
        case schemes::vk::up:
            if (!arrow_moves_highlight && config::candidate_arrow_navigation())
                move_highlight(pages, context, -1, platform::kReplyHighlightPrevious);
            break;
        case schemes::vk::down:
            if (!arrow_moves_highlight && config::candidate_arrow_navigation())
                move_highlight(pages, context, +1, platform::kReplyHighlightNext);
            break;
        default: break;
    }
    NavigationSide& h = pages;
    // This client gets the page state itself, so the page is rebuilt, or its texts ensured, before
    // the answer goes out.
    if (Global::is_uiless()) {
        {
            KeyLatencyStage stage(client, epoch, request, kStageCandidates);
            if (context.refresh) h.refresh_ui(0);
            else h.ensure_page_texts();
        }
        Global::CandidateListState& list = Global::candidate_list();
        // An empty page would give std::clamp an upper bound of -1, below its lower one.
        if (!list.page_texts.empty())
            list.highlighted_index =
                std::clamp(list.highlighted_index, 0, static_cast<std::int32_t>(list.page_texts.size()) - 1);
        h.send_preedit_reply(client, epoch, request);
        return;
    }
    h.send_reply(client, epoch, request, context.reply_kind);
    if (context.refresh) {
        KeyLatencyStage stage(client, epoch, request, kStageCandidates);
        h.refresh_ui(1);
    }
}

void restore_saved_candidate_page(NavigationSide& pages) {
    // Mode 0 rebuilds the page without asking the window to show.
    if (Global::restore_saved_candidates()) pages.refresh_ui(0);
}

bool open_local_mode_list(NavigationSide& pages, const std::string& input) {
    // There is one set of saved fields. Opening a second list over the first would save the
    // substitute and lose the original.
    if (Global::substitute_list_active()) return false;
    NavigationSide& h = pages;
    std::vector<schemes::WordItem> entries = h.local_mode_candidates(input);
    // Tested before anything is saved or replaced, so a failed open leaves the list untouched.
    if (entries.empty()) return false;
    Global::SubstituteLists& lists = Global::substitute_lists();
    Global::CandidateListState& list = Global::candidate_list();
    // Must come before replace_candidates, which overwrites the list and resets its page.
    lists.saved_candidates = list.candidates;
    lists.saved_page_index = list.page_index;
    lists.saved_highlighted_index = list.highlighted_index;
    lists.saved_candidates_on_screen = list.candidates_on_screen;
    list.replace_candidates(std::move(entries));
    lists.local_mode_overlay_active = true;
    lists.local_mode_overlay_text = input;
    h.refresh_ui(1);
    return true;
}

void refresh_local_mode_list(NavigationSide& pages) {
    Global::SubstituteLists& lists = Global::substitute_lists();
    if (!lists.local_mode_overlay_active) return;
    Global::CandidateListState& list = Global::candidate_list();
    // Read before the replacement resets them. The saved fields are not touched, so a later
    // restore still brings back the original list.
    const std::int32_t page = list.page_index;
    const std::int32_t highlighted = list.highlighted_index;
    NavigationSide& h = pages;
    list.replace_candidates(h.local_mode_candidates(lists.local_mode_overlay_text));
    // With pages of 5, page 1 survives only if at least 6 entries remain; with 5, 1 * 5 < 5 fails
    // and the page stays as replace_candidates left it.
    if (page > 0 && static_cast<std::int64_t>(page) * list.page_size < list.candidate_count) list.page_index = page;
    // Page building clamps the highlight to the page.
    list.highlighted_index = highlighted;
    h.refresh_ui(1);
}

}  // namespace lifecycle
