/*
 * Collects typed keys into a composition of two-key syllables and turns that text into a query.
 * Keys arrive through on_key, which appends accepted characters, or set_text replaces the
 * composition whole. build_query changes nothing: it derives the query afresh from the
 * composition, the layout and the three help-code switches. Those switches are read when a
 * semicolon is judged and again when the query is built, so flipping one changes how text already
 * typed is read.
 */
#include "engine/schemes/shuangpin_scheme.h"

#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/schemes/virtual_keys.h"
#include "platform/ascii.h"

namespace schemes {

namespace {

bool ends_with_letter(const std::string& text) {
    return !text.empty() && scheme_text::is_ascii_letter(static_cast<unsigned char>(text.back()));
}

}  // namespace

ShuangpinScheme::ShuangpinScheme(const shuangpin::ShuangpinLayout& layout) : layout_(layout) {}

// Direct mode outranks the mid-sentence capital, which outranks the end-of-input capital, so at
// most one switch is on after this call.
bool ShuangpinScheme::apply_helpcode_settings(const ShuangpinHelpcodeSettings& s) {
    const bool mid_uppercase =
        s.shuangpin_mid_sentence_helpcode && s.shuangpin_mid_sentence_helpcode_uppercase;
    direct_helpcode_ = s.shuangpin_direct_helpcode;
    uppercase_mid_sentence_ = mid_uppercase && !s.shuangpin_direct_helpcode;
    uppercase_end_of_input_ = s.shuangpin_helpcode && !s.shuangpin_helpcode_direct &&
                              s.uppercase_trigger_active && !s.shuangpin_direct_helpcode &&
                              !mid_uppercase;
    return uppercase_end_of_input_;
}

shuangpin_text::UppercaseTriggers ShuangpinScheme::triggers() const {
    // The setters can turn both capital triggers on at once; mid-sentence wins here, so a caller
    // never sees both.
    return {uppercase_mid_sentence_, uppercase_end_of_input_ && !uppercase_mid_sentence_};
}

// ';' types a final in some layouts; then it is a key only where it would finish a pair.
bool ShuangpinScheme::semicolon_is_key(std::uint32_t virtual_key, std::uint16_t character) const {
    if (character != u';' || !layout_.uses_semicolon_key()) return false;
    // Direct mode skips the pair count and the virtual key: a semicolon counts after a letter, and
    // is refused on an empty composition or straight after another mark.
    if (direct_helpcode_) return ends_with_letter(composition_);
    if (virtual_key != schemes::vk::semicolon) return false;
    const auto t = triggers();
    std::size_t run_start = 0;
    if (t.mid_sentence || t.end_of_input || composition_.find('|') != std::string::npos) {
        run_start = shuangpin_text::trailing_keys_start(composition_, t);
    } else {
        // With no trigger and no bar, the run of keys begins after the last apostrophe: in "de'd"
        // that is index 3.
        const auto apostrophe = composition_.rfind('\'');
        run_start = apostrophe == std::string::npos ? 0 : apostrophe + 1;
    }
    // An odd run has a first key waiting for its partner. "de'd" gives 4 - 3 = 1, so the semicolon
    // is taken; "de" gives 2 and it is dropped.
    return (composition_.size() - run_start) % 2 == 1;
}

void ShuangpinScheme::on_key(std::uint32_t virtual_key, std::uint32_t key_state,
                             std::uint16_t character) {
    if (handle_edit_key(virtual_key)) return;
    // The apostrophe is known by its key, not its character. A second one in a row is swallowed,
    // since an empty gap would separate nothing.
    if (virtual_key == schemes::vk::apostrophe) {
        if (composition_.empty() || composition_.back() != '\'')
            append(virtual_key, key_state, character, '\'');
        return;
    }
    if (virtual_key == schemes::vk::back_quote && character == u'`') {
        append(virtual_key, key_state, character, '`');
        return;
    }
    if (character == u'|') {
        append(virtual_key, key_state, character, '|');
        return;
    }
    if (direct_helpcode_ && character == u'/') {
        append(virtual_key, key_state, character, '/');
        return;
    }
    if (schemes::vk::is_letter(virtual_key)) {
        append(virtual_key, key_state, character,
               scheme_text::typed_letter(virtual_key, character));
    } else if (semicolon_is_key(virtual_key, character)) {
        append(virtual_key, key_state, character, ';');
    }
}

void ShuangpinScheme::set_text(const std::string& raw, const std::string& converted) {
    composition_ = converted.empty() ? raw : converted;
    // The recorded keys belong to the replaced text, so they must not outlive it.
    keys_.clear();
}

QueryRequest ShuangpinScheme::build_query() const {
    QueryRequest request;
    request.scheme_type = SchemeType::Shuangpin;
    request.raw_input = composition_;
    const auto t = triggers();
    if (shuangpin_text::has_help_code(composition_, t)) {
        auto parsed = shuangpin_text::analyze_composition(composition_, layout_, t);
        // From here raw_input holds the text without its codes, while shuangpin_text keeps what
        // was typed: "vhgo`h" leaves "vhgo'".
        request.raw_input = std::move(parsed.text);
        request.position_filters = std::move(parsed.position_filters);
        request.source_offsets = std::move(parsed.source_offsets);
        request.segment_marks = std::move(parsed.segment_marks);
        request.helpcode = std::move(parsed.helpcode);
        request.shuangpin_text = composition_;
        request.shuangpin_analyzed = true;
    }
    request.input = platform::ascii_lowercase_copy(request.raw_input);
    request.keys = keys_;
    request.has_input = pinyin::letter_count(request.input) > 0;
    // A composition of separators alone stops here with input and keys filled, but display text
    // and pinyin empty.
    if (!request.has_input) return request;

    const std::string pairs = shuangpin_text::split_into_pairs(request.input, layout_);
    // Pairs are cut from lower-case text and the typed capitals are put back for display alone:
    // "VHg" shows as "VH'g" and reads as "zhang'g".
    request.display_text = pinyin::apply_typed_case(pairs, request.raw_input);
    request.pinyin = shuangpin_text::to_quanpin(pairs, layout_);
    request.query_pinyin = request.pinyin;
    request.letters = shuangpin_text::to_quanpin_letters(request.input, layout_);
    return request;
}

std::unique_ptr<IInputScheme> make_shuangpin_scheme(const shuangpin::ShuangpinLayout& layout) {
    return std::make_unique<ShuangpinScheme>(layout);
}

}  // namespace schemes
