#pragma once
// What the program knows about speech-recognition and chat-completions providers:
// id lists, token keys, default models and endpoints, placeholder tokens, the Doubao
// authentication mode, chat provider families and reasoning options.
// Pure functions over strings; safe on any thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/voice_input_config.h"

namespace config {

// "disabled", "low", "high" or "max", exactly.
bool is_known_reasoning_effort(std::string_view option);

// Request dialect of a chat-completions endpoint.
enum ChatProviderFamily : int {
    kChatFamilyOther = 0,
    kChatFamilyDeepseek = 1,
    kChatFamilySiliconflow = 2,
    kChatFamilyGroq = 3,
    kChatFamilyOpenai = 4,
};
ChatProviderFamily detect_chat_provider_family(std::string_view provider_id, std::string_view endpoint);
bool reasoning_effort_supported(std::string_view provider_id, std::string_view endpoint, std::string_view option);

// Removes <think>...</think> blocks (and an unclosed one up to the end) and leading white space.
std::string strip_think_blocks(std::string_view text);

}  // namespace config

namespace voice {

const std::vector<std::string_view>& asr_provider_ids();
const std::vector<std::string_view>& polish_provider_ids();

// "asr_token_<id>" / "polish_token_<id>" for a listed id (any letter case), else "".
std::string asr_token_key(std::string_view provider_id);
std::string polish_token_key(std::string_view provider_id);

std::string default_asr_model(std::string_view provider_id);
// SiliconFlow's withdrawn speech model (provider in any letter case, model exactly); start-up
// replaces it with the provider's default.
bool is_retired_asr_model(std::string_view provider_id, std::string_view model);
std::string default_polish_model(std::string_view provider_id);
std::string default_asr_endpoint(std::string_view provider_id);
std::string default_polish_endpoint(std::string_view provider_id);

// Empty, "<...>", or "FAKESECRET_..." (no trimming): a credential that is not set.
bool is_placeholder_token(std::string_view token);
std::string token_or_empty(std::string_view token);
std::string token_for_provider(const std::map<std::string, std::string>& tokens, std::string_view provider_id);

std::string active_asr_token(const config::VoiceInputConfig& config);
std::string active_polish_token(const config::VoiceInputConfig& config);
std::string asr_model_or_default(const config::VoiceInputConfig& config);
std::string polish_model_or_default(const config::VoiceInputConfig& config);

bool is_doubao_provider(std::string_view provider_id);
// The ASR endpoint as the loader takes it: with asr_provider exactly "doubao", SiliconFlow's
// transcription endpoint (the other providers' default) stands for Doubao's streaming one.
std::string asr_endpoint_in_force(std::string_view provider, std::string endpoint);
// "legacy" or "api_key": a mode the key declares (any case) stays; otherwise it follows the app
// key.
std::string doubao_auth_mode(std::string_view mode, std::string_view app_key);
bool uses_legacy_doubao_auth(const config::VoiceInputConfig& config);

}  // namespace voice
