#include "app/text.h"

#include <cstdlib>

#include "platform/ascii.h"

namespace app {

std::string join_strings(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += separator;
        out += parts[i];
    }
    return out;
}

namespace {
template <typename String>
std::vector<String> split_keep_empty(const String& text, typename String::value_type separator) {
    std::vector<String> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == String::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}
}  // namespace

std::vector<std::string> split_on_char(const std::string& text, char separator) {
    return split_keep_empty(text, separator);
}

std::vector<std::string> split_at_apostrophes(const std::string& text) {
    if (text.empty()) return {};
    return split_on_char(text, '\'');
}

std::vector<std::u16string> split_on_comma(std::u16string text) {
    return split_keep_empty(text, u',');
}

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (platform::is_ascii_letter(c) || platform::is_ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string current_user_name() {
    const char* name = std::getenv("USERNAME");
    return name ? std::string(name) : std::string();
}

}  // namespace app
