/*
 * Collects typed letters and apostrophes into a composition and, on request, turns it into a
 * query. on_key and set_text change the composition and the recorded keys; build_query changes
 * nothing and works everything out afresh. It takes the help code off the end, cuts the rest into
 * syllables, then puts the typed capitals, a final apostrophe and the help code back for display.
 */
#include "engine/schemes/quanpin_scheme.h"

#include "app/text.h"
#include "engine/schemes/pinyin_text.h"
#include "engine/schemes/quanpin_segmentation.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/schemes/virtual_keys.h"
#include "platform/ascii.h"

namespace schemes {

void QuanpinScheme::on_key(std::uint32_t virtual_key, std::uint32_t key_state,
                           std::uint16_t character) {
    if (handle_edit_key(virtual_key)) return;
    if (schemes::vk::is_letter(virtual_key)) {
        append(virtual_key, key_state, character, scheme_text::typed_letter(virtual_key, character));
    } else if (virtual_key == schemes::vk::apostrophe) {
        // A second apostrophe in a row is dropped before append, so its key is not recorded
        // either.
        if (!composition_.empty() && composition_.back() == '\'') return;
        append(virtual_key, key_state, character, '\'');
    }
}

void QuanpinScheme::set_text(const std::string& raw, const std::string& converted) {
    composition_ = converted.empty() ? raw : converted;
    // The recorded keys did not produce this text, so they are dropped with the text they belonged
    // to.
    keys_.clear();
}

bool QuanpinScheme::set_typo_correction(std::uint32_t option_bits) {
    typo_correction_ = (option_bits & 3u) != 0;
    return typo_correction_;
}

QueryRequest QuanpinScheme::build_query() const {
    QueryRequest request;
    request.scheme_type = SchemeType::Quanpin;
    request.raw_input = composition_;
    // Lowering ASCII keeps the length, which lets one help_length cut both the input and the raw
    // text.
    request.input = platform::ascii_lowercase_copy(composition_);
    request.keys = keys_;

    const auto help_length =
        help_letters_ ? static_cast<std::size_t>(pinyin::trailing_helpcode_length(request.input, request.raw_input))
                      : std::size_t{0};
    const std::string stripped = request.input.substr(0, request.input.size() - help_length);
    request.letters = pinyin::strip_apostrophes(stripped);
    if (!request.letters.empty()) {
        try {
            // The first split is the preferred one. If correction finds no full cut, segment_input
            // falls back to the greedy one, so nihaoab still gives ni'hao'a'b.
            const auto splits = quanpin::segment_input(stripped, "correction", typo_correction_);
            if (!splits.empty()) request.pinyin = app::join_strings(splits.front(), "'");
        } catch (const std::exception&) {
            // A reading that cannot be segmented is shown as typed.
        }
    }
    // Reached by text made only of apostrophes, which is never segmented, and by text that gave no
    // split.
    if (request.pinyin.empty()) request.pinyin = stripped;

    const std::string typed = request.raw_input.substr(0, request.raw_input.size() - help_length);
    request.display_text = pinyin::apply_typed_case(request.pinyin, typed);
    // Segmenting loses a closing apostrophe; without this, ni' would be shown as ni while the user
    // goes on typing.
    if (!typed.empty() && typed.back() == '\'' &&
        (request.display_text.empty() || request.display_text.back() != '\''))
        request.display_text += '\'';
    // The code is taken from the raw text to keep its capitals: nihaoAB is shown as ni'hao'AB.
    if (help_length > 0)
        request.display_text +=
            "'" + request.raw_input.substr(request.raw_input.size() - help_length);

    request.query_pinyin = request.pinyin;
    request.has_input = !request.letters.empty();
    return request;
}

std::unique_ptr<IInputScheme> make_quanpin_scheme() { return std::make_unique<QuanpinScheme>(); }

}  // namespace schemes
