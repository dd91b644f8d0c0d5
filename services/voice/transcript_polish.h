#pragma once
// Polishing of a transcript by a chat model: cleanup, proofreading, translation or the user's
// own prompt. A failure of any kind hands the transcript back unchanged.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "config/voice_input_config.h"

namespace voice {

struct PolishMode {
    std::string_view id;
    std::string_view label;
    std::string_view prompt;
};

// The built-in modes; the first (cleanup) is the fallback prompt.
const std::vector<PolishMode>& polish_modes();

// The polished text, or `transcript` when polishing is off, not configured or fails. Blocks for
// at most 3 s, or 30 s with deepseek reasoning on.
std::string polish_text(const std::string& transcript, const config::VoiceInputConfig& settings);

// Whether polish_text would send anything for a non-empty transcript.
bool polishing_configured(const config::VoiceInputConfig& settings);

// 30 s when the deepseek family reasons, else 3 s: the whole exchange.
std::chrono::milliseconds polish_timeout(const config::VoiceInputConfig& settings);

std::string polish_system_prompt(const config::VoiceInputConfig& settings);
// "<asr_text>\n" transcript "\n</asr_text>"
std::string wrap_asr_text(std::string_view transcript);
// Compact JSON, members in name order; throws VoiceError or a JSON error.
std::string build_polish_request_body(const std::string& transcript,
                                      const config::VoiceInputConfig& settings);
// {"messages":[system, user],"model":...,"stream":false}; throws VoiceError.
std::string polish_request_json(std::string_view model, std::string_view system_prompt,
                                std::string_view user_content);
// choices[0].message.content without reasoning blocks and unsafe controls (line ends kept);
// throws when missing or when nothing of it shows.
std::string parse_polished_text(std::string_view body);

}  // namespace voice
