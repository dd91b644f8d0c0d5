/*
 * Copies the settings in force, field by field, into one EngineOptions returned to the caller.
 * Accessors in config supply the plain values, while mode words and the two autocorrect switches
 * are folded into booleans and flag bits. A setting changed later shows up only in a fresh call.
 */
#include "session/engine_options.h"

#include "config/config.h"
#include "config/derived_values.h"
#include "config/settings.h"
#include "engine/dictionaries/sentence_sources.h"

namespace session {

EngineOptions read_engine_options(const app::DataPaths& data) {
    EngineOptions options;
    options.quanpin_helpcode_schema = config::quanpin_helpcode_schema();
    options.shuangpin_helpcode_schema = config::shuangpin_helpcode_schema();

    HelpcodeSwitches& s = options.switches;
    s.shuangpin_helpcode = config::shuangpin_helpcode();
    s.shuangpin_helpcode_direct = config::shuangpin_helpcode_direct();
    s.helpcode_uppercase_trigger = config::helpcode_uppercase_trigger_active();
    s.mid_sentence_helpcode = config::shuangpin_mid_sentence_helpcode();
    s.direct_helpcode = config::shuangpin_direct_helpcode();
    s.direct_helpcode_slash = config::shuangpin_direct_helpcode_slash();
    s.direct_helpcode_uppercase = config::shuangpin_direct_helpcode_uppercase();
    s.mid_sentence_helpcode_uppercase = config::shuangpin_mid_sentence_helpcode_uppercase();
    s.quanpin_helpcode = config::quanpin_helpcode();
    // Each switch contributes its own flag or 0, so with only the neighbor switch on the result is
    // exactly kTypoNeighbor, and with both off it is 0.
    options.typo_correction = (config::autocorrect_transposition() ? kTypoTransposition : 0u) |
                              (config::autocorrect_neighbor() ? kTypoNeighbor : 0u);
    options.fuzzy = config::fuzzy_pinyin_flags();

    options.sentence = quanpin::sentence_options_from_settings(config::current_settings()->association, data);
    const config::ParsedSettings parsed = config::parsed_settings();
    options.shuangpin_preedit_keys =
        parsed.shuangpin_preedit_mode == config::ShuangpinPreedit::shuangpin;
    options.wubi_mixed_pinyin = config::wubi_mixed_pinyin();
    // Any mode other than wildcard yields false.
    options.wubi_z_wildcard = parsed.wubi_z_mode == config::WubiZMode::wildcard;
    return options;
}

}  // namespace session
