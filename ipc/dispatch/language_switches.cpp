/*
 * Carries out the language, script and IPA switches on the shared state in `Global` and on the
 * settings. A language switch works out its target, takes the composition text, changes the
 * configured language, resets the composition, brings in the session of the scheme now in force,
 * publishes the new mode state and replies last. `Global` holds a current and a spare session, so
 * going back and forth between two schemes swaps them instead of building a new one each time. The
 * script and IPA toggles are shorter and touch neither the active language nor the spare session.
 */
#include "ipc/dispatch/language_switches.h"

#include <string>
#include <utility>

#include "app/text.h"
#include "config/config.h"
#include "config/derived_values.h"
#include "config/sections/input.h"
#include "config/sections/keybindings.h"
#include "config/setters.h"
#include "ipc/clients/client_registry.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/lifecycle/lifecycle_worker.h"
#include "platform/pipe_kinds.h"
#include "platform/utf16.h"
#include "session/global/global_state.h"
#include "session/global/prefix_modes.h"
#include "session/input_session.h"
#include "session/session_factory.h"
#include "session/view/client_replies.h"
#include "session/view/window_requests.h"

namespace lifecycle {
namespace {

// Reads the settings on each call, so the answer follows a language change at once; the switch
// below relies on that when it asks again after changing the language.
bool japanese_active() { return config::active_language() == config::Language::japanese; }

}  // namespace

std::shared_ptr<session::IInputSession> FactorySessionMakers::create_session() {
    return session_factory::create_session(config::data_paths());
}

std::shared_ptr<session::IInputSession> FactorySessionMakers::create_japanese_session() {
    return session_factory::create_japanese_session(config::data_paths());
}

// Bit 26 counts only with the cycle on and bit 27 set: with bit 27 clear the answer is Chinese
// whatever bit 26 holds. With the cycle on `japanese` is not read, so the target can differ from
// the configured language and the caller has to bring the two together.
LanguageTarget language_target(bool trilingual_cycle, bool japanese, bool bit27, bool bit26) {
    if (trilingual_cycle) {
        if (!bit27) return LanguageTarget::Chinese;
        return bit26 ? LanguageTarget::English : LanguageTarget::Japanese;
    }
    if (bit27) return LanguageTarget::English;
    return japanese ? LanguageTarget::Japanese : LanguageTarget::Chinese;
}

// Compares with the effective scheme, so a language change has to reach the settings before this
// call. An empty current session counts as a mismatch and is replaced.
void ensure_session_for_language(SessionMakers& makers) {
    const schemes::SchemeType wanted = config::effective_schema();
    // A reference into the shared state, as is `spare` below: swapping the two changes which
    // session the rest of the worker sees.
    std::shared_ptr<session::IInputSession>& current = Global::input_session();
    if (current && current->scheme_type() == wanted) return;
    std::shared_ptr<session::IInputSession>& spare = Global::spare_session();
    if (spare && spare->scheme_type() == wanted) {
        std::swap(current, spare);
        return;
    }
    // Made first: a factory that throws leaves both sessions as they were.
    std::shared_ptr<session::IInputSession> made = makers.create_session();
    // The old current session becomes the spare, and a spare of some third scheme is let go here,
    // so no more than two sessions are kept by this path.
    spare = std::exchange(current, std::move(made));
}

void switch_input_language(const DispatchSides& sides, std::uint64_t client, std::uint64_t epoch,
                           std::uint64_t request, bool target_bit27, bool target_bit26) {
    LanguageTarget target = language_target(config::trilingual_cycle(), japanese_active(), target_bit27, target_bit26);

    // The composition goes back to the client, so it is taken before anything is reset.
    const std::shared_ptr<session::IInputSession> before = Global::input_session();
    // The parts are joined as chosen prefix, R-mode letter, then remaining input: "AB", R mode and
    // "ka" give "ABRka".
    std::string text = Global::to_output_script(Global::composition().partial.selected_prefix);
    if (prefix_mode::flags().r_mode) text += 'R';
    if (before) text += before->input_text();

    bool changed = false;
    // English leaves the configured language alone, so the session of the native language stays
    // current and a later switch back finds it.
    if (target != LanguageTarget::English) {
        const bool japanese = target == LanguageTarget::Japanese;
        // With the cycle off a native target is derived from `japanese_active()` itself, so the
        // two agree and nothing is changed here.
        if (japanese_active() != japanese) {
            changed = config::switch_active_language(japanese ? "japanese" : "chinese");
            // Only the trilingual cycle may change the language; the reply names the one in force.
            if (!changed) target = japanese_active() ? LanguageTarget::Japanese : LanguageTarget::Chinese;
        }
    }

    // The resets come before the session exchange, so they act on the state the composition was
    // typed into and not on the incoming session.
    Global::set_ipa_mode(sides.session_sides.window, false);
    Global::reset_composition_state(sides.session_sides);
    ensure_session_for_language(sides.sessions);

    const bool native = target != LanguageTarget::English;
    set_default_chinese_mode(sides.worker, native ? 1 : 0);
    // A negative lookup is replaced by 0 before any masking, as its high bits would otherwise end
    // up in the stored state. The other bits are kept: 0xB becomes 0xF for a native language and
    // 0xB again for English.
    int mode_state = Global::lookup_client_mode_state(client);
    mode_state = mode_state < 0 ? 0 : mode_state & ~kModeStateNativeBit;
    if (native) mode_state |= kModeStateNativeBit;
    Global::store_client_mode_state(client, mode_state);
    Global::post_mode_state(mode_state);
    Global::post_toolbar_language(japanese_active());
    // A move to English, or a language change the settings refused, leaves `changed` false and
    // broadcasts nothing.
    if (changed) tsf_clients::broadcast_settings(client);

    // Kind and text are passed through the shared state, so both must be set before the send. The
    // text is the target's digit, a tab and the composition: Japanese with "ni" gives "1", tab,
    // "ni". One character holds the digit, so the enum values must stay within 0 to 9.
    Global::reply_kind() = platform::kReplyLanguageSwitched;
    Global::candidate_list().reply_text =
        std::u16string(1, static_cast<char16_t>(u'0' + static_cast<int>(target))) + u"\t" +
        platform::utf8_to_utf16(text);
    Global::send_reply_traced(sides.session_sides, client, epoch, request);
}

void toggle_character_set(const WorkerState& worker, std::uint64_t client, std::int32_t caret_x,
                          std::int32_t caret_y) {
    // An input-language state not yet known counts as native.
    if (known_chinese_mode(worker) == 0 || !config::toggle_character_set_ctrl_shift_f()) return;
    const config::CharacterSet old = config::parsed_settings().character_set;
    const bool traditional = old != config::CharacterSet::traditional;
    // Besides a refused setting this catches one that was accepted but left the value in force as
    // it was; the caret then shows no notice of a change that did not happen.
    if (!config::set_character_set(traditional ? "traditional" : "simplified") ||
        config::parsed_settings().character_set == old)
        return;
    // The script has already changed by now; the client's feature decides only whether the notice
    // is shown.
    if (!client_registry::has_feature(client, ipc::kFeatureScriptNotice)) return;
    Global::post_caret_indicator({.text = traditional ? u"繁" : u"简", .mark = 0}, caret_x, caret_y);
}

// Input in the session makes this return before anything is changed. After that the mode is
// flipped before the composition is reset, and the window is hidden in between.
void toggle_ipa_mode_task(const Global::SessionSides& sides, bool keep_composition) {
    const std::shared_ptr<session::IInputSession> current = Global::input_session();
    if (current && !current->input_text().empty()) return;
    // The native input mode for the client.
    if (!keep_composition) tsf_clients::send_to_current(platform::kPushLanguageChinese, u"");
    Global::set_ipa_mode(sides.window, !Global::ipa_mode());
    Global::hide_candidate_window();
    Global::reset_composition_state(sides);
}

// Has no check for pending input, unlike the queued form, so what is being typed is given up by
// the reset.
void toggle_ipa_mode_now(const Global::SessionSides& sides) {
    Global::set_ipa_mode(sides.window, !Global::ipa_mode());
    Global::reset_composition_state(sides);
}

}  // namespace lifecycle
