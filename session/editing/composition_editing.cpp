/*
 * Keys that change the typed input are applied here: edit_composition copies the session's text
 * into an Edit, a helper changes text and caret, and hand_back writes both to the session and the
 * composition. Words already chosen sit as a stack in partial_steps, which Backspace pops to take
 * choices back. An undo also leaves the old candidate position in the composition, and
 * refresh_after_edit uses it once to put the highlight back, so it belongs after the edit. Escape
 * can instead drop the input and keep the chosen prefix.
 */
#include "session/editing/composition_editing.h"

#include <algorithm>
#include <string>
#include <utility>

#include "config/config.h"
#include "config/sections/appearance.h"
#include "config/sections/input.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/schemes/virtual_keys.h"
#include "platform/ascii.h"
#include "session/editing/key_predicates.h"
#include "platform/pipe_kinds.h"
#include "session/global/async_requests.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/global/prefix_modes.h"
#include "session/input_session.h"
#include "session/view/candidate_view.h"
#include "session/view/client_replies.h"
#include "session/view/window_requests.h"

namespace editing {
namespace {


// Takes visible ASCII only, so space is left out. A digit counts as a symbol only in an empty text
// or after "tone:" or "code:": with "ka" typed, '3' is refused here, with "tone:" it is accepted.
bool ipa_symbol_key(bool ipa_mode, char16_t ch, const std::string& text) {
    if (!ipa_mode || ch < 0x21 || ch > 0x7E) return false;
    return text.empty() || text.starts_with("tone:") || text.starts_with("code:") || ch < u'0' || ch > u'9';
}

bool ascii_letter(char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); }

// The byte an ordinary key puts into the composition; 0 when it is no editing key.
char byte_for_key(const KeyState& state, std::uint32_t key, char16_t ch, const std::string& text, std::size_t caret) {
    // Asked first because in IPA mode visible characters go in as typed, before the letter and
    // punctuation rules can claim them.
    if (ipa_symbol_key(state.ipa_mode, ch, text)) return static_cast<char>(ch);
    // The typed character keeps its case; if a letter key delivered something other than an ASCII
    // letter, the lower-case letter of the key itself is used.
    if (schemes::vk::is_letter(key)) return ascii_letter(ch) ? static_cast<char>(ch) : schemes::vk::lower_letter(key);
    if (key == schemes::vk::apostrophe && ch == u'\'') return '\'';
    // From here on the first rule that accepts the key decides the byte, so the order of these
    // tests matters when a key could satisfy several.
    if (semicolon_completes_pair(state, key, ch, text, std::min(text.size(), caret))) return ';';
    if (is_mid_sentence_help_code_key(state, key, ch, text)) return '`';
    if (is_end_help_code_key(state, key, ch, text)) return '|';
    if (is_slash_help_code_key(state, key, ch, text)) return '/';
    if (is_japanese_minus(state, key, ch)) return '-';
    // The range check comes before the cast because narrowing would keep just the low byte: U+0141
    // would turn into 'A'.
    if ((date_time_key_accepts(state, key, ch, text) || is_v_mode_char(state, ch, text)) && ch > 0 && ch < 0x80)
        return static_cast<char>(ch);
    return 0;
}

}  // namespace

// Gives the newest choice's code back in front of the input: with "ni" consumed and "haoma" left,
// the input becomes "nihaoma" and a caret at 0 moves to 2, still before the same letter. Only the
// composition changes, so the caller must pass the text on to the session. False, with nothing
// changed, when there is no step.
bool undo_partial_selection(Global::CompositionState& composition) {
    if (composition.partial_steps.empty()) return false;
    Global::PartialStep step = std::move(composition.partial_steps.back());
    composition.partial_steps.pop_back();
    composition.raw_input = step.consumed_input + composition.raw_input;
    composition.caret += step.consumed_input.size();
    composition.partial = std::move(step.before);
    // Kept for refresh_after_edit, which returns to this candidate only if the input up to the
    // caret is again the one stored here.
    composition.restore_position = step.candidate_index;
    composition.restore_input = std::move(step.input_to_caret);
    return true;
}

// Unlike undo_partial_selection, this throws the consumed code away: the input, the caret and the
// restore position stay as they are, and only the selected prefix goes back one step.
bool restore_partial_selection(Global::CompositionState& composition) {
    if (composition.partial_steps.empty()) return false;
    composition.partial = std::move(composition.partial_steps.back().before);
    composition.partial_steps.pop_back();
    return true;
}

namespace {

// One key's edit of a copy of the session's input text, mirrored in the composition when it is
// handed back.
struct Edit {
    session::IInputSession& session;
    Global::CompositionState& composition;
    // Refers to the caller's flag, so a helper that sets it reports straight out of
    // edit_composition.
    bool& handled;  // the key did more than an ordinary edit
    // A copy: until hand_back runs, the session still has its old text, so a refused key needs no
    // rollback.
    std::string text;
    std::size_t caret = 0;
    bool caret_aware = false;
    bool uiless = false;
    bool sync_caret = false;  // the session follows the caret inside the input
    bool ctrl = false;
    bool partial_active = false;
    bool keep = false;  // the partial selection outlives an emptied text
};

// The caret of a composition whose input the session changed on its own stands at its end. In
// R mode the raw input always differs (it carries the 'R' the session never sees), so there the
// caret is only kept inside the text.
std::size_t starting_caret(const KeyState& state, const std::string& text,
                           const Global::CompositionState& composition) {
    std::size_t caret = composition.caret;
    const bool r_mode_kana = prefix_mode::flags().r_mode && japanese_kana_context(state);
    // For example, a recorded "ni" with caret 0 while the session holds "nihao" gives caret 5. If
    // both texts agree, a caret at 0 was put there by the user and stays.
    if (!r_mode_kana && text != composition.raw_input && caret == 0 && !text.empty())
        caret = text.size();
    // The session's text may be shorter than the recorded caret, and the edits below index the
    // text by it.
    return std::min(caret, text.size());
}

void tell_session_caret(Edit& e) {
    // A caret at the end is passed as no caret, so the session works on the whole input.
    e.session.set_caret(e.caret < e.text.size() ? std::optional<std::size_t>(e.caret) : std::nullopt);
    e.session.requery();
}

// Left and Right: Ctrl jumps over syllable segments where the session follows the caret, else
// the caret moves one byte. The input is not handed back.
void move_caret(Edit& e, std::uint32_t key) {
    // An empty list means a plain one-byte move, either because Ctrl does not apply or because the
    // session reports no segments.
    const std::vector<std::size_t> offsets =
        e.ctrl && e.sync_caret ? e.session.segment_offsets() : std::vector<std::size_t>{};
    if (!offsets.empty()) {
        // Both searches leave out an offset equal to the caret, so a jump really moves. With
        // offsets 0, 2 and 5 and the caret at 2, Right goes to 5 and Left to 0; with no offset on
        // that side the caret stays, but the key still counts as handled.
        if (key == schemes::vk::right) {
            const auto next = std::upper_bound(offsets.begin(), offsets.end(), e.caret);
            if (next != offsets.end()) e.caret = *next;
        } else {
            const auto before = std::lower_bound(offsets.begin(), offsets.end(), e.caret);
            if (before != offsets.begin()) e.caret = *std::prev(before);
        }
        e.handled = true;
        e.composition.caret = e.caret;
        tell_session_caret(e);
        return;
    }
    if (key == schemes::vk::right && e.caret < e.text.size()) ++e.caret;
    if (key == schemes::vk::left && e.caret > 0) --e.caret;
    e.composition.caret = e.caret;
    // Otherwise the caret is known to the composition alone, and the session keeps querying the
    // whole text.
    if (e.sync_caret) tell_session_caret(e);
}

// Ctrl+Backspace: at the front of the input it takes back the newest chosen word with its code,
// elsewhere it deletes the segment before the caret. False when it did nothing.
bool erase_segment(Edit& e) {
    Global::CompositionState& composition = e.composition;
    if (e.partial_active && e.caret == 0 && !composition.partial_steps.empty()) {
        restore_partial_selection(composition);
        e.handled = true;
        // After the pop an earlier choice may still stand; keeping it stops hand_back from
        // clearing it when the input is empty.
        e.keep = composition.partial.active;
        return true;
    }
    const std::vector<std::size_t> offsets = e.session.segment_offsets();
    // Finds the last offset below the caret. For "nihaoma" with offsets 0, 2 and 5 and the caret
    // at 5 that is 2, so "hao" goes and "nima" is left with the caret at 2. With no offset below,
    // the function returns false and the caller falls back to an ordinary Backspace.
    const auto below = std::lower_bound(offsets.begin(), offsets.end(), e.caret);
    const std::size_t o = below != offsets.begin() ? *std::prev(below) : e.caret;
    if (o >= e.caret) return false;
    std::string& text = e.text;
    text.erase(o, e.caret - o);
    e.caret = o;
    // Removing a segment can bring two separators together: "ni'hao'ma" without "hao" is "ni''ma",
    // and one apostrophe is dropped to give "ni'ma". One left at the very front goes as well.
    if (o < text.size() && text[o] == '\'' && (o == 0 || text[o - 1] == '\'')) text.erase(o, 1);
    // A separator with nothing after it is dropped too: "ni'hao" loses "hao", then the apostrophe,
    // and ends as "ni" with the caret at 2.
    if (o == text.size() && o > 0 && text[o - 1] == '\'') {
        text.erase(o - 1, 1);
        e.caret = text.size();
    }
    e.handled = true;
    // Emptying the input this way leaves the chosen words in place, so that the next Backspace can
    // take the newest one back.
    e.keep = text.empty() && e.partial_active && !e.uiless && !composition.partial_steps.empty();
    return true;
}

// Backspace right after a choice gives the chosen word's code back; once keys were typed after
// it, they go first, one by one.
void erase_before_caret(Edit& e) {
    Global::CompositionState& composition = e.composition;
    // Set by insert_key_byte on the newest step. Once the typed keys are all deleted the text is
    // empty, and the condition below lets the undo through again.
    const bool typed = !composition.partial_steps.empty() && composition.partial_steps.back().input_added_after;
    if (e.partial_active && !e.uiless && e.caret_aware && !composition.partial_steps.empty() &&
        (!typed || e.text.empty())) {
        // The undo lengthens the input at its front, so the caret moves by the growth: "hao" with
        // caret 0 becomes "nihao" with caret 2. This is worked out on e.caret because hand_back
        // overwrites the composition's caret with it.
        const std::size_t before = composition.raw_input.size();
        e.handled = undo_partial_selection(composition);
        if (e.handled) {
            e.text = composition.raw_input;
            e.caret = std::min(e.caret + (e.text.size() - before), e.text.size());
        }
    } else if (e.caret > 0) {
        // At caret 0 with nothing to undo neither branch applies, and the unchanged text is handed
        // back.
        e.text.erase(e.caret - 1, 1);
        --e.caret;
        e.keep = e.text.empty() && e.partial_active && !e.uiless && e.caret_aware && !composition.partial_steps.empty();
    }
}

// Tells edit_composition how to answer: not_an_edit returns false so that the key is not claimed,
// refused claims it without changing anything, and inserted goes on to hand_back.
enum class Insertion { not_an_edit, refused, inserted };

// The byte of an ordinary key at the caret; no doubled apostrophes outside the IPA mode.
Insertion insert_key_byte(Edit& e, const KeyState& state, std::uint32_t key, char16_t ch) {
    const char byte = byte_for_key(state, key, ch, e.text, e.caret);
    if (byte == 0) return Insertion::not_an_edit;
    const std::string& text = e.text;
    const std::size_t caret = e.caret;
    // Looks at both sides of the caret, so a second apostrophe is refused both just after and just
    // before an existing one in "ni'hao".
    if (byte == '\'' && !state.ipa_mode &&
        ((caret > 0 && text[caret - 1] == '\'') || (caret < text.size() && text[caret] == '\'')))
        return Insertion::refused;
    e.text.insert(e.caret, 1, byte);
    ++e.caret;
    // From now on Backspace deletes typed bytes before it takes back the choice.
    if (!e.composition.partial_steps.empty()) e.composition.partial_steps.back().input_added_after = true;
    return Insertion::inserted;
}

// The edited text goes back to the session and into the composition.
void hand_back(Edit& e) {
    Global::CompositionState& composition = e.composition;
    session::IInputSession& session = e.session;
    // Chosen words do not outlive an emptied input unless the helper asked for it; the steps go
    // together with the partial state, since they describe how it was reached.
    if (e.text.empty() && !e.keep) {
        composition.partial.clear();
        composition.partial_steps.clear();
    }
    session.set_raw_text(e.text);
    session.set_converted_text(e.text);
    session.set_keep_raw_text(prefix_mode::is_number_input(e.text));
    // The session first queries with the new text, and only then gets a caret inside it; the query
    // below makes the result follow that caret.
    if (e.sync_caret && e.caret < e.text.size()) {
        session.requery();
        session.set_caret(e.caret);
    }
    session.requery();
    // Written from the same text the session received, because starting_caret takes a difference
    // between the two as a change the session made on its own.
    composition.raw_input = e.text;
    composition.caret = e.caret;
}

}  // namespace

// Returns true when the key belongs to the composition, even if it changed nothing, and false
// without touching the text when there is no session or the key is no edit. `handled` becomes true
// just for segment jumps, segment deletion and choices taken back.
bool edit_composition(std::uint32_t key, char16_t ch, std::uint32_t flags, int mode_state, bool caret_aware,
                      bool& handled) {
    handled = false;
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    if (!session) return false;
    Global::CompositionState& composition = Global::composition();
    Edit e{.session = *session, .composition = composition, .handled = handled, .text = session->input_text()};
    const KeyState state{.session = session.get(),
                         .raw_input = composition.raw_input,
                         .caret = composition.caret,
                         .character = ch,
                         .flags = flags,
                         .mode_state = mode_state,
                         .ipa_mode = Global::ipa_mode(),
                         .v_mode = Global::v_mode_setting()};
    e.caret = starting_caret(state, e.text, composition);
    e.caret_aware = caret_aware;
    e.uiless = Global::is_uiless();
    // In IPA mode, for prefix input and without a candidate window of our own, the session is not
    // asked to follow the caret, which also rules out jumping and deleting by segment.
    e.sync_caret = caret_aware && !e.uiless && !state.ipa_mode && !prefix_mode::is_prefix_input(e.text);
    // Compared for equality after masking, so Ctrl together with another modifier in the mask does
    // not count.
    e.ctrl = (flags & prefix_mode::kModifiers) == prefix_mode::kCtrl;
    e.partial_active = composition.partial.active;

    if (key == schemes::vk::left || key == schemes::vk::right) {
        move_caret(e, key);
        return true;
    }
    if (key == schemes::vk::back) {
        // A segment deletion that found nothing to do becomes an ordinary Backspace, so
        // Ctrl+Backspace is not lost.
        if (!(e.ctrl && e.sync_caret && erase_segment(e))) erase_before_caret(e);
    } else if (key == schemes::vk::delete_key) {
        // Delete leaves `keep` false, so removing the last byte with it also ends the partial
        // selection.
        if (e.caret < e.text.size()) e.text.erase(e.caret, 1);
    } else {
        const Insertion insertion = insert_key_byte(e, state, key, ch);
        if (insertion == Insertion::not_an_edit) return false;
        if (insertion == Insertion::refused) return true;
    }
    hand_back(e);
    return true;
}

void escape_keep_selected_prefix(const Global::SessionSides& sides, std::uint64_t client,
                                 std::uint64_t epoch, std::uint64_t request,
                                 const std::string& input) {
    // With the setting off, nothing typed or R mode active there is no input to drop while keeping
    // a prefix, so the whole composition ends. The reply then has its three text fields empty and
    // the caret at 0.
    if (!config::escape_keeps_selected_word() || input.empty() || prefix_mode::flags().r_mode) {
        Global::hide_candidate_window();
        Global::reset_composition_state(sides);
        Global::reply_kind() = platform::kReplyCompositionEdited;
        Global::candidate_list().reply_text = u"\t\t\t0";
        Global::send_reply_traced(sides, client, epoch, request);
        return;
    }
    // Only the input is emptied here; composition.partial is left alone, and its prefix goes into
    // the reply below.
    if (const std::shared_ptr<session::IInputSession> session = Global::input_session()) {
        session->set_raw_text("");
        session->set_converted_text("");
        session->requery();
    }
    // Nothing late may join a composition that lost its input.
    Global::request_cloud_candidates(sides.workers, "", 0, 0);
    Global::request_english_words(sides.workers, "", 0, 0, false);
    Global::request_mixed_candidates(sides.workers, {}, 0, 0);
    Global::request_ai_candidates(sides.workers, "", 0, 0);
    Global::english_query_pending() = false;
    Global::clear_prefix_mode_flags();
    Global::CompositionState& composition = Global::composition();
    composition.raw_input.clear();
    composition.preedit.clear();
    composition.caret = 0;
    // A position left by an earlier undo belongs to the input just dropped and must not move the
    // highlight in a later list.
    composition.restore_position = -1;
    composition.restore_input.clear();

    Global::reply_kind() = platform::kReplyCompositionEdited;
    Global::candidate_list().reply_text =
        Global::build_client_text_payload("", composition.partial.selected_prefix) + u"\t0";
    Global::send_reply_traced(sides, client, epoch, request);

    // With no preedit line and no candidates the window would have nothing to show, so an empty
    // page is published instead.
    if (config::parsed_settings().candidate_window_preedit_style ==
        config::CandidateWindowPreedit::empty) {
        Global::publish_empty_page(sides.window);
        return;
    }
    // The window keeps just the preedit line.
    sides.window.forget_published_page_text();
    Global::candidate_list().replace_candidates({});
    candidate_view::refresh_ui(sides, true);
}

void refresh_after_edit(const Global::SessionSides& sides, std::uint64_t client,
                        std::uint64_t epoch, std::u16string_view request_text) {
    Global::CompositionState& composition = Global::composition();
    // Taken and reset before the early returns, so a remembered position serves one refresh at
    // most and cannot reach a later, unrelated list.
    const std::int32_t index = std::exchange(composition.restore_position, -1);
    const std::string key = std::exchange(composition.restore_input, std::string());
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    if (composition.raw_input.empty() || !session) {
        Global::publish_empty_page(sides.window);
        return;
    }
    const std::string& text = session->input_text();
    // With the caret at the front no input lies before it to find candidates for, so the page is
    // empty although text remains.
    if (session->caret_position() == 0 && !text.empty()) {
        Global::publish_empty_page(sides.window);
        return;
    }
    candidate_build::build_candidates(sides, client, epoch, request_text);
    Global::CandidateListState& list = Global::candidate_list();
    if (index >= 0) {
        // The old index means something only in a list made from the same input, so the text up to
        // the caret is compared in lower case with the one stored with the choice.
        const std::string typed = platform::ascii_lowercase_copy(text.substr(0, std::min(session->caret_position(), text.size())));
        if (typed == key && list.candidate_count > 0 && list.page_size > 0) {
            // The list may be shorter than before, so the index is held to its last entry. With 5
            // per page, index 11 of 20 gives page 2, slot 1; with only 8 candidates it becomes 7,
            // page 1, slot 2. The page size was checked above because it is the divisor.
            const std::int32_t j = std::min(list.candidate_count - 1, index);
            list.page_index = j / list.page_size;
            list.highlighted_index = j % list.page_size;
            list.candidates_on_screen = true;
            candidate_view::refresh_ui(sides, false);
        }
    }
    Global::request_show_candidates();
}

}  // namespace editing
