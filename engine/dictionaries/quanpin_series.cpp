// The sentence series of one full-pinyin reading: its words, the words of its prefixes, and
// the sentences of the PinyinIME engine and the lattice decoder.

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "app/text.h"
#include "engine/decoders/lattice_sentences.h"
#include "engine/decoders/neural_reranker.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/quanpin_dictionary.h"
#include "engine/dictionaries/word_lookup.h"
#include "engine/ngram/gram_db.h"
#include "engine/schemes/pinyin_text.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/schemes/syllables.h"

namespace quanpin {

using schemes::WordItem;
using schemes::SentenceOptions;
namespace CandidateKind = schemes::CandidateKind;

namespace {

constexpr std::int64_t kFurtherRowLimit = 128;
constexpr std::size_t kShortSeries = 8;
constexpr std::size_t kRaisedAt = 6;   // a heavy further word that stands this low moves up
// Words of a syllable still being typed (zho, zhon): enough for its first pages, without
// reading every zh word on each key stroke.
constexpr std::int64_t kPartialSyllableRows = 64;

const std::string& or_else(const std::string& text, const std::string& fallback) {
    return text.empty() ? fallback : text;
}

// Full syllables up to a last one that is only the start of a syllable: ni'h, zho. Its words
// are those of every syllable it can still become.
bool ends_in_syllable_start(const std::vector<std::string>& syllables) {
    if (syllables.empty()) return false;
    const std::string& last = syllables.back();
    return !pinyin::syllable_set().contains(last) && pinyin::syllable_prefix_set().contains(last) &&
           std::all_of(syllables.begin(), syllables.end() - 1,
                       [](const std::string& s) { return pinyin::syllable_set().contains(s); });
}

WordItem engine_item(const std::string& key, const std::string& text, const std::string& pinyin) {
    WordItem item(key, text, 1, CandidateKind::Sentence, pinyin);
    item.from_decoder = true;
    return item;
}

}  // namespace

void append_unique_texts(std::vector<WordItem>& target, const std::vector<WordItem>& further) {
    target.reserve(target.size() + further.size());
    std::unordered_set<std::string> seen;
    for (const WordItem& item : target) seen.insert(item.text);
    for (const WordItem& item : further)
        if (seen.insert(item.text).second) target.push_back(item);
}

std::vector<WordItem> QuanpinDictionary::words_for_syllables(const std::vector<std::string>& syllables,
                                                             const std::string& pinyin) {
    // No syllables make no key, and no key has words.
    if (!connection_ || syllables.empty()) return {};
    try {
        if (syllables.size() == 1 && syllables.front().size() == 1) {
            std::vector<WordItem> items = single_letter_words(syllables.front(), static_cast<std::int64_t>(kSingleLetterPage));
            for (WordItem& item : items) {
                item.pinyin = item.key;
                item.key = or_else(pinyin, syllables.front());
            }
            return items;
        }
        const std::string key = pinyin.empty() ? app::join_strings(syllables, "'") : pinyin;
        std::vector<DictionaryRow> rows =
            ends_in_syllable_start(syllables)
                ? lookup_syllables(connection_.get(), statements_, syllables, kPartialSyllableRows,
                                   full_pinyin_matching)
                : query_keys_in_table(connection_.get(), statements_, pinyin_table_for_syllables(syllables),
                                      {app::join_strings(syllables, "'")}, kNoRowLimit);
        std::vector<WordItem> items;
        for (DictionaryRow& row : rows)
            items.emplace_back(key, std::move(row.value), row.weight, CandidateKind::Word, std::move(row.key));
        return items;
    } catch (...) {
        return {};
    }
}

std::string QuanpinDictionary::engine_sentence(const std::string& pinyin) {
    bool late = false;
    std::string sentence = pinyin_engine_.decode(pinyin, {}, &late);
    if (late) engine_answer_late_ = true;
    return sentence;
}

std::vector<WordItem> QuanpinDictionary::full_words(const std::string& letters, const std::string& pinyin,
                                                    const std::vector<std::string>& syllables) {
    const std::string& key = or_else(pinyin, letters);
    if (const auto* hit = word_cache.find(key)) return *hit;
    std::vector<WordItem> list = engine_sentence_fallback(letters, pinyin, words_for_syllables(syllables, pinyin));
    word_cache.put(key, list);
    return list;
}

std::vector<WordItem> QuanpinDictionary::prefix_words(const std::string& letters, const std::string& pinyin,
                                                      const std::vector<std::string>& syllables) {
    const std::string& key = or_else(pinyin, letters);
    if (const auto* hit = word_cache.find(key)) return *hit;
    if (empty_key_cache.find(key)) return {};
    std::vector<WordItem> list = words_for_syllables(syllables, pinyin);
    if (list.empty())
        empty_key_cache.put(key, true);
    else
        word_cache.put(key, list);
    return list;
}

std::vector<WordItem> QuanpinDictionary::engine_sentence_fallback(const std::string& letters, const std::string& pinyin,
                                                                  std::vector<WordItem> list) {
    if (!list.empty() || !sentence_options_.sentence_google) return list;
    const std::string& key = or_else(pinyin, letters);
    const std::string sentence = engine_sentence(pinyin::strip_apostrophes(key));
    if (!sentence.empty()) list = {engine_item(key, sentence, pinyin)};
    return list;
}

std::vector<WordItem> QuanpinDictionary::split_fallback(const std::vector<std::string>& syllables,
                                                        std::vector<WordItem> list) {
    for (const std::vector<std::string>& split : pinyin::alternative_splits(syllables)) {
        if (split.empty()) continue;
        const std::string joined = app::join_strings(split, "'");
        append_unique_texts(list, full_words(pinyin::strip_apostrophes(joined), joined, split));
    }
    return list;
}

std::vector<WordItem> QuanpinDictionary::alternative_candidates(const std::string& input, const std::string& pinyin,
                                                                const std::vector<std::string>& syllables,
                                                                const std::vector<std::vector<std::string>>& further,
                                                                const std::vector<WordItem>& list) {
    std::vector<DictionaryRow> rows = fetch_variant_rows(further, connection_.get(), statements_, kFurtherRowLimit);
    if (rows.empty()) return list;
    const std::vector<WordItem> words = full_words(input, pinyin, syllables);
    std::vector<WordItem> merged = words;
    for (const DictionaryRow& row : rows) merged.emplace_back(row.key, row.value, row.weight, CandidateKind::Word, row.key);
    std::stable_sort(merged.begin(), merged.end(), [](const WordItem& a, const WordItem& b) { return a.weight > b.weight; });
    std::unordered_set<std::string> seen;
    std::erase_if(merged, [&](const WordItem& item) { return !seen.insert(item.text).second; });

    // The heaviest further word is raised to second place when it is not far below the best.
    const std::int64_t top = words.empty() ? 0 : words.front().weight;
    const DictionaryRow& heaviest = rows.front();
    const auto found = std::find_if(merged.begin(), merged.end(),
                                    [&](const WordItem& item) { return item.text == heaviest.value; });
    if (found != merged.end() && static_cast<double>(heaviest.weight) * 100.0 >= static_cast<double>(top) &&
        found - merged.begin() >= static_cast<std::ptrdiff_t>(kRaisedAt))
        std::rotate(merged.begin() + 1, found, found + 1);

    const std::size_t skip = std::min(words.size(), list.size());
    append_unique_texts(merged, std::vector<WordItem>(list.begin() + static_cast<std::ptrdiff_t>(skip), list.end()));
    return merged;
}

std::vector<RerankerEntry> QuanpinDictionary::sentence_rerankers() {
    return quanpin::sentence_rerankers(sentence_options_, keyboard_model_, desktop_model_, context_, rerank_worker_);
}

std::vector<WordItem> QuanpinDictionary::query_series(const std::string& input, const std::string& pinyin,
                                                      const std::vector<std::string>& syllables) {
    if (syllables.empty()) return full_words(input, pinyin, syllables);

    std::vector<WordItem> series;
    for (std::size_t n = syllables.size(); n >= 1; --n) {
        const std::vector<std::string> prefix(syllables.begin(), syllables.begin() + static_cast<std::ptrdiff_t>(n));
        const std::string joined = app::join_strings(prefix, "'");
        const std::string letters = pinyin::strip_apostrophes(joined);
        std::vector<WordItem> words;
        if (n == syllables.size()) {
            words = full_words(letters, joined, prefix);
        } else {
            words = prefix_words(letters, joined, prefix);
            std::erase_if(words, [](const WordItem& item) {
                return item.kind == CandidateKind::Sentence && item.from_decoder;
            });
        }
        series.insert(series.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
    }

    const SentenceOptions& o = sentence_options_;
    if (syllables.size() >= 2 && pinyin::all_valid_syllables(syllables)) {
        const std::string& key = or_else(pinyin, input);
        if (o.sentence_google) {
            const std::string engine_pinyin = input.find('\'') == std::string::npos
                                                  ? pinyin::strip_apostrophes(pinyin::normalize_ue_spelling(key))
                                                  : pinyin::normalize_ue_spelling(input);
            const std::string sentence = engine_sentence(engine_pinyin);
            const bool present = std::any_of(series.begin(), series.end(),
                                             [&](const WordItem& item) { return item.text == sentence; });
            if (!sentence.empty() && !present) {
                const std::size_t at = count_full_cover_candidates(series, syllables);
                series.insert(series.begin() + static_cast<std::ptrdiff_t>(at), engine_item(key, sentence, pinyin));
            }
        }

        const std::vector<RerankerEntry> rerankers = sentence_rerankers();
        const bool scorer_in_force = collocation_scorer_in_force(o, gram_db_.get());
        DecodeOptions decode;
        decode.max_results = !rerankers.empty() || (o.sentence_wordlattice && o.sentence_show_next_on_duplicate)
                                 ? kSentencesWithReranker
                                 : 1;
        decode.emit_lattice_sentence = o.sentence_wordlattice;
        decode.emit_scored_sentence = o.collocation_active && scorer_in_force;
        decode.show_next_on_duplicate = o.sentence_show_next_on_duplicate;
        decode.model = ngram_model_.get();
        decode.memos = &series_memos_;
        if (scorer_in_force) {
            decode.scorer = collocation_scorer(gram_db_, o);
            decode.scorer_weight = o.collocation_weight;
        }
        if (o.sentence_wordlattice || !rerankers.empty() || decode.emit_scored_sentence)
            decode_lattice_sentences(series, syllables, lattice_lookup(decode.max_words_per_span, true), key, decode,
                                     rerankers);
    }

    if (series.size() < kShortSeries) series = split_fallback(syllables, std::move(series));
    return series;
}

}  // namespace quanpin
