#pragma once
// The double-pinyin dictionary: what both pinyin dictionaries share (pinyin_dictionary_core.h),
// the help-code table, and the caches that double-pinyin generation keeps between key strokes.
// One object is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "app/sqlite_db.h"
#include "catalogues/helpcode_schemas.h"
#include "catalogues/shuangpin_layout.h"
#include "engine/decoders/direct_helpcode_resolver.h"
#include "engine/decoders/lattice_decoder.h"
#include "engine/decoders/pinyin_engine.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/lru_cache.h"
#include "engine/dictionaries/pinyin_dictionary_core.h"
#include "engine/dictionaries/sentence_sources.h"
#include "engine/schemes/query_request.h"
#include "engine/schemes/sentence_options.h"
#include "engine/schemes/word_item.h"
#include "engine/userdict/runtime_directories.h"

namespace shuangpin {

class ShuangpinDictionary : public quanpin::PinyinDictionaryCore {
public:
    static constexpr std::uint64_t kCacheCapacity = 128;

    // Opens orvel.db of the dictionary folder (see quanpin::PinyinDictionaryCore); the help-code
    // table of the current schema comes from the resource folder. An unknown help-code schema
    // throws std::invalid_argument("Unknown helpcode schema").
    ShuangpinDictionary(const ShuangpinLayout& layout, user_dictionary::RuntimeDirectories directories);
    ~ShuangpinDictionary() override;

    // Empties every cache, the lexeme memo and the resolver's caches.
    void clear_caches() override;
    // Empties the four caches of finished lists; the words, the memo and the resolver stay.
    void clear_candidate_caches();
    // A new help-code table (the schema changed) empties every cache.
    void set_helpcode_table(helpcode::HelpcodeTable table);

    // The words of a span of syllables under the fuzzy options in force, through the lexeme
    // memo while memoize_lexemes is set. The function refers to this dictionary and must not
    // outlive it.
    quanpin::LatticeLookup lattice_lookup(int limit);
    // The character's help code starts with the filter's first letter and, when the filter has
    // a second one, continues with it. Without a table of its own the dictionary asks the
    // thread's table of the current schema.
    bool matches_filter(const schemes::HelpLetterFilter& filter, const std::string& character) const;
    // The grammar score under the sentence options in force (whether it applies:
    // quanpin::collocation_scorer_in_force).
    quanpin::ScoreFn collocation_scorer() const;
    // Places a pinned (kind 2) or inserted (kind 3) candidate, or one of another kind, into a
    // cached list without touching its recency: a new text goes second (kind 3: third); a text
    // already there stays put. Candidates of kinds 2 and 3 replace those of their kind. False
    // when the key is not cached.
    bool patch_cached_list(quanpin::CandidateCache& cache, const std::string& key, std::int32_t kind,
                           const std::string& text, const std::string& word_key);
    // The key suits the word: one syllable of its first split (typo repairs on) and one initial
    // per character, or, when the key has no split, two letters per character.
    bool can_add_word(const std::string& key, const std::string& initials, const std::string& word) const;

    // The direct help-code resolver, made for this dictionary's layout on first use and kept
    // while the dictionary lives.
    direct_helpcode::Resolver& resolver();
    bool has_resolver() const { return resolver_ != nullptr; }

    // Candidate generation. `letters` are the typed keys without apostrophes, `pairs` the keys
    // regrouped into key pairs, `typed` the input as typed (may be empty).
    // The series: the words of the whole input, the engine's sentence, the words of its leading
    // parts, then the lattice decoder's sentences; a lone key gives its letter's page.
    std::vector<schemes::WordItem> generate_series(const std::string& letters, const std::string& pairs,
                                                   const std::string& typed);
    // The series of the input without its end help code, ranked by one help letter or kept by
    // two; `typed` holds the code.
    std::vector<schemes::WordItem> series_with_end_helpcode(const std::string& letters, const std::string& pairs,
                                                            const std::string& typed, const std::string& code);
    // The words whose reading is exactly the input, cached under `cache_text` (else the letters).
    std::vector<schemes::WordItem> word_list(const std::string& letters, const std::string& pairs,
                                             const std::string& cache_text);
    std::vector<schemes::WordItem> single_letter_list(const std::string& letter);
    bool has_full_letter_page(const std::string& letter, const std::vector<schemes::WordItem>& list) const;
    // Replaces a full page of the letter by all its entries; stores the list under the key.
    bool expand_single_letter(const std::string& letter, std::vector<schemes::WordItem>& list,
                              const std::string& cache_key);

    // Help letters inside the input: the filters of the next query, the engine's sentence under
    // them, and the last pass over a finished list.
    void set_filters(std::vector<schemes::HelpLetterFilter> next);
    std::string decode_google_sentence(const std::string& pinyin);
    bool sentence_matches_filters(const std::string& text) const;
    void drop_filter_misses(std::vector<schemes::WordItem>& list) const;

    // Direct help codes: true when the request was rewritten. The sentence found on the way
    // seeds the query of the rewritten request.
    bool resolve_direct_helpcode(schemes::QueryRequest& request);
    std::vector<std::pair<std::string, std::string>> all_letter_rows();
    struct Resolution {
        std::string key;  // the series cache key of the rewritten request
        quanpin::LatticePath path;
    };
    const std::optional<Resolution>& last_resolution() const { return last_resolution_; }

    // Word edits: 0 when done (adding a word already there included), -1 when refused or failed.
    // A code may be typed double pinyin or full pinyin.
    int add_word(const std::string& code, const std::string& text);
    int add_quanpin_word(const std::string& key, const std::string& text);
    int delete_word(const std::string& code, const std::string& text);
    int promote_word(const std::string& code, const std::string& text);
    // Places a pinned or late candidate into the cached series of the code (an absent list
    // starts empty), or into the lists of an end help code: `code` is its one or two letters as
    // typed, a capital included.
    int adjust_word(const std::string& code, const std::string& text, std::int32_t kind);
    int adjust_word_with_helpcode(const std::string& typed, const std::string& text, std::int32_t kind,
                                  const std::string& code);
    std::string to_quanpin_letters(const std::string& code) const;

    const ShuangpinLayout& layout() const { return layout_; }
    const helpcode::HelpcodeTable& helpcode_table() const { return helpcode_table_; }

    // The per-segment help codes of the current query, and the text they add to cache keys.
    std::vector<schemes::HelpLetterFilter> filters;
    std::string filter_key;
    bool memoize_lexemes = false;

    // The caches. Each forgets its least recently used key beyond its capacity.
    quanpin::CandidateCache word_cache{kCacheCapacity};             // words that spell the whole input
    quanpin::CandidateCache lower_helpcode_cache{kCacheCapacity};   // ranked by one lower-case help letter
    quanpin::CandidateCache upper_helpcode_cache{kCacheCapacity};   // ranked by one upper-case help letter
    quanpin::CandidateCache pair_helpcode_cache{kCacheCapacity};    // kept by two help letters
    quanpin::CandidateCache series_cache{kCacheCapacity};           // series and expanded single letters

private:
    void clear_finished_lists() override { clear_candidate_caches(); }
    // A cached list, confirmed by a data-version poll; null when absent.
    const std::vector<schemes::WordItem>* confirmed_hit(quanpin::CandidateCache& cache, const std::string& key);
    std::vector<schemes::WordItem> words_for_pairs(const std::string& letters, const std::string& pairs);
    std::vector<schemes::WordItem> letter_entries(const std::string& letter, std::int64_t limit);
    helpcode::HelpcodeTable table_in_use() const;
    std::vector<quanpin::LatticeLexeme> memoized_lookup(const quanpin::LatticeLookup& inner,
                                                        const std::vector<std::string>& syllables, int limit);

    ShuangpinLayout layout_;
    helpcode::HelpcodeTable helpcode_table_;
    std::optional<Resolution> last_resolution_;
    // Goes before the connection closes, which the base holds.
    std::unique_ptr<direct_helpcode::Resolver> resolver_;
};

}  // namespace shuangpin
