/*
 * Takes one key request through a fixed table of steps and answers the client. handle_key calls
 * the steps in order until one returns true; a step that returns false lets the next one see the
 * key. The early steps handle requests and chords of their own, take_stock and judge_key then
 * record facts about the key, and later steps feed the session, copy its texts into the global
 * composition, and commit, look up or reply. Session, composition, candidate list and reply kind
 * are global state, so the order of the steps is part of the behaviour.
 */
#include "session/keys/key_steps.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/text.h"
#include "platform/ascii.h"
#include "config/config.h"
#include "config/sections/input.h"
#include "engine/candidates/ipa/cin_table.h"
#include "engine/schemes/date_time_modes.h"
#include "engine/schemes/virtual_keys.h"
#include "engine/schemes/word_item.h"
#include "platform/pipe_kinds.h"
#include "platform/utf16.h"
#include "session/editing/candidate_selection.h"
#include "session/editing/composition_editing.h"
#include "session/editing/key_predicates.h"
#include "session/editing/learning_jobs.h"
#include "session/global/async_requests.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/global/prefix_modes.h"
#include "session/input_session.h"
#include "session/keys/key_latency.h"
#include "session/view/candidate_page.h"
#include "session/view/candidate_view.h"
#include "session/view/page_texts.h"
#include "session/view/preedit.h"
#include "session/view/window_requests.h"

namespace keys {
namespace {

using editing::commit_push_text;
using editing::KeyState;
using lifecycle::KeyLatencyStage;

// The modifier chords, as the modifier bits of a key request.
constexpr std::uint32_t kShiftOnly = prefix_mode::kShift;
constexpr std::uint32_t kCtrlOnly = prefix_mode::kCtrl;
constexpr std::uint32_t kCtrlShift = prefix_mode::kCtrl | prefix_mode::kShift;
constexpr std::uint32_t kAltOnly = prefix_mode::kAlt;

// The worker thread's CIN table; an empty one when none can be loaded, so that the tone letters
// still come from their built-in spellings.
const ipa::IpaCinTable& cin_table() {
    // Static because the function returns a reference, which must still be valid after the catch
    // block has returned it.
    static const ipa::IpaCinTable none;
    try {
        return ipa::current_cin_table(config::data_paths().ipa_folder()).table;
    } catch (const std::exception&) {
        return none;
    }
}

bool pinyin_preedit_mode() { return config::effective_tsf_preedit() == config::TsfPreedit::pinyin; }

// Asks which mode is switched on, whereas shows_input_as_typed judges the text itself. V input has
// no flag in this list, so enter_learns_english_word tests for it separately.
bool any_prefix_flag() {
    const prefix_mode::Flags& f = prefix_mode::flags();
    return f.quick_phrase || f.unicode_mode || f.date_time_mode || f.emoji_mode || f.kaomoji_mode || f.symbol_mode ||
           f.jianpin_mode || f.y_mode || f.r_mode;
}

// R mode is absent here because finish_preedit puts its 'R' in front of the preedit itself.
bool shows_input_as_typed(const std::string& raw) {
    return prefix_mode::is_unicode_input(raw) || prefix_mode::is_date_time_input(raw) ||
           prefix_mode::is_quick_phrase_input(raw) || prefix_mode::is_emoji_input(raw) ||
           prefix_mode::is_kaomoji_input(raw) || prefix_mode::is_symbol_input(raw) ||
           prefix_mode::is_jianpin_input(raw) || prefix_mode::is_y_input(raw) || prefix_mode::is_v_input(raw);
}

bool has_tone_or_code_prefix(const std::string& text) {
    return text.starts_with("tone:") || text.starts_with("code:");
}

// The IPA hotkey chords: a symbol key with Ctrl or Alt and nothing above the modifiers, except
// the chords that belong to other commands.
bool ipa_hotkey_chord(std::uint32_t key, std::uint32_t flags) {
    const bool symbol_key = (key >= 0x30 && key <= 0x5A) || (key >= 0x60 && key <= 0x87) ||
                            (key >= 0xBA && key <= 0xC0) || (key >= 0xDB && key <= 0xDE);
    // The whole flags word is compared, not just the modifiers, so a state bit that lifts it above
    // 7 rules the chord out, as do the values 0 and 1.
    if (!symbol_key || flags < 2 || flags > 7) return false;
    const std::uint32_t mods = flags & prefix_mode::kModifiers;
    if (mods == kCtrlShift && (key == 'I' || key == 'F')) return false;
    // ipa_hotkey stands before transcription_commit in the table, so a Ctrl+digit chord let
    // through here could be taken as a symbol and would then not commit a transcription.
    if (mods == kCtrlOnly && (schemes::vk::is_slot_digit(key) || (key >= 0x61 && key <= 0x69))) return false;
    return !(mods == kAltOnly && key == 0x73);
}

std::shared_ptr<session::IInputSession> session_now() { return Global::input_session(); }

bool composing() {
    const std::shared_ptr<session::IInputSession> current = session_now();
    return current && !current->composition().empty();
}

// The session pointer is borrowed, not owned. Each step that needs a state builds a fresh one,
// because the caret, the input and the session itself can change from step to step.
KeyState key_state(const KeyContext& c) {
    const Global::CompositionState& composition = Global::composition();
    return {.session = session_now().get(),
            .raw_input = composition.raw_input,
            .caret = composition.caret,
            .character = c.key.character,
            .flags = c.key.flags,
            .mode_state = c.facts.mode_state,
            .ipa_mode = Global::ipa_mode(),
            .v_mode = Global::v_mode_setting()};
}

// The stage cannot be copied and is built straight into the caller's variable. That variable needs
// a name and a scope around the timed work: an unnamed stage would end at once and measure
// nothing.
KeyLatencyStage stage(const KeyContext& c, std::u16string_view name) {
    return KeyLatencyStage(c.key.client, c.key.epoch, c.key.request, name);
}

void build(const KeyContext& c) {
    const KeyLatencyStage timed = stage(c, lifecycle::kStageCandidates);
    candidate_build::build_candidates(c.sides, c.key.client, c.key.epoch, c.key.text);
}

// The outcome is left in the global reply kind and reply text, which the callers then send or
// push. A caller that needs the text later must copy it.
void select(KeyContext& c, std::uint32_t key, int slot, bool count_statistics) {
    const KeyLatencyStage timed = stage(c, lifecycle::kStageSelection);
    lifecycle::on_select_candidate(c.services.selection(), c.sides, key, c.key.client, c.key.epoch, slot,
                                   count_statistics, c.key.text);
}

void send_preedit_reply(const KeyContext& c) {
    Global::send_preedit_reply(c.sides, c.key.client, c.key.epoch, c.key.request);
}

// ---- requests and chords that never reach the engine ----

// Every key request names the client whose commits go into the history.
bool note_commit_context(KeyContext& c) {
    // The chord steps further down read these modifiers, so this step has to run before them.
    c.facts.mods = c.key.flags & prefix_mode::kModifiers;
    // A client that does not show the mode-state digit gets 0, and the key tests that take
    // mode_state then see no mode bits for it.
    c.facts.mode_state = c.key.features.mode_state ? Global::mode_state_bits() : 0;
    Global::set_commit_context(c.key.client, c.key.epoch, (c.key.context & kFlagNoCommitHistory) != 0);
    return false;
}

bool ipa_toggle_request(KeyContext& c) {
    if (!c.key.toggle_ipa) return false;
    c.services.toggle_ipa_mode();
    return true;
}

bool lone_shift_language_cycle(KeyContext& c) {
    const std::uint32_t chord = (c.key.context & (kFlagLoneShift | kFlagLanguageTarget1 | kFlagLanguageTarget2)) |
                                (c.key.flags & prefix_mode::kModifiers);
    // The target bits are masked off before the comparison, so a lone Shift counts with either
    // target: 0x18000000 is reduced to 0x10000000 and matches. A held modifier leaves one more bit
    // standing and the key goes on.
    if (c.key.key != schemes::vk::shift || (chord & (kFlagLoneShift | prefix_mode::kModifiers)) != kFlagLoneShift ||
        !c.key.features.trilingual_cycle)
        return false;
    c.services.switch_input_language(c.key);
    return true;
}

bool character_set_chord(KeyContext& c) {
    if (c.key.key != 'F' || c.facts.mods != kCtrlShift) return false;
    c.services.toggle_character_set(c.key);
    return true;
}

// A client with the IPA toggle request sends that instead; for it the chord goes on.
bool ipa_mode_chord(KeyContext& c) {
    if (c.key.key != 'E' || c.facts.mods != kCtrlShift || c.key.features.ipa_toggle) return false;
    c.services.toggle_ipa_mode();
    return true;
}

bool tone_digit(KeyContext& c) {
    if (c.key.key < '1' || c.key.key > '5' || c.facts.mods != kShiftOnly) return false;
    // An open composition is left as it is: the client gets a bare reply kind and no tone letter.
    // IPA mode is not asked for, so the chord works the same in the other modes.
    if (composing()) {
        c.send_kind(platform::kReplySelectionNone);
    } else {
        c.send_text(platform::kReplyCommitTextAndKey,
                    platform::utf8_to_utf16(editing::ipa_tone_for_digit(cin_table(), c.key.key)));
    }
    return true;
}

bool ipa_hotkey(KeyContext& c) {
    if (!Global::ipa_mode() || !ipa_hotkey_chord(c.key.key, c.key.flags)) return false;
    const std::string symbol = cin_table().hotkey_symbol(c.key.flags, c.key.key);
    // A chord without a symbol in the table is not used up; it goes on through the remaining steps
    // like another key.
    if (symbol.empty()) return false;
    // While something is being composed the hotkey is swallowed, so the symbol does not land in
    // the middle of unfinished input.
    if (composing()) {
        c.send_kind(platform::kReplyPageUnchanged);
    } else {
        c.send_text(platform::kReplyCommitTextAndKey, platform::utf8_to_utf16(symbol));
    }
    return true;
}

bool pronunciation_page_chord(KeyContext& c) {
    if (c.key.key != schemes::vk::enter || c.facts.mods != kCtrlShift) return false;
    // The page is settled first: the rendered page is awaited and its texts are filled in before
    // the highlighted index is used to open the choice.
    lifecycle::wait_for_rendered_page(c.services.selection(), c.key.key);
    candidate_markup::ensure_page_texts(c.sides.page_view);
    // The chord works as a toggle. With the pronunciation page already open it puts back the list
    // that page replaced.
    if (Global::substitute_lists().pronunciation_page_active) {
        c.services.restore_saved_candidate_page();
    } else {
        candidate_page::open_pronunciation_choice(c.sides,
                                                  Global::candidate_list().highlighted_index);
    }
    c.send_kind(platform::kReplyPageUnchanged);
    return true;
}

bool transcription_commit(KeyContext& c) {
    const bool digit_slot = schemes::vk::is_slot_digit(c.key.key) && c.facts.mods == kCtrlOnly;
    if (!(c.key.key == schemes::vk::enter && c.facts.mods == kCtrlOnly) && !digit_slot) return false;
    // Slots count from 0: Ctrl+1 gives 0 and Ctrl+3 gives 2. Ctrl+Enter takes the highlighted slot
    // instead.
    const int slot = digit_slot ? static_cast<int>(c.key.key - '1') : Global::candidate_list().highlighted_index;
    lifecycle::wait_for_rendered_page(c.services.selection(), c.key.key);
    candidate_markup::ensure_page_texts(c.sides.page_view);
    // The result is not looked at: whether or not a transcription was committed, the chord ends
    // here with the same reply, so it does not reach the engine as a key.
    c.services.commit_transcription(slot, c.key);
    c.send_kind(platform::kReplySelectionNone);
    return true;
}

// ---- an ordinary key ----

// Takes stock before anything changes: a substitute list that this key does not use goes, and
// in R mode the caret counts without the 'R' shown in front.
bool take_stock(KeyContext& c) {
    KeyFacts& f = c.facts;
    const std::uint32_t key = c.key.key;
    f.uiless = Global::is_uiless();
    f.caret_feature = c.key.features.caret_in_composition;
    Global::CompositionState& composition = Global::composition();
    const Global::CandidateListState& list = Global::candidate_list();
    f.arrow = key == schemes::vk::left || key == schemes::vk::right;
    const bool horizontal = (c.key.context & kFlagHorizontalHighlight) != 0;
    f.eligible = horizontal && f.arrow && f.mods == 0 && !f.uiless && f.caret_feature;
    // Right may move the highlight whenever the caret is at the end and there are candidates; Left
    // needs a candidate before the highlighted one. On page 1 with 5 per page and slot 0 the index
    // is 5, so Left moves the highlight; on page 0, slot 0 it is 0 and Left moves the caret.
    f.arrow_moves_highlight = f.eligible && composition.caret >= composition.raw_input.size() &&
                              list.candidate_count > 0 &&
                              (key == schemes::vk::right || list.page_index * list.page_size + list.highlighted_index > 0);
    if (Global::substitute_list_active()) {
        const KeyState state = key_state(c);
        // Ctrl or Alt drops the substitute list even when the key alone would select or page.
        if ((f.mods & (prefix_mode::kCtrl | prefix_mode::kAlt)) != 0 ||
            !(editing::selects_by_key(state, key) || editing::is_paging_key(state, key) || f.arrow_moves_highlight))
            c.services.restore_saved_candidate_page();
    }
    // For "Rka" with the caret at 3 this gives 2, the offset in the session's own "ka";
    // finish_preedit adds the one back. It must follow the highlight test above, which compares
    // caret and raw_input while both still count the 'R'.
    if (prefix_mode::flags().r_mode && composition.raw_input.starts_with('R') && composition.caret > 0)
        --composition.caret;

    const std::shared_ptr<session::IInputSession> current = session_now();
    // Read from the session rather than from raw_input, so in R mode it lacks the 'R'; steps that
    // need the text as the user sees it put the letter back.
    f.input = current ? current->input_text() : std::string();
    // Length and caret are kept from before the key because wubi_commit asks for them after the
    // engine has already taken it.
    f.length_before = f.input.size();
    f.caret_before = composition.caret;
    f.scheme = current ? std::optional(current->scheme_type()) : std::nullopt;
    f.pinyin = f.scheme && schemes::is_pinyin_scheme(*f.scheme);
    f.ipa = Global::ipa_mode();
    // A snapshot from before arm_r_mode runs. The key that switches the mode on is therefore still
    // judged as an ordinary one, while finish_preedit asks the live flag.
    f.r_mode = prefix_mode::flags().r_mode;
    return false;
}

bool shift_enter(const KeyContext& c) {
    return c.key.key == schemes::vk::enter && c.facts.mods == kShiftOnly && !c.facts.input.empty();
}

// Shift+Enter in double pinyin commits the keys typed, not the syllables they stand for.
bool shuangpin_code(const KeyContext& c) {
    const KeyFacts& f = c.facts;
    // Without a session the scheme is an empty optional, which compares unequal to Shuangpin, so
    // the answer is then false.
    return shift_enter(c) && f.scheme == schemes::SchemeType::Shuangpin && !f.ipa && !f.r_mode &&
           !prefix_mode::is_prefix_input(f.input);
}

// Enter on input that is no pinyin teaches it as an English word.
bool enter_learns_english_word(KeyContext& c) {
    const KeyFacts& f = c.facts;
    const std::shared_ptr<session::IInputSession> current = session_now();
    if (c.key.key != schemes::vk::enter || f.input.empty() || shuangpin_code(c) || !config::enter_learns_english_word() ||
        f.ipa || !current)
        return false;
    // The word is saved in three cases: a prefix mode is on, the input reads as V input, or a
    // pinyin scheme calls the input invalid. Plain wubi input fits none of them.
    if (any_prefix_flag() || prefix_mode::is_v_input(f.input) || (f.pinyin && !current->is_valid_input()))
        lifecycle::post_english_word_save(c.services.selection().learning_jobs(), f.r_mode ? "R" + f.input : f.input);
    // Saving does not use Enter up; the later steps still decide what the key commits.
    return false;
}

bool shift_enter_commits_as_typed(KeyContext& c) {
    if (!shift_enter(c)) return false;
    const KeyFacts& f = c.facts;
    std::string text = f.r_mode ? "R" + f.input : f.input;
    if (shuangpin_code(c)) {
        // No null check is needed, since shuangpin_code holds only when take_stock found a session
        // with a scheme.
        std::string code = session_now()->code_copy();
        // The separators are not part of what is committed: "ni'hk" becomes "nihk". If nothing is
        // left, the input text from above stands.
        std::erase(code, '\'');
        if (!code.empty()) text = std::move(code);
    }
    // Words already chosen from this composition go in front, so with "你" selected and "hao" left
    // the client receives "你hao".
    c.send_text(platform::kReplyCommitTextAndKey,
                platform::utf8_to_utf16(Global::composition().partial.selected_prefix + text));
    return true;
}

bool arm_r_mode(KeyContext& c) {
    KeyFacts& f = c.facts;
    // Only an empty input outside IPA mode can start the mode, so an R typed inside a composition
    // stays a letter.
    if (f.input.empty() && !f.ipa && prefix_mode::arm_for_key(c.key.key, f.mods, c.key.character) == 'R') {
        Global::enter_r_mode(c.services.create_japanese_session());
        // Keeps feed_engine from handing this R to the new session as input; the letter is only
        // shown, by finish_preedit.
        f.just_armed_r = true;
    }
    return false;
}

bool escape_keeps_selected_prefix(KeyContext& c) {
    // This has to come before the next step, which would end the whole composition on Escape.
    // Without a partial selection, for a UI-less client or for one without the caret feature,
    // Escape falls through to that step.
    if (c.key.key != schemes::vk::escape || !Global::composition().partial.active || c.facts.uiless ||
        !c.facts.caret_feature)
        return false;
    editing::escape_keep_selected_prefix(c.sides, c.key.client, c.key.epoch, c.key.request,
                                         c.facts.input);
    return true;
}

bool shift_or_escape_ends_composition(KeyContext& c) {
    const std::uint32_t key = c.key.key;
    // Shift arrives here only when the language cycle above did not take it. Nothing is sent from
    // this step, and neither Shift nor Escape reaches the engine steps.
    if (key != schemes::vk::shift && key != schemes::vk::escape && key != schemes::vk::left_shift && key != schemes::vk::right_shift) return false;
    Global::hide_candidate_window();
    Global::reset_composition_state(c.sides);
    return true;
}

// What the key is, judged before the engine sees it.
bool judge_key(KeyContext& c) {
    KeyFacts& f = c.facts;
    const std::uint32_t key = c.key.key;
    const char16_t ch = c.key.character;
    const std::string& input = f.input;
    const KeyState state = key_state(c);
    // Judged first because navigation and selection below both give way to it: a key that types an
    // IPA symbol must not also page or pick a candidate.
    f.ipa_char = editing::is_ipa_symbol_char(f.ipa, ch, input.size(), has_tone_or_code_prefix(input));
    f.nav_key = !f.ipa_char && editing::is_navigation_key(state, key);
    f.apostrophe_sep = editing::is_apostrophe_separator(state, key, ch);
    // The caret is limited to the input length, since the two come from different records: with 3
    // bytes of input and a caret of 5 the test uses 3.
    f.semicolon_pair = editing::semicolon_completes_pair(
        state, key, ch, input, std::min<std::uint64_t>(input.size(), Global::composition().caret));
    f.separator = editing::is_mid_sentence_help_code_key(state, key, ch, input) ||
                  editing::is_end_help_code_key(state, key, ch, input);
    f.slash = editing::is_slash_help_code_key(state, key, ch, input);
    f.date_time = editing::date_time_key_accepts(state, key, ch, input);
    f.v_char = editing::is_v_mode_char(state, ch, input);
    // Keeps the shifted digit from counting as punctuation but is left out of edit_key, so unless
    // the key also selects or navigates it reaches the session through on_key as other_key.
    f.v_shift_digit = !f.v_char && f.mods == kShiftOnly && schemes::vk::is_slot_digit(key) && prefix_mode::is_v_input(input);
    f.jp_minus = editing::is_japanese_minus(state, key, ch);
    // Zero means no pick, and a value above zero is handed on as true to pick_character. V input
    // and the Japanese minus must be known first because they are part of the decision.
    f.word_pick = editing::word_to_character_direction(key, ch, c.key.flags, f.v_char, f.jp_minus);
    f.selection_key = !f.ipa_char && editing::selects_by_key(state, key);
    const bool typed_into_input = f.apostrophe_sep || f.semicolon_pair || f.separator || f.slash || f.date_time ||
                                  f.v_char || f.v_shift_digit;
    // A word-to-character key commits even if it could also be typed into the input; plain
    // punctuation commits only if no input rule claims it. In IPA mode neither does.
    f.commit_punct =
        !f.ipa && (f.word_pick != 0 || (!typed_into_input && editing::is_direct_punctuation(state, key, ch)));
    // An arrow counts as an edit only while it moves the caret. When it moves the highlight it
    // must stay out of the engine, and page_or_highlight takes it at the end of the table.
    f.edit_key = f.ipa_char || (f.arrow && !f.arrow_moves_highlight) || key == schemes::vk::back || key == schemes::vk::delete_key ||
                 schemes::vk::is_letter(key) || f.apostrophe_sep || f.semicolon_pair || f.separator || f.slash || f.jp_minus ||
                 f.date_time || f.v_char;
    // What is left after the other groups. Those groups may overlap, and feed_engine settles that
    // by asking for edit_key first.
    f.other_key = !(f.commit_punct || f.selection_key || f.nav_key || f.edit_key);
    return false;
}

// The highlighted candidate (or, on a menu entry, the first of the page) is committed by the
// punctuation key; a word-to-character key commits one character of it.
bool punctuation_commits(KeyContext& c) {
    if (!c.facts.commit_punct) return false;
    Global::reply_kind() = platform::kReplyCommitText;
    // With nothing composed there is no candidate to commit: leftover state is cleared and the
    // step ends the key without sending a reply.
    if (!composing()) {
        Global::reset_composition_state(c.sides);
        return true;
    }
    {
        const KeyLatencyStage timed = stage(c, lifecycle::kStageCandidates);
        candidate_markup::ensure_page_texts(c.sides.page_view);
    }
    Global::CandidateListState& list = Global::candidate_list();
    // The default answer is the highlighted text as the page shows it; the branches below replace
    // it for a menu entry or a picked character.
    list.reply_text = editing::page_text_at(list.page_texts, list.highlighted_index);
    const auto entry = [&list](std::int32_t slot) -> const schemes::WordItem* {
        if (list.page_size <= 0 || list.page_index < 0 || slot < 0 ||
            slot >= static_cast<std::int32_t>(list.page_texts.size()))
            return nullptr;
        // Turns a slot of the page into an index of the full list: page 2 with 5 per page and slot
        // 3 gives 13. The last page can be short, so the index is checked against the list as
        // well.
        const std::size_t at = static_cast<std::size_t>(list.page_index) * list.page_size + slot;
        return at < list.candidates.size() ? &list.candidates[at] : nullptr;
    };
    const schemes::WordItem* highlighted = entry(list.highlighted_index);
    if (highlighted != nullptr) {
        const schemes::WordItem* chosen = highlighted;
        int index = list.highlighted_index;
        if (tarnwick::local_modes::is_menu_candidate(*highlighted)) {
            list.reply_text = editing::page_text_at(list.page_texts, 0);
            chosen = entry(0);
            // -2 marks that the page has no first entry to stand in, which keeps the statistics
            // below from counting anything.
            index = chosen != nullptr ? 0 : -2;
        } else if (c.facts.word_pick != 0) {
            // The character is taken from the text in the output script, so it matches what the
            // user reads. If nothing can be picked, the whole candidate is committed under the
            // plain commit kind.
            if (const std::optional<std::string> picked =
                    editing::pick_character(Global::to_output_script(chosen->text), c.facts.word_pick > 0)) {
                Global::reply_kind() = platform::kReplyCommitTextAndKey;
                list.reply_text = platform::utf8_to_utf16(*picked);
            }
        }
        if (index >= 0 && chosen != nullptr && !Global::ipa_mode() &&
            chosen->source_scheme != schemes::SchemeType::JapaneseRomaji &&
            editing::counts_for_first_word_statistics(*chosen)) {
            const Global::PartialSelection& partial = Global::composition().partial;
            // A hit is the very first candidate of the first page: page 0, index 0 counts as true,
            // page 1, index 0 as false. After a partial selection it is a hit only if that
            // selection is still learnable.
            const bool hit = list.page_index == 0 && index == 0 && (!partial.active || partial.learnable);
            c.services.selection().record_first_word_hit(hit);
        }
    }
    c.send();
    return true;
}

// ---- the engine ----

bool feed_engine(KeyContext& c) {
    KeyFacts& f = c.facts;
    const std::uint32_t key = c.key.key;
    Global::CompositionState& composition = Global::composition();
    f.caret_aware = f.edit_key && f.caret_feature;
    const std::shared_ptr<session::IInputSession> current = session_now();
    // Back with nothing after the 'R' has no letter to delete, so it removes the mode itself.
    if (f.r_mode && key == schemes::vk::back && f.input.empty()) {
        Global::reset_composition_state(c.sides);  // leaves R mode
    } else if (f.edit_key && !f.just_armed_r) {
        // Noted before the edit, because the edit may end the partial selection; answer_edit could
        // then no longer tell from the state afterwards that a reply is due.
        f.undo_before = key == schemes::vk::back && composition.partial.active && !f.uiless && f.caret_aware;
        bool handled = false;
        {
            const KeyLatencyStage timed = stage(c, lifecycle::kStageEngine);
            editing::edit_composition(key, c.key.character, c.key.flags, f.mode_state, f.caret_aware, handled);
        }
        // An eligible arrow counts as edited even if the editor did not handle it, so that
        // answer_edit still sends the client its text and caret.
        f.edit_result = f.eligible || handled;
    } else if (f.other_key && current) {
        const KeyLatencyStage timed = stage(c, lifecycle::kStageEngine);
        current->on_key(key, c.key.flags, c.key.character);
    }
    return false;
}

bool copy_composition(KeyContext& c) {
    Global::CompositionState& composition = Global::composition();
    // Fetched after the engine has run, because a reset may have put another session in place; the
    // steps below share this pointer.
    c.current = session_now();
    if (c.current) {
        composition.preedit = c.current->preedit();
        composition.raw_input = c.current->input_text();
    }
    // IPA mode shows exactly what was typed, whatever preedit the session offers.
    if (c.facts.ipa) composition.preedit = composition.raw_input;
    return false;
}

// In IPA mode a code that maps to exactly one symbol and starts no longer code is committed at
// once, with the count of units it replaces.
bool instant_ipa_commit(KeyContext& c) {
    if (!c.facts.ipa || !c.facts.ipa_char) return false;
    const std::string raw = Global::composition().raw_input;
    if (raw.empty() || has_tone_or_code_prefix(raw)) return false;
    // Input such as "t" or "co" may still grow into one of the prefixes, so it waits even if it
    // already maps to a single symbol.
    if (std::string_view("tone:").starts_with(raw) || std::string_view("code:").starts_with(raw)) return false;
    const ipa::IpaCinTable& table = cin_table();
    const std::vector<std::string>& symbols = table.lookup(raw);
    if (symbols.size() != 1 || table.has_longer_code(raw)) return false;
    // The count and the symbol are joined by a tab: a two-letter code "ng" for "ŋ" becomes "2\tŋ".
    const std::u16string text =
        platform::utf8_to_utf16(std::to_string(raw.size())) + u"\t" + platform::utf8_to_utf16(symbols.front());
    // The composition is dropped only once the push is written; after a failed push the typed code
    // stays and can still be edited.
    if (c.services.push(c.key.client, c.key.epoch, platform::kPushCommitWithCount, text)) {
        Global::reset_composition_state(c.sides);
        c.services.suppress_next_hide(c.key.client, c.key.epoch);
    }
    // The push carries the symbol; when it failed, the reply must not hand the client whatever
    // the prepared text holds to commit instead.
    if (Global::is_uiless() || pinyin_preedit_mode()) {
        Global::candidate_list().reply_text.clear();
        c.send();
    }
    return true;
}

bool finish_preedit(KeyContext& c) {
    Global::CompositionState& composition = Global::composition();
    // Empty input ends the prefix modes, except R mode, where a lone 'R' with nothing after it is
    // a valid state.
    if ((!c.current || c.current->input_text().empty()) && !prefix_mode::flags().r_mode)
        Global::clear_prefix_mode_flags();
    if (!c.facts.ipa) {
        if (prefix_mode::flags().r_mode) {
            // Undoes what take_stock took away: "ka" with caret 2 becomes "Rka" with caret 3. Text
            // and caret must change together, or the next key would count from the wrong place.
            composition.preedit = "R" + composition.preedit;
            composition.raw_input = "R" + composition.raw_input;
            ++composition.caret;
        }
        // The prefix modes show their input as typed.
        if (shows_input_as_typed(composition.raw_input)) composition.preedit = composition.raw_input;
    }
    Global::update_shuangpin_preedit();
    return false;
}

// Pushes a commit the selection just made, keeping the composition that follows it.
bool push_commit(KeyContext& c, const std::u16string& text) {
    const KeyLatencyStage timed = stage(c, lifecycle::kStageWorkerPush);
    // The kind is tested first, so a selection that left anything but a plain commit pushes
    // nothing. On false the callers leave the next hide request alone.
    if (Global::reply_kind() != platform::kReplyCommitText ||
        !c.services.push(c.key.client, c.key.epoch, platform::kPushCommitWithCount, commit_push_text(text)))
        return false;
    return true;
}

// Wubi commits by the letters alone: a code with one full match, or a fifth letter after a full
// code, which then starts the next composition.
bool wubi_commit(KeyContext& c) {
    const std::shared_ptr<session::IInputSession> current = session_now();
    // The scheme is not tested here; the session's answers to the two full-code questions below
    // decide whether a commit is due.
    if (!current || Global::ipa_mode() || !schemes::vk::is_letter(c.key.key)) return false;
    Global::CompositionState& composition = Global::composition();
    const bool partial = composition.partial.active;
    if (config::wubi_four_code_auto_commit() && current->wubi_unique_full_code() && !partial) {
        // The list is built before the selection, and the highlight set to its first entry,
        // because the selection takes its candidate from there.
        build(c);
        Global::candidate_list().highlighted_index = 0;
        // The letters made this choice and not the user, so it stays out of the statistics; the
        // fifth-letter commit below does count.
        select(c, schemes::vk::space, 0, false);
        if (push_commit(c, Global::candidate_list().reply_text)) {
            Global::reset_composition_state(c.sides);
            c.services.suppress_next_hide(c.key.client, c.key.epoch);
        }
        // These clients take their text from the reply, so they need one even after the push.
        if (Global::is_uiless() || pinyin_preedit_mode()) c.send();
        return true;
    }
    // Both facts date from before the key: four letters with the caret behind them make this
    // letter the fifth. The option is needed only while mixed pinyin is on; without it a fifth
    // letter commits in any case.
    if (c.facts.length_before == 4 && c.facts.caret_before == 4 && current->wubi_has_full_code() &&
        (config::wubi_fifth_code_top_commit() || !config::wubi_mixed_pinyin()) && !partial) {
        build(c);
        Global::candidate_list().highlighted_index = 0;
        select(c, schemes::vk::space, 0, true);
        // A copy, because the list is rebuilt for the new letter before this text is pushed.
        const std::u16string saved = Global::candidate_list().reply_text;
        // The typed character keeps its case; if it is no ASCII letter, the virtual key supplies
        // the lower-case one. The range test comes before the cast, which would otherwise cut
        // U+0141 down to 0x41, an 'A'.
        const char letter = c.key.character < 0x80 && platform::is_ascii_letter(static_cast<char>(c.key.character))
                                ? static_cast<char>(c.key.character)
                                : schemes::vk::lower_letter(c.key.key);
        composition.partial.clear();
        composition.partial_steps.clear();
        // Asked for again because the selection may have changed the session. With both texts set,
        // requery replaces the whole composition by the one letter instead of adding to the old
        // code.
        if (const std::shared_ptr<session::IInputSession> now = session_now()) {
            now->set_raw_text(std::string(1, letter));
            now->set_converted_text(std::string(1, letter));
            {
                const KeyLatencyStage timed = stage(c, lifecycle::kStageEngine);
                now->requery();
            }
            // copy_composition has already run for this key, so the new texts and the caret, now
            // 1, have to be copied here.
            composition.raw_input = now->input_text();
            composition.preedit = now->preedit();
        }
        Global::update_shuangpin_preedit();
        composition.caret = composition.raw_input.size();
        build(c);
        Global::request_show_candidates();
        // By now the new composition and its page are in place. Unlike the first branch there is
        // no reset, since the letter must live on, and skipping the next hide keeps its window up.
        if (push_commit(c, saved)) c.services.suppress_next_hide(c.key.client, c.key.epoch);
        if (Global::is_uiless()) {
            send_preedit_reply(c);
        } else if (pinyin_preedit_mode()) {
            c.send_text(platform::kReplyInlinePreedit, preedit::display_text());
        }
        return true;
    }
    return false;
}

// ---- late look-ups ----

bool request_late_lookups(KeyContext& c) {
    const std::shared_ptr<session::IInputSession>& current = c.current;
    // Keys that move through the list or pick from it are no reason for a new query.
    if (!current || c.facts.nav_key || c.facts.selection_key) return false;
    const bool ipa = c.facts.ipa;
    const bool prefix_input = prefix_mode::is_prefix_input(current->input_text());
    if (!ipa && !prefix_input) {
        const session::CompositionSnapshot snapshot = current->composition_snapshot();
        if (snapshot.reads_as_pinyin) {
            const KeyLatencyStage timed = stage(c, lifecycle::kStageAsyncQuery);
            Global::request_cloud_candidates(c.sides.workers, snapshot.pinyin, c.key.client, c.key.epoch);
        }
    }
    // AI is asked only about a whole, valid pinyin input: a trailing help code or words already
    // selected rule it out, and so does an IPA or prefix input.
    const bool ai_ok = !ipa && !prefix_input && schemes::is_pinyin_scheme(current->scheme_type()) &&
                       current->is_valid_input() && !current->has_trailing_help_code() &&
                       !Global::composition().partial.active;
    const KeyLatencyStage timed = stage(c, lifecycle::kStageAsyncQuery);
    // The call is made in the other cases too, then with an empty text.
    Global::request_ai_candidates(c.sides.workers, ai_ok ? current->pinyin_text() : std::string(),
                                  c.key.client, c.key.epoch);
    return false;
}

// ---- the answer ----

// A key that edited the composition is answered here; the selection and caret steps still
// see it.
bool answer_edit(KeyContext& c) {
    const KeyFacts& f = c.facts;
    const std::uint32_t key = c.key.key;
    Global::CompositionState& composition = Global::composition();
    // undo_before tells of a partial selection before the edit, this of one that is still there
    // after it; either makes a Back key answer with the edited composition.
    const bool undo_now = key == schemes::vk::back && composition.partial.active && !f.uiless && f.caret_aware;
    // The separator and slash keys are missing on purpose of the order: they are answered below as
    // edits when the editor handled them.
    const bool composing_key = f.ipa_char || schemes::vk::is_letter(key) || f.apostrophe_sep || f.semicolon_pair ||
                               f.jp_minus || f.date_time || f.v_char;
    if (composing_key) {
        if (f.uiless) {
            build(c);
            send_preedit_reply(c);
        } else if (pinyin_preedit_mode()) {
            c.send_text(platform::kReplyInlinePreedit, preedit::display_text());
        }
    } else if (key == schemes::vk::back || key == schemes::vk::delete_key || f.edit_result) {
        const bool empty = !c.current || c.current->composition().empty();
        if (f.uiless) {
            if (empty) {
                Global::reset_composition_state(c.sides);
                // For a UI-less client emptied input is reported as a page state holding just the
                // tab, since there is no page left to build.
                c.send_text(platform::kReplyPageState, u"\t");
            } else {
                build(c);
                send_preedit_reply(c);
            }
        } else if (f.edit_result || f.undo_before || undo_now) {
            // Text and caret travel in one reply, the caret as a decimal number after the last
            // tab, so a caret of 3 ends the payload with "\t3".
            c.send_text(platform::kReplyCompositionEdited,
                        Global::build_client_text_payload(composition.raw_input, composition.partial.selected_prefix) +
                            u"\t" + platform::utf8_to_utf16(std::to_string(composition.caret)));
            // The reply is already out at this point, so the client does not wait while the
            // candidates are rebuilt.
            const KeyLatencyStage timed = stage(c, lifecycle::kStageCandidates);
            editing::refresh_after_edit(c.sides, c.key.client, c.key.epoch, c.key.text);
        } else if (pinyin_preedit_mode() && !empty) {
            c.send_text(platform::kReplyInlinePreedit, preedit::display_text());
        }
    } else if (f.uiless && f.edit_key && !f.arrow && key != schemes::vk::back) {
        build(c);
        send_preedit_reply(c);
    }
    return false;
}

bool select_by_key(KeyContext& c) {
    const std::uint32_t key = c.key.key;
    // Space selects without further tests, but a digit only when it was not typed as part of an
    // IPA symbol, a date or V input.
    if (key != schemes::vk::space && !(schemes::vk::is_slot_digit(key) && !c.facts.ipa_char && !c.facts.date_time && !c.facts.v_char))
        return false;
    // The real key goes along with slot -1, where wubi_commit passes Space and slot 0 to force the
    // first candidate.
    select(c, key, -1, true);
    c.send();
    return true;
}

// Left and Right move the caret in the composition; the page follows the text before it.
bool caret_arrow(KeyContext& c) {
    const KeyFacts& f = c.facts;
    if (!f.arrow || f.arrow_moves_highlight) return false;
    if (f.uiless) {
        build(c);
        send_preedit_reply(c);
        return true;
    }
    const std::string text = c.current ? c.current->input_text() : std::string();
    const std::size_t position = c.current ? c.current->caret_position() : 0;
    // With the caret at the very start there is no text before it to look up, so an empty page is
    // published instead of the old candidates.
    if (position == 0 && !text.empty()) {
        Global::publish_empty_page(c.sides.window);
    } else if (f.caret_aware && !f.ipa && !prefix_mode::is_prefix_input(text) && !text.empty()) {
        build(c);
        Global::request_show_candidates();
    } else {
        // Reached for IPA and prefix input, for empty text and for clients without the caret
        // feature: the view is refreshed without building a new list.
        const KeyLatencyStage timed = stage(c, lifecycle::kStageCandidates);
        candidate_view::refresh_ui(c.sides, true);
    }
    return true;
}

bool page_or_highlight(KeyContext& c) {
    const KeyFacts& f = c.facts;
    // A character that belongs to V or IPA input was already typed by the engine step and must not
    // turn the page as well.
    if ((editing::is_paging_key(key_state(c), c.key.key) || f.arrow_moves_highlight) && !f.v_char && !f.ipa_char)
        c.services.navigate(c.key, f.arrow_moves_highlight);
    // Last step of the table, so it ends the run for whatever key is left, even if there was
    // nothing to page.
    return true;
}

// Steps depend on those above them: take_stock must precede judge_key, arm_r_mode must precede
// feed_engine, and copy_composition must follow it. A new step belongs after the one that sets the
// facts it reads.
constexpr KeyStep kSteps[] = {
    {"commit context", note_commit_context},
    {"IPA toggle request", ipa_toggle_request},
    {"lone-Shift language cycle", lone_shift_language_cycle},
    {"Ctrl+Shift+F character set", character_set_chord},
    {"Ctrl+Shift+E IPA mode", ipa_mode_chord},
    {"Shift+digit tone letter", tone_digit},
    {"IPA hotkey", ipa_hotkey},
    {"Ctrl+Shift+Enter pronunciation page", pronunciation_page_chord},
    {"Ctrl+Enter or Ctrl+digit transcription", transcription_commit},
    {"take stock", take_stock},
    {"Enter learns an English word", enter_learns_english_word},
    {"Shift+Enter commits as typed", shift_enter_commits_as_typed},
    {"R prefix mode", arm_r_mode},
    {"Escape keeps the selected prefix", escape_keeps_selected_prefix},
    {"Shift or Escape ends the composition", shift_or_escape_ends_composition},
    {"judge the key", judge_key},
    {"punctuation commits", punctuation_commits},
    {"the engine", feed_engine},
    {"copy the composition", copy_composition},
    {"IPA code commits at once", instant_ipa_commit},
    {"preedit of the prefix modes", finish_preedit},
    {"wubi commits by letters", wubi_commit},
    {"late look-ups", request_late_lookups},
    {"answer an edit", answer_edit},
    {"select by key", select_by_key},
    {"caret arrows", caret_arrow},
    {"paging and highlight", page_or_highlight},
};

}  // namespace

void KeyContext::send() { Global::send_reply_traced(sides, key.client, key.epoch, key.request); }

void KeyContext::send_kind(std::int32_t kind) {
    Global::reply_kind() = kind;
    send();
}

void KeyContext::send_text(std::int32_t kind, std::u16string text) {
    // This overwrites the shared reply text, so a caller that still needs the old one has to save
    // it first.
    Global::candidate_list().reply_text = std::move(text);
    send_kind(kind);
}

std::span<const KeyStep> key_steps() { return kSteps; }

void handle_key(const KeyRequest& key, KeyServices& services, const Global::SessionSides& sides) {
    KeyContext context{.key = key, .services = services, .sides = sides, .facts = {}, .current = nullptr};
    // The reply kind is global and would otherwise keep the value of the previous key; steps that
    // send without naming a kind rely on this default.
    Global::reply_kind() = platform::kReplyCommitText;
    for (const KeyStep& step : kSteps)
        if (step.take(context)) return;
}

}  // namespace keys
