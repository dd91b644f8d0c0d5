// Direct help codes in the double-pinyin dictionary: the resolver gets the dictionary's look-ups,
// help-code table, model and scorer, and its sentence seeds the query that follows.

#include "app/text.h"
#include "engine/dictionaries/sentence_sources.h"
#include "engine/dictionaries/shuangpin_candidates.h"
#include "engine/dictionaries/shuangpin_dictionary.h"
#include "engine/dictionaries/shuangpin_filters.h"
#include "engine/userdict/journal.h"

namespace shuangpin {

using namespace quanpin;

namespace {
// Hands the dictionary's own parts to a resolver through a context built afresh on each call. The
// resolver may change the request in place, and its last sentence is kept in last_resolution_
// under a key made from that request.
constexpr int kNarrowSpanLimit = 32;
constexpr int kWideSpanLimit = 4096;
}  // namespace

bool ShuangpinDictionary::resolve_direct_helpcode(schemes::QueryRequest& request) {
    poll_data_version();
        memoize_lexemes = true;

    direct_helpcode::ResolveContext context;
    // Both look-ups are built once and held by the lambda, so a call only picks one: wide_span
    // true uses the limit of 4096, false the limit of 32.
    context.lookup = [narrow = lattice_lookup(kNarrowSpanLimit), wide = lattice_lookup(kWideSpanLimit)](
                         const std::vector<std::string>& syllables, bool wide_span) {
        return wide_span ? wide(syllables) : narrow(syllables);
    };
    context.all_entries = [this] { return all_letter_rows(); };
    context.helpcode_table = table_in_use();
    context.options.model = ngram_model_.get();
    if (collocation_scorer_in_force(sentence_options_, gram_db_.get())) {
        context.options.scorer = collocation_scorer();
        context.options.scorer_weight = sentence_options_.collocation_weight;
    }

    direct_helpcode::Resolver& resolving = resolver();
    const bool rewritten = resolving.resolve(request, context);
    // Cleared first, so a call without a sentence leaves none from an earlier request. The key is
    // built after resolve, from the input and filters as the resolver left them.
    last_resolution_.reset();
    if (const direct_helpcode::DecodeResult* sentence = resolving.last_sentence())
        last_resolution_ = Resolution{request.input + make_filter_key(request.position_filters),
                                      LatticePath{sentence->text, sentence->key, sentence->score, sentence->pieces}};
    return rewritten;
}

std::vector<std::pair<std::string, std::string>> ShuangpinDictionary::all_letter_rows() {
    return letter_rows(connection_.get());
}

}  // namespace shuangpin
