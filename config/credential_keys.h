#pragma once
// Which settings keys hold credentials (tokens, keys, secrets), in any table.

#include <string_view>

namespace config {

// token, api_key, apikey, secret_id, secret_key, app_id, asr_app_key, asr_token, polish_token,
// and every key beginning with "token_", "asr_token_" or "polish_token_".
bool is_credential_key(std::string_view key);

}  // namespace config
