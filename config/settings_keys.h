#pragma once
// Every key of config.toml, declared once: one list per table, in the order of the file.
//
//   KEY(T, key, type, default, api, check [, accessor])
//
//   key       the TOML key, and the name of its member in the table's record;
//   type      bool, int, double or text; flag: a bool that other threads poll, mirrored in an
//             atomic that its accessor reads; secret: a text that holds a credential; scheme:
//             a schemes::SchemeType written as its name;
//   default   the member's initialiser: what an absent key gives;
//   api       none: no accessor or setter of its own (the table's section reader and writers
//             serve the key); get: an accessor config::<accessor>(); set: also a generated
//             setter config::set_<accessor>(), which takes what `check` allows; own_set: an
//             accessor and a hand-written setter config::set_<accessor>();
//   check     any(), range(lo, hi) or one_of(texts...): what the loader keeps (anything else
//             becomes the default) and what setters take; not_empty(): the loader replaces an
//             empty text, setters check nothing; as_written(c): the loader keeps any value of
//             the type, setters take what c allows; special(c): the loader reads the key by a
//             rule of its own, setters take what c allows (anything without c); kept(c): as c,
//             and a re-base onto a changed template keeps the user's value even where it equals
//             the old template's (a choice the user made, not a default they never touched);
//   accessor  only where the accessor's name is not the key.
//
// T is (TOML table, member path in config::Settings); the helpers at the end take it apart.
// From these lists come the records' members (settings.h and the section headers), the key
// table behind the loader, the setters' checks and the dump (settings_schema.h), the accessors
// (config.h), the generated setters and the command-line names of all setters (setters.h).
// config.default.toml holds every key at its default; a test compares the two.
//
// Keys of a shape of their own are declared beside their record: the three toggle hotkeys
// (hotkey_table), the eleven fuzzy pairs (fuzzy_pair_keys), [appearance] fallback_fonts and
// the per-provider tokens, endpoints and models.

// Texts that several keys, or code outside the key table, take.
#define CONFIG_SURFACE_THEMES "light", "dark", "follow"
#define CONFIG_REASONING_EFFORTS "disabled", "low", "high", "max"
#define CONFIG_TRANSLATION_PROVIDERS "tencent", "niutrans", "custom", "ai"

// clang-format off

// [general]
#define CONFIG_GENERAL_KEYS(KEY, T)                                                                \
    KEY(T, floating_toolbar, bool, true, set, any())                                               \
    KEY(T, caret_state_indicator, bool, false, set, any())                                         \
    KEY(T, caret_state_indicator_on_focus, bool, false, set, any())                                \
    KEY(T, caret_state_indicator_position, text, "top-left", set,                                  \
        one_of("top-left", "top", "top-right", "bottom-left", "bottom", "bottom-right"))           \
    KEY(T, diagnostic_log, flag, false, set, special())                                            \
    KEY(T, tsf_diagnostic_log, flag, false, set, any())                                            \
    KEY(T, floating_toolbar_fullwidth, bool, true, none, any())                                    \
    KEY(T, floating_toolbar_punctuation, bool, true, none, any())                                  \
    KEY(T, floating_toolbar_character_set, bool, true, none, any())                                \
    KEY(T, floating_toolbar_emoji, bool, true, none, any())                                        \
    KEY(T, floating_toolbar_screen_keyboard, bool, false, none, any())                             \
    KEY(T, floating_toolbar_settings, bool, true, none, any())                                     \
    KEY(T, floating_toolbar_scale, double, 1.0, own_set, range(0.75, 1.5))                         \
    KEY(T, floating_toolbar_font_size, int, 24, set, range(16, 28))                                \
    KEY(T, floating_toolbar_auto_hide, bool, false, set, any())                                    \
    KEY(T, floating_toolbar_auto_hide_delay, int, 5, set, range(1, 60))                            \
    KEY(T, floating_toolbar_shadow, bool, true, set, any())                                        \
    KEY(T, cn_en_mixed_input, bool, false, set, any())                                             \
    KEY(T, candidate_translations, bool, false, set, kept(any()))                                  \
    KEY(T, candidate_translation_show_pos, flag, true, set, any())                                 \
    KEY(T, candidate_translation_single_sense, flag, false, set, any())                            \
    KEY(T, cn_en_mixed_input_min_chars, int, 2, set, range(1, 8))                                  \
    KEY(T, cn_en_mixed_input_first_page_count, int, 1, set, range(1, 3))                           \
    KEY(T, cloud_candidates, bool, true, set, any())                                               \
    KEY(T, emoji_mixed_input, bool, false, set, kept(any()))                                       \
    KEY(T, kaomoji_mixed_input, bool, false, set, any())                                           \
    KEY(T, symbol_mixed_input, bool, false, set, any())                                            \
    KEY(T, paging_minus_equal, bool, true, own_set, special())                                     \
    KEY(T, paging_comma_period, bool, false, set, special())                                       \
    KEY(T, paging_brackets, bool, false, own_set, any())                                           \
    KEY(T, paging_tab, bool, false, set, special())                                                \
    KEY(T, paging_page_up_down, bool, true, set, any())                                            \
    KEY(T, paging_mouse_wheel, bool, false, set, any())                                            \
    KEY(T, candidate_arrow_navigation, bool, true, set, any())                                     \
    KEY(T, candidate_horizontal_arrow_navigation, bool, false, set, any())

// [keybindings]
#define CONFIG_KEYBINDINGS_KEYS(KEY, T)                                                            \
    KEY(T, trilingual_cycle, flag, false, own_set, any())                                          \
    KEY(T, switch_language_shift, bool, true, set, special())                                      \
    KEY(T, switch_language_ctrl, bool, false, set, any())                                          \
    KEY(T, switch_language_ctrl_alt_space, bool, true, set, special())                             \
    KEY(T, toggle_character_set_ctrl_shift_f, bool, true, set, any())

// [language_bar]
#define CONFIG_LANGUAGE_BAR_KEYS(KEY, T)                                                           \
    KEY(T, enabled, bool, true, set, any(), language_bar_enabled)                                  \
    KEY(T, show_ime_mode, bool, true, set, any())                                                  \
    KEY(T, show_double_single_byte, bool, true, set, any())                                        \
    KEY(T, show_punctuation, bool, true, set, any())

// [input]
#define CONFIG_INPUT_KEYS(KEY, T)                                                                  \
    KEY(T, session_backend, text, "legacy", get, any())                                            \
    KEY(T, schema, scheme, schemes::SchemeType::Shuangpin, get,                                    \
        one_of("quanpin", "shuangpin", "wubi"))                                                    \
    KEY(T, mode, text, "chinese", own_set, one_of("chinese", "japanese"), input_mode)              \
    KEY(T, japanese_schema, text, "romaji", set, one_of("romaji"))                                 \
    KEY(T, character_set, text, "simplified", own_set, one_of("simplified", "traditional"))        \
    KEY(T, default_ime_mode, text, "chinese", set, kept(one_of("chinese", "english")))             \
    KEY(T, ime_mode_scope, text, "app", set, one_of("app", "global"))                              \
    KEY(T, shuangpin_schema, text, "xiaohe", own_set, special())                                   \
    KEY(T, wubi_schema, text, "wubi86", set, as_written(one_of("wubi86")))                         \
    KEY(T, wubi_mixed_pinyin, bool, false, set, any())                                             \
    KEY(T, escape_keeps_selected_word, bool, false, set, any())                                    \
    KEY(T, enter_learns_english_word, bool, true, set, any())                                      \
    KEY(T, wubi_z_mode, text, "off", set, one_of("off", "wildcard"))                               \
    KEY(T, wubi_four_code_auto_commit, bool, true, set, any())                                     \
    KEY(T, wubi_fifth_code_top_commit, bool, true, set, any())                                     \
    KEY(T, shuangpin_preedit_mode, text, "quanpin", get, any())                                    \
    KEY(T, fuzzy_pinyin, bool, false, own_set, any())                                              \
    KEY(T, fuzzy_seeded, bool, false, none, any())                                                 \
    KEY(T, word_to_character, bool, false, own_set, special())                                     \
    KEY(T, word_to_character_keys, text, "brackets", own_set, one_of("brackets", "minus_equal"))   \
    KEY(T, smart_punctuation, bool, false, set, any())                                             \
    KEY(T, smart_punctuation_space_convert, bool, false, set, any())                               \
    KEY(T, smart_punctuation_direct_digit, bool, false, set, any())                                \
    KEY(T, smart_punctuation_direct_letter, bool, false, set, any())                               \
    KEY(T, smart_punctuation_repeat_to_chinese, bool, false, set, any())                           \
    KEY(T, paired_punctuation, bool, true, set, any())                                             \
    KEY(T, enumeration_comma_backslash, bool, true, own_set, special())                            \
    KEY(T, enumeration_comma_slash, bool, true, own_set, special())                                \
    KEY(T, punctuation_lock, text, "follow", set, one_of("follow", "chinese", "english"))

// [quanpin]
#define CONFIG_QUANPIN_KEYS(KEY, T)                                                                \
    KEY(T, autocorrect_transposition, bool, false, set, any())                                     \
    KEY(T, autocorrect_neighbor, bool, false, set, any())                                          \
    KEY(T, autocorrect_marker, bool, true, set, any())

// [helpcode]
#define CONFIG_HELPCODE_KEYS(KEY, T)                                                               \
    KEY(T, shuangpin_helpcode, bool, true, set, kept(any()))                                       \
    KEY(T, shuangpin_helpcode_direct, bool, true, set, any())                                      \
    KEY(T, shuangpin_helpcode_trigger_backtick, bool, false, own_set, any())                       \
    KEY(T, shuangpin_helpcode_trigger_semicolon, bool, true, own_set, any())                       \
    KEY(T, shuangpin_helpcode_trigger_uppercase, bool, false, own_set, any())                      \
    KEY(T, shuangpin_mid_sentence_helpcode, bool, false, own_set, special())                       \
    KEY(T, shuangpin_mid_sentence_helpcode_backtick, bool, true, own_set, any())                   \
    KEY(T, shuangpin_mid_sentence_helpcode_semicolon, bool, false, own_set, any())                 \
    KEY(T, shuangpin_mid_sentence_helpcode_uppercase, bool, false, own_set, any())                 \
    KEY(T, shuangpin_direct_helpcode, bool, false, own_set, any())                                 \
    KEY(T, shuangpin_direct_helpcode_slash, bool, true, own_set, special())                        \
    KEY(T, shuangpin_direct_helpcode_uppercase, bool, false, own_set, any())                       \
    KEY(T, quanpin_helpcode, bool, true, set, kept(any()))                                         \
    KEY(T, shuangpin_helpcode_schema, text, "lantian", own_set, special())                         \
    KEY(T, quanpin_helpcode_schema, text, "lantian", own_set, special())                           \
    KEY(T, show_sp_helpcode_in_candidate_window, bool, true, set, any())                           \
    KEY(T, show_qp_helpcode_in_candidate_window, bool, true, set, any())

// [frequency_adjustment]
#define CONFIG_FREQUENCY_ADJUSTMENT_KEYS(KEY, T)                                                   \
    KEY(T, mode, text, "promote", get,                                                             \
        one_of("disabled", "pin", "halve", "linear", "promote"), frequency_adjustment)             \
    KEY(T, trigger_count, int, 1, none, range(1, 10))                                              \
    KEY(T, linear_step, int, 1, none, range(1, 10))

// [appearance]
#define CONFIG_APPEARANCE_KEYS(KEY, T)                                                             \
    KEY(T, page_size, int, 9, set, range(3, 9))                                                    \
    KEY(T, font, text, "Noto Sans SC", own_set, not_empty())                                       \
    KEY(T, english_font, text, "Segoe UI", own_set, not_empty())                                   \
    KEY(T, default_font, text, "Microsoft YaHei", own_set, not_empty())                            \
    KEY(T, font_size, int, 16, set, range(12, 32))                                                 \
    KEY(T, candidate_window_preedit_font_size, int, 16, set, special(range(12, 32)))               \
    KEY(T, cand_text_color, text, "auto", own_set, not_empty())                                    \
    KEY(T, candidate_window_layout, text, "vertical", set, kept(one_of("vertical", "horizontal"))) \
    KEY(T, candidate_window_follow_cursor, bool, true, set, any())                                 \
    KEY(T, candidate_window_fit_content, bool, false, set, any())                                  \
    KEY(T, candidate_window_single_line, bool, false, set, any())                                  \
    KEY(T, candidate_skin, text, "fluent", own_set, kept(special()))                               \
    KEY(T, candidate_window_preedit_style, text, "pinyin", set, one_of("pinyin", "empty"))         \
    KEY(T, candidate_window_preedit_shuangpin_quanpin, bool, false, set, any())                    \
    KEY(T, candidate_fixed_badge, bool, true, set, any())                                          \
    KEY(T, candidate_fixed_badge_style, text, "paperclip", set,                                    \
        one_of("paperclip", "pushpin", "dot"))                                                     \
    KEY(T, candidate_ai_badge_style, text, "robot", set, one_of("robot", "whale"))                 \
    KEY(T, settings_window_linger, text, "off", set,                                               \
        one_of("off", "1m", "5m", "10m", "30m", "60m", "forever"))                                 \
    KEY(T, settings_launch_animation, bool, true, set, any())                                      \
    KEY(T, theme_mode, text, "system", own_set,                                                    \
        special(one_of("light", "dark", "system", "auto")))                                        \
    KEY(T, theme_settings, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                     \
    KEY(T, theme_cand, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                         \
    KEY(T, theme_ftb, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                          \
    KEY(T, theme_menu, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                         \
    KEY(T, theme_emoji, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                        \
    KEY(T, theme_screen_keyboard, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))              \
    KEY(T, theme_handwriting, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                  \
    KEY(T, theme_voice, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                        \
    KEY(T, tsf_preedit_style, text, "raw", own_set, special(one_of("raw", "pinyin", "empty")))     \
    KEY(T, tsf_preedit_shuangpin_quanpin, bool, false, own_set, any())

// [utility]
#define CONFIG_UTILITY_KEYS(KEY, T)                                                                \
    KEY(T, radical_mode, bool, true, set, special())                                               \
    KEY(T, quick_phrase, bool, true, set, any())                                                   \
    KEY(T, quick_phrase_candidates, bool, false, set, any())                                       \
    KEY(T, quick_phrase_frequency, bool, true, set, any())                                         \
    KEY(T, mixed_candidates, bool, true, set, any())                                               \
    KEY(T, date_time_candidates, bool, false, set, any())                                          \
    KEY(T, date_time_menu, bool, true, set, any())                                                 \
    KEY(T, date_time_mode, bool, true, set, any())                                                 \
    KEY(T, emoji_mode, bool, false, set, kept(any()))                                              \
    KEY(T, kaomoji_mode, bool, false, set, kept(any()))                                            \
    KEY(T, symbol_mode, bool, true, set, any())                                                    \
    KEY(T, jianpin_mode, bool, true, set, any())                                                   \
    KEY(T, y_mode, bool, true, set, any())                                                         \
    KEY(T, r_mode, bool, true, set, any())                                                         \
    KEY(T, v_mode, bool, true, set, any())                                                         \
    KEY(T, clipboard_history, bool, false, own_set, special())

// [association]
#define CONFIG_ASSOCIATION_KEYS(KEY, T)                                                            \
    KEY(T, sentence_wordlattice, bool, true, set, any())                                           \
    KEY(T, sentence_google, bool, true, set, any())                                                \
    KEY(T, sentence_neural_desktop, bool, false, set, any())                                       \
    KEY(T, sentence_neural_keyboard, bool, true, set, any())                                       \
    KEY(T, sentence_show_next_on_duplicate, bool, false, set, any())                               \
    KEY(T, sentence_collocation_enabled, bool, false, set, any())                                  \
    KEY(T, sentence_collocation_model, text, "", set, any())                                       \
    KEY(T, sentence_collocation_weight, double, gram::kDefaultCollocationWeight, get, any())        \
    KEY(T, sentence_collocation_max_length, int, gram::kDefaultCollocationMaxLength, get, any())   \
    KEY(T, sentence_collocation_min_length, int, gram::kDefaultCollocationMinLength, get, any())   \
    KEY(T, sentence_collocation_penalty, double, gram::kDefaultCollocationPenalty, get, any())     \
    KEY(T, sentence_collocation_non_penalty, double, gram::kDefaultCollocationNonPenalty, get,     \
        any())                                                                                     \
    KEY(T, sentence_collocation_weak_penalty, double, gram::kDefaultCollocationWeakPenalty, get,   \
        any())                                                                                     \
    KEY(T, sentence_collocation_rear_penalty, double, gram::kDefaultCollocationRearPenalty, get,   \
        any())                                                                                     \
    KEY(T, sentence_source_badge, bool, false, set, any())

// [statistics]
#define CONFIG_STATISTICS_KEYS(KEY, T)                                                             \
    KEY(T, enabled, flag, false, set, any(), statistics_enabled)                                   \
    KEY(T, retention, text, "forever", own_set, special(), statistics_retention)

// [voice_input]
#define CONFIG_VOICE_INPUT_KEYS(KEY, T)                                                            \
    KEY(T, voice_input, bool, false, none, kept(any()))                                            \
    KEY(T, hotkey_ralt, bool, true, none, any())                                                   \
    KEY(T, hotkey_ctrl_f9, bool, true, none, any())                                                \
    KEY(T, hotkey_ctrl_win, bool, false, none, any())                                              \
    KEY(T, hotkey_rctrl_ralt, bool, false, none, any())                                            \
    KEY(T, hotkey_hold_space_lock, bool, true, none, any())                                        \
    KEY(T, asr_provider, text, "doubao", none, any())                                              \
    KEY(T, asr_app_key, secret, "", none, any())                                                   \
    KEY(T, doubao_auth_mode, text, "api_key", none, special())                                     \
    KEY(T, asr_token, secret, "", none, special())                                                 \
    KEY(T, asr_endpoint, text, voice::kDoubaoStreamingEndpoint, none, special())                   \
    KEY(T, asr_resource_id, text, "volc.seedasr.sauc.duration", none, any())                       \
    KEY(T, doubao_enable_itn, bool, true, none, any())                                             \
    KEY(T, doubao_enable_punc, bool, true, none, any())                                            \
    KEY(T, doubao_enable_ddc, bool, false, none, kept(any()))                                      \
    KEY(T, doubao_boosting_table_id, text, "", none, any())                                        \
    KEY(T, asr_model, text, "", none, any())                                                       \
    KEY(T, polish_provider, text, "siliconflow", none, any())                                      \
    KEY(T, polish_token, secret, "", none, special())                                              \
    KEY(T, polish_endpoint, text, voice::kSiliconflowChatEndpoint, none, any())                    \
    KEY(T, polish_model, text, "", none, any())                                                    \
    KEY(T, polish_thinking, text, "disabled", none, one_of(CONFIG_REASONING_EFFORTS))              \
    KEY(T, polish_prompt_id, text, "cleanup", none,                                                \
        special(one_of("cleanup", "faithful", "zh2en", "casual", "custom_1", "custom_2",           \
                       "custom_3")))                                                               \
    KEY(T, polish_prompt, text, "", none, any())                                                   \
    KEY(T, polish_prompt_custom_1, text, "", none, special())                                      \
    KEY(T, polish_prompt_custom_2, text, "", none, any())                                          \
    KEY(T, polish_prompt_custom_3, text, "", none, any())                                          \
    KEY(T, language, text, "zh-cn", none, as_written(one_of("zh-cn", "en", "auto")))               \
    KEY(T, start_sound, bool, true, none, special())                                               \
    KEY(T, end_sound, bool, true, none, special())                                                 \
    KEY(T, mute_system_audio, bool, false, none, any())                                            \
    KEY(T, polish_text, bool, false, none, any())                                                  \
    KEY(T, stream_inline_preedit, bool, false, none, any())                                        \
    KEY(T, commit_mode, text, "tsf", none, one_of("tsf", "sendinput", "ctrl_v"))

// [ai_assistant]
#define CONFIG_AI_ASSISTANT_KEYS(KEY, T)                                                           \
    KEY(T, enabled, bool, false, none, kept(any()))                                                \
    KEY(T, provider, text, "deepseek", none, special())                                            \
    KEY(T, token, secret, "", none, special())                                                     \
    KEY(T, endpoint, text, ai_providers::default_endpoint("deepseek"), none, special())            \
    KEY(T, model, text, ai_providers::default_model("deepseek"), none, special())                  \
    KEY(T, candidate_limit, int, 3, none, range(1, 10))                                            \
    KEY(T, thinking, text, "disabled", none, one_of(CONFIG_REASONING_EFFORTS))                     \
    KEY(T, prompt, text, ai_providers::default_system_prompt(), none, special())                   \
    KEY(T, prompt_id, text, "custom_1", none, one_of("custom_1", "custom_2", "custom_3"))          \
    KEY(T, prompt_custom_1, text, "", none, special())                                             \
    KEY(T, prompt_custom_2, text, "", none, any())                                                 \
    KEY(T, prompt_custom_3, text, "", none, any())

// [tencent_tmt]
#define CONFIG_TENCENT_TMT_KEYS(KEY, T)                                                            \
    KEY(T, enabled, bool, false, none, kept(any()))                                                \
    KEY(T, secret_id, secret, "", none, any())                                                     \
    KEY(T, secret_key, secret, "", none, any())                                                    \
    KEY(T, region, text, "ap-guangzhou", none, not_empty())                                        \
    KEY(T, target_language, text, "en", none,                                                      \
        one_of("en", "fr", "ja", "es", "ru", "de", "ko", "th", "vi", "it"))

// [custom_translation]
#define CONFIG_CUSTOM_TRANSLATION_KEYS(KEY, T)                                                     \
    KEY(T, enabled, bool, false, none, any())                                                      \
    KEY(T, endpoint, text, "", none, any())                                                        \
    KEY(T, api_key, secret, "", none, any())

// [niutrans]
#define CONFIG_NIUTRANS_KEYS(KEY, T)                                                               \
    KEY(T, enabled, bool, false, none, kept(any()))                                                \
    KEY(T, app_id, secret, "", none, any())                                                        \
    KEY(T, apikey, secret, "", none, any())

// [translation]
#define CONFIG_TRANSLATION_KEYS(KEY, T)                                                            \
    KEY(T, provider, text, "tencent", none, special(one_of(CONFIG_TRANSLATION_PROVIDERS)))

// [network]
#define CONFIG_NETWORK_KEYS(KEY, T)                                                                \
    KEY(T, proxy_mode, text, "system", none, one_of("system", "none", "custom"))                   \
    KEY(T, proxy_server, text, "", none, special())

// Every key, table after table.
#define CONFIG_FOR_EACH_KEY(KEY)                                                                   \
    CONFIG_GENERAL_KEYS(KEY, (general, general))                                                   \
    CONFIG_KEYBINDINGS_KEYS(KEY, (keybindings, keybindings))                                       \
    CONFIG_LANGUAGE_BAR_KEYS(KEY, (language_bar, language_bar))                                    \
    CONFIG_INPUT_KEYS(KEY, (input, input))                                                         \
    CONFIG_QUANPIN_KEYS(KEY, (quanpin, quanpin))                                                   \
    CONFIG_HELPCODE_KEYS(KEY, (helpcode, helpcode))                                                \
    CONFIG_FREQUENCY_ADJUSTMENT_KEYS(KEY, (frequency_adjustment, frequency_adjustment))            \
    CONFIG_APPEARANCE_KEYS(KEY, (appearance, appearance))                                          \
    CONFIG_UTILITY_KEYS(KEY, (utility, utility))                                                   \
    CONFIG_ASSOCIATION_KEYS(KEY, (association, association))                                       \
    CONFIG_STATISTICS_KEYS(KEY, (statistics, statistics))                                          \
    CONFIG_VOICE_INPUT_KEYS(KEY, (voice_input, voice_input))                                       \
    CONFIG_AI_ASSISTANT_KEYS(KEY, (ai_assistant, ai_assistant))                                    \
    CONFIG_TENCENT_TMT_KEYS(KEY, (tencent_tmt, translation.tencent))                               \
    CONFIG_CUSTOM_TRANSLATION_KEYS(KEY, (custom_translation, translation.custom))                  \
    CONFIG_NIUTRANS_KEYS(KEY, (niutrans, translation.niutrans))                                    \
    CONFIG_TRANSLATION_KEYS(KEY, (translation, translation))                                       \
    CONFIG_NETWORK_KEYS(KEY, (network, network))

// clang-format on

// ---- taking an entry apart ----

// T = (table, path)
#define CONFIG_SECTION(T) CONFIG_SECTION_ T
#define CONFIG_SECTION_(table, path) #table
#define CONFIG_PATH(T) CONFIG_PATH_ T
#define CONFIG_PATH_(table, path) path

// The accessor's name: the optional last column, else the key.
#define CONFIG_ACCESSOR(key, ...) CONFIG_FIRST_(__VA_ARGS__ __VA_OPT__(, ) key)
#define CONFIG_FIRST_(first, ...) first
#define CONFIG_PASTE(a, b) CONFIG_PASTE_(a, b)
#define CONFIG_PASTE_(a, b) a##b

// The member's type; a generated setter's parameter type and the store_<kind> it calls.
#define CONFIG_TYPE(type) CONFIG_TYPE_##type
#define CONFIG_TYPE_bool bool
#define CONFIG_TYPE_flag bool
#define CONFIG_TYPE_int int
#define CONFIG_TYPE_double double
#define CONFIG_TYPE_text std::string
#define CONFIG_TYPE_secret std::string
#define CONFIG_TYPE_scheme schemes::SchemeType
#define CONFIG_PARAMETER(type) CONFIG_PARAMETER_##type
#define CONFIG_PARAMETER_bool bool
#define CONFIG_PARAMETER_flag bool
#define CONFIG_PARAMETER_int int
#define CONFIG_PARAMETER_text const std::string&
#define CONFIG_KIND(type) CONFIG_KIND_##type
#define CONFIG_KIND_bool bool
#define CONFIG_KIND_flag bool
#define CONFIG_KIND_int int
#define CONFIG_KIND_text text
#define CONFIG_KIND_secret text
#define CONFIG_IS_SECRET(type) CONFIG_IS_SECRET_##type
#define CONFIG_IS_SECRET_bool false
#define CONFIG_IS_SECRET_flag false
#define CONFIG_IS_SECRET_int false
#define CONFIG_IS_SECRET_double false
#define CONFIG_IS_SECRET_text false
#define CONFIG_IS_SECRET_secret true
#define CONFIG_IS_SECRET_scheme false

// The arguments after the first, or nothing.
#define CONFIG_IF_FLAG(type, ...) CONFIG_IF_FLAG_##type(__VA_ARGS__)
#define CONFIG_IF_FLAG_bool(...)
#define CONFIG_IF_FLAG_flag(...) __VA_ARGS__
#define CONFIG_IF_FLAG_int(...)
#define CONFIG_IF_FLAG_double(...)
#define CONFIG_IF_FLAG_text(...)
#define CONFIG_IF_FLAG_secret(...)
#define CONFIG_IF_FLAG_scheme(...)
#define CONFIG_UNLESS_FLAG(type, ...) CONFIG_UNLESS_FLAG_##type(__VA_ARGS__)
#define CONFIG_UNLESS_FLAG_bool(...) __VA_ARGS__
#define CONFIG_UNLESS_FLAG_flag(...)
#define CONFIG_UNLESS_FLAG_int(...) __VA_ARGS__
#define CONFIG_UNLESS_FLAG_double(...) __VA_ARGS__
#define CONFIG_UNLESS_FLAG_text(...) __VA_ARGS__
#define CONFIG_UNLESS_FLAG_secret(...) __VA_ARGS__
#define CONFIG_UNLESS_FLAG_scheme(...) __VA_ARGS__
#define CONFIG_IF_ACCESSOR(api, ...) CONFIG_IF_ACCESSOR_##api(__VA_ARGS__)
#define CONFIG_IF_ACCESSOR_none(...)
#define CONFIG_IF_ACCESSOR_get(...) __VA_ARGS__
#define CONFIG_IF_ACCESSOR_set(...) __VA_ARGS__
#define CONFIG_IF_ACCESSOR_own_set(...) __VA_ARGS__
// The setters that the lists generate.
#define CONFIG_IF_GENERATED_SETTER(api, ...) CONFIG_IF_GENERATED_SETTER_##api(__VA_ARGS__)
#define CONFIG_IF_GENERATED_SETTER_none(...)
#define CONFIG_IF_GENERATED_SETTER_get(...)
#define CONFIG_IF_GENERATED_SETTER_set(...) __VA_ARGS__
#define CONFIG_IF_GENERATED_SETTER_own_set(...)
// Every setter named set_<accessor>, generated or hand-written.
#define CONFIG_IF_SETTER(api, ...) CONFIG_IF_SETTER_##api(__VA_ARGS__)
#define CONFIG_IF_SETTER_none(...)
#define CONFIG_IF_SETTER_get(...)
#define CONFIG_IF_SETTER_set(...) __VA_ARGS__
#define CONFIG_IF_SETTER_own_set(...) __VA_ARGS__

// A record's member: CONFIG_<TABLE>_KEYS(CONFIG_DECLARE_MEMBER, _) inside the record.
#define CONFIG_DECLARE_MEMBER(T, key, type, default_, ...) CONFIG_TYPE(type) key = default_;
