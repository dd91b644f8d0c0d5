/*
 * Routes each task to a helper that changes the shared candidate list or the input session and
 * then brings the window in line. Selection, transcription and row actions are handed on to other
 * modules, while paging, rebuilding and the IPA mode are handled here. Helpers that replace the
 * session or leave a mode reset the composition first, and those that change the layout drop the
 * page view before refreshing. Helpers return early when there is nothing to do, which spares the
 * window a needless refresh.
 */
#include "ipc/dispatch/page_session_tasks.h"

#include <exception>
#include <memory>
#include <utility>

#include "config/config.h"
#include "config/sections/appearance.h"
#include "engine/candidates/ipa/rule_selection.h"
#include "ipc/clients/client_registry.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/dispatch/candidate_navigation.h"
#include "ipc/dispatch/language_switches.h"
#include "ipc/dispatch/transcription_commit.h"
#include "ipc/protocol/pipe_messages.h"
#include "platform/pipe_kinds.h"
#include "session/editing/candidate_selection.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/global/prefix_modes.h"
#include "session/input_session.h"
#include "session/view/candidate_page.h"
#include "session/view/candidate_view.h"
#include "session/view/client_replies.h"
#include "session/view/window_requests.h"

namespace lifecycle {
namespace {

using Type = LifecycleTaskType;

// A window selection has no request waiting for an answer, so the result is pushed to the client
// named in the task.
void select_candidate(const LifecycleTask& task, const DispatchSides& sides,
                      std::u16string_view request_text) {
    // Generation 0 means the task names no page: it passes on the ordinary page but must match on
    // the pronunciation page. With 5 as the latest, a task with 5 passes and one with 4 is
    // dropped, as its slot would point into a list the user no longer sees.
    if ((Global::substitute_lists().pronunciation_page_active || task.page_generation != 0) &&
        task.page_generation != Global::latest_page_generation())
        return;
    // Slots count from 1 and indexes from 0, so slot 2 selects index 1.
    int index = task.slot - 1;
    // Here the text decides and the slot is ignored; a negative index means no match.
    if (task.type == Type::SelectCandidateText) {
        index = candidate_page::select_by_text(task.start_index, task.select_text);
        if (index < 0) return;
    }
    on_select_candidate(sides.selection, sides.session_sides, 0, task.client, task.epoch, index, true,
                        request_text);
    // Finished text goes out as a push, and the composition is reset only if the send succeeded.
    // After a failed send it stays, so the user's input is not lost.
    if (Global::reply_kind() == platform::kReplyCommitText) {
        if (tsf_clients::send(task.client, task.epoch, platform::kPushCommitText,
                              Global::candidate_list().reply_text))
            Global::reset_composition_state(sides.session_sides);
    } else if (Global::send_reply_traced(sides.session_sides, task.client, task.epoch, 0)) {
        // Comes after the reply and only if that was sent; the push itself carries no text.
        tsf_clients::send(task.client, task.epoch, platform::kPushCommitText, u"");
    }
}

// Takes the steps one at a time and stops at the first that changes nothing, so a count beyond the
// last page is harmless: from page 0 of three, a count of 3 ends on page 2.
void turn_pages(const Global::SessionSides& sides, const LifecycleTask& task) {
    if (task.page_count < 1) return;
    const int delta = task.type == Type::PagePrevious ? -1 : 1;
    bool moved = false;
    for (int i = 0; i < task.page_count; ++i) {
        const int result = candidate_page::change_page(delta);
        if (result == candidate_page::kPageUnchanged) break;
        moved = true;
        // Other results that are not "unchanged" still count as a move for the refresh but keep
        // the highlight where it was.
        if (result == candidate_page::kPageMoved) Global::candidate_list().highlighted_index = 0;
    }
    // One refresh covers the whole run of steps, and a run that went nowhere causes none.
    if (moved) candidate_view::refresh_ui(sides, true);
}

void load_more(const Global::SessionSides& sides) {
    Global::CandidateListState& list = Global::candidate_list();
    if (list.candidates.empty()) return;
    // Set before more candidates are loaded, so it describes the list as it stood when the task
    // arrived.
    list.candidates_on_screen = list.candidate_count > 0;
    candidate_page::load_more_candidates();
    candidate_view::refresh_ui(sides, true);
}

// The composition is reset while the old session is still in place. If making the new one throws,
// that session stays current, though its composition and the spare are already gone.
void recreate_session(const Global::SessionSides& sides, SessionMakers& makers) {
    Global::reset_composition_state(sides);
    Global::candidate_list().page_size = config::page_size();
    // A spare kept here could later be swapped in by a language switch, bringing back a session
    // built before this rebuild.
    Global::spare_session().reset();
    // Made before the old one goes: a factory that throws leaves the user a working session.
    std::shared_ptr<session::IInputSession> made = makers.create_session();
    // The IPA mode is kept both in the shared state and in the session, so a new session has to be
    // told.
    made->set_ipa_mode(Global::ipa_mode());
    Global::input_session() = std::move(made);
    // The candidates came from the old session, so they go with it and the window is hidden.
    Global::candidate_list().replace_candidates({});
    Global::hide_candidate_window();
}

// With no current session at all this rebuilds, as there is no scheme to compare.
void recreate_session_if_scheme_changed(const Global::SessionSides& sides, SessionMakers& makers) {
    const schemes::SchemeType wanted = config::effective_schema();
    const std::shared_ptr<session::IInputSession> current = Global::input_session();
    if (current && current->scheme_type() == wanted) return;
    // R mode holds a Japanese session only for the composition.
    if (prefix_mode::flags().r_mode && current && current->scheme_type() == schemes::SchemeType::JapaneseRomaji) return;
    recreate_session(sides, makers);
}

// After the page layout changed: the window follows when the build's client is still current.
void refresh_for_candidate_client(const Global::SessionSides& sides) {
    // A zero client or epoch means no client to refresh for. The list has been changed by then
    // either way; only the window is left alone.
    const auto [client, epoch] = Global::candidate_client();
    if (client != 0 && epoch != 0 && client_registry::is_current(client, epoch))
        candidate_view::refresh_ui(sides, true);
}

// An index means another row once the size changes: page 2 starts at row 18 with nine to a page
// but at row 10 with five. Paging therefore restarts at 0.
void refresh_page_size(const Global::SessionSides& sides) {
    Global::CandidateListState& list = Global::candidate_list();
    const std::int32_t size = config::page_size();
    if (size == list.page_size) return;
    list.page_size = size;
    list.page_index = 0;
    list.clear_page_view();
    refresh_for_candidate_client(sides);
}

// Keeps the page index, unlike a size change, and drops just the prepared view so that the same
// page is laid out again.
void repage(const Global::SessionSides& sides) {
    Global::CandidateListState& list = Global::candidate_list();
    if (list.candidates.empty()) return;
    list.clear_page_view();
    refresh_for_candidate_client(sides);
}

// During R mode this reaches the session saved for the user's own scheme, not the temporary
// Japanese one. There may be none, hence the check.
void session_maintenance() {
    if (const std::shared_ptr<session::IInputSession> target = Global::own_scheme_session())
        target->clear_caches();
}

// The check comes first because the reset would otherwise end an ordinary composition outside the
// IPA mode.
void leave_ipa_mode(const Global::SessionSides& sides) {
    if (!Global::ipa_mode()) return;
    Global::set_ipa_mode(sides.window, false);
    Global::hide_candidate_window();
    Global::reset_composition_state(sides);
}

// The rule is saved before the candidates are built again. An exception from any step skips the
// rest of the block but not the toolbar update below it. An empty rule id skips the save alone.
void rule_changed(const LifecycleTask& task, const DispatchSides& sides,
                  std::u16string_view request_text) {
    NavigationSide& pages = sides.pages;
    try {
        if (!task.rule_id.empty()) ipa::save_rule_selection(config::data_paths().ipa_folder(), task.rule_id);
        // The pronunciation page stands in for the ordinary list, which is put back before the
        // rebuild.
        if (Global::substitute_lists().pronunciation_page_active) restore_saved_candidate_page(pages);
        const std::shared_ptr<session::IInputSession> current = Global::input_session();
        if (current && !current->input_text().empty()) {
            // The rebuild is for the client that is current now, not for one named in the task.
            const ipc::ClientToken token = client_registry::current_client();
            candidate_build::build_candidates(sides.session_sides, token.client_id, token.epoch,
                                              request_text);
            Global::request_show_candidates();
        }
    } catch (const std::exception&) {
        // A rule file that cannot be written or a failed rebuild: the toolbar still refreshes.
    }
    Global::post_toolbar_rule_changed();
}

}  // namespace

void run_page_or_session_task(LifecycleTask& task, const DispatchSides& sides,
                              std::u16string_view request_text) {
    const Global::SessionSides& session_sides = sides.session_sides;
    switch (task.type) {
        // Both types share one helper, which reads the type again to choose between slot and text.
        case Type::SelectCandidate:
        case Type::SelectCandidateText:
            select_candidate(task, sides, request_text);
            break;
        case Type::CommitTranscription:
        case Type::SwitchReading:
            run_transcription_action(session_sides, task, request_text);
            break;
        case Type::MoveToTop:
        case Type::DeleteCandidate:
        case Type::FixPosition:
        case Type::UnfixPosition:
            apply_candidate_action(session_sides, sides.pages, task.type, task.slot,
                                   task.action_value, task.client, task.epoch, request_text);
            break;
        // The helper takes the direction from the type: -1 for previous, 1 for next.
        case Type::PagePrevious:
        case Type::PageNext:
            turn_pages(session_sides, task);
            break;
        case Type::LoadMoreCandidates:
            load_more(session_sides);
            break;
        case Type::RecreateSession:
            recreate_session(session_sides, sides.sessions);
            break;
        case Type::RecreateSessionIfSchemeChanged:
            recreate_session_if_scheme_changed(session_sides, sides.sessions);
            break;
        case Type::RefreshPageSize:
            refresh_page_size(session_sides);
            break;
        case Type::Repage:
            repage(session_sides);
            break;
        case Type::SessionMaintenance: session_maintenance(); break;
        case Type::LeaveIpaMode:
            leave_ipa_mode(session_sides);
            break;
        case Type::ToggleIpaMode:
            toggle_ipa_mode_task(session_sides, task.keep_composition);
            break;
        case Type::RuleChanged:
            rule_changed(task, sides, request_text);
            break;
        default: break;
    }
}

}  // namespace lifecycle
