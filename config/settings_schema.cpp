#include "config/settings_schema.h"

namespace config {

const std::array<HotkeyRow, 3>& hotkey_table() {
    static const std::array<HotkeyRow, 3> table{{
        {"toggle_english_candidates", "IPA 音标", "Ctrl+Shift+KeyI", "englishCandidatesHotkey"},
        {"toggle_full_width", "全角 / 半角", "Ctrl+Shift+Space", "fullWidthHotkey"},
        {"toggle_punctuation", "中英文标点", "Ctrl+Period", "punctuationHotkey"},
    }};
    return table;
}

const std::array<const char*, 11>& fuzzy_pair_keys() {
    static const std::array<const char*, 11> keys{
        "fuzzy_z_zh",   "fuzzy_c_ch",   "fuzzy_s_sh",   "fuzzy_n_l",      "fuzzy_f_h",       "fuzzy_r_l",
        "fuzzy_an_ang", "fuzzy_en_eng", "fuzzy_in_ing", "fuzzy_ian_iang", "fuzzy_uan_uang",
    };
    return keys;
}

namespace {

#define FIELD(path) +[](Settings& s) -> auto& { return s.path; }

KeySpec any(std::string_view section, std::string_view key, Field field) {
    return KeySpec{section, key, field, KeyRule::any, 0, 0, {}};
}

KeySpec range(std::string_view section, std::string_view key, Field field, double lo, double hi) {
    return KeySpec{section, key, field, KeyRule::range, lo, hi, {}};
}

KeySpec one_of(std::string_view section, std::string_view key, TextField field,
               std::vector<std::string_view> allowed) {
    return KeySpec{section, key, field, KeyRule::one_of, 0, 0, std::move(allowed)};
}

KeySpec not_empty(std::string_view section, std::string_view key, TextField field) {
    return KeySpec{section, key, field, KeyRule::not_empty, 0, 0, {}};
}

KeySpec special(std::string_view section, std::string_view key, Field field) {
    return KeySpec{section, key, field, KeyRule::special, 0, 0, {}};
}

std::vector<KeySpec> build_key_table() {
    const std::vector<std::string_view> surface_themes{"light", "dark", "follow"};
    const std::vector<std::string_view> reasoning{"disabled", "low", "high", "max"};
    constexpr const char* g = "general";
    constexpr const char* kb = "keybindings";
    constexpr const char* lb = "language_bar";
    constexpr const char* in = "input";
    constexpr const char* qp = "quanpin";
    constexpr const char* hc = "helpcode";
    constexpr const char* fa = "frequency_adjustment";
    constexpr const char* ap = "appearance";
    constexpr const char* ut = "utility";
    constexpr const char* as = "association";
    constexpr const char* st = "statistics";
    constexpr const char* vi = "voice_input";
    constexpr const char* ai = "ai_assistant";
    constexpr const char* tt = "tencent_tmt";
    constexpr const char* ct = "custom_translation";
    constexpr const char* nt = "niutrans";
    constexpr const char* tr = "translation";
    constexpr const char* nw = "network";

    return {
        any(g, "floating_toolbar", FIELD(general.floating_toolbar)),
        any(g, "caret_state_indicator", FIELD(general.caret_state_indicator)),
        any(g, "caret_state_indicator_on_focus", FIELD(general.caret_state_indicator_on_focus)),
        one_of(g, "caret_state_indicator_position", FIELD(general.caret_state_indicator_position),
               {"top-left", "top", "top-right", "bottom-left", "bottom", "bottom-right"}),
        special(g, "diagnostic_log", FIELD(general.diagnostic_log)),
        any(g, "tsf_diagnostic_log", FIELD(general.tsf_diagnostic_log)),
        any(g, "floating_toolbar_fullwidth", FIELD(general.floating_toolbar_fullwidth)),
        any(g, "floating_toolbar_punctuation", FIELD(general.floating_toolbar_punctuation)),
        any(g, "floating_toolbar_character_set", FIELD(general.floating_toolbar_character_set)),
        any(g, "floating_toolbar_emoji", FIELD(general.floating_toolbar_emoji)),
        any(g, "floating_toolbar_screen_keyboard", FIELD(general.floating_toolbar_screen_keyboard)),
        any(g, "floating_toolbar_settings", FIELD(general.floating_toolbar_settings)),
        range(g, "floating_toolbar_scale", FIELD(general.floating_toolbar_scale), 0.75, 1.5),
        range(g, "floating_toolbar_font_size", FIELD(general.floating_toolbar_font_size), 16, 28),
        any(g, "floating_toolbar_auto_hide", FIELD(general.floating_toolbar_auto_hide)),
        range(g, "floating_toolbar_auto_hide_delay", FIELD(general.floating_toolbar_auto_hide_delay), 1, 60),
        any(g, "floating_toolbar_shadow", FIELD(general.floating_toolbar_shadow)),
        any(g, "cn_en_mixed_input", FIELD(general.cn_en_mixed_input)),
        any(g, "candidate_translations", FIELD(general.candidate_translations)),
        any(g, "candidate_translation_show_pos", FIELD(general.candidate_translation_show_pos)),
        any(g, "candidate_translation_single_sense", FIELD(general.candidate_translation_single_sense)),
        range(g, "cn_en_mixed_input_min_chars", FIELD(general.cn_en_mixed_input_min_chars), 1, 8),
        range(g, "cn_en_mixed_input_first_page_count", FIELD(general.cn_en_mixed_input_first_page_count), 1, 3),
        any(g, "cloud_candidates", FIELD(general.cloud_candidates)),
        any(g, "emoji_mixed_input", FIELD(general.emoji_mixed_input)),
        any(g, "kaomoji_mixed_input", FIELD(general.kaomoji_mixed_input)),
        any(g, "symbol_mixed_input", FIELD(general.symbol_mixed_input)),
        special(g, "paging_minus_equal", FIELD(general.paging_minus_equal)),
        special(g, "paging_comma_period", FIELD(general.paging_comma_period)),
        any(g, "paging_brackets", FIELD(general.paging_brackets)),
        special(g, "paging_tab", FIELD(general.paging_tab)),
        any(g, "paging_page_up_down", FIELD(general.paging_page_up_down)),
        any(g, "paging_mouse_wheel", FIELD(general.paging_mouse_wheel)),
        any(g, "candidate_arrow_navigation", FIELD(general.candidate_arrow_navigation)),
        any(g, "candidate_horizontal_arrow_navigation", FIELD(general.candidate_horizontal_arrow_navigation)),

        any(kb, "trilingual_cycle", FIELD(keybindings.trilingual_cycle)),
        special(kb, "switch_language_shift", FIELD(keybindings.switch_language_shift)),
        any(kb, "switch_language_ctrl", FIELD(keybindings.switch_language_ctrl)),
        special(kb, "switch_language_ctrl_alt_space", FIELD(keybindings.switch_language_ctrl_alt_space)),
        any(kb, "toggle_character_set_ctrl_shift_f", FIELD(keybindings.toggle_character_set_ctrl_shift_f)),
        special(kb, "toggle_english_candidates", FIELD(keybindings.hotkeys[0])),
        special(kb, "toggle_full_width", FIELD(keybindings.hotkeys[1])),
        special(kb, "toggle_punctuation", FIELD(keybindings.hotkeys[2])),

        any(lb, "enabled", FIELD(language_bar.enabled)),
        any(lb, "show_ime_mode", FIELD(language_bar.show_ime_mode)),
        any(lb, "show_double_single_byte", FIELD(language_bar.show_double_single_byte)),
        any(lb, "show_punctuation", FIELD(language_bar.show_punctuation)),

        any(in, "session_backend", FIELD(input.session_backend)),
        special(in, "schema", FIELD(input.schema)),
        one_of(in, "mode", FIELD(input.mode), {"chinese", "japanese"}),
        one_of(in, "japanese_schema", FIELD(input.japanese_schema), {"romaji"}),
        one_of(in, "character_set", FIELD(input.character_set), {"simplified", "traditional"}),
        one_of(in, "default_ime_mode", FIELD(input.default_ime_mode), {"chinese", "english"}),
        one_of(in, "ime_mode_scope", FIELD(input.ime_mode_scope), {"app", "global"}),
        special(in, "shuangpin_schema", FIELD(input.shuangpin_schema)),
        any(in, "wubi_schema", FIELD(input.wubi_schema)),
        any(in, "wubi_mixed_pinyin", FIELD(input.wubi_mixed_pinyin)),
        any(in, "escape_keeps_selected_word", FIELD(input.escape_keeps_selected_word)),
        any(in, "enter_learns_english_word", FIELD(input.enter_learns_english_word)),
        one_of(in, "wubi_z_mode", FIELD(input.wubi_z_mode), {"off", "wildcard"}),
        any(in, "wubi_four_code_auto_commit", FIELD(input.wubi_four_code_auto_commit)),
        any(in, "wubi_fifth_code_top_commit", FIELD(input.wubi_fifth_code_top_commit)),
        any(in, "shuangpin_preedit_mode", FIELD(input.shuangpin_preedit_mode)),
        any(in, "fuzzy_pinyin", FIELD(input.fuzzy_pinyin)),
        any(in, "fuzzy_seeded", FIELD(input.fuzzy_seeded)),
        special(in, "word_to_character", FIELD(input.word_to_character)),
        one_of(in, "word_to_character_keys", FIELD(input.word_to_character_keys), {"brackets", "minus_equal"}),
        any(in, "smart_punctuation", FIELD(input.smart_punctuation)),
        any(in, "smart_punctuation_space_convert", FIELD(input.smart_punctuation_space_convert)),
        any(in, "smart_punctuation_direct_digit", FIELD(input.smart_punctuation_direct_digit)),
        any(in, "smart_punctuation_direct_letter", FIELD(input.smart_punctuation_direct_letter)),
        any(in, "smart_punctuation_repeat_to_chinese", FIELD(input.smart_punctuation_repeat_to_chinese)),
        any(in, "paired_punctuation", FIELD(input.paired_punctuation)),
        special(in, "enumeration_comma_backslash", FIELD(input.enumeration_comma_backslash)),
        special(in, "enumeration_comma_slash", FIELD(input.enumeration_comma_slash)),
        one_of(in, "punctuation_lock", FIELD(input.punctuation_lock), {"follow", "chinese", "english"}),

        any(qp, "autocorrect_transposition", FIELD(quanpin.autocorrect_transposition)),
        any(qp, "autocorrect_neighbor", FIELD(quanpin.autocorrect_neighbor)),
        any(qp, "autocorrect_marker", FIELD(quanpin.autocorrect_marker)),

        any(hc, "shuangpin_helpcode", FIELD(helpcode.shuangpin_helpcode)),
        any(hc, "shuangpin_helpcode_direct", FIELD(helpcode.shuangpin_helpcode_direct)),
        any(hc, "shuangpin_helpcode_trigger_backtick", FIELD(helpcode.shuangpin_helpcode_trigger_backtick)),
        any(hc, "shuangpin_helpcode_trigger_semicolon", FIELD(helpcode.shuangpin_helpcode_trigger_semicolon)),
        any(hc, "shuangpin_helpcode_trigger_uppercase", FIELD(helpcode.shuangpin_helpcode_trigger_uppercase)),
        special(hc, "shuangpin_mid_sentence_helpcode", FIELD(helpcode.shuangpin_mid_sentence_helpcode)),
        any(hc, "shuangpin_mid_sentence_helpcode_backtick", FIELD(helpcode.shuangpin_mid_sentence_helpcode_backtick)),
        any(hc, "shuangpin_mid_sentence_helpcode_semicolon",
            FIELD(helpcode.shuangpin_mid_sentence_helpcode_semicolon)),
        any(hc, "shuangpin_mid_sentence_helpcode_uppercase",
            FIELD(helpcode.shuangpin_mid_sentence_helpcode_uppercase)),
        any(hc, "shuangpin_direct_helpcode", FIELD(helpcode.shuangpin_direct_helpcode)),
        special(hc, "shuangpin_direct_helpcode_slash", FIELD(helpcode.shuangpin_direct_helpcode_slash)),
        any(hc, "shuangpin_direct_helpcode_uppercase", FIELD(helpcode.shuangpin_direct_helpcode_uppercase)),
        any(hc, "quanpin_helpcode", FIELD(helpcode.quanpin_helpcode)),
        special(hc, "shuangpin_helpcode_schema", FIELD(helpcode.shuangpin_helpcode_schema)),
        special(hc, "quanpin_helpcode_schema", FIELD(helpcode.quanpin_helpcode_schema)),
        any(hc, "show_sp_helpcode_in_candidate_window", FIELD(helpcode.show_sp_helpcode_in_candidate_window)),
        any(hc, "show_qp_helpcode_in_candidate_window", FIELD(helpcode.show_qp_helpcode_in_candidate_window)),

        one_of(fa, "mode", FIELD(frequency_adjustment.mode), {"disabled", "pin", "halve", "linear", "promote"}),
        range(fa, "trigger_count", FIELD(frequency_adjustment.trigger_count), 1, 10),
        range(fa, "linear_step", FIELD(frequency_adjustment.linear_step), 1, 10),

        range(ap, "page_size", FIELD(appearance.page_size), 3, 9),
        not_empty(ap, "font", FIELD(appearance.font)),
        not_empty(ap, "english_font", FIELD(appearance.english_font)),
        not_empty(ap, "default_font", FIELD(appearance.default_font)),
        range(ap, "font_size", FIELD(appearance.font_size), 12, 32),
        special(ap, "candidate_window_preedit_font_size", FIELD(appearance.candidate_window_preedit_font_size)),
        not_empty(ap, "cand_text_color", FIELD(appearance.cand_text_color)),
        one_of(ap, "candidate_window_layout", FIELD(appearance.candidate_window_layout), {"vertical", "horizontal"}),
        any(ap, "candidate_window_follow_cursor", FIELD(appearance.candidate_window_follow_cursor)),
        any(ap, "candidate_window_fit_content", FIELD(appearance.candidate_window_fit_content)),
        any(ap, "candidate_window_single_line", FIELD(appearance.candidate_window_single_line)),
        special(ap, "candidate_skin", FIELD(appearance.candidate_skin)),
        one_of(ap, "candidate_window_preedit_style", FIELD(appearance.candidate_window_preedit_style),
               {"pinyin", "empty"}),
        any(ap, "candidate_window_preedit_shuangpin_quanpin",
            FIELD(appearance.candidate_window_preedit_shuangpin_quanpin)),
        any(ap, "candidate_fixed_badge", FIELD(appearance.candidate_fixed_badge)),
        one_of(ap, "candidate_fixed_badge_style", FIELD(appearance.candidate_fixed_badge_style),
               {"paperclip", "pushpin", "dot"}),
        one_of(ap, "candidate_ai_badge_style", FIELD(appearance.candidate_ai_badge_style), {"robot", "whale"}),
        one_of(ap, "settings_window_linger", FIELD(appearance.settings_window_linger),
               {"off", "1m", "5m", "10m", "30m", "60m", "forever"}),
        any(ap, "settings_launch_animation", FIELD(appearance.settings_launch_animation)),
        special(ap, "theme_mode", FIELD(appearance.theme_mode)),
        one_of(ap, "theme_settings", FIELD(appearance.theme_settings), surface_themes),
        one_of(ap, "theme_cand", FIELD(appearance.theme_cand), surface_themes),
        one_of(ap, "theme_ftb", FIELD(appearance.theme_ftb), surface_themes),
        one_of(ap, "theme_menu", FIELD(appearance.theme_menu), surface_themes),
        one_of(ap, "theme_emoji", FIELD(appearance.theme_emoji), surface_themes),
        one_of(ap, "theme_screen_keyboard", FIELD(appearance.theme_screen_keyboard), surface_themes),
        one_of(ap, "theme_handwriting", FIELD(appearance.theme_handwriting), surface_themes),
        one_of(ap, "theme_voice", FIELD(appearance.theme_voice), surface_themes),
        special(ap, "tsf_preedit_style", FIELD(appearance.tsf_preedit_style)),
        any(ap, "tsf_preedit_shuangpin_quanpin", FIELD(appearance.tsf_preedit_shuangpin_quanpin)),

        special(ut, "radical_mode", FIELD(utility.radical_mode)),
        any(ut, "quick_phrase", FIELD(utility.quick_phrase)),
        any(ut, "quick_phrase_candidates", FIELD(utility.quick_phrase_candidates)),
        any(ut, "quick_phrase_frequency", FIELD(utility.quick_phrase_frequency)),
        any(ut, "mixed_candidates", FIELD(utility.mixed_candidates)),
        any(ut, "date_time_candidates", FIELD(utility.date_time_candidates)),
        any(ut, "date_time_menu", FIELD(utility.date_time_menu)),
        any(ut, "date_time_mode", FIELD(utility.date_time_mode)),
        any(ut, "emoji_mode", FIELD(utility.emoji_mode)),
        any(ut, "kaomoji_mode", FIELD(utility.kaomoji_mode)),
        any(ut, "symbol_mode", FIELD(utility.symbol_mode)),
        any(ut, "jianpin_mode", FIELD(utility.jianpin_mode)),
        any(ut, "y_mode", FIELD(utility.y_mode)),
        any(ut, "r_mode", FIELD(utility.r_mode)),
        any(ut, "v_mode", FIELD(utility.v_mode)),
        special(ut, "clipboard_history", FIELD(utility.clipboard_history)),

        any(as, "sentence_wordlattice", FIELD(association.sentence_wordlattice)),
        any(as, "sentence_google", FIELD(association.sentence_google)),
        any(as, "sentence_neural_desktop", FIELD(association.sentence_neural_desktop)),
        any(as, "sentence_neural_keyboard", FIELD(association.sentence_neural_keyboard)),
        any(as, "sentence_show_next_on_duplicate", FIELD(association.sentence_show_next_on_duplicate)),
        any(as, "sentence_collocation_enabled", FIELD(association.sentence_collocation_enabled)),
        any(as, "sentence_collocation_model", FIELD(association.sentence_collocation_model)),
        any(as, "sentence_collocation_weight", FIELD(association.sentence_collocation_weight)),
        any(as, "sentence_collocation_max_length", FIELD(association.sentence_collocation_max_length)),
        any(as, "sentence_collocation_min_length", FIELD(association.sentence_collocation_min_length)),
        any(as, "sentence_collocation_penalty", FIELD(association.sentence_collocation_penalty)),
        any(as, "sentence_collocation_non_penalty", FIELD(association.sentence_collocation_non_penalty)),
        any(as, "sentence_collocation_weak_penalty", FIELD(association.sentence_collocation_weak_penalty)),
        any(as, "sentence_collocation_rear_penalty", FIELD(association.sentence_collocation_rear_penalty)),
        any(as, "sentence_source_badge", FIELD(association.sentence_source_badge)),

        any(st, "enabled", FIELD(statistics.enabled)),
        special(st, "retention", FIELD(statistics.retention)),

        any(vi, "voice_input", FIELD(voice_input.voice_input)),
        any(vi, "hotkey_ralt", FIELD(voice_input.hotkey_ralt)),
        any(vi, "hotkey_ctrl_f9", FIELD(voice_input.hotkey_ctrl_f9)),
        any(vi, "hotkey_ctrl_win", FIELD(voice_input.hotkey_ctrl_win)),
        any(vi, "hotkey_rctrl_ralt", FIELD(voice_input.hotkey_rctrl_ralt)),
        any(vi, "hotkey_hold_space_lock", FIELD(voice_input.hotkey_hold_space_lock)),
        any(vi, "asr_provider", FIELD(voice_input.asr_provider)),
        any(vi, "asr_app_key", FIELD(voice_input.asr_app_key)),
        special(vi, "doubao_auth_mode", FIELD(voice_input.doubao_auth_mode)),
        special(vi, "asr_token", FIELD(voice_input.asr_token)),
        special(vi, "asr_endpoint", FIELD(voice_input.asr_endpoint)),
        any(vi, "asr_resource_id", FIELD(voice_input.asr_resource_id)),
        any(vi, "doubao_enable_itn", FIELD(voice_input.doubao_enable_itn)),
        any(vi, "doubao_enable_punc", FIELD(voice_input.doubao_enable_punc)),
        any(vi, "doubao_enable_ddc", FIELD(voice_input.doubao_enable_ddc)),
        any(vi, "doubao_boosting_table_id", FIELD(voice_input.doubao_boosting_table_id)),
        any(vi, "asr_model", FIELD(voice_input.asr_model)),
        any(vi, "polish_provider", FIELD(voice_input.polish_provider)),
        special(vi, "polish_token", FIELD(voice_input.polish_token)),
        any(vi, "polish_endpoint", FIELD(voice_input.polish_endpoint)),
        any(vi, "polish_model", FIELD(voice_input.polish_model)),
        one_of(vi, "polish_thinking", FIELD(voice_input.polish_thinking), reasoning),
        special(vi, "polish_prompt_id", FIELD(voice_input.polish_prompt_id)),
        any(vi, "polish_prompt", FIELD(voice_input.polish_prompt)),
        special(vi, "polish_prompt_custom_1", FIELD(voice_input.polish_prompt_custom_1)),
        any(vi, "polish_prompt_custom_2", FIELD(voice_input.polish_prompt_custom_2)),
        any(vi, "polish_prompt_custom_3", FIELD(voice_input.polish_prompt_custom_3)),
        any(vi, "language", FIELD(voice_input.language)),
        special(vi, "start_sound", FIELD(voice_input.start_sound)),
        special(vi, "end_sound", FIELD(voice_input.end_sound)),
        any(vi, "mute_system_audio", FIELD(voice_input.mute_system_audio)),
        any(vi, "polish_text", FIELD(voice_input.polish_text)),
        any(vi, "stream_inline_preedit", FIELD(voice_input.stream_inline_preedit)),
        one_of(vi, "commit_mode", FIELD(voice_input.commit_mode), {"tsf", "sendinput", "ctrl_v"}),

        any(ai, "enabled", FIELD(ai_assistant.enabled)),
        special(ai, "provider", FIELD(ai_assistant.provider)),
        special(ai, "token", FIELD(ai_assistant.token)),
        special(ai, "endpoint", FIELD(ai_assistant.endpoint)),
        special(ai, "model", FIELD(ai_assistant.model)),
        range(ai, "candidate_limit", FIELD(ai_assistant.candidate_limit), 1, 10),
        one_of(ai, "thinking", FIELD(ai_assistant.thinking), reasoning),
        special(ai, "prompt", FIELD(ai_assistant.prompt)),
        one_of(ai, "prompt_id", FIELD(ai_assistant.prompt_id), {"custom_1", "custom_2", "custom_3"}),
        special(ai, "prompt_custom_1", FIELD(ai_assistant.prompt_custom_1)),
        any(ai, "prompt_custom_2", FIELD(ai_assistant.prompt_custom_2)),
        any(ai, "prompt_custom_3", FIELD(ai_assistant.prompt_custom_3)),

        any(tt, "enabled", FIELD(translation.tencent.enabled)),
        any(tt, "secret_id", FIELD(translation.tencent.secret_id)),
        any(tt, "secret_key", FIELD(translation.tencent.secret_key)),
        not_empty(tt, "region", FIELD(translation.tencent.region)),
        one_of(tt, "target_language", FIELD(translation.tencent.target_language),
               {"en", "fr", "ja", "es", "ru", "de", "ko", "th", "vi", "it"}),
        any(ct, "enabled", FIELD(translation.custom.enabled)),
        any(ct, "endpoint", FIELD(translation.custom.endpoint)),
        any(ct, "api_key", FIELD(translation.custom.api_key)),
        any(nt, "enabled", FIELD(translation.niutrans.enabled)),
        any(nt, "app_id", FIELD(translation.niutrans.app_id)),
        any(nt, "apikey", FIELD(translation.niutrans.apikey)),
        special(tr, "provider", FIELD(translation.provider)),

        one_of(nw, "proxy_mode", FIELD(network.proxy_mode), {"system", "none", "custom"}),
        special(nw, "proxy_server", FIELD(network.proxy_server)),
    };
}

#undef FIELD

}  // namespace

const std::vector<KeySpec>& key_table() {
    static const std::vector<KeySpec> table = build_key_table();
    return table;
}

}  // namespace config
