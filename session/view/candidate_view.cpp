/*
 * Turns the global candidate list into an immutable page snapshot for the candidate window and a
 * page text for the shared section. A refresh first lets the page services run, then builds the
 * texts, takes one generation and publishes text and snapshot under it, so a reader can match the
 * two. The log line and the request to show the window come last. All input is read from the
 * Global accessors during the call, so the list, its page index and the modes must be set
 * beforehand.
 */
#include "session/view/candidate_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "engine/candidates/ipa/input_mode.h"
#include "platform/utf16.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/global/prefix_modes.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"
#include "session/view/preedit.h"
#include "session/view/session_sides.h"
#include "session/view/window_requests.h"

namespace candidate_view {
namespace {

// A further page exists, or the session can load one for a one-letter input on demand.
bool has_next_page(const Global::CandidateListState& list, std::int32_t page_item_count) {
    // Works in 64 bits. With 20 candidates and 9 per page the last page index is 19 / 9 = 2, so
    // pages 0 and 1 have a successor; an empty list gives -1 / 9 = 0, so page 0 has none.
    const std::int64_t size = list.page_size;
    const std::int64_t index = list.page_index;
    const std::int64_t count = list.candidate_count;
    if (size > 0 && index < (count - 1) / size) return true;
    // From here on no loaded page follows. A page that is not full already shows the end of the
    // list, so loading is considered only behind a full one.
    if (size <= 0 || page_item_count < size) return false;
    // The on-demand load belongs to ordinary input: IPA mode, a substitute list and prefix input
    // each rule it out before the session is asked.
    if (Global::ipa_mode() || Global::substitute_list_active()) return false;
    if (prefix_mode::is_prefix_input(Global::composition().raw_input)) return false;
    const auto& session = Global::input_session();
    return session && session->can_expand_single_letter();
}

}  // namespace

void refresh_ui(const Global::SessionSides& sides, bool show) {
    const PageViewServices& services = sides.page_view;
    services.revalidate_pending_ai_candidate(sides.client);
    services.request_page_glosses(sides);
    const std::string markup = candidate_markup::build_page_texts(services);
    const bool uiless = Global::is_uiless();
    std::u16string page_text =
        uiless ? candidate_markup::page_texts_joined(services) : platform::utf8_to_utf16(markup);
    // Taken once for both publications; a second call would give text and snapshot different
    // numbers.
    const std::uint64_t generation = Global::next_page_generation();
    // Must precede the snapshot call, which moves page_text away.
    sides.client.publish_candidate_text(page_text, generation);
    // The page goes out first: a slow log never holds back the window that waits for it.
    publish_page_snapshot(std::move(page_text), generation);
    if (diagnostic_log::enabled()) {
        const Global::CandidateListState& list = Global::candidate_list();
        diagnostic_log::write(
            fmt::format("candidate UI refreshed show={} uiless={} items={} page_words={} "
                        "selected={} page={} serialized_units={}",
                        show, uiless, list.candidates.size(), list.page_texts.size(),
                        list.highlighted_index, list.page_index, markup.size()));
    }
    // Requested last, so a window that reacts at once finds the new snapshot stored.
    if (show) Global::request_show_candidates();
}

// Takes a number of its own and leaves the shared section unwritten.
void publish_page_snapshot(std::u16string page_text) {
    publish_page_snapshot(std::move(page_text), Global::next_page_generation());
}

void publish_page_snapshot(std::u16string page_text, std::uint64_t generation) {
    const Global::CandidateListState& list = Global::candidate_list();
    auto snapshot = std::make_shared<Global::CandidatePageSnapshot>();
    snapshot->items = list.page_items;
    snapshot->texts = list.page_texts;
    snapshot->page_text = std::move(page_text);
    if (Global::substitute_lists().pronunciation_page_active)
        snapshot->hint = platform::utf8_to_utf16(kPronunciationHint);
    // With a session, the IPA prompt replaces a pronunciation hint set just above.
    if (Global::ipa_mode()) {
        if (const auto& session = Global::input_session())
            snapshot->hint = platform::utf8_to_utf16(ipa::mode_prompt(session->input_text()));
    }
    snapshot->page_index = list.page_index;
    snapshot->highlighted_index = list.highlighted_index;
    const std::int64_t size = list.page_size;
    // With 20 candidates and 9 per page, page 2 holds 20 - 18 = 2, page 1 has 11 left and is cut
    // to 9, and a page past the end gives 0. The inner max keeps the upper bound from falling
    // below the lower one, which std::clamp requires.
    snapshot->page_item_count = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{list.candidate_count} - size * list.page_index, 0,
                                 std::max<std::int64_t>(size, 0)));
    snapshot->rendered_item_count = list.rendered_item_count;
    snapshot->has_previous_page = list.page_index > 0;
    snapshot->has_next_page = has_next_page(list, snapshot->page_item_count);
    if (Global::candidate_window_expanded() && !Global::is_uiless()) {
        // The first candidate after the visible page, also when none follows it.
        const std::int64_t first = size * list.page_index + snapshot->page_item_count;
        // With 500 candidates on page 0, first is 9 and end is 309, so c9 to c308 travel. When
        // nothing follows, end is not above first and the loop adds nothing.
        const std::int64_t end =
            std::min<std::int64_t>(first + static_cast<std::int64_t>(kMaxExpandedTexts),
                                   static_cast<std::int64_t>(list.candidates.size()));
        snapshot->first_expanded_index = static_cast<std::int32_t>(first);
        for (std::int64_t i = first; i < end; ++i)
            snapshot->expanded_texts.push_back(platform::utf8_to_utf16(
                Global::to_output_script(list.candidates[static_cast<std::size_t>(i)].text)));
    }
    snapshot->generation = generation;
    snapshot->preedit = preedit::display_with_caret();
    // Stored only when complete: readers share the object, so nothing may change it afterwards.
    Global::store_page_snapshot(std::move(snapshot));
}

}  // namespace candidate_view
