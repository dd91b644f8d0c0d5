#pragma once
// The [voice_input] settings as one value record. Callers always work on copies. asr_token and
// polish_token hold the token in force for the selected provider.

#include <map>
#include <string>

#include "config/settings_keys.h"

namespace voice {
// Default endpoints the settings fall back to.
inline constexpr const char* kDoubaoStreamingEndpoint =
    "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_async";
inline constexpr const char* kSiliconflowTranscriptionEndpoint =
    "https://api.siliconflow.cn/v1/audio/transcriptions";
inline constexpr const char* kSiliconflowChatEndpoint = "https://api.siliconflow.cn/v1/chat/completions";
}  // namespace voice

namespace config {

struct VoiceInputConfig {
    CONFIG_VOICE_INPUT_KEYS(CONFIG_DECLARE_MEMBER, _)
    std::map<std::string, std::string> asr_tokens;     // lower-case provider id -> token
    std::map<std::string, std::string> polish_tokens;  // lower-case provider id -> token

    bool operator==(const VoiceInputConfig&) const = default;
};

}  // namespace config
