/*
 * Holds the state that the lifecycle worker keeps between requests, and the transitions that must
 * change several records together. Most accessors hand out references into one process-wide
 * object; only the candidate client is guarded by a mutex, because other threads read it. A
 * substitute list puts the ordinary candidates aside and restore_saved_candidates() brings them
 * back, while reset_composition_state() drops both. Committed text is gathered per client and
 * given to the session as its preceding text.
 */
#include "session/global/global_state.h"

#include <algorithm>
#include <mutex>

#include "platform/pipe_kinds.h"
#include "session/global/async_requests.h"
#include "session/global/global_records.h"
#include "session/global/prefix_modes.h"
#include "session/global/window_state.h"

namespace Global {

State& state() {
    // A local static is built once even when two threads arrive together, which matters because
    // the candidate client is read outside the worker.
    static State s;
    return s;
}

namespace {

// No lock is taken here, so these records are for the lifecycle worker alone.
Records& records() { return state().worker; }

// UTF-8 continuation bytes have the form 10xxxxxx. Of the three bytes of 中, E4 B8 AD, the first
// gives C0 under the mask and the other two give 80.
bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

void PartialSelection::clear() {
    preedit.clear();
    source_pinyin.clear();
    selected_prefix.clear();
    active = false;
    learnable = true;
}

void CompositionState::clear() {
    preedit.clear();
    display_pair = {};
    pair_preedit.clear();
    raw_input.clear();
    caret = 0;
    partial.clear();
    partial_steps.clear();
    restore_position = -1;
    restore_input.clear();
}

void CandidateListState::clear_page_view() {
    page_items.clear();
    page_texts.clear();
    reply_text.clear();
    rendered_item_count = 0;
}

// Page, highlight and on-screen mark all start over, so a caller that wants to keep them must set
// them after this call. The old list is destroyed only on return, when the page view has been
// cleared.
void CandidateListState::replace_candidates(std::vector<schemes::WordItem>&& list) {
    std::vector<schemes::WordItem> previous = std::exchange(candidates, std::move(list));
    page_index = 0;
    highlighted_index = 0;
    candidates_on_screen = false;
    candidate_count = static_cast<std::int32_t>(candidates.size());
    clear_page_view();
}

void AcceptedLateCandidate::clear() {
    accepted = false;
    text.clear();
    code.clear();
}

// Leaves `chosen` and `context` alone: pronunciations already picked outlast a single page and are
// cleared with the composition.
void PronunciationPage::reset() {
    active = false;
    transcription = {};
    key.clear();
    text.clear();
}

bool PronunciationPage::choices_for(const ipa::TranscriptionTable& table, const std::string& candidate_text,
                                    const std::string& pinyin) {
    // Up to the point where `transcription` is assigned the page is untouched, so a false result
    // leaves it as it was.
    if (active) return false;
    ipa::Transcription t = ipa::readings_for(chosen, table, candidate_text, pinyin);
    bool open = false;
    for (ipa::TranscriptionSegment& segment : t.segments) {
        if (segment.readings.size() < 2) continue;
        // -1 marks a segment as still to be chosen, whatever selection it came with; segments with
        // a single reading need no choice.
        segment.selected = -1;
        open = true;
    }
    if (!open) return false;
    t.recompose();
    transcription = std::move(t);
    key = ipa::pronunciation_key(candidate_text, pinyin);
    text = candidate_text;
    active = true;
    return true;
}

const ipa::TranscriptionSegment* PronunciationPage::open_segment() const {
    for (const ipa::TranscriptionSegment& segment : transcription.segments)
        if (segment.selected < 0) return &segment;
    return nullptr;
}

// Fills the first open segment, so a word with two open ones takes two calls: the first returns
// true with the page still active, the second stores the result and closes the page. An index
// outside the readings changes nothing.
bool PronunciationPage::choose(std::int32_t reading_index) {
    if (!active || reading_index < 0) return false;
    auto open = std::find_if(transcription.segments.begin(), transcription.segments.end(),
                             [](const ipa::TranscriptionSegment& s) { return s.selected < 0; });
    if (open == transcription.segments.end() || static_cast<std::size_t>(reading_index) >= open->readings.size())
        return false;
    open->selected = reading_index;
    transcription.recompose();
    if (transcription.needs_choice) return true;
    // A full table is emptied as a whole instead of dropping one entry, which keeps its size
    // bounded.
    if (chosen.size() >= kMaxChosenPronunciations) chosen.clear();
    chosen.insert_or_assign(key, transcription);
    active = false;
    return true;
}

std::shared_ptr<session::IInputSession>& input_session() { return records().session; }
std::shared_ptr<session::IInputSession>& r_mode_saved_session() { return records().r_mode_saved; }
std::shared_ptr<session::IInputSession> own_scheme_session() {
    return records().r_mode_saved ? records().r_mode_saved : records().session;
}
std::shared_ptr<session::IInputSession>& spare_session() { return records().spare; }
void release_sessions() {
    Records& r = records();
    r.session.reset();
    r.r_mode_saved.reset();
    r.spare.reset();
}
CompositionState& composition() { return records().composition; }
CandidateListState& candidate_list() { return records().list; }
std::int32_t& reply_kind() { return records().reply_kind; }
SubstituteLists& substitute_lists() { return records().substitutes; }
PronunciationPage& pronunciation_page() { return records().pronunciation; }
AcceptedLateCandidate& accepted_cloud_candidate() { return records().accepted_cloud; }
AcceptedLateCandidate& accepted_ai_candidate() { return records().accepted_ai; }
bool& english_query_pending() { return records().english_query_pending; }

bool substitute_list_active() {
    const SubstituteLists& s = records().substitutes;
    return s.pronunciation_page_active || s.local_mode_overlay_active;
}

bool restore_saved_candidates() {
    if (!substitute_list_active()) return false;
    SubstituteLists& lists = records().substitutes;
    lists.pronunciation_page_active = false;
    records().pronunciation.reset();
    lists.local_mode_overlay_active = false;
    lists.local_mode_overlay_text.clear();
    CandidateListState& list = records().list;
    list.replace_candidates(std::exchange(lists.saved_candidates, {}));
    // These follow replace_candidates() because it sets all three back to the start. Each exchange
    // also empties the saved field, so nothing old is left for the next substitute list.
    list.page_index = std::exchange(lists.saved_page_index, 0);
    list.highlighted_index = std::exchange(lists.saved_highlighted_index, 0);
    list.candidates_on_screen = std::exchange(lists.saved_candidates_on_screen, false);
    return true;
}

bool candidate_window_idle() { return !substitute_list_active() && !records().list.candidates_on_screen; }

bool is_uiless() { return records().uiless_requested || records().uiless_inferred; }

void update_uiless_mode(const RecordSides& sides, const UilessRequest& request) {
    Records& r = records();
    const bool was_uiless = is_uiless();
    switch (request.type) {
        case platform::kRequestActivation:
            // Activation settles both marks, so a key code of 0 also ends an earlier uiless mode.
            r.uiless_requested = r.uiless_inferred = request.key_code != 0;
            break;
        case platform::kRequestDeactivation:
        case platform::kRequestSuspended:
            r.uiless_requested = r.uiless_inferred = false;
            break;
        case platform::kRequestKeyEvent:
        case platform::kRequestHideCandidate:
        case platform::kRequestShowCandidate:
        case platform::kRequestCaretMoved:
        case platform::kRequestToggleIpa:
            // The inferred mark follows the top bit of each request and can drop again with the
            // next one; an explicit request from activation keeps it set.
            r.uiless_inferred = r.uiless_requested || (request.flags & 0x80000000u) != 0;
            break;
        default:
            break;
    }
    // Goes on only when the mode has just begun; a repeated uiless request or a return to the
    // window ends here.
    if (was_uiless || !is_uiless()) return;
    // The client draws the candidates from now on: take the window side down once.
    sides.window.forget_page_glosses();
    sides.workers.cancel_gloss_batch();
    sides.window.hide_candidate_window();
    set_candidate_window_shown(false);
    sides.window.hide_caret_indicator();
}

void set_candidate_client(std::uint64_t client_id, std::uint64_t epoch) {
    State& s = state();
    std::lock_guard lock(s.candidate_client_mutex);
    // A half-valid pair is stored as no client at all, so readers need not check the two parts
    // separately.
    s.candidate_client = client_id != 0 && epoch != 0 ? ClientEpoch{client_id, epoch} : ClientEpoch{0, 0};
}

ClientEpoch candidate_client() {
    State& s = state();
    std::lock_guard lock(s.candidate_client_mutex);
    return s.candidate_client;
}

bool is_candidate_client(ClientEpoch client) {
    // Without this a caller with 0 and 0 would match the cleared record.
    if (client.first == 0 || client.second == 0) return false;
    return candidate_client() == client;
}

void set_commit_context(std::uint64_t client_id, std::uint64_t epoch, bool suppress) {
    Records& r = records();
    // Set before the comparison, because suppression can change while the client and epoch stay
    // the same.
    r.history_suppressed = suppress;
    const ClientEpoch context{client_id, epoch};
    if (context == r.commit_context) return;
    r.commit_context = context;
    if (r.commit_history.empty()) return;
    // Text committed in one client must not serve as context in another, so the history goes and
    // the session is told as well.
    r.commit_history.clear();
    if (r.session) r.session->set_preceding_text({});
}

void remember_committed_text(const std::string& text) {
    Records& r = records();
    if (r.history_suppressed) return;
    r.commit_history += to_output_script(text);
    std::string& history = r.commit_history;
    if (history.size() > kCommitHistoryLimit) {
        // The limit is in bytes and the newest text is kept. If the cut falls on the second byte
        // of a three-byte character, it moves on two bytes to the next character, so the history
        // may end up slightly under the limit but never starts in the middle of a character.
        std::size_t cut = history.size() - kCommitHistoryLimit;
        while (cut < history.size() && is_continuation_byte(static_cast<unsigned char>(history[cut]))) ++cut;
        history.erase(0, cut);
    }
    if (r.session) r.session->set_preceding_text(history);
}

const std::string& commit_history() { return records().commit_history; }
bool history_suppressed() { return records().history_suppressed; }

// Page text, snapshot, list and window are emptied together, so none of them goes on offering
// candidates that the others no longer have.
void publish_empty_page(WindowSide& window) {
    window.forget_published_page_text();
    store_page_snapshot(make_empty_page_snapshot());
    records().list.replace_candidates({});
    window.hide_candidate_window();
    set_candidate_window_shown(false);
}

void reset_composition_state(const RecordSides& sides) {
    Records& r = records();
    // A second owner of the session that R mode put aside; it is put back near the end, after the
    // current one has been reset.
    std::shared_ptr<session::IInputSession> saved = r.r_mode_saved;
    clear_prefix_mode_flags();
    set_candidate_client(0, 0);
    cancel_cloud_candidates(sides.workers);
    // A request with empty text and with client and epoch 0 takes the place of what was asked
    // before; the mixed and AI requests below are ended in the same way.
    request_english_words(sides.workers, {}, 0, 0, false);
    r.english_query_pending = false;
    sides.window.forget_gloss_batch();
    r.substitutes.pronunciation_page_active = false;
    r.pronunciation.context.clear();
    // Cleared by hand because PronunciationPage::reset() keeps the choices, which hold for one
    // composition only.
    r.pronunciation.chosen.clear();
    r.pronunciation.reset();
    r.substitutes.local_mode_overlay_active = false;
    r.substitutes.local_mode_overlay_text.clear();
    // The saved list is dropped rather than restored, since restoring would bring back candidates
    // of the composition that is ending.
    r.substitutes.saved_candidates.clear();
    r.substitutes.saved_page_index = 0;
    r.substitutes.saved_highlighted_index = 0;
    r.substitutes.saved_candidates_on_screen = false;
    sides.workers.cancel_gloss_batch();
    sides.window.cancel_translation();
    request_mixed_candidates(sides.workers, english_ime::MixedQuery{}, 0, 0);
    request_ai_candidates(sides.workers, {}, 0, 0);
    // Only the current session is reset; a saved one then replaces it as it is.
    if (r.session) r.session->reset();
    if (saved) {
        r.session = std::move(saved);
        r.r_mode_saved.reset();
    }
    r.composition.clear();
    publish_empty_page(sides.window);
}


}  // namespace Global
