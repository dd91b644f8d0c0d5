/*
 * Completes a query request after a scheme has built it. apply_query_options copies the session
 * settings in and settles which help-code styles may be active together. It has to run before the
 * other two functions are of use, because they read the flags it sets and do nothing while those
 * are false. split_trailing_helpcode then rewrites only the shown and queried texts.
 */
#include "engine/schemes/query_request.h"

#include "engine/schemes/pinyin_text.h"
#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/typed_pinyin.h"

namespace schemes {

void apply_query_options(QueryRequest& request, const QueryOptions& options) {
    request.trailing_helpcode =
        options.shuangpin_helpcode && options.shuangpin_helpcode_direct && options.help_table_has_codes;
    // A help code behind '|' counts only while help codes are on and not typed straight after the
    // pairs.
    if (!(options.shuangpin_helpcode && !options.shuangpin_helpcode_direct))
        request.helpcode.clear();
    request.mid_sentence_helpcode = options.shuangpin_mid_sentence_helpcode;
    // This block has to follow the general assignments, because it overrides them: direct mode
    // switches off the other double-pinyin help codes. For other schemes the direct flags keep
    // their defaults.
    if (request.scheme_type == SchemeType::Shuangpin && options.shuangpin_direct_helpcode) {
        request.trailing_helpcode = false;
        request.mid_sentence_helpcode = false;
        request.helpcode.clear();
        request.direct_helpcode = true;
        request.direct_helpcode_slash = options.shuangpin_direct_helpcode_slash;
        request.direct_helpcode_uppercase = options.shuangpin_direct_helpcode_uppercase;
    }
    request.quanpin_helpcode = options.quanpin_helpcode && options.help_table_has_codes;
    request.autocorrect_transposition = options.autocorrect_transposition;
    request.autocorrect_neighbor = options.autocorrect_neighbor;
    request.fuzzy_options = options.fuzzy_options;
    request.sentence_options = options.sentence_options;
    request.context = options.context;
}

int quanpin_help_letters(const QueryRequest& request) {
    return request.quanpin_helpcode ? pinyin::trailing_helpcode_length(request.input, request.raw_input) : 0;
}

void QueryRequest::split_trailing_helpcode(const shuangpin::ShuangpinLayout& layout) {
    // Both early returns leave the request untouched, so the texts the scheme produced stay in
    // force.
    if (scheme_type != SchemeType::Shuangpin || !trailing_helpcode) return;
    if (shuangpin_text::trailing_helpcode_length(input, raw_input, layout) != 2) return;
    // The cut is made on the typed text because input has lost its capitals. For "vhgoAb" the keys
    // are "vhgo" and the help letters "Ab".
    const std::string typed_keys = pinyin::drop_trailing_letters(typed(), 2);
    const std::string help_letters = pinyin::strip_apostrophes(typed().substr(typed_keys.size()));
    const std::string split =
        shuangpin_text::split_into_pairs(pinyin::drop_trailing_letters(input, 2), layout);
    // The pairs were split from lower-case input, so the typed case is put back for display only.
    display_text = pinyin::apply_typed_case(split, typed_keys) + "'" + help_letters;
    pinyin = shuangpin_text::pairs_to_quanpin(split, layout) + "'" + help_letters;
    query_pinyin = pinyin;
}

}  // namespace schemes
