// The candidates of one double-pinyin input: the words of its reading, the series of its
// leading parts, the engine's and the lattice decoder's sentences, the rankings by an
// end-of-input help code, and the single-letter pages.

#include <algorithm>
#include <iterator>

#include "app/text.h"
#include "engine/decoders/lattice_sentences.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/shuangpin_dictionary.h"
#include "engine/dictionaries/shuangpin_candidates.h"
#include "engine/dictionaries/shuangpin_filters.h"
#include "engine/dictionaries/word_lookup.h"
#include "engine/schemes/helpcode.h"
#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/typed_pinyin.h"

namespace shuangpin {

using namespace quanpin;

using schemes::WordItem;
namespace CandidateKind = schemes::CandidateKind;

namespace {

// Limit given to the look-up that serves filtered positions, where the plain look-up takes
// max_words_per_span; used only while filters are set.
constexpr int kFilteredSpanLimit = 4096;

// Taking the list by value lets a temporary be moved in; a named list is copied unless the caller
// moves it.
void append(std::vector<WordItem>& target, std::vector<WordItem> more) {
    target.insert(target.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

bool is_upper_letter(const std::string& code) { return code.size() == 1 && code[0] >= 'A' && code[0] <= 'Z'; }

}  // namespace

// The key is looked up twice. The first find skips the poll on a miss, and its pointer may dangle
// once the poll has emptied the cache, so only the second one is returned. Callers copy the list
// at once, before anything else can change the cache.
const std::vector<WordItem>* ShuangpinDictionary::confirmed_hit(CandidateCache& cache, const std::string& key) {
    if (cache.find(key) == nullptr) return nullptr;
    poll_data_version();  // may empty every cache
    return cache.find(key);
}

std::vector<WordItem> ShuangpinDictionary::words_for_pairs(const std::string& letters, const std::string& pairs) {
    return pair_words(connection_.get(), statements_, layout_, letters, pairs);
}

std::vector<WordItem> ShuangpinDictionary::letter_entries(const std::string& letter, std::int64_t limit) {
    return letter_words(connection_.get(), layout_, letter, limit);
}

std::vector<WordItem> ShuangpinDictionary::single_letter_list(const std::string& letter) {
    return letter_entries(letter, static_cast<std::int64_t>(kSingleLetterPage));
}

std::vector<WordItem> ShuangpinDictionary::word_list(const std::string& letters, const std::string& pairs,
                                                     const std::string& cache_text) {
    if (letters.empty()) return {};
    if (letters.size() == 1) return single_letter_list(letters);
    // Typed text is the key when there is some, so ni'hc and nihc are filed apart; leading parts
    // pass none and go under their letters. The filters are left out of the key because the words
    // are looked up without them.
    const std::string& key = cache_text.empty() ? letters : cache_text;
    if (const auto* hit = confirmed_hit(word_cache, key)) return *hit;
    std::vector<WordItem> words = words_for_pairs(letters, pairs);
    word_cache.put(key, words);
    return words;
}

// Builds the list in steps: words of the whole input, words of its leading parts, the engine's
// sentence, then the lattice decoder's. Dictionary words are not tested against the help letters
// here, so a caller with filters set runs drop_filter_misses on the result.
std::vector<WordItem> ShuangpinDictionary::generate_series(const std::string& letters, const std::string& pairs,
                                                           const std::string& typed) {
    if (letters.empty()) return {};
    if (letters.size() == 1) return single_letter_list(letters);
    // Comes before the cache is read or written, since an engine that has just opened can empty
    // the caches.
    poll_engine_open();
    const std::string& text = typed.empty() ? letters : typed;
    // With the letter k on index 1, nihcma is filed as nihcma`1k, apart from the list without
    // filters.
    const std::string key = text + filter_key;
    if (const auto* hit = confirmed_hit(series_cache, key)) return *hit;

    const schemes::SentenceOptions& o = sentence_options_;
    const std::string full = shuangpin_text::pairs_to_quanpin(pairs, layout_);
    // The engine's sentence is filed under the letters, like every other candidate here.
    auto engine_item = [&](const std::string& sentence) {
        WordItem item(letters, sentence, 1, CandidateKind::Sentence, full);
        item.from_decoder = true;
        return item;
    };

    std::vector<WordItem> out = word_list(letters, pairs, text);
    if (out.empty() && o.sentence_google) {
        const std::string sentence = decode_google_sentence(full);
        if (!sentence.empty()) out.push_back(engine_item(sentence));
    }
    // ni'hc'ma adds the words of ni'hc, then of ni.
    std::string part = pairs;
    // Cutting at the last apostrophe gives the longest part first and ends after the first
    // syllable, which has none left.
    for (std::size_t cut = part.rfind('\''); cut != std::string::npos; cut = part.rfind('\'')) {
        part.resize(cut);
        append(out, word_list(pinyin::strip_apostrophes(part), part, {}));
    }

    const std::vector<std::string> syllables = app::split_at_apostrophes(full);
    if (o.sentence_google && syllables.size() >= 2 && full.find('\'') != std::string::npos) {
        const std::string sentence = decode_google_sentence(full);
        // The sentence may already be listed, as a dictionary word or as the item pushed above
        // when there were no words.
        const bool present =
            std::any_of(out.begin(), out.end(), [&](const WordItem& item) { return item.text == sentence; });
        if (!sentence.empty() && !present)
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(count_full_cover_candidates(out, syllables)),
                       engine_item(sentence));
    }

    const std::vector<RerankerEntry> rerankers =
        quanpin::sentence_rerankers(o, keyboard_model_, desktop_model_, context_, nullptr);
    DecodeOptions decode;
    // Several sentences are needed when rerankers choose among them or when a duplicate gives way
    // to the next one. Otherwise one is enough, and only then can the resolved path below stand in
    // for the search.
    decode.max_results = !rerankers.empty() || (o.sentence_wordlattice && o.sentence_show_next_on_duplicate)
                             ? kSentencesWithReranker
                             : 1;
    decode.emit_lattice_sentence = o.sentence_wordlattice;
    decode.show_next_on_duplicate = o.sentence_show_next_on_duplicate;
    decode.model = ngram_model_.get();
    const bool scorer_in_force = collocation_scorer_in_force(o, gram_db_.get());
    if (scorer_in_force) {
        decode.scorer = collocation_scorer();
        decode.scorer_weight = o.collocation_weight;
    }
    // The switch alone is not enough: without a scorer in force there is no scored sentence to
    // emit.
    decode.emit_scored_sentence = o.collocation_active && scorer_in_force;
    decode.position_filters = lattice_filters(filters, table_in_use().get());
    if (!filters.empty()) decode.filtered_lookup = lattice_lookup(kFilteredSpanLimit);
    // The direct help-code resolution just decoded this input: take its sentence.
    if (decode.max_results == 1 && last_resolution_ && last_resolution_->key == key)
        decode.seed_paths = {last_resolution_->path};
    // Any one of the three reasons starts the decoder; filters by themselves do not.
    if (o.sentence_wordlattice || !rerankers.empty() || decode.emit_scored_sentence)
        decode_lattice_sentences(out, syllables, lattice_lookup(decode.max_words_per_span), letters, decode, rerankers);

    series_cache.put(key, out);
    return out;
}

// One letter reorders the series of the input and keeps all of it; two letters keep only the
// matches; a code of any other length gives an empty list that is not cached.
std::vector<WordItem> ShuangpinDictionary::series_with_end_helpcode(const std::string& letters,
                                                                    const std::string& pairs,
                                                                    const std::string& typed,
                                                                    const std::string& code) {
    poll_engine_open();
    const bool upper = is_upper_letter(code);
    CandidateCache* cache = nullptr;
    std::string key;
    if (code.size() == 1) {
        cache = upper ? &upper_helpcode_cache : &lower_helpcode_cache;
        // The typed text already ends in the letter, but h and H can share a key such as nihch;
        // the separate caches keep the two rankings apart.
        key = typed + filter_key;
    } else if (code.size() == 2) {
        cache = &pair_helpcode_cache;
        key = typed + ":" + code + filter_key;
    } else {
        return {};
    }
    if (const auto* hit = confirmed_hit(*cache, key)) return *hit;

    const std::vector<WordItem> base = generate_series(letters, pairs, {});
    // The ranking needs a map by reference, so with no table loaded an empty one takes its place.
    static const helpcode::HelpcodeMap kNoCodes;
    const helpcode::HelpcodeMap* table = table_in_use().get();
    const helpcode::HelpcodeMap& codes = table != nullptr ? *table : kNoCodes;
    std::vector<WordItem> answer;
    if (code.size() == 1) {
        // When the input has no candidates, the answer stays empty and the next-key series is not
        // read either.
        if (!base.empty()) {
            HelpLetterRanking ranking = rank_by_help_letter(base, code[0], codes);
            answer = std::move(ranking.matched);
            // The letter may also start the next syllable: the typed input read whole, filed under
            // it as typed. Its pairs are cut segment by segment, so that a typed apostrophe is no
            // key of its own (which would list the words before it once per apostrophe).
            append(answer, generate_series(typed, shuangpin_text::split_into_pairs(typed, layout_), {}));
            // Repeats are kept. If nihc lists 你好, 你, 泥 and D matches only 你好, the answer is 你好,
            // then the series of nihcd (你好, 你, 泥), then 你, 泥.
            append(answer, std::move(ranking.rest));
        }
    } else {
        answer = keep_help_pair(base, code, codes);
    }
    cache->put(key, answer);
    return answer;
}

bool ShuangpinDictionary::has_full_letter_page(const std::string& letter, const std::vector<WordItem>& list) const {
    return quanpin::has_full_letter_page(letter, list, kSingleLetterPage);
}

// Swaps a full first page for the letter's entries without a row limit. The costly look-up runs
// only once the page has proved full, and an empty cache_key leaves the cache as it was.
bool ShuangpinDictionary::expand_single_letter(const std::string& letter, std::vector<WordItem>& list,
                                               const std::string& cache_key) {
    if (!has_full_letter_page(letter, list)) return false;
    if (!expand_letter_page(letter, list, letter_entries(letter, kNoRowLimit))) return false;
    if (!cache_key.empty()) series_cache.put(cache_key, list);
    return true;
}

// Help letters inside the input.

void ShuangpinDictionary::set_filters(std::vector<schemes::HelpLetterFilter> next) {
    // Filters and key must change together, or lists made under one set of letters would be served
    // for another. The caches need no emptying, as older lists stay under their own keys.
    filters = std::move(next);
    filter_key = make_filter_key(filters);
}

std::string ShuangpinDictionary::decode_google_sentence(const std::string& pinyin) {
    bool late = false;
    std::string sentence = decode_filtered_sentence(pinyin_engine_, pinyin, filters, table_in_use().get(), &late);
    // The flag is only raised here: one query may decode twice, and an answer in time must not
    // hide an earlier late one.
    if (late) engine_answer_late_ = true;
    return sentence;
}

bool ShuangpinDictionary::sentence_matches_filters(const std::string& text) const {
    // The namespace is spelled out because the plain name would find this member instead of the
    // free function.
    return quanpin::sentence_matches_filters(text, filters, table_in_use().get());
}

void ShuangpinDictionary::drop_filter_misses(std::vector<WordItem>& list) const {
    quanpin::drop_filter_misses(list, filters, table_in_use().get());
}

}  // namespace shuangpin
