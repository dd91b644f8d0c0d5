#include "config/credential_keys.h"

#include <set>

namespace config {

bool is_credential_key(std::string_view key) {
    static const std::set<std::string_view> names{"token",     "api_key",    "apikey",
                                                  "secret_id", "secret_key", "app_id",
                                                  "asr_app_key", "asr_token", "polish_token"};
    if (names.contains(key)) return true;
    return key.starts_with("token_") || key.starts_with("asr_token_") || key.starts_with("polish_token_");
}

}  // namespace config
