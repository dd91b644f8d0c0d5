/*
 * Collects typed romaji as a composition and builds query requests that read it as kana. A key
 * goes to the shared edit handling first and is appended only if that declines it and it is a
 * letter, hyphen or apostrophe. The kana are not stored: each build_query converts the whole
 * composition again.
 */
#include "engine/japanese/romaji_scheme.h"

#include "engine/japanese/romaji.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/schemes/virtual_keys.h"
#include "platform/ascii.h"

namespace japanese {

void JapaneseRomajiScheme::on_key(std::uint32_t virtual_key, std::uint32_t key_state,
                                  std::uint16_t character) {
    if (handle_edit_key(virtual_key)) return;
    if (schemes::vk::is_letter(virtual_key)) {
        append(virtual_key, key_state, character, schemes::scheme_text::typed_letter(virtual_key, character));
    } else if ((virtual_key == schemes::vk::minus && character == u'-') ||
               (virtual_key == schemes::vk::apostrophe && character == u'\'')) {
        // The key code alone is not enough, since a shifted minus key delivers another character.
        append(virtual_key, key_state, character, static_cast<char>(character));
    }
}

void JapaneseRomajiScheme::set_text(const std::string& raw, const std::string& converted) {
    composition_.clear();
    for (char c : converted.empty() ? raw : converted)
        if (schemes::scheme_text::is_ascii_letter(static_cast<unsigned char>(c)) || c == '\'' || c == '-')
            composition_ += c;
    // The new text was not typed key by key, so the recorded keys no longer describe it.
    keys_.clear();
}

schemes::QueryRequest JapaneseRomajiScheme::build_query() const {
    schemes::QueryRequest request;
    request.scheme_type = schemes::SchemeType::JapaneseRomaji;
    request.raw_input = composition_;
    request.input = platform::ascii_lowercase_copy(composition_);
    request.letters = request.input;
    const japanese::RomajiConversion conversion = japanese::romaji_to_hiragana(request.input);
    // The unconverted tail stays visible to the query as Latin letters: kanjik gives かんじk.
    request.pinyin = conversion.kana + conversion.rest;
    request.query_pinyin = request.pinyin;
    request.display_text = request.raw_input;
    request.keys = keys_;
    request.has_input = !request.input.empty();
    return request;
}

std::unique_ptr<schemes::IInputScheme> make_romaji_scheme() {
    return std::make_unique<JapaneseRomajiScheme>();
}

}  // namespace japanese
