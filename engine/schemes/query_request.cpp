#include "engine/schemes/query_request.h"

void apply_query_options(QueryRequest& request, const QueryOptions& options) {
    request.trailing_helpcode = options.shuangpin_helpcode && options.shuangpin_helpcode_direct;
    // A help code behind '|' counts only while help codes are on and not typed straight after the
    // pairs.
    if (!(options.shuangpin_helpcode && !options.shuangpin_helpcode_direct))
        request.helpcode.clear();
    request.mid_sentence_helpcode = options.shuangpin_mid_sentence_helpcode;
    if (request.scheme_type == SchemeType::Shuangpin && options.shuangpin_direct_helpcode) {
        request.trailing_helpcode = false;
        request.mid_sentence_helpcode = false;
        request.helpcode.clear();
        request.direct_helpcode = true;
        request.direct_helpcode_slash = options.shuangpin_direct_helpcode_slash;
        request.direct_helpcode_uppercase = options.shuangpin_direct_helpcode_uppercase;
    }
    request.quanpin_helpcode = options.quanpin_helpcode;
    request.autocorrect_transposition = options.autocorrect_transposition;
    request.autocorrect_neighbor = options.autocorrect_neighbor;
    request.fuzzy_options = options.fuzzy_options;
    request.sentence_options = options.sentence_options;
    request.context = options.context;
}
