/*
 * Commits a candidate as its IPA transcription and applies the candidate window's row actions,
 * such as moving, deleting or fixing an entry. A commit first settles any open choice of reading,
 * then looks up the transcription, lets the session consume the input, pushes the symbols to the
 * client and types the unconsumed rest back into the session. Row actions change the stores and
 * then rebuild the list from them. Both work on the global session, composition and candidate
 * list, so the order of reading, resetting and rebuilding matters throughout.
 */
#include "ipc/dispatch/transcription_commit.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/text.h"
#include "app/utf8_walk.h"
#include "config/learning_policy.h"
#include "engine/candidates/ipa/rule_selection.h"
#include "engine/candidates/ipa/transcription.h"
#include "engine/schemes/date_time_modes.h"
#include "engine/schemes/typed_keys.h"
#include "engine/userdict/entry_edits.h"
#include "engine/userdict/fixed_positions.h"
#include "engine/userdict/selection_learning.h"
#include "engine/userdict/slots.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/dispatch/candidate_navigation.h"
#include "ipc/protocol/pipe_messages.h"
#include "platform/pipe_kinds.h"
#include "platform/utf16.h"
#include "session/editing/candidate_selection.h"
#include "session/editing/learning_jobs.h"
#include "session/global/candidate_build.h"
#include "session/global/english_input.h"
#include "session/global/global_state.h"
#include "session/global/prefix_modes.h"
#include "session/view/candidate_page.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"
#include "session/view/window_requests.h"

namespace lifecycle {
namespace {

using schemes::WordItem;
namespace kind = schemes::CandidateKind;
namespace local_modes = tarnwick::local_modes;

// Gives the session a composition back, character by character as the keys that type them,
// so that an apostrophe arrives as the apostrophe key and never as an arrow key. Whatever the
// session would not take that way (a help-code mark, say) it is handed as text instead, so no
// typed input is lost.
void retype(const std::string& text) {
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    if (!session || text.empty()) return;
    for (const char c : text) {
        const schemes::TypedKey key = schemes::keys_for_text(std::string_view(&c, 1)).front();
        session->on_key(key.virtual_key, 0, key.character);
    }
    // The session's own text decides whether the keys were enough. Setting raw text bypasses the
    // key path, so the query has to be run again by hand.
    if (session->input_text() != text) {
        session->set_raw_text(text);
        session->requery();
    }
}

// Shows the composition the session now holds, `caret` bytes into it.
void show_composition(const Global::SessionSides& sides, const std::string& raw_input,
                      std::size_t caret, std::uint64_t client, std::uint64_t epoch,
                      std::u16string_view request_text) {
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    Global::CompositionState& composition = Global::composition();
    // The record is filled before the candidates are built, and the window is asked to show only
    // after that, so it is never asked to show the previous composition's list.
    composition.raw_input = raw_input;
    composition.preedit = session ? session->preedit() : std::string();
    composition.caret = caret;
    candidate_build::build_candidates(sides, client, epoch, request_text);
    Global::request_show_candidates();
}

// Task types that are not row actions give no value, and the caller then redraws without storing
// anything.
std::optional<RowAction> row_action(LifecycleTaskType type) {
    switch (type) {
        case LifecycleTaskType::MoveToTop: return RowAction::move_to_top;
        case LifecycleTaskType::DeleteCandidate: return RowAction::delete_candidate;
        case LifecycleTaskType::FixPosition: return RowAction::fix_position;
        case LifecycleTaskType::UnfixPosition: return RowAction::unfix_position;
        default: return std::nullopt;
    }
}

void rebuild_after_action(const Global::SessionSides& sides, std::uint64_t client,
                          std::uint64_t epoch, std::u16string_view request_text) {
    if (const std::shared_ptr<session::IInputSession> session = Global::input_session()) {
        // Cleared before the query: the action has just changed the stores, and cached results
        // would bring back the old order or the deleted word.
        session->clear_caches();
        session->requery();
    }
    candidate_build::build_candidates(sides, client, epoch, request_text);
    Global::request_show_candidates();
}

}  // namespace

// Returns true when the key is used up here, even if nothing could be committed, and false when
// the caller should go on with an ordinary selection: in IPA mode, for a slot without a candidate,
// or for empty text. The slot counts from zero. The reply kind is set to none before any of these
// exits, since the symbols travel by push and not in the reply.
bool commit_candidate_transcription(const Global::SessionSides& sides, int slot,
                                    std::uint64_t client, std::uint64_t epoch,
                                    std::u16string_view request_text) {
    Global::reply_kind() = platform::kReplySelectionNone;
    Global::CandidateListState& list = Global::candidate_list();

    if (Global::substitute_lists().pronunciation_page_active) {
        const Global::PronunciationPage& page = Global::pronunciation_page();
        const ipa::TranscriptionSegment* open = page.active ? page.open_segment() : nullptr;
        if (open == nullptr || slot < 0) return true;
        // Worked out in 64 bits so the product cannot overflow an int. With 7 entries, 5 to a page
        // and page index 1, first is 5 and shown is 2, so slots 0 and 1 are accepted and slot 2 is
        // refused.
        const std::int64_t first = std::int64_t{list.page_size} * list.page_index;
        const std::int64_t shown = std::min<std::int64_t>(list.candidate_count - first, list.page_size);
        if (shown <= 0 || slot >= shown) return true;
        // Counted before the choice is made, because open points into the pronunciation page,
        // which the next call may change. With 3 readings the entries 0 to 2 are readings and
        // index 3 is the back entry.
        const auto readings = static_cast<std::int64_t>(open->readings.size());
        if (!candidate_page::choose_pronunciation(sides, slot)) return true;
        // The back entry, or another character still waits for its reading.
        if (first + slot == readings || Global::substitute_lists().pronunciation_page_active) return true;
        // The slot so far numbered a reading. With the pronunciation page closed, the word being
        // transcribed is the highlighted candidate, so the slot is taken from there.
        slot = list.highlighted_index;
    }

    if (Global::ipa_mode()) return false;
    WordItem item;
    // candidate_at_slot counts from one, hence the added 1.
    if (!candidate_at_slot(slot + 1, item)) return false;
    const std::string text = Global::to_output_script(item.text);
    if (text.empty()) return false;

    // Without the IPA folder there is no table, and so nothing to commit.
    const std::filesystem::path& ipa_folder = sides.page_view.ipa_folder();
    if (ipa_folder.empty()) return true;
    const ipa::Transcription transcription =
        ipa::readings_for(Global::pronunciation_page().chosen,
                          *ipa::current_transcription_table(ipa_folder), text, item);
    // Nothing has been consumed or sent yet. The choice page opens, and a later call enters
    // through the branch at the top and comes back here with the chosen readings.
    if (transcription.needs_choice) {
        candidate_page::open_pronunciation_choice(sides, slot);
        return true;
    }
    if (transcription.ipa.empty()) return true;

    const std::shared_ptr<session::IInputSession> engine = Global::input_session();
    // Copied before the selection, which changes the session's input; the copy is needed to check
    // the result and to restore the composition.
    const std::string input_before = engine->input_text();
    const session::SelectionResult result =
        engine->select_candidate(item.key, item.text, item.pinyin, item.source_scheme);
    const std::string rest = result.partial ? engine->input_text() : std::string();
    const std::size_t consumed = result.partial ? result.consumed_input.size() : input_before.size();
    // What was consumed and what is left must add up to the old input. For nihao with ni taken,
    // consumed is 2 and the tail hao must equal rest. A full selection compares the empty tail
    // with an empty rest. The size test has to come first, since compare throws when its position
    // lies past the end.
    const bool consistent = consumed > 0 && consumed <= input_before.size() &&
                            input_before.compare(consumed, std::string::npos, rest) == 0;
    // A count that does not fit would make the client remove the wrong part of its text, so
    // nothing is pushed and the whole input is typed back.
    if (!consistent) {
        Global::reset_composition_state(sides);
        retype(input_before);
        show_composition(sides, input_before, input_before.size(), client, epoch, request_text);
        return true;
    }

    const std::u16string ipa = platform::utf8_to_utf16(transcription.ipa);
    // A full commit sends the symbols alone. A partial one puts the consumed byte count and a tab
    // before them, such as 2 for ni out of nihao.
    const bool sent =
        rest.empty()
            ? tsf_clients::send(client, epoch, platform::kPushCommitText, ipa)
            : tsf_clients::send(client, epoch, platform::kPushCommitWithCount,
                                platform::utf8_to_utf16(std::to_string(consumed)) + u"\t" + ipa);

    // A push that did not go out leaves the whole input composed, as before the choice.
    Global::reset_composition_state(sides);
    // After ni is committed from nihao this is hao, or nihao again if the push failed. It is empty
    // only when everything was committed, and then there is no list to show.
    const std::string& refeed = sent ? rest : input_before;
    retype(refeed);
    if (!refeed.empty()) {
        const std::shared_ptr<session::IInputSession> now = Global::input_session();
        show_composition(sides, now ? now->input_text() : refeed, refeed.size(), client, epoch,
                         request_text);
    }
    // The client hides its list after a commit; the remainder's list must stay.
    if (sent) suppress_next_hide(client, epoch);
    // True even after a failed push: the input has been restored, and an ordinary selection must
    // not follow.
    return true;
}

void run_transcription_action(const Global::SessionSides& sides, const LifecycleTask& task,
                              std::u16string_view request_text) {
    // The click was made on a page that may have been replaced since; its slot number would then
    // name a different candidate.
    if (task.page_generation != Global::load_page_snapshot()->generation) return;
    // Tasks count slots from one, the commit from zero. The negative test must precede the cast,
    // which would turn -1 into a huge index.
    const int slot = task.slot - 1;
    if (slot < 0 || static_cast<std::size_t>(slot) >= Global::candidate_list().page_items.size()) return;
    // While the pronunciation page is open, a click of either type picks a reading. Otherwise
    // SwitchReading only opens that page and commits nothing.
    if (task.type == LifecycleTaskType::CommitTranscription || Global::substitute_lists().pronunciation_page_active)
        commit_candidate_transcription(sides, slot, task.client, task.epoch, request_text);
    else if (task.type == LifecycleTaskType::SwitchReading)
        candidate_page::open_pronunciation_choice(sides, slot);
}

// The slot counts from one here, unlike in commit_candidate_transcription. Rows that cannot take
// the action return early and leave both the stores and the shown list untouched.
void apply_candidate_action(const Global::SessionSides& sides, NavigationSide& pages,
                            LifecycleTaskType type, int slot, int position, std::uint64_t client,
                            std::uint64_t epoch, std::u16string_view request_text) {
    WordItem item;
    if (!candidate_at_slot(slot, item) || local_modes::is_menu_candidate(item)) return;

    if (item.kind == kind::LocalMode) {
        if (const std::optional<RowAction> action = row_action(type))
            apply_date_time_action(*action, item.key, position);
        // An overlaid list is refreshed through pages; a local-mode row inside the ordinary list
        // needs the whole list built again.
        if (Global::substitute_lists().local_mode_overlay_active) refresh_local_mode_list(pages);
        else
            candidate_build::build_candidates(sides, client, epoch, request_text);
        Global::request_show_candidates();
        return;
    }
    switch (item.kind) {
        case kind::QuickPhrase:
        case kind::Emoji:
        case kind::Kaomoji:
        case kind::Literal:
        case kind::Symbol: return;
        default: break;
    }
    if (type == LifecycleTaskType::MoveToTop && item.source_scheme == schemes::SchemeType::JapaneseRomaji) return;

    const bool english = item.kind == kind::English;
    const candidate_build::CommitParts parts = candidate_build::commit_parts(item);
    // English entries are filed under the English slot key and their own key; other words under
    // the query and the part of it they consume.
    const std::string context_key = english ? Global::english_slot_key() : parts.query;
    const std::string entry_key = english ? item.key : parts.consumed;
    const LearningStores stores = learning_stores();

    switch (type) {
        case LifecycleTaskType::MoveToTop: {
            // The span looks straight into the global candidate list, so that list must not be
            // rebuilt until the selection is recorded; the rebuild waits until after the switch.
            const user_dictionary::CandidateSelection pick{.context_key = context_key,
                                                           .candidates = std::span(Global::candidate_list().candidates),
                                                           .entry_key = entry_key,
                                                           .value = item.text,
                                                           .force = true};
            if (english) {
                user_dictionary::record_english_selection(stores.english, stores.user, pick, config::pin_policy);
                const std::shared_ptr<session::IInputSession> session = Global::input_session();
                // The slot for the current English input is also saved, except in IPA mode or when
                // the input is a y query.
                if (!Global::ipa_mode() && !(session && prefix_mode::is_y_query(session->input_text())))
                    user_dictionary::save_english_slot(stores.user, Global::current_english_input(), 0);
            } else {
                user_dictionary::record_candidate_selection(
                    stores.main, stores.user, pick, config::pin_policy,
                    item.source_scheme == schemes::SchemeType::Wubi ? user_dictionary::DictionaryKind::wubi
                                                                     : user_dictionary::DictionaryKind::pinyin);
            }
            break;
        }
        case LifecycleTaskType::DeleteCandidate:
            if (english) {
                user_dictionary::delete_english_entry(stores.english, stores.user, entry_key, item.text);
            } else {
                // The window offers no deletion of a single character: the list stays as it is.
                if (app::utf8_walk::piece_count(item.text) == 1) return;
                // Deletion goes through the session and not straight to the user dictionary. An
                // entry without pinyin is identified by its key instead.
                if (const std::shared_ptr<session::IInputSession> session = Global::input_session())
                    session->delete_word(item.pinyin.empty() ? item.key : item.pinyin, item.text, item.source_scheme);
            }
            break;
        case LifecycleTaskType::FixPosition:
            user_dictionary::set_fixed_candidate_position(stores.user, context_key, entry_key, item.text, position);
            break;
        case LifecycleTaskType::UnfixPosition:
            user_dictionary::remove_fixed_candidate_position(stores.user, context_key, entry_key, item.text);
            break;
        default: return;
    }
    // Reached only after a store operation was requested, so the new list is queried from the
    // changed data.
    rebuild_after_action(sides, client, epoch, request_text);
}

}  // namespace lifecycle
