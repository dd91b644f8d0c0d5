#pragma once
// The settings record: one member per key of config.toml, grouped by table.
// The member initialisers are the defaults; a default-constructed record is what an empty
// config.toml loads as, apart from values that follow other keys (noted below).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/ai_assistant_config.h"
#include "config/translation_settings.h"
#include "config/voice_input_config.h"

namespace config {

inline constexpr int kSchemaQuanpin = 0;
inline constexpr int kSchemaShuangpin = 1;
inline constexpr int kSchemaWubi = 2;
inline constexpr int kSchemaJapanese = 3;  // effective schema only

inline constexpr std::size_t kMaxFallbackFonts = 32;

struct GeneralSettings {
    bool floating_toolbar = true;
    bool caret_state_indicator = false;
    bool caret_state_indicator_on_focus = false;
    std::string caret_state_indicator_position = "top-left";
    bool diagnostic_log = false;
    bool tsf_diagnostic_log = false;
    bool floating_toolbar_fullwidth = true;
    bool floating_toolbar_punctuation = true;
    bool floating_toolbar_character_set = true;
    bool floating_toolbar_emoji = true;
    bool floating_toolbar_screen_keyboard = false;
    bool floating_toolbar_settings = true;
    double floating_toolbar_scale = 1.0;
    int floating_toolbar_font_size = 24;
    bool floating_toolbar_auto_hide = false;
    int floating_toolbar_auto_hide_delay = 5;
    bool floating_toolbar_shadow = true;
    bool cn_en_mixed_input = false;
    bool candidate_translations = false;
    bool candidate_translation_show_pos = true;
    bool candidate_translation_single_sense = false;
    int cn_en_mixed_input_min_chars = 2;
    int cn_en_mixed_input_first_page_count = 1;
    bool cloud_candidates = true;
    bool emoji_mixed_input = false;
    bool kaomoji_mixed_input = false;
    bool symbol_mixed_input = false;
    bool paging_minus_equal = true;
    bool paging_comma_period = false;
    bool paging_brackets = false;
    bool paging_tab = false;
    bool paging_page_up_down = true;
    bool paging_mouse_wheel = false;
    bool candidate_arrow_navigation = true;
    bool candidate_horizontal_arrow_navigation = false;

    bool operator==(const GeneralSettings&) const = default;
};

// The toggle hotkeys, in table order.
struct HotkeyRow {
    const char* key;
    const char* label;
    const char* default_text;
    const char* camel_case_name;
};
const std::array<HotkeyRow, 3>& hotkey_table();
inline constexpr const char* kInvalidHotkeyText = "!invalid";

struct KeybindingSettings {
    bool trilingual_cycle = false;
    bool switch_language_shift = true;
    bool switch_language_ctrl = false;
    bool switch_language_ctrl_alt_space = true;
    bool toggle_character_set_ctrl_shift_f = true;
    std::array<std::string, 3> hotkeys{"Ctrl+Shift+KeyI", "Ctrl+Shift+Space", "Ctrl+Period"};

    bool operator==(const KeybindingSettings&) const = default;
};

struct LanguageBarSettings {
    bool enabled = true;
    bool show_ime_mode = true;
    bool show_double_single_byte = true;
    bool show_punctuation = true;

    bool operator==(const LanguageBarSettings&) const = default;
};

// The fuzzy pair keys, bit 0 first.
const std::array<const char*, 11>& fuzzy_pair_keys();

struct InputSettings {
    std::string session_backend = "legacy";
    int schema = kSchemaShuangpin;
    std::string mode = "chinese";
    std::string japanese_schema = "romaji";
    std::string character_set = "simplified";
    std::string default_ime_mode = "chinese";
    std::string ime_mode_scope = "app";
    std::string shuangpin_schema = "xiaohe";
    std::string wubi_schema = "wubi86";
    bool wubi_mixed_pinyin = false;
    bool escape_keeps_selected_word = false;
    bool enter_learns_english_word = true;
    std::string wubi_z_mode = "off";
    bool wubi_four_code_auto_commit = true;
    bool wubi_fifth_code_top_commit = true;
    std::string shuangpin_preedit_mode = "quanpin";
    bool fuzzy_pinyin = false;
    bool fuzzy_seeded = false;
    std::uint32_t fuzzy_mask = 0;
    bool word_to_character = false;
    std::string word_to_character_keys = "brackets";
    bool smart_punctuation = false;
    bool smart_punctuation_space_convert = false;
    bool smart_punctuation_direct_digit = false;
    bool smart_punctuation_direct_letter = false;
    bool smart_punctuation_repeat_to_chinese = false;
    bool paired_punctuation = true;
    bool enumeration_comma_backslash = true;
    bool enumeration_comma_slash = true;
    std::string punctuation_lock = "follow";

    bool operator==(const InputSettings&) const = default;
};

struct QuanpinSettings {
    bool autocorrect_transposition = false;
    bool autocorrect_neighbor = false;
    bool autocorrect_marker = true;

    bool operator==(const QuanpinSettings&) const = default;
};

struct HelpcodeSettings {
    bool shuangpin_helpcode = true;
    bool shuangpin_helpcode_direct = true;
    bool shuangpin_helpcode_trigger_backtick = false;
    bool shuangpin_helpcode_trigger_semicolon = true;
    bool shuangpin_helpcode_trigger_uppercase = false;
    bool shuangpin_mid_sentence_helpcode = false;
    bool shuangpin_mid_sentence_helpcode_backtick = true;
    bool shuangpin_mid_sentence_helpcode_semicolon = false;
    bool shuangpin_mid_sentence_helpcode_uppercase = false;
    bool shuangpin_direct_helpcode = false;
    bool shuangpin_direct_helpcode_slash = true;
    bool shuangpin_direct_helpcode_uppercase = false;
    bool quanpin_helpcode = true;
    std::string shuangpin_helpcode_schema = "lantian";
    std::string quanpin_helpcode_schema = "lantian";
    bool show_sp_helpcode_in_candidate_window = true;
    bool show_qp_helpcode_in_candidate_window = true;

    bool operator==(const HelpcodeSettings&) const = default;
};

struct FrequencyAdjustmentSettings {
    std::string mode = "promote";
    int trigger_count = 1;
    int linear_step = 1;

    bool operator==(const FrequencyAdjustmentSettings&) const = default;
};

struct AppearanceSettings {
    int page_size = 9;
    std::string font = "Noto Sans SC";
    std::string english_font = "Segoe UI";
    std::string default_font = "Microsoft YaHei";
    std::vector<std::string> fallback_fonts{"Noto Sans SC", "Microsoft YaHei"};  // follows font, default_font
    int font_size = 16;
    int candidate_window_preedit_font_size = 16;  // follows font_size
    std::string cand_text_color = "auto";
    std::string candidate_window_layout = "vertical";
    bool candidate_window_follow_cursor = true;
    bool candidate_window_fit_content = false;
    bool candidate_window_single_line = false;
    std::string candidate_skin = "fluent";
    std::string candidate_window_preedit_style = "pinyin";
    bool candidate_window_preedit_shuangpin_quanpin = false;
    bool candidate_fixed_badge = true;
    std::string candidate_fixed_badge_style = "paperclip";
    std::string candidate_ai_badge_style = "robot";
    std::string settings_window_linger = "off";
    bool settings_launch_animation = true;
    std::string theme_mode = "system";
    std::string theme_settings = "follow";
    std::string theme_cand = "follow";
    std::string theme_ftb = "follow";
    std::string theme_menu = "follow";
    std::string theme_emoji = "follow";
    std::string theme_screen_keyboard = "follow";
    std::string theme_handwriting = "follow";
    std::string theme_voice = "follow";
    std::string tsf_preedit_style = "raw";
    bool tsf_preedit_shuangpin_quanpin = false;

    bool operator==(const AppearanceSettings&) const = default;
};

struct UtilitySettings {
    bool radical_mode = true;
    bool quick_phrase = true;
    bool quick_phrase_candidates = false;
    bool quick_phrase_frequency = true;
    bool mixed_candidates = true;
    bool date_time_candidates = false;
    bool date_time_menu = true;
    bool date_time_mode = true;
    bool emoji_mode = false;
    bool kaomoji_mode = false;
    bool symbol_mode = true;
    bool jianpin_mode = true;
    bool y_mode = true;
    bool r_mode = true;
    bool v_mode = true;
    bool clipboard_history = false;

    bool operator==(const UtilitySettings&) const = default;
};

struct AssociationSettings {
    bool sentence_wordlattice = true;
    bool sentence_google = true;
    bool sentence_neural_desktop = false;
    bool sentence_neural_keyboard = true;
    bool sentence_show_next_on_duplicate = false;
    bool sentence_collocation_enabled = false;
    std::string sentence_collocation_model;
    double sentence_collocation_weight = 1.0;
    int sentence_collocation_max_length = 6;
    int sentence_collocation_min_length = 2;
    double sentence_collocation_penalty = -14.0;
    double sentence_collocation_non_penalty = -6.0;
    double sentence_collocation_weak_penalty = -100.0;
    double sentence_collocation_rear_penalty = -18.0;
    bool sentence_source_badge = false;

    bool operator==(const AssociationSettings&) const = default;
};

struct StatisticsSettings {
    bool enabled = false;
    std::string retention = "forever";

    bool operator==(const StatisticsSettings&) const = default;
};

struct Settings {
    GeneralSettings general;
    KeybindingSettings keybindings;
    LanguageBarSettings language_bar;
    InputSettings input;
    QuanpinSettings quanpin;
    HelpcodeSettings helpcode;
    FrequencyAdjustmentSettings frequency_adjustment;
    AppearanceSettings appearance;
    UtilitySettings utility;
    AssociationSettings association;
    StatisticsSettings statistics;
    VoiceInputConfig voice_input;
    AiAssistantConfig ai_assistant;
    TranslationSettings translation;
    NetworkConfig network;

    bool operator==(const Settings&) const = default;
};

}  // namespace config
