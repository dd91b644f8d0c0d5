/*
 * Turns the declared key list into one row per key, then answers lookups and value checks from
 * those rows. Small builder functions make each row's check, and some take another builder's
 * result to change how the loader treats the key. The table is built at the first call and is
 * constant afterwards, so a row's address may be kept while the program runs.
 */
#include "config/settings_schema.h"

#include <algorithm>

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

// The checks that the key lists name.
KeyCheck any() { return {}; }

KeyCheck range(double lo, double hi) {
    KeyCheck check;
    check.rule = KeyRule::range;
    check.lo = lo;
    check.hi = hi;
    return check;
}

// The check keeps views and not copies, so the texts must outlive the table, as string literals
// do.
template <typename... Texts>
KeyCheck one_of(Texts... texts) {
    KeyCheck check;
    check.rule = KeyRule::one_of;
    check.allowed = {std::string_view(texts)...};
    return check;
}

KeyCheck not_empty() {
    KeyCheck check;
    check.rule = KeyRule::not_empty;
    return check;
}

KeyCheck as_written(KeyCheck check) {
    check.loading = KeyLoading::as_written;
    return check;
}

// The argument lets a key that the loader reads its own way still carry a rule for setters.
KeyCheck special(KeyCheck check = {}) {
    check.loading = KeyLoading::special;
    return check;
}

KeyCheck kept(KeyCheck check) {
    check.kept = true;
    return check;
}

// The plus sign turns the lambda into a plain function pointer, whose return type then selects the
// matching alternative of Field.
#define CONFIG_KEY_ROW(T, key, type, default_, api, check, ...)                      \
    KeySpec{CONFIG_SECTION(T), #key,                                                 \
            +[](Settings& s) -> CONFIG_TYPE(type)& { return s.CONFIG_PATH(T).key; }, \
            CONFIG_IS_SECRET(type), check},

std::vector<KeySpec> build_key_table() { return {CONFIG_FOR_EACH_KEY(CONFIG_KEY_ROW)}; }

#undef CONFIG_KEY_ROW

}  // namespace

// Both ends are accepted, and a NaN fails both comparisons, so a range refuses it.
bool KeyCheck::accepts(double number) const {
    return rule != KeyRule::range || (number >= lo && number <= hi);
}

bool KeyCheck::accepts(std::string_view text) const {
    if (rule == KeyRule::not_empty) return !text.empty();
    return rule != KeyRule::one_of || std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

const std::vector<KeySpec>& key_table() {
    static const std::vector<KeySpec> table = build_key_table();
    return table;
}

const KeySpec* find_key_spec(std::string_view section, std::string_view key) {
    for (const KeySpec& spec : key_table())
        if (spec.section == section && spec.key == key) return &spec;
    return nullptr;
}

}  // namespace config
