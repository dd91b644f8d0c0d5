#pragma once
// The settings the session engine works under, read from the settings in force and parsed into
// plain values once, so that no session code compares mode words.

#include <cstdint>
#include <string>

#include "app/data_paths.h"
#include "engine/schemes/sentence_options.h"
#include "session/session_engine.h"

namespace session {

struct EngineOptions {
    std::string quanpin_helpcode_schema = "lantian";
    std::string shuangpin_helpcode_schema = "lantian";
    // The switches as the session holds them: [helpcode] plus the derived upper-case trigger.
    HelpcodeSwitches switches{.shuangpin_helpcode = true, .quanpin_helpcode = true};
    std::uint32_t typo_correction = 0;  // kTypoTransposition | kTypoNeighbor
    std::uint32_t fuzzy = 0;            // 0 while fuzzy pinyin is off
    schemes::SentenceOptions sentence;
    bool shuangpin_preedit_keys = false;  // [input] shuangpin_preedit_mode is "shuangpin"
    bool wubi_mixed_pinyin = false;
    bool wubi_z_wildcard = false;  // [input] wubi_z_mode is "wildcard"
};

// The options of the settings in force; the sentence model paths count only when they name
// existing files of the data folder.
EngineOptions read_engine_options(const app::DataPaths& data);

}  // namespace session
