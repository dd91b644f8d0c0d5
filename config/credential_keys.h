#pragma once
// Which settings keys hold credentials (tokens, keys, secrets), in any table.

#include <string_view>

namespace config {

// A key declared secret in the key lists (token, api_key, secret_id, ...), and every key
// beginning with "token_", "asr_token_" or "polish_token_".
bool is_credential_key(std::string_view key);

}  // namespace config
