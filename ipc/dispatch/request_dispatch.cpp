#include "ipc/dispatch/request_dispatch.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "catalogues/scheme_type.h"
#include "config/config.h"
#include "config/sections/input.h"
#include "engine/candidates/ipa/cin_table.h"
#include "engine/schemes/date_time_modes.h"
#include "engine/schemes/virtual_keys.h"
#include "engine/schemes/word_item.h"
#include "ipc/clients/client_registry.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/dispatch/candidate_navigation.h"
#include "ipc/dispatch/language_switches.h"
#include "ipc/dispatch/transcription_commit.h"
#include "ipc/lifecycle/key_latency.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/lifecycle/lifecycle_worker.h"
#include "ipc/protocol/pipe_messages.h"
#include "ipc/protocol/shared_input.h"
#include "platform/ascii.h"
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
#include "session/view/candidate_page.h"
#include "session/view/candidate_view.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"
#include "session/view/preedit.h"
#include "session/view/window_requests.h"

namespace lifecycle {
namespace {

using editing::commit_push_text;
using editing::counts_for_first_word_statistics;
using editing::date_time_key_accepts;
using editing::edit_composition;
using editing::escape_keep_selected_prefix;
using editing::ipa_tone_for_digit;
using editing::is_apostrophe_separator;
using editing::is_direct_punctuation;
using editing::is_end_help_code_key;
using editing::is_ipa_symbol_char;
using editing::is_japanese_minus;
using editing::is_mid_sentence_help_code_key;
using editing::is_navigation_key;
using editing::is_paging_key;
using editing::is_slash_help_code_key;
using editing::is_v_mode_char;
using editing::KeyState;
using editing::page_text_at;
using editing::pick_character;
using editing::refresh_after_edit;
using editing::selects_by_key;
using editing::semicolon_completes_pair;
using editing::word_to_character_direction;

// The modifier chords, as the modifier bits of a key request.
constexpr std::uint32_t kShiftOnly = prefix_mode::kShift;
constexpr std::uint32_t kCtrlOnly = prefix_mode::kCtrl;
constexpr std::uint32_t kCtrlShift = prefix_mode::kCtrl | prefix_mode::kShift;
constexpr std::uint32_t kAltOnly = prefix_mode::kAlt;

// The worker thread's CIN table; an empty one when none can be loaded, so that the tone letters
// still come from their built-in spellings.
const ipa::IpaCinTable& cin_table() {
    static const ipa::IpaCinTable none;
    try {
        return ipa::current_cin_table(config::data_paths().ipa_folder()).table;
    } catch (const std::exception&) {
        return none;
    }
}

bool pinyin_preedit_mode() { return config::effective_tsf_preedit() == config::TsfPreedit::pinyin; }

bool any_prefix_flag() {
    const prefix_mode::Flags& f = prefix_mode::flags();
    return f.quick_phrase || f.unicode_mode || f.date_time_mode || f.emoji_mode || f.kaomoji_mode || f.symbol_mode ||
           f.jianpin_mode || f.y_mode || f.r_mode;
}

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
    if (!symbol_key || flags < 2 || flags > 7) return false;
    const std::uint32_t mods = flags & prefix_mode::kModifiers;
    if (mods == kCtrlShift && (key == 'I' || key == 'F')) return false;
    if (mods == kCtrlOnly && (vk::is_slot_digit(key) || (key >= 0x61 && key <= 0x69))) return false;
    return !(mods == kAltOnly && key == 0x73);
}

// One key's dispatch; the state every step reads.
class KeyDispatch {
public:
    KeyDispatch(std::uint64_t client, std::uint64_t epoch, const ipc::ClientRequestPacket& packet)
        : client_(client), epoch_(epoch), request_(packet.request_id), packet_(packet) {}

    void run();

private:
    bool feature(std::uint32_t mask) const { return client_registry::has_feature(client_, mask); }
    void send() { Global::send_reply_traced(client_, epoch_, request_, reply_); }
    void send_kind(std::int32_t kind) {
        reply_.kind = kind;
        send();
    }
    void send_text(std::int32_t kind, std::u16string text) {
        reply_.text = std::move(text);
        send_kind(kind);
    }
    void build() {
        KeyLatencyStage stage(client_, epoch_, request_, kStageCandidates);
        candidate_build::build_candidates(client_, epoch_);
    }
    void select(std::uint32_t key, int slot, bool count_statistics) {
        KeyLatencyStage stage(client_, epoch_, request_, kStageSelection);
        reply_ = on_select_candidate(key, client_, epoch_, slot, count_statistics);
    }
    std::shared_ptr<session::IInputSession> session() const { return Global::input_session(); }
    KeyState key_state() const {
        const Global::CompositionState& composition = Global::composition();
        return {.session = session().get(),
                .raw_input = composition.raw_input,
                .caret = composition.caret,
                .character = character_,
                .flags = flags_,
                .mode_state = mode_state_,
                .ipa_mode = Global::ipa_mode(),
                .v_mode = Global::v_mode_setting()};
    }

    bool mode_chord(std::uint32_t full_flags);
    bool transcription_command();
    void commit_by_punctuation(int word_pick);
    bool instant_ipa_commit(bool ipa_char);
    bool wubi_commit(std::size_t length_before, std::uint64_t caret_before);

    std::uint64_t client_;
    std::uint64_t epoch_;
    std::uint64_t request_;
    const ipc::ClientRequestPacket& packet_;
    // The answer as this key has made it so far; what send() writes.
    Global::Reply reply_;
    std::uint32_t key_ = 0;
    char16_t character_ = 0;
    std::uint32_t flags_ = 0;
    std::uint32_t mods_ = 0;
    int mode_state_ = 0;
};

bool KeyDispatch::mode_chord(std::uint32_t full_flags) {
    if (key_ == vk::shift &&
        (full_flags & (kFlagLoneShift | prefix_mode::kModifiers)) == kFlagLoneShift &&
        feature(ipc::kFeatureTrilingualCycle)) {
        switch_input_language(client_, epoch_, request_, (full_flags & kFlagLanguageTarget1) != 0,
                              (full_flags & kFlagLanguageTarget2) != 0);
        return true;
    }
    if (key_ == 'F' && mods_ == kCtrlShift) {
        toggle_character_set(client_, packet_.body.caret_x, packet_.body.caret_y);
        return true;
    }
    // A client with the IPA toggle request sends that instead; for it the chord goes on.
    if (key_ == 'E' && mods_ == kCtrlShift && !feature(ipc::kFeatureIpaToggle)) {
        toggle_ipa_mode_now();
        return true;
    }
    const std::shared_ptr<session::IInputSession> current = session();
    const bool composing = current && !current->composition().empty();
    if (key_ >= '1' && key_ <= '5' && mods_ == kShiftOnly) {
        if (composing) {
            send_kind(platform::kReplySelectionNone);
        } else {
            send_text(platform::kReplyCommitTextAndKey, platform::utf8_to_utf16(ipa_tone_for_digit(cin_table(), key_)));
        }
        return true;
    }
    if (Global::ipa_mode() && ipa_hotkey_chord(key_, flags_)) {
        const std::string symbol = cin_table().hotkey_symbol(flags_, key_);
        if (!symbol.empty()) {
            if (composing) {
                send_kind(platform::kReplyPageUnchanged);
            } else {
                send_text(platform::kReplyCommitTextAndKey, platform::utf8_to_utf16(symbol));
            }
            return true;
        }
    }
    return false;
}

bool KeyDispatch::transcription_command() {
    const bool enter = key_ == vk::enter;
    const bool digit_slot = vk::is_slot_digit(key_) && mods_ == kCtrlOnly;
    if (enter && mods_ == kCtrlShift) {
        wait_for_rendered_page(key_);
        candidate_markup::ensure_page_texts();
        if (Global::substitute_lists().pronunciation_page_active) {
            restore_saved_candidate_page();
        } else {
            candidate_page::open_pronunciation_choice(Global::candidate_list().highlighted_index);
        }
        send_kind(platform::kReplyPageUnchanged);
        return true;
    }
    if ((enter && mods_ == kCtrlOnly) || digit_slot) {
        const int slot = digit_slot ? static_cast<int>(key_ - '1') : Global::candidate_list().highlighted_index;
        wait_for_rendered_page(key_);
        candidate_markup::ensure_page_texts();
        commit_candidate_transcription(slot, client_, epoch_);
        send_kind(platform::kReplySelectionNone);
        return true;
    }
    return false;
}

// The highlighted candidate (or, on a menu entry, the first of the page) is committed by the
// punctuation key; a word-to-character key commits one character of it.
void KeyDispatch::commit_by_punctuation(int word_pick) {
    reply_.kind = platform::kReplyCommitText;
    const std::shared_ptr<session::IInputSession> current = session();
    if (!current || current->composition().empty()) {
        Global::reset_composition_state();
        return;
    }
    {
        KeyLatencyStage stage(client_, epoch_, request_, kStageCandidates);
        candidate_markup::ensure_page_texts();
    }
    Global::CandidateListState& list = Global::candidate_list();
    reply_.text = page_text_at(list.page_texts, list.highlighted_index);
    const auto entry = [&list](std::int32_t slot) -> const schemes::WordItem* {
        if (list.page_size <= 0 || list.page_index < 0 || slot < 0 ||
            slot >= static_cast<std::int32_t>(list.page_texts.size()))
            return nullptr;
        const std::size_t at = static_cast<std::size_t>(list.page_index) * list.page_size + slot;
        return at < list.candidates.size() ? &list.candidates[at] : nullptr;
    };
    const schemes::WordItem* highlighted = entry(list.highlighted_index);
    if (highlighted != nullptr) {
        const schemes::WordItem* chosen = highlighted;
        int index = list.highlighted_index;
        if (tarnwick::local_modes::is_menu_candidate(*highlighted)) {
            reply_.text = page_text_at(list.page_texts, 0);
            chosen = entry(0);
            index = chosen != nullptr ? 0 : -2;
        } else if (word_pick != 0) {
            if (const std::optional<std::string> picked =
                    pick_character(Global::to_output_script(chosen->text), word_pick > 0)) {
                reply_.kind = platform::kReplyCommitTextAndKey;
                reply_.text = platform::utf8_to_utf16(*picked);
            }
        }
        if (index >= 0 && chosen != nullptr && !Global::ipa_mode() &&
            chosen->source_scheme != schemes::SchemeType::JapaneseRomaji && counts_for_first_word_statistics(*chosen)) {
            const Global::PartialSelection& partial = Global::composition().partial;
            const bool hit = list.page_index == 0 && index == 0 && (!partial.active || partial.learnable);
            record_first_word_hit(hit);
        }
    }
    send();
}

// In IPA mode a code that maps to exactly one symbol and starts no longer code is committed at
// once, with the count of units it replaces.
bool KeyDispatch::instant_ipa_commit(bool ipa_char) {
    const std::string raw = Global::composition().raw_input;
    if (!ipa_char || raw.empty() || has_tone_or_code_prefix(raw)) return false;
    if (std::string_view("tone:").starts_with(raw) || std::string_view("code:").starts_with(raw)) return false;
    const ipa::IpaCinTable& table = cin_table();
    const std::vector<std::string>& symbols = table.lookup(raw);
    if (symbols.size() != 1 || table.has_longer_code(raw)) return false;
    const std::u16string text = platform::utf8_to_utf16(std::to_string(raw.size())) + u"\t" + platform::utf8_to_utf16(symbols.front());
    if (tsf_clients::send(client_, epoch_, platform::kPushCommitWithCount, text)) {
        Global::reset_composition_state();
        suppress_next_hide(client_, epoch_);
    }
    if (Global::is_uiless() || pinyin_preedit_mode()) send();
    return true;
}

// Wubi commits by the letters alone: a code with one full match, or a fifth letter after a full
// code, which then starts the next composition.
bool KeyDispatch::wubi_commit(std::size_t length_before, std::uint64_t caret_before) {
    std::shared_ptr<session::IInputSession> current = session();
    if (!current || Global::ipa_mode() || !vk::is_letter(key_)) return false;
    Global::CompositionState& composition = Global::composition();
    const bool partial = composition.partial.active;
    if (config::wubi_four_code_auto_commit() && current->wubi_unique_full_code() && !partial) {
        build();
        Global::candidate_list().highlighted_index = 0;
        select(vk::space, 0, false);
        {
            KeyLatencyStage stage(client_, epoch_, request_, kStageWorkerPush);
            if (reply_.kind == platform::kReplyCommitText &&
                tsf_clients::send(client_, epoch_, platform::kPushCommitWithCount, commit_push_text(reply_.text))) {
                Global::reset_composition_state();
                suppress_next_hide(client_, epoch_);
            }
        }
        if (Global::is_uiless() || pinyin_preedit_mode()) send();
        return true;
    }
    if (length_before == 4 && caret_before == 4 && current->wubi_has_full_code() &&
        (config::wubi_fifth_code_top_commit() || !config::wubi_mixed_pinyin()) && !partial) {
        build();
        Global::candidate_list().highlighted_index = 0;
        select(vk::space, 0, true);
        const std::u16string saved = reply_.text;
        const char letter =
            character_ < 0x80 && platform::is_ascii_letter(static_cast<char>(character_)) ? static_cast<char>(character_)
                                                                                     : vk::lower_letter(key_);
        composition.partial.clear();
        composition.partial_steps.clear();
        current = session();
        if (current) {
            current->set_raw_text(std::string(1, letter));
            current->set_converted_text(std::string(1, letter));
            {
                KeyLatencyStage stage(client_, epoch_, request_, kStageEngine);
                current->requery();
            }
            composition.raw_input = current->input_text();
            composition.preedit = current->preedit();
        }
        Global::update_shuangpin_preedit();
        composition.caret = composition.raw_input.size();
        build();
        Global::request_show_candidates();
        {
            KeyLatencyStage stage(client_, epoch_, request_, kStageWorkerPush);
            if (reply_.kind == platform::kReplyCommitText &&
                tsf_clients::send(client_, epoch_, platform::kPushCommitWithCount, commit_push_text(saved)))
                suppress_next_hide(client_, epoch_);
        }
        if (Global::is_uiless()) {
            Global::send_preedit_reply(client_, epoch_, request_);
        } else if (pinyin_preedit_mode()) {
            send_text(platform::kReplyInlinePreedit, preedit::display_text());
        }
        return true;
    }
    return false;
}

void KeyDispatch::run() {
    std::uint32_t full_flags = 0;
    {
        KeyLatencyStage stage(client_, epoch_, request_, kStageReadPacket);
        // The keypad digits are the digits; the context bits are taken out before any later
        // reader of the current key sees them.
        ipc::ClientRequestPacket packet = packet_;
        std::uint32_t key = packet.body.key_code;
        if (key >= 0x60 && key <= 0x69) key -= 0x30;
        full_flags = packet.body.flags & 0x7FFFFFFFu;
        packet.body.key_code = key;
        packet.body.flags = full_flags & ~(kFlagHorizontalHighlight | kFlagNoCommitHistory | kFlagLanguageTarget1 |
                                           kFlagLanguageTarget2 | kFlagLoneShift);
        input_state::load_from_request(packet, input_state::kKeyCode | input_state::kCharacter | input_state::kFlags);
        key_ = key;
        character_ = packet.body.character;
        flags_ = packet.body.flags;
        mods_ = flags_ & prefix_mode::kModifiers;
    }
    mode_state_ = feature(ipc::kFeatureModeState) ? Global::mode_state_bits() : 0;
    Global::set_commit_context(client_, epoch_, (full_flags & kFlagNoCommitHistory) != 0);
    const bool horizontal = (full_flags & kFlagHorizontalHighlight) != 0;
    if (packet_.type == platform::kRequestToggleIpa) {
        toggle_ipa_mode_now();
        return;
    }
    if (mode_chord(full_flags & ~(kFlagHorizontalHighlight | kFlagNoCommitHistory))) return;
    if (transcription_command()) return;

    // ---- an ordinary key ----
    const bool uiless = Global::is_uiless();
    const bool caret_feature = feature(ipc::kFeatureCaretInComposition);
    Global::CompositionState& composition = Global::composition();
    Global::CandidateListState& list = Global::candidate_list();
    const bool arrow = key_ == vk::left || key_ == vk::right;
    const bool eligible = horizontal && arrow && mods_ == 0 && !uiless && caret_feature;
    const bool arrow_moves_highlight =
        eligible && composition.caret >= composition.raw_input.size() && list.candidate_count > 0 &&
        (key_ == vk::right || list.page_index * list.page_size + list.highlighted_index > 0);
    if (Global::substitute_list_active()) {
        const KeyState state = key_state();
        if ((mods_ & (prefix_mode::kCtrl | prefix_mode::kAlt)) != 0 ||
            !(selects_by_key(state, key_) || is_paging_key(state, key_) || arrow_moves_highlight))
            restore_saved_candidate_page();
    }
    // In R mode the caret counts without the 'R' shown in front.
    if (prefix_mode::flags().r_mode && composition.raw_input.starts_with('R') && composition.caret > 0)
        --composition.caret;

    std::shared_ptr<session::IInputSession> current = session();
    const std::string input = current ? current->input_text() : std::string();
    const std::size_t length_before = input.size();
    const std::uint64_t caret_before = composition.caret;
    const std::optional<schemes::SchemeType> scheme =
        current ? std::optional(current->scheme_type()) : std::nullopt;
    const bool pinyin = scheme && schemes::is_pinyin_scheme(*scheme);
    const bool ipa = Global::ipa_mode();
    const bool r_mode = prefix_mode::flags().r_mode;

    const bool shift_enter = key_ == vk::enter && mods_ == kShiftOnly && !input.empty();
    const bool shuangpin_code = shift_enter && scheme == schemes::SchemeType::Shuangpin && !ipa && !r_mode &&
                                !prefix_mode::is_prefix_input(input);
    if (key_ == vk::enter && !input.empty() && !shuangpin_code && config::enter_learns_english_word() && !ipa &&
        current) {
        if (any_prefix_flag() || prefix_mode::is_v_input(input) || (pinyin && !current->is_valid_input()))
            post_english_word_save(r_mode ? "R" + input : input);
    }
    if (shift_enter) {
        std::string text = r_mode ? "R" + input : input;
        if (shuangpin_code) {
            std::string code = current->code_copy();
            std::erase(code, '\'');
            if (!code.empty()) text = std::move(code);
        }
        send_text(platform::kReplyCommitTextAndKey, platform::utf8_to_utf16(composition.partial.selected_prefix + text));
        return;
    }

    bool just_armed_r = false;
    if (input.empty() && !ipa && prefix_mode::arm_for_key(key_, mods_, character_) == 'R') {
        Global::enter_r_mode(create_japanese_session());
        just_armed_r = true;
    }
    if (key_ == vk::escape && composition.partial.active && !uiless && caret_feature) {
        escape_keep_selected_prefix(client_, epoch_, request_, input);
        return;
    }
    if (key_ == vk::shift || key_ == vk::escape || key_ == vk::left_shift || key_ == vk::right_shift) {
        Global::hide_candidate_window();
        Global::reset_composition_state();
        return;
    }

    // ---- what the key is, judged before the engine sees it ----
    const KeyState state = key_state();
    const bool ipa_char = is_ipa_symbol_char(ipa, character_, input.size(), has_tone_or_code_prefix(input));
    const bool nav_key = !ipa_char && is_navigation_key(state, key_);
    const bool apostrophe_sep = is_apostrophe_separator(state, key_, character_);
    const bool semicolon_pair = semicolon_completes_pair(state, key_, character_, input,
                                                         std::min<std::uint64_t>(input.size(), composition.caret));
    const bool separator = is_mid_sentence_help_code_key(state, key_, character_, input) ||
                           is_end_help_code_key(state, key_, character_, input);
    const bool slash = is_slash_help_code_key(state, key_, character_, input);
    const bool date_time = date_time_key_accepts(state, key_, character_, input);
    const bool v_char = is_v_mode_char(state, character_, input);
    const bool v_shift_digit =
        !v_char && mods_ == kShiftOnly && vk::is_slot_digit(key_) && prefix_mode::is_v_input(input);
    const bool jp_minus = is_japanese_minus(state, key_, character_);
    const int word_pick = word_to_character_direction(key_, character_, flags_, v_char, jp_minus);
    const bool selection_key = !ipa_char && selects_by_key(state, key_);
    const bool commit_punct =
        !ipa && (word_pick != 0 || (!(apostrophe_sep || semicolon_pair || separator || slash || date_time || v_char ||
                                      v_shift_digit) &&
                                    is_direct_punctuation(state, key_, character_)));
    const bool edit_key = ipa_char || (arrow && !arrow_moves_highlight) || key_ == vk::back || key_ == vk::delete_key ||
                          vk::is_letter(key_) || apostrophe_sep || semicolon_pair || separator || slash || jp_minus ||
                          date_time || v_char;
    const bool other_key = !(commit_punct || selection_key || nav_key || edit_key);

    if (commit_punct) {
        commit_by_punctuation(word_pick);
        return;
    }

    // ---- the engine ----
    bool edit_result = false;
    bool undo_before = false;
    const bool caret_aware = edit_key && caret_feature;
    if (r_mode && key_ == vk::back && input.empty()) {
        Global::reset_composition_state();  // leaves R mode
    } else if (edit_key && !just_armed_r) {
        undo_before = key_ == vk::back && composition.partial.active && !uiless && caret_aware;
        bool handled = false;
        {
            KeyLatencyStage stage(client_, epoch_, request_, kStageEngine);
            edit_composition(key_, character_, flags_, caret_aware, handled);
        }
        edit_result = eligible || handled;
    } else if (other_key && current) {
        KeyLatencyStage stage(client_, epoch_, request_, kStageEngine);
        current->on_key(key_, flags_, character_);
    }

    current = session();
    if (current) {
        composition.preedit = current->preedit();
        composition.raw_input = current->input_text();
    }
    if (ipa) {
        composition.preedit = composition.raw_input;
        if (instant_ipa_commit(ipa_char)) return;
    }
    if ((!current || current->input_text().empty()) && !prefix_mode::flags().r_mode) Global::clear_prefix_mode_flags();
    if (!ipa) {
        if (prefix_mode::flags().r_mode) {
            composition.preedit = "R" + composition.preedit;
            composition.raw_input = "R" + composition.raw_input;
            ++composition.caret;
        }
        // The prefix modes show their input as typed.
        if (shows_input_as_typed(composition.raw_input)) composition.preedit = composition.raw_input;
    }
    Global::update_shuangpin_preedit();

    if (wubi_commit(length_before, caret_before)) return;

    // ---- late look-ups ----
    if (current && !(nav_key || selection_key)) {
        const bool prefix_input = prefix_mode::is_prefix_input(current->input_text());
        if (!ipa && !prefix_input) {
            const session::CompositionSnapshot snapshot = current->composition_snapshot();
            if (snapshot.reads_as_pinyin) {
                KeyLatencyStage stage(client_, epoch_, request_, kStageAsyncQuery);
                Global::request_cloud_candidates(snapshot.pinyin, client_, epoch_);
            }
        }
        const schemes::SchemeType type = current->scheme_type();
        const bool ai_ok = !ipa && !prefix_input &&
                           schemes::is_pinyin_scheme(type) &&
                           current->is_valid_input() && !current->has_trailing_help_code() &&
                           !composition.partial.active;
        KeyLatencyStage stage(client_, epoch_, request_, kStageAsyncQuery);
        Global::request_ai_candidates(ai_ok ? current->pinyin_text() : std::string(), client_, epoch_);
    }

    // ---- the answer ----
    const bool undo_now = key_ == vk::back && composition.partial.active && !uiless && caret_aware;
    const bool composing_key =
        ipa_char || vk::is_letter(key_) || apostrophe_sep || semicolon_pair || jp_minus || date_time || v_char;
    if (composing_key) {
        if (uiless) {
            build();
            Global::send_preedit_reply(client_, epoch_, request_);
        } else if (pinyin_preedit_mode()) {
            send_text(platform::kReplyInlinePreedit, preedit::display_text());
        }
    } else if (key_ == vk::back || key_ == vk::delete_key || edit_result) {
        const bool empty = !current || current->composition().empty();
        if (uiless) {
            if (empty) {
                Global::reset_composition_state();
                send_text(platform::kReplyPageState, u"\t");
            } else {
                build();
                Global::send_preedit_reply(client_, epoch_, request_);
            }
        } else if (edit_result || undo_before || undo_now) {
            send_text(platform::kReplyCompositionEdited,
                      Global::build_client_text_payload(composition.raw_input, composition.partial.selected_prefix) +
                          u"\t" + platform::utf8_to_utf16(std::to_string(composition.caret)));
            KeyLatencyStage stage(client_, epoch_, request_, kStageCandidates);
            refresh_after_edit(client_, epoch_);
        } else if (pinyin_preedit_mode() && !empty) {
            send_text(platform::kReplyInlinePreedit, preedit::display_text());
        }
    } else if (uiless && edit_key && !arrow && key_ != vk::back) {
        build();
        Global::send_preedit_reply(client_, epoch_, request_);
    }

    if (key_ == vk::space || (vk::is_slot_digit(key_) && !ipa_char && !date_time && !v_char)) {
        select(key_, -1, true);
        send();
        return;
    }
    if (arrow && !arrow_moves_highlight) {
        if (uiless) {
            build();
            Global::send_preedit_reply(client_, epoch_, request_);
            return;
        }
        const std::string text = current ? current->input_text() : std::string();
        const std::size_t position = current ? current->caret_position() : 0;
        if (position == 0 && !text.empty()) {
            Global::publish_empty_page();
        } else if (caret_aware && !uiless && !ipa && !prefix_mode::is_prefix_input(text) && !text.empty()) {
            build();
            Global::request_show_candidates();
        } else {
            KeyLatencyStage stage(client_, epoch_, request_, kStageCandidates);
            candidate_view::refresh_ui(true);
        }
        return;
    }
    if ((is_paging_key(key_state(), key_) || arrow_moves_highlight) && !v_char && !ipa_char)
        navigate_candidates(client_, epoch_, request_, arrow_moves_highlight);
}

}  // namespace

void install_selection_services() {
    SelectionHooks hooks = selection_hooks();
    hooks.caps_lock_active = &tsf_clients::caps_lock_active;
    hooks.client_follows_caret = [](std::uint64_t client) {
        return client_registry::has_feature(client, ipc::kFeatureCaretInComposition);
    };
    hooks.commit_transcription = &commit_candidate_transcription;
    hooks.open_local_mode_list = [](const std::string& input) { open_local_mode_list(input); };
    hooks.learn_word = &post_learning_call;
    install_selection_hooks(std::move(hooks));
}

void dispatch_request(std::uint64_t client, std::uint64_t epoch, const ipc::ClientRequestPacket& request) {
    // Writes the whole key's latency line on every way out, an exception included.
    HandleLatencyGuard whole(client, epoch, request.request_id);
    KeyDispatch(client, epoch, request).run();
}

}  // namespace lifecycle
