/*
 * Carries settings changes to the session, the windows and the connected clients, and keeps the
 * input state shown on the toolbar. A change message stores a Snapshot of the old values,
 * invalidates the settings and posts the sync timer. RunConfigSync then reloads, takes a second
 * Snapshot and passes both to ApplyDifferences, which acts on what differs. Session work is queued
 * through lifecycle, windows are reached through SyncTargets, and clients get broadcasts. The old
 * Snapshot must be taken before the settings are invalidated, or there is nothing left to compare.
 */
#include "ui/windows/config_sync.h"

#include <cmath>
#include <optional>
#include <utility>

#include "config/change_broadcast.h"
#include "config/config.h"
#include "config/derived_values.h"
#include "config/settings.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "platform/pipe_kinds.h"
#include "platform/window_messages.h"
#include "session/global/async_requests.h"
#include "session/global/prefix_modes.h"
#include "session/view/window_requests.h"
#include "ui/windows/candidate_host.h"
#include "ui/windows/candidate_window_presenter.h"
#include "ui/windows/floating_toolbar.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/menu_presenter.h"

namespace windows {

void WindowTargets::ReshowCandidate() { candidate_.Reshow(); }
void WindowTargets::RebuildToolbar() {
    // A toolbar that is not ready is skipped.
    if (toolbar_.IsReady()) toolbar_.ApplyTheme();
}
void WindowTargets::RefreshToolbar() { toolbar_window_.Refresh(); }
void WindowTargets::WakeToolbar(std::string_view reason) { toolbar_window_.Wake(reason); }
void WindowTargets::RefreshMenu() {
    windows::MenuPresenter& menu = menu_;
    if (!menu.IsBound()) return;
    // A visible menu is shown again at the anchor it already has, so it stays in place; a hidden
    // one only takes the theme and does not appear.
    if (menu.IsVisible())
        menu.Show(menu.Anchor());
    else
        menu.ApplyTheme();
}

// What one tick compares: the settings record and the texts derived from it.
struct ConfigSync::Snapshot {
    // Shared ownership keeps the old record alive after a reload puts a new one in its place.
    // RunConfigSync also compares these pointers to notice a reload.
    std::shared_ptr<const config::Settings> settings;
    // The scheme and the texts are stored because their functions answer for the current state
    // only; they could not be asked for the old values later.
    schemes::SchemeType schema{};
    std::u16string mode_state, paging, enumeration_comma, horizontal_arrows, punctuation_lock, backtick, semicolon,
        direct_helpcode, v_mode, uppercase, helpcode_trigger;
};

namespace {

using Snapshot = ConfigSync::Snapshot;

Snapshot take_snapshot() {
    // Filled by position. The eleven texts have one type, so a swapped pair would still compile
    // and push the wrong text: keep this order the same as the members'.
    return {config::current_settings(),
            config::effective_schema(),
            Global::mode_state_text(),
            config::comma_period_paging_state_text(),
            config::enumeration_comma_state_text(),
            config::horizontal_arrow_navigation_state_text(),
            config::punctuation_lock_state_text(),
            config::mid_sentence_backtick_state_text(),
            config::mid_sentence_semicolon_state_text(),
            config::direct_helpcode_state_text(),
            config::v_mode_state_text(),
            config::mid_sentence_uppercase_state_text(),
            config::helpcode_trigger_state_text()};
}

const char16_t* flag_text(bool on) { return on ? u"1" : u"0"; }

void push(platform::PushKind kind, std::u16string_view text) { tsf_clients::broadcast(kind, text, 0); }

void apply_shuangpin_layout_change() {
    // The session is made anew for the new layout, and the clients learn whether the semicolon is
    // one of its keys.
    lifecycle::post_recreate_session();
    push(platform::kPushSemicolonKey, flag_text(config::shuangpin_layout_has_semicolon_key()));
}

}  // namespace

void ConfigSync::ApplyInputSchemeChange() {
    // Used by the sync tick and by the scheme message alike. The session is only queued for
    // recreation here, while the toolbar flag is set at once.
    lifecycle::post_recreate_session();
    SetToolbarJapanese(config::active_language_name() == "japanese" ? 1 : 0);
    tsf_clients::broadcast_settings(0);
}

void ConfigSync::ApplyInputSchemeChangeMadeHere() {
    ApplyInputSchemeChange();
    // Remembered after applying, so that the scheme message for this same change finds an equal
    // record in HandleMessage and does not apply it again.
    scheme_change_applied_ = config::current_settings();
}

// The session and the page: the scheme, the layout, the mode and what the page shows.
void ConfigSync::ApplyInputDifferences(const Snapshot& before, const Snapshot& after) {
    const config::Settings& o = *before.settings;
    const config::Settings& n = *after.settings;
    const config::GeneralSettings& og = o.general;
    const config::GeneralSettings& ng = n.general;
    const config::InputSettings& oi = o.input;
    const config::InputSettings& ni = n.input;

    // Posted for every reload, whether or not a setting it depends on differs.
    lifecycle::post_refresh_page_size();
    const bool same_schema = before.schema == after.schema;
    if (!same_schema) {
        // This already recreates the session and broadcasts the settings, so the single pushes
        // below are made only while the scheme stays the same.
        ApplyInputSchemeChange();
    } else {
        if (oi.shuangpin_schema != ni.shuangpin_schema) apply_shuangpin_layout_change();
        if (before.mode_state != after.mode_state) push(platform::kPushModeState, after.mode_state);
        if (o.keybindings.trilingual_cycle != n.keybindings.trilingual_cycle) tsf_clients::broadcast_trilingual_cycle();
    }
    // The toolbar is refreshed without comparing its fields, because the character set is not
    // among the values set through the toolbar setters here.
    if (oi.character_set != ni.character_set) RefreshToolbarInputState();
    // One repage serves all three settings, even when several changed together.
    if (oi.character_set != ni.character_set || og.candidate_translation_show_pos != ng.candidate_translation_show_pos ||
        og.candidate_translation_single_sense != ng.candidate_translation_single_sense)
        lifecycle::post_repage();
}

namespace {

// The candidate window, the toolbar, its menu and the caret indicator.
void apply_window_differences(const config::Settings& o, const config::Settings& n, SyncTargets& targets,
                              ConfigSync& sync) {
    const config::GeneralSettings& og = o.general;
    const config::GeneralSettings& ng = n.general;
    const config::AppearanceSettings& oa = o.appearance;
    const config::AppearanceSettings& na = n.appearance;
    if (oa.candidate_window_layout != na.candidate_window_layout ||
        oa.candidate_window_fit_content != na.candidate_window_fit_content)
        targets.RebuildToolbar();
    if (oa.candidate_skin != na.candidate_skin || oa.theme_mode != na.theme_mode || oa.theme_cand != na.theme_cand ||
        oa.theme_ftb != na.theme_ftb || oa.theme_menu != na.theme_menu)
        targets.RebuildToolbar();
    // A hidden candidate window is left alone. The toolbar and menu themes are missing from this
    // list because they do not concern this window; fonts, sizes and the text colour count here
    // but do not rebuild the toolbar.
    if (Global::candidate_window_visible() &&
        (oa.candidate_window_layout != na.candidate_window_layout ||
         oa.candidate_window_fit_content != na.candidate_window_fit_content ||
         oa.candidate_window_single_line != na.candidate_window_single_line || oa.candidate_skin != na.candidate_skin ||
         oa.theme_mode != na.theme_mode || oa.theme_cand != na.theme_cand || oa.font != na.font ||
         oa.font_size != na.font_size ||
         oa.candidate_window_preedit_font_size != na.candidate_window_preedit_font_size ||
         oa.cand_text_color != na.cand_text_color))
        targets.ReshowCandidate();
    // Switching the toolbar on or off also refreshes the menu. The auto-hide settings are looked
    // at only otherwise, so a change to both wakes the toolbar once.
    if (og.floating_toolbar != ng.floating_toolbar) {
        targets.WakeToolbar("config-sync");
        targets.RefreshMenu();
    } else if (og.floating_toolbar_auto_hide != ng.floating_toolbar_auto_hide ||
               og.floating_toolbar_auto_hide_delay != ng.floating_toolbar_auto_hide_delay) {
        targets.WakeToolbar("config-sync-auto-hide");
    }
    // Only switching off needs action: a box that is still up must go. Switching on shows nothing
    // by itself.
    if (og.caret_state_indicator != ng.caret_state_indicator && !ng.caret_state_indicator)
        platform::post_window_message(Global::caret_state_window(), platform::kHideCaretIndicatorMessage, 0, 0);
    const bool buttons_changed = og.floating_toolbar_fullwidth != ng.floating_toolbar_fullwidth ||
                                 og.floating_toolbar_punctuation != ng.floating_toolbar_punctuation ||
                                 og.floating_toolbar_character_set != ng.floating_toolbar_character_set ||
                                 og.floating_toolbar_emoji != ng.floating_toolbar_emoji ||
                                 og.floating_toolbar_screen_keyboard != ng.floating_toolbar_screen_keyboard ||
                                 og.floating_toolbar_settings != ng.floating_toolbar_settings;
    if (buttons_changed) {
        // The state goes first, so the refresh works with current values. The else branch avoids a
        // second refresh when the size changed too.
        sync.PushToolbarInputState();
        targets.RefreshToolbar();
    } else if (std::fabs(ng.floating_toolbar_scale - og.floating_toolbar_scale) > 0.001 ||
               og.floating_toolbar_font_size != ng.floating_toolbar_font_size ||
               og.floating_toolbar_shadow != ng.floating_toolbar_shadow) {
        targets.RefreshToolbar();
    }
}

void apply_voice_differences(const config::Settings& o, const config::Settings& n,
                             SettingsFollowers& followers) {
    const config::VoiceInputConfig& ov = o.voice_input;
    const config::VoiceInputConfig& nv = n.voice_input;
    // Only the switch and the hotkeys count; a change to another voice setting does not call the
    // follower.
    if (ov.voice_input != nv.voice_input || ov.hotkey_ralt != nv.hotkey_ralt ||
        ov.hotkey_ctrl_f9 != nv.hotkey_ctrl_f9 || ov.hotkey_ctrl_win != nv.hotkey_ctrl_win ||
        ov.hotkey_rctrl_ralt != nv.hotkey_rctrl_ralt)
        followers.ApplyVoiceSettings();
}

// Stores each argument that is 0 or 1; true when a field changed.
bool store(int& field, int value) {
    // A value outside 0 and 1 leaves the field as it is, so a caller can pass -1 for a part it
    // does not want to touch. An equal value reports no change, which spares the toolbar an
    // update.
    if (value < 0 || value > 1 || field == value) return false;
    field = value;
    return true;
}

}  // namespace

// The clients' copies of the settings they act on, each pushed when it changed.
void ConfigSync::PushDifferences(const Snapshot& before, const Snapshot& after) {
    const config::Settings& o = *before.settings;
    const config::Settings& n = *after.settings;
    const config::GeneralSettings& og = o.general;
    const config::GeneralSettings& ng = n.general;
    const config::InputSettings& oi = o.input;
    const config::InputSettings& ni = n.input;
    // The text is compared as well as the setting, because it is derived and may differ while this
    // one flag stays the same.
    if (og.paging_comma_period != ng.paging_comma_period || before.paging != after.paging)
        push(platform::kPushPagingState, after.paging);
    // Each row pairs the old and new value of a switch with its message kind. A switch added here
    // is pushed as "1" or "0" by the loop below.
    const struct {
        bool before, after;
        platform::PushKind kind;
    } flags[] = {
        {oi.smart_punctuation, ni.smart_punctuation, platform::kPushSmartPunctuation},
        {oi.smart_punctuation_space_convert, ni.smart_punctuation_space_convert, platform::kPushSpaceConverts},
        {oi.smart_punctuation_direct_digit, ni.smart_punctuation_direct_digit, platform::kPushDirectDigit},
        {oi.smart_punctuation_direct_letter, ni.smart_punctuation_direct_letter, platform::kPushDirectLetter},
        {oi.smart_punctuation_repeat_to_chinese, ni.smart_punctuation_repeat_to_chinese,
         platform::kPushRepeatToChinese},
        {oi.paired_punctuation, ni.paired_punctuation, platform::kPushPairedPunctuation},
    };
    for (const auto& f : flags)
        if (f.before != f.after) push(f.kind, flag_text(f.after));
    if (before.enumeration_comma != after.enumeration_comma)
        push(platform::kPushEnumerationComma, after.enumeration_comma);
    if (before.horizontal_arrows != after.horizontal_arrows)
        push(platform::kPushHorizontalArrows, after.horizontal_arrows);
    if (oi.punctuation_lock != ni.punctuation_lock) {
        push(platform::kPushPunctuationLock, after.punctuation_lock);
        // A lock sets the toolbar's punctuation at once. With any other value the toolbar keeps
        // what it shows: going from "chinese" to no lock leaves it at 1.
        if (ni.punctuation_lock == "chinese") SetToolbarPunctuation(1);
        if (ni.punctuation_lock == "english") SetToolbarPunctuation(0);
    }
    if (og.tsf_diagnostic_log != ng.tsf_diagnostic_log) push(platform::kPushClientLogWanted, flag_text(ng.tsf_diagnostic_log));
    if (o.statistics.enabled != n.statistics.enabled)
        push(platform::kPushStatisticsEnabled, flag_text(n.statistics.enabled));
    if (o.ai_assistant.enabled != n.ai_assistant.enabled)
        push(platform::kPushAiEnabled, flag_text(n.ai_assistant.enabled));
    // The rows refer to the snapshots' strings without copying them, which holds because both
    // snapshots outlive this call. The mode text is not here: ApplyInputDifferences pushes it.
    const struct {
        const std::u16string& before;
        const std::u16string& after;
        platform::PushKind kind;
    } texts[] = {
        {before.backtick, after.backtick, platform::kPushMidSentenceBacktick},
        {before.semicolon, after.semicolon, platform::kPushMidSentenceSemicolon},
        {before.direct_helpcode, after.direct_helpcode, platform::kPushDirectHelpcode},
        {before.v_mode, after.v_mode, platform::kPushVMode},
        {before.uppercase, after.uppercase, platform::kPushMidSentenceUppercase},
        {before.helpcode_trigger, after.helpcode_trigger, platform::kPushHelpcodeTriggers},
    };
    for (const auto& t : texts)
        if (t.before != t.after) push(t.kind, t.after);
}

void ConfigSync::ApplyDifferences(const Snapshot& before, const Snapshot& after, SettingsFollowers& followers) {
    ApplyInputDifferences(before, after);
    apply_window_differences(*before.settings, *after.settings, followers.Targets(), *this);
    // Acts only on the step from on to off, to drop requests made while the feature was allowed.
    if (before.settings->general.cloud_candidates && !after.settings->general.cloud_candidates)
        followers.CancelCloudCandidates();
    PushDifferences(before, after);
    apply_voice_differences(*before.settings, *after.settings, followers);
}

ConfigSync::ConfigSync(windows::CandidateWindowPresenter& candidate, floating_toolbar::ToolbarPresenter& toolbar,
                       floating_toolbar::ToolbarWindow& toolbar_window)
    : candidate_(candidate), toolbar_(toolbar), toolbar_window_(toolbar_window) {}
// Defined here because Snapshot is complete only in this source file, and the unique_ptr that
// holds one needs the full type to delete it.
ConfigSync::~ConfigSync() = default;

void ConfigSync::Changed(bool any) {
    if (!any) return;
    // The presenter gets the new values before the window is told, so a redraw caused by the
    // notice finds them in place.
    PushToolbarInputState();
    toolbar_window_.OnInputStateChanged("input-state-changed");
}

void ConfigSync::RunConfigSync(SettingsFollowers& followers) {
    // Moving the snapshot out empties the member, so the next change message stores a fresh one.
    const std::unique_ptr<Snapshot> held = std::move(before_config_changed_);
    // Without a held snapshot the state just before the reload serves. It must be taken before
    // reload_if_changed, which may replace the record.
    const Snapshot before = held ? std::move(*held) : take_snapshot();
    const bool reloaded = config::reload_if_changed();
    Snapshot after = take_snapshot();
    // Another thread may have run the load since `before`: a new record counts as a reload.
    if (reloaded || after.settings != before.settings) ApplyDifferences(before, after, followers);
    // Runs on every tick, even when no settings were reloaded.
    lifecycle::post_recreate_session_if_scheme_changed();
}

bool ConfigSync::HandleMessage(std::uint32_t message, std::uintptr_t wparam, SettingsFollowers& followers) {
    SyncTargets& targets = followers.Targets();
    switch (message) {
        case platform::kConfigChangedMessage:
            if (wparam == 0) {
                // Several messages may arrive before the next tick. Only the first snapshot is
                // kept, since a later one could already hold new values and their differences
                // would be lost.
                if (!before_config_changed_) before_config_changed_ = std::make_unique<Snapshot>(take_snapshot());
                config::invalidate();
                // Posts the timer message directly, so the sync need not wait for the timer's next
                // period.
                platform::post_window_message(Global::candidate_host_window(), platform::wm::timer, windows::kConfigSyncTimer, 0);
            } else {
                // A nonzero wparam means that the skins changed, not the settings, so nothing is
                // compared. The presenter hears of it before the toolbar and the candidate window
                // are redone.
                candidate_.SkinsChanged();
                targets.RebuildToolbar();
                if (Global::candidate_window_visible()) targets.ReshowCandidate();
            }
            return true;
        case platform::kInputSchemeChangedMessage: {
            // Both calls come before the comparison below, which has to see the settings as they
            // are now.
            config::invalidate();
            config::reload_if_changed();
            // The broadcast of a change made and applied here: the session is not made twice.
            const std::shared_ptr<const config::Settings> applied =
                std::exchange(scheme_change_applied_, nullptr);
            // Compares the contents, not the pointers, because a reload makes a new record even
            // for equal values. The remembered record was taken out above, so it can suppress one
            // message at most.
            if (!applied || *applied != *config::current_settings()) ApplyInputSchemeChange();
            return true;
        }
        case platform::kCharacterSetChangedMessage:
            RefreshToolbarInputState();
            targets.RebuildToolbar();
            lifecycle::post_repage();
            return true;
        // A punctuation lock outranks the mode: "chinese" gives 1 and "english" gives 0 in either
        // mode. Without a lock the punctuation follows the mode, so Chinese mode gives 1 and the
        // other 0.
        case platform::kToolbarChineseModeMessage: {
            const std::string& lock = config::current_settings()->input.punctuation_lock;
            const int punctuation = lock == "chinese" ? 1 : (wparam != 0 && lock != "english" ? 1 : 0);
            // Set together so that the toolbar is notified once and never shows the new mode with
            // the old punctuation.
            SetToolbarModeAndPunctuation(wparam != 0 ? 1 : 0, punctuation);
            return true;
        }
        case platform::kToolbarPunctuationMessage: SetToolbarPunctuation(wparam != 0 ? 1 : 0); return true;
        case platform::kToolbarFullWidthMessage: SetToolbarFullWidth(wparam != 0 ? 1 : 0); return true;
        default: return false;
    }
}

// A handle of 0 means there is no host window. It is read anew at each call, so the channel
// follows a window that is made later or goes away.
bool CandidateHostChannel::exists() const { return Global::candidate_host_window() != 0; }

bool CandidateHostChannel::post(unsigned message, std::uintptr_t wparam) {
    return platform::post_window_message(Global::candidate_host_window(), message, wparam, 0);
}

void ConfigSync::SetToolbarModeState(int chinese_mode, int full_width, int punctuation, int caps_lock) {
    floating_toolbar::ToolbarInputState& t = toolbar_state_;
    // Stored one by one in named results: writing the calls straight into the || below would skip
    // the later fields as soon as one had changed.
    const bool a = store(t.chinese_mode, chinese_mode);
    const bool b = store(t.full_width, full_width);
    const bool c = store(t.chinese_punctuation, punctuation);
    const bool d = store(t.caps_lock, caps_lock);
    Changed(a || b || c || d);
}

void ConfigSync::SetToolbarModeAndPunctuation(int chinese_mode, int punctuation) {
    floating_toolbar::ToolbarInputState& t = toolbar_state_;
    const bool a = store(t.chinese_mode, chinese_mode);
    const bool b = store(t.chinese_punctuation, punctuation);
    Changed(a || b);
}

void ConfigSync::SetToolbarFullWidth(int value) { Changed(store(toolbar_state_.full_width, value)); }
void ConfigSync::SetToolbarPunctuation(int value) { Changed(store(toolbar_state_.chinese_punctuation, value)); }
void ConfigSync::SetToolbarIpaMode(int value) { Changed(store(toolbar_state_.ipa_mode, value)); }
void ConfigSync::SetToolbarCapsLock(int value) { Changed(store(toolbar_state_.caps_lock, value)); }

void ConfigSync::SetToolbarJapanese(int value) {
    if (value < 0 || value > 1) return;
    floating_toolbar::ToolbarInputState& t = toolbar_state_;
    // Unlike the other setters, this one passes the state on even when the value is equal, and
    // only the window's notice depends on a difference.
    const bool differs = t.japanese != value;
    t.japanese = value;
    PushToolbarInputState();
    if (differs) toolbar_window_.OnInputStateChanged("input-state-changed");
}

void ConfigSync::PushToolbarInputState() {
    // While the toolbar is not ready the values stay in `toolbar_state_`, and a push made once it
    // is ready delivers them.
    if (toolbar_.IsReady()) toolbar_.SetInputState(toolbar_state_);
}

void ConfigSync::RefreshToolbarInputState() {
    // Does not go through Changed, because the cause lies outside the stored fields and no
    // comparison of them would show it.
    PushToolbarInputState();
    toolbar_window_.OnInputStateChanged("input-state-changed");
}

void ConfigSync::ForgetWindows() {
    // Puts the input state back to its defaults and drops a snapshot still waiting for a tick, so
    // the next sync compares from a fresh one.
    toolbar_state_ = {};
    before_config_changed_.reset();
}

}  // namespace windows
