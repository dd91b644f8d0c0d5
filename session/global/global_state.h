#pragma once
// The server-wide records around the input session: the current session, the composition as
// request handling last stored it, the global candidate list with its page view, the two
// substitute lists that can replace it for a while, the uiless flags, the client of the last
// candidate build and the commit history. Except where a mutex is named, everything here belongs
// to the lifecycle worker and the request-handling code it runs, one task at a time. The records
// themselves are declared in global_records.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/candidates/ipa/transcription.h"
#include "engine/schemes/word_item.h"
#include "platform/pipe_kinds.h"
#include "session/global/page_snapshot.h"
#include "session/input_session.h"

namespace Global {

// The phrase built so far by partial selections.
struct PartialSelection {
    std::string preedit;
    std::string source_pinyin;
    std::string selected_prefix;  // shown before the rest of the composition
    bool active = false;
    bool learnable = true;

    void clear();
};

// One partial selection, kept so that Backspace can undo it.
struct PartialStep {
    std::string consumed_input;
    PartialSelection before;
    std::int32_t candidate_index = 0;  // in the whole list
    std::string input_to_caret;        // lower-cased
    bool input_added_after = false;
};

struct CompositionState {
    std::string preedit;
    std::pair<std::string, std::string> display_pair;  // double pinyin: (keys, full pinyin)
    std::string pair_preedit;                          // the preedit display_pair was cached for
    std::string raw_input;
    std::uint64_t caret = 0;
    PartialSelection partial;
    std::vector<PartialStep> partial_steps;
    std::int32_t restore_position = -1;
    std::string restore_input;

    void clear();
};

struct CandidateListState {
    std::vector<schemes::WordItem> candidates;
    std::vector<CandidatePageItem> page_items;
    std::vector<std::u16string> page_texts;
    // The text of the next reply: the page build leaves the highlighted candidate's display text
    // here, the code that answers a request sets its own before sending.
    std::u16string reply_text;
    std::int32_t page_size = 9;
    std::int32_t page_index = 0;
    std::int32_t highlighted_index = 0;
    std::int32_t candidate_count = 0;
    std::int32_t rendered_item_count = 8;
    bool candidates_on_screen = false;

    // Empties the page view; the candidates and the numbers stay.
    void clear_page_view();
    // A new list from the first page, not yet on screen.
    void replace_candidates(std::vector<schemes::WordItem>&& list);
};

// The pronunciation page of one candidate and the readings chosen so far.
struct PronunciationPage {
    std::string context;  // the input and rule `chosen` is valid for
    std::string key;
    std::string text;
    bool active = false;
    ipa::Transcription transcription;
    ipa::PronunciationCache chosen;

    // Closes the page; `context` and `chosen` stay.
    void reset();
    // Opens the page for a candidate whose transcription leaves a reading to choose: every
    // segment with several readings is asked again, also one chosen before. False when the page
    // is already open or the candidate has nothing to choose.
    bool choices_for(const ipa::TranscriptionTable& table, const std::string& text, const std::string& pinyin);
    // Sets the reading of the first open segment. When that finishes the transcription it is
    // remembered under `key` and the page closes.
    bool choose(std::int32_t reading_index);
    // The first segment still waiting for a choice, or null.
    const ipa::TranscriptionSegment* open_segment() const;
};

// At most this many finished choices are remembered; a full cache starts again from empty.
inline constexpr std::size_t kMaxChosenPronunciations = 256;

// The pronunciation page or the local-mode list laid over the candidate list, and the list and
// position they replaced.
struct SubstituteLists {
    bool pronunciation_page_active = false;
    bool local_mode_overlay_active = false;
    std::string local_mode_overlay_text;
    std::vector<schemes::WordItem> saved_candidates;
    std::int32_t saved_page_index = 0;
    std::int32_t saved_highlighted_index = 0;
    bool saved_candidates_on_screen = false;
};

// A cloud or AI candidate that joined the list late; kept until it is chosen or another one
// joins.
struct AcceptedLateCandidate {
    bool accepted = false;
    std::string text;
    std::string code;  // the composition's code text when it joined

    void clear();
};

// ---- the records (lifecycle worker only) ----

std::shared_ptr<session::IInputSession>& input_session();
// The session that was current before the R prefix mode installed a Japanese one.
std::shared_ptr<session::IInputSession>& r_mode_saved_session();
// The session of the scheme the user types in: the one R mode set aside, else the current one.
std::shared_ptr<session::IInputSession> own_scheme_session();
// The session of the other native language, kept by a language switch so that switching back
// reuses it.
std::shared_ptr<session::IInputSession>& spare_session();
// Lets go of every session the records hold: the current one, the one R mode set aside and the
// spare one. At shut-down, once the lifecycle worker has ended and while all they use is still
// there.
void release_sessions();
CompositionState& composition();
CandidateListState& candidate_list();
// The kind of the next reply; with CandidateListState::reply_text, the prepared reply.
std::int32_t& reply_kind();
SubstituteLists& substitute_lists();
PronunciationPage& pronunciation_page();
AcceptedLateCandidate& accepted_cloud_candidate();
AcceptedLateCandidate& accepted_ai_candidate();
// An English word query for the current input is on its way.
bool& english_query_pending();

bool substitute_list_active();
// Ends the shown substitute list and puts back the list it replaced, with its page, highlight
// and on-screen flag; the caller refreshes the view. False when no substitute list is shown.
bool restore_saved_candidates();
// No substitute list and nothing on screen yet: late results may change the list in place.
bool candidate_window_idle();

// ---- uiless operation ----

bool is_uiless();
// The fields of a client request that decide uiless operation.
struct UilessRequest {
    std::int32_t type = platform::kRequestKeyEvent;
    std::uint32_t key_code = 0;  // an activation with a non-zero code asks for uiless operation
    std::uint32_t flags = 0;     // bit 31: the request comes from a uiless composition
};
// Before every task that carries a request. Entering uiless mode tears the window side down
// once and withdraws the gloss batch.
struct RecordSides;
void update_uiless_mode(const RecordSides& sides, const UilessRequest& request);

// ---- the candidate client (under its own mutex; read by other threads) ----

using ClientEpoch = std::pair<std::uint64_t, std::uint64_t>;
// Stores the pair when both are non-zero, else (0, 0).
void set_candidate_client(std::uint64_t client_id, std::uint64_t epoch);
ClientEpoch candidate_client();
bool is_candidate_client(ClientEpoch client);

// ---- commit history ----

// Every key request: the history belongs to one (client, epoch); another pair empties it.
void set_commit_context(std::uint64_t client_id, std::uint64_t epoch, bool suppress);
// Appends the text as it left the server, keeping at most the last 1024 bytes from a character
// start, and hands the history to the session; nothing while the history is suppressed.
void remember_committed_text(const std::string& text);
const std::string& commit_history();
bool history_suppressed();
inline constexpr std::size_t kCommitHistoryLimit = 1024;

struct RecordSides;
// Ends the composition and puts every record back to its idle state; the windows and the
// workers above hear of it through `sides`.
void reset_composition_state(const RecordSides& sides);

// ---- what these records ask of the layers above ----

// What the records ask of the windows, the client pipes and the services above them.
class WindowSide {
public:
    virtual ~WindowSide() = default;
    // Forgets the copy of the last page text that the shared section was given.
    virtual void forget_published_page_text() = 0;
    // Clears the candidate window's visible flag and posts the hide request to the host window
    // when it is a live window.
    virtual void hide_candidate_window() = 0;
    virtual void hide_caret_indicator() = 0;
    // Forgets the last gloss batch signature and the page glosses, so the next page asks again.
    virtual void forget_page_glosses() = 0;
    // Forgets the last gloss batch signature only: the next page asks again, and the glosses
    // received so far still show at once.
    virtual void forget_gloss_batch() = 0;
    virtual void cancel_translation() = 0;
    // The translation cache prefix of the settings in force: the provider and the settings that
    // select it (endpoint, app id, model). Glosses from another prefix are not shown.
    virtual std::string translation_cache_prefix() = 0;
    // Message 1139 to the floating toolbar when it is a live window.
    virtual void post_toolbar_ipa_mode(bool ipa_mode) = 0;
    // Push kind 36 with the mode-state digit to every registered client.
    virtual void broadcast_mode_state(const std::u16string& digit) = 0;
    // Rebuilds the page view after the list changed; the window is not asked to show.
    virtual void refresh_page() = 0;
};

class AsyncWorkers;
// What the records ask of the layers above: built once at start-up, handed to each call that
// changes the records where they must hear of it. Both outlive every such call.
struct RecordSides {
    WindowSide& window;
    AsyncWorkers& workers;
};

}  // namespace Global
