#pragma once
// The [voice_input] settings as one value record. Callers always work on copies.

#include <map>
#include <string>

namespace voice {
// Default endpoints the settings fall back to.
inline constexpr const char* kDoubaoStreamingEndpoint =
    "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_async";
inline constexpr const char* kSiliconflowTranscriptionEndpoint =
    "https://api.siliconflow.cn/v1/audio/transcriptions";
inline constexpr const char* kSiliconflowChatEndpoint = "https://api.siliconflow.cn/v1/chat/completions";
}  // namespace voice

struct VoiceInputConfig {
    bool voice_input = false;
    bool hotkey_ralt = true;
    bool hotkey_ctrl_f9 = true;
    bool hotkey_ctrl_win = false;
    bool hotkey_rctrl_ralt = false;
    bool hotkey_hold_space_lock = true;
    std::string asr_provider = "doubao";
    std::string doubao_auth_mode = "api_key";
    std::string asr_app_key;
    std::string asr_token;                           // the token in force for asr_provider
    std::map<std::string, std::string> asr_tokens;   // lower-case provider id -> token
    std::string asr_endpoint = voice::kDoubaoStreamingEndpoint;
    std::string asr_resource_id = "volc.seedasr.sauc.duration";
    bool doubao_enable_itn = true;
    bool doubao_enable_punc = true;
    bool doubao_enable_ddc = false;
    std::string doubao_boosting_table_id;
    std::string asr_model;
    std::string polish_provider = "siliconflow";
    std::string polish_token;                          // the token in force for polish_provider
    std::map<std::string, std::string> polish_tokens;  // lower-case provider id -> token
    std::string polish_endpoint = voice::kSiliconflowChatEndpoint;
    std::string polish_model;
    std::string polish_thinking = "disabled";
    std::string polish_prompt_id = "cleanup";
    std::string polish_prompt;
    std::string polish_prompt_custom_1;
    std::string polish_prompt_custom_2;
    std::string polish_prompt_custom_3;
    std::string language = "zh-cn";
    bool start_sound = true;
    bool end_sound = true;
    bool mute_system_audio = false;
    bool polish_text = false;
    bool stream_inline_preedit = false;
    std::string commit_mode = "tsf";

    bool operator==(const VoiceInputConfig&) const = default;
};
