#pragma once
// Writers of [voice_input]. Each validates, writes config.toml through the key writer, and only
// then changes the record. The token in force (asr_token, polish_token) is kept equal to the
// stored token of the selected provider, in the file and in memory: a write that changes one is
// followed by a write of the other, computed from what config.toml holds under its lock. Such a
// follow-up stands alone: when it fails, the write it follows still holds and counts.

#include <string>

#include "config/voice_input_config.h"

namespace config {

// The fourteen switches, and notification_sound (which sets start_sound and end_sound).
bool set_voice_input_bool(const std::string& key, bool value);
// The string keys, asr_token_<id> and polish_token_<id> for listed ids (lower case). A value the
// loader would read as another is refused: a placeholder token, a provider no list has, a
// Doubao auth mode other than legacy and api_key, an endpoint it swaps for Doubao's.
bool set_voice_input_string(const std::string& key, const std::string& value);
// Writes [voice_input] key = value (a TOML string); on success stores value in `target`.
bool write_voice_input_field(const std::string& key, const std::string& value,
                             std::string VoiceInputConfig::*target);

}  // namespace config
