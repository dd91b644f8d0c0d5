#pragma once
// A user's choice of a candidate, by digit or space key, by a click on a row or by its text:
// a commit, one step of a partial selection, or a refusal. The answer is left in the prepared
// reply (Global::reply_kind and the list's reply text) for the caller to send; the learning the
// choice implies is posted to the queue and the background jobs. What it needs of the pipes, the
// queue and the transcription commit reaches it through the SelectionSide and the SessionSides
// its caller hands in. Lifecycle worker only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/schemes/word_item.h"
#include "session/input_session.h"
#include "session/view/client_replies.h"

namespace lifecycle {

class LearningJobQueue;

// The reply text of a refused choice.
inline constexpr const char16_t* kOutOfRangeText = u"OutofRange";
// How long a digit waits for the window to paint the page it refers to.
inline constexpr int kRenderWaitMs = 80;

// `key`: space selects the highlighted slot, '1'..'9' the slot of that digit, 0 when `slot`
// (0-based on the current page) is given; a negative slot is derived from the key.
// `count_statistics`: the choice may count for the first-word statistics. `request_text`: the
// client's text as its request carried it, for the list of what a partial choice leaves.
// The answer is the prepared reply: kind 0 with the text to commit, 2 with the partial payload,
// or 1 ("OutofRange" for a refused slot; a choice used up otherwise leaves the text as it was).
class SelectionSide;
void on_select_candidate(SelectionSide& side, const Global::SessionSides& sides, std::uint32_t key,
                         std::uint64_t client, std::uint64_t epoch, int slot, bool count_statistics,
                         std::u16string_view request_text);

// A copy of the candidate at the 1-based slot of the current page; false outside the page or
// the list, or without a session.
bool candidate_at_slot(int slot, schemes::WordItem& out);

// Gives the candidate window up to 80 ms to paint the latest page, so that a digit typed right
// after the list changed picks what the user saw. True when the page is on screen (or no wait
// was due), false when it timed out; the selection goes on either way.
bool wait_for_rendered_page(SelectionSide& side, std::uint32_t key);

// The learning hooks run for every choice that reaches a candidate: the quick-phrase slot and
// the English candidate's slot.
void learn_quick_phrase_choice(SelectionSide& side, const schemes::WordItem& item, std::int32_t absolute_index, std::uint64_t client,
                               std::uint64_t epoch);
void learn_english_slot_choice(SelectionSide& side, const schemes::WordItem& item, std::int32_t absolute_index, std::uint64_t client,
                               std::uint64_t epoch);

// The reply text of a partial selection: raw input, the selected prefix and the inline
// preedit; with `caret_feature`, a caret inside the raw input is appended after a TAB.
std::u16string partial_selection_payload(bool caret_feature, const std::string& raw_input,
                                         const std::string& selected_prefix);

// What a selection asks of the layers above and of services that are not built yet. The
// defaults do nothing (or answer false): those of a server whose services have not started.
class SelectionSide {
public:
    virtual ~SelectionSide() = default;
    // Counts a first-word statistic for today; `hit` when the first candidate was taken.
    virtual void record_first_word_hit(bool hit);
    // Caps Lock on at the client: a digit then commits the Chinese text, not its transcription.
    virtual bool caps_lock_active();
    // The client follows the caret inside the composition.
    virtual bool client_follows_caret(std::uint64_t client);
    // Commits the transcription of the 0-based slot, or picks on the pronunciation page; true
    // when that used the choice up. `request_text` as for on_select_candidate.
    virtual bool commit_transcription(int slot, std::uint64_t client, std::uint64_t epoch,
                                      std::u16string_view request_text);
    // Lays the local-mode list of `input` over the candidate list.
    virtual void open_local_mode_list(const std::string& input);
    // A word the choice taught, added to `session` (the one that made the choice) later on the
    // worker, as a pinyin word or a code word.
    virtual void learn_word(const std::string& code, const std::string& text, bool pinyin,
                            std::shared_ptr<session::IInputSession> session);
    // How long a digit waits for the window to paint the page it refers to.
    virtual std::chrono::milliseconds render_wait();
    // Where the learning a choice implies is queued; none: it is dropped.
    virtual LearningJobQueue* learning_jobs();
};

}  // namespace lifecycle
