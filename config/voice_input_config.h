/*
 * Lists the [voice_input] keys once, as a macro, and builds a value struct from that list. Each
 * row gives a key's name, kind, default and value check, and the KEY argument decides what the
 * rows expand to, so a new row becomes a struct member without a second edit. Two rows take their
 * defaults from the endpoint constants, which therefore have to be visible wherever those defaults
 * are expanded. Tokens per provider sit beside the generated members in two maps, which the
 * functions in voice_providers.cpp search by provider id.
 */
#pragma once
// The [voice_input] settings as one value record. Callers always work on copies. asr_token and
// polish_token hold the token in force for the selected provider.

#include <map>
#include <string>

#include "config/sections/key_list.h"

namespace voice {
// Default endpoints the settings fall back to.
inline constexpr const char* kDoubaoStreamingEndpoint =
    "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_async";
// Besides being a default, this text is compared exactly in asr_endpoint_in_force to recognize an
// endpoint that Doubao should not use. Changing it also changes which stored endpoints are
// replaced there.
inline constexpr const char* kSiliconflowTranscriptionEndpoint =
    "https://api.siliconflow.cn/v1/audio/transcriptions";
// Default of the polish_endpoint key, and also the endpoint default_polish_endpoint gives for
// "siliconflow" and for ids without a row of their own. It matches the default polish_provider, so
// the two defaults belong together.
inline constexpr const char* kSiliconflowChatEndpoint = "https://api.siliconflow.cn/v1/chat/completions";
}  // namespace voice

// clang-format off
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
    KEY(T, doubao_auth_mode, text, "api_key", none, special(one_of("legacy", "api_key")))          \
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
// clang-format on

namespace config {

// An empty asr_model or polish_model means "use the provider's default", which
// asr_model_or_default and polish_model_or_default fill in when asked. The record itself keeps the
// empty text.
struct VoiceInputConfig {
    // No semicolon follows the rows or this line, so CONFIG_DECLARE_MEMBER has to end each member
    // itself. The underscore merely fills the T position of the rows.
    CONFIG_VOICE_INPUT_KEYS(CONFIG_DECLARE_MEMBER, _)
    std::map<std::string, std::string> asr_tokens;     // lower-case provider id -> token
    // Both maps need lower-case keys because token_for_provider lowers the id it looks for but not
    // the keys: an entry stored as "OpenAI" would not be found. The values may be placeholders,
    // which that function turns into an empty token.
    std::map<std::string, std::string> polish_tokens;  // lower-case provider id -> token

    // The defaulted comparison covers the generated members and both maps, so a new row takes part
    // in it automatically. A member type without its own equality would make this operator
    // deleted.
    bool operator==(const VoiceInputConfig&) const = default;
};

}  // namespace config
