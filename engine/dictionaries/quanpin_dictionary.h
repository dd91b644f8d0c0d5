#pragma once
// The full-pinyin dictionary: what both pinyin dictionaries share (pinyin_dictionary_core.h), and
// the caches that full-pinyin generation keeps between key strokes. One object is used by one
// thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/sqlite_db.h"
#include "engine/decoders/lattice_decoder.h"
#include "engine/decoders/lattice_sentences.h"
#include "engine/decoders/pinyin_engine.h"
#include "engine/dictionaries/input_analysis.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/lru_cache.h"
#include "engine/dictionaries/pinyin_dictionary_core.h"
#include "engine/dictionaries/sentence_sources.h"
#include "engine/schemes/sentence_options.h"
#include "engine/schemes/word_item.h"
#include "engine/userdict/runtime_directories.h"

namespace neural {
class NeuralRerankWorker;
}

namespace quanpin {

class QuanpinDictionary : public PinyinDictionaryCore {
public:
    static constexpr std::uint64_t kCacheCapacity = 128;
    static constexpr std::uint64_t kPathCacheCapacity = 64;

    // Opens `database_path`, or orvel.db of the dictionary folder when it is empty (see
    // PinyinDictionaryCore).
    QuanpinDictionary(std::string database_path, user_dictionary::RuntimeDirectories directories);
    ~QuanpinDictionary() override;

    // Empties every cache but the analysis cache, which depends on the input alone.
    void clear_caches() override;
    void clear_candidate_cache();

    // The words of a span of syllables, memoised until the caches are emptied. The function
    // refers to this dictionary and must not outlive it. Fuzzy variants join when asked for and
    // the fuzzy options are on.
    LatticeLookup lattice_lookup(int limit, bool apply_fuzzy_options);
    // One statement run to completion: 0 when it did, else -1.
    int execute_sql(const std::string& sql);

    // User words. Each returns 0 when done (adding a word already there included) and -1 when
    // refused or failed. A change of orvel.db and its row in the journal of orvel_user.db (the
    // user-data folder's) are written in one transaction, and empty the caches.
    // A full-pinyin code, apostrophes optional: its first split must give one syllable per character.
    int add_user_word(std::string code, std::string word);
    // Syllables joined with apostrophes, one per character, each valid pinyin.
    int add_pinyin_word(std::string pinyin, std::string word);
    // The word filed under the code's first split; -1 when there is no such row.
    int delete_user_word(std::string code, std::string word);
    // Raises the word to one above the highest weight of its key; a code longer than the word is
    // cut to one syllable per character. -1 when there is no such row.
    int promote_word(std::string code, std::string word);
    // The key suits the word: one syllable of its first split and one initial per character.
    bool can_add_word(const std::string& key, const std::string& initials, const std::string& word);
    // The first split of the code without apostrophes, under the typo-correction flag in force.
    std::vector<std::string> segment_code(const std::string& code);
    // Whether splits of codes may repair typos; the last query sets it.
    void set_typo_correction(bool on) { typo_correction_ = on; }
    bool typo_correction() const { return typo_correction_; }
    // The first split of an input (mode "correction"), cached per input and flag.
    std::vector<std::string> first_segmentation(const std::string& input, bool correction);
    // The syllables a query reads: the pinyin text when given, else the input's first split,
    // in the spelling the dictionary stores.
    std::vector<std::string> syllables_for(const std::string& input, const std::string& pinyin, bool correction);
    // Words of the fuzzy spellings of the key and its prefixes, longest prefix first; cached.
    std::vector<schemes::WordItem> fuzzy_candidates(const std::string& key, std::uint32_t mask);
    // Marks candidates of a corrected reading with what was typed.
    std::vector<schemes::WordItem> finish_candidates(std::vector<schemes::WordItem> list, const std::string& input) const;
    // Every one-syllable entry beginning with the letter, best first, at most `limit`.
    std::vector<schemes::WordItem> single_letter_words(const std::string& letter, std::int64_t limit);
    // Replaces a single-letter list's 24 entries of the letter by the letter's complete list. The
    // caches keep the short list, so the letter's next query expands again as the first did.
    bool expand_single_letter(const std::string& letter, std::vector<schemes::WordItem>& list);

    // The series of one reading: the words of the whole syllable sequence, then of each shorter
    // prefix, then the sentences of the PinyinIME engine and the lattice decoder (reordered by
    // the sentence models in force). `pinyin` is the joined reading (may be empty).
    std::vector<schemes::WordItem> query_series(const std::string& input, const std::string& pinyin,
                                       const std::vector<std::string>& syllables);
    // Words of the whole sequence, cached; with none, the engine's sentence when it is on.
    std::vector<schemes::WordItem> full_words(const std::string& letters, const std::string& pinyin,
                                     const std::vector<std::string>& syllables);
    // Words of a prefix, cached, keys without words remembered too.
    std::vector<schemes::WordItem> prefix_words(const std::string& letters, const std::string& pinyin,
                                       const std::vector<std::string>& syllables);
    // The uncached look-up of exactly these syllables (a lone letter: its 24 best entries).
    std::vector<schemes::WordItem> words_for_syllables(const std::vector<std::string>& syllables, const std::string& pinyin);
    // The PinyinIME engine's best sentence, empty when none.
    std::string engine_sentence(const std::string& pinyin);
    // The list with the words of further syllable sequences (other readings of the input) merged in.
    std::vector<schemes::WordItem> alternative_candidates(const std::string& input, const std::string& pinyin,
                                                 const std::vector<std::string>& syllables,
                                                 const std::vector<std::vector<std::string>>& further,
                                                 const std::vector<schemes::WordItem>& list);
    // An empty list becomes the engine's sentence when that source is on.
    std::vector<schemes::WordItem> engine_sentence_fallback(const std::string& letters, const std::string& pinyin,
                                                   std::vector<schemes::WordItem> list);
    // Appends the words of the alternative splits of ambiguous syllables (di'a for dia).
    std::vector<schemes::WordItem> split_fallback(const std::vector<std::string>& syllables, std::vector<schemes::WordItem> list);

    // The finished list of one full-pinyin query: the generated list, the words of fuzzy
    // spellings merged in, and corrected readings marked. `mask` holds the typo repair kinds
    // (0 reads the input as segmented), `fuzzy_mask` the fuzzy equivalences in force.
    std::vector<schemes::WordItem> query_candidates(const std::string& input, const std::string& pinyin,
                                                    std::uint32_t mask, std::uint32_t fuzzy_mask);
    // The ranked list of one input: series, sentences, corrected and alternative readings.
    // Cached under the input's analysis; a repeat costs one cache probe and a data-version poll.
    std::vector<schemes::WordItem> generate_candidates(const std::string& input, const std::string& pinyin,
                                                       std::uint32_t mask);
    // The list after weighing a typo-corrected reading against the input's other readings; none
    // when the correction stands. `extra` holds the further syllable sequences of the generation.
    std::optional<std::vector<schemes::WordItem>> resegmented_candidates(
        const std::string& input, const InputAnalysis& analysis, std::vector<std::vector<std::string>> extra,
        const std::vector<schemes::WordItem>& list);

    // Places a chosen candidate of a special kind (2 cloud, 3 AI, else near the top) in the list
    // cached for a typed code, or for the current query. -1 for an empty code, input or text.
    int adjust_word(const std::string& code, const std::string& text, std::int32_t kind);
    int adjust_word_in_query(const std::string& input, const std::string& pinyin, std::uint32_t mask,
                             const std::string& text, std::int32_t kind);
    int pin_candidate(const std::string& cache_key, const std::string& key, const std::string& text,
                      std::int32_t kind);
    // The best decoded path of a syllable sequence (none unless all are whole syllables), cached.
    std::optional<LatticePath> best_path(const std::vector<std::string>& syllables);
    std::optional<double> path_score(const std::vector<std::string>& syllables);
    // The list after weighing the typed split of the letters against their other splits, and
    // the syllables of the reading in force.
    struct SplitChoice {
        std::vector<schemes::WordItem> candidates;
        std::vector<std::string> syllables;
    };
    SplitChoice split_candidates(const std::string& input, const std::vector<std::string>& typed,
                                 std::vector<schemes::WordItem> list);
    // The list after weighing the reading in force against the typo-correcting readings.
    std::vector<schemes::WordItem> typo_lattice_candidates(const std::string& input, const std::vector<std::string>& reading,
                                                  const std::vector<pinyin::SyllableSegmentation>& typo_readings,
                                                  std::vector<schemes::WordItem> list);

    // The worker that computes the sentence models' orders; null: the process's worker.
    void set_rerank_worker(neural::NeuralRerankWorker* worker) { rerank_worker_ = worker; }

    // The caches, in the order they are built. Each bounds itself.
    LruCache<std::vector<schemes::WordItem>> word_cache{kCacheCapacity};  // word lists by look-up key
    CandidateCache candidate_cache{kCacheCapacity};              // finished lists by analysis key
    LruCache<std::vector<std::string>> segmentation_cache{kCacheCapacity};
    LruCache<bool> empty_key_cache{kCacheCapacity};           // look-up keys that found nothing
    LruCache<InputAnalysis> analysis_cache{kCacheCapacity};   // never emptied
    LruCache<std::optional<LatticePath>> path_cache{kPathCacheCapacity};  // best path by syllables

    // Last generation: input, analysed pinyin, joined segmentations and result.
    std::string last_input;
    std::string last_pinyin;
    std::vector<std::string> last_segmentations;
    std::vector<schemes::WordItem> last_candidates;

private:
    void clear_finished_lists() override { clear_candidate_cache(); }
    std::vector<RerankerEntry> sentence_rerankers();
    // Inserts and journals the word under the key (its stored spelling); 0 or -1.
    int insert_user_word(const std::vector<std::string>& syllables, const std::string& word);
    // The user database holds an upsert of this full-pinyin key.
    bool user_knows(const std::string& key) const;
    std::vector<LatticeLexeme> memoized_lookup(const LatticeLookup& inner, const std::vector<std::string>& syllables,
                                               int limit, std::uint32_t mask);

    // What the searches of the last key strokes leave for the next: best paths (of the typed
    // reading and its other splits), sentences.
    BeamSearchMemos path_memos_{6};
    BeamSearchMemos series_memos_{2};
    bool typo_correction_ = true;
    neural::NeuralRerankWorker* rerank_worker_ = nullptr;
};

// Appends the items of `further` whose texts the target does not hold yet; the target's own
// items stay as they are.
void append_unique_texts(std::vector<schemes::WordItem>& target, const std::vector<schemes::WordItem>& further);
// How the fuzzy merge measures keys: letters without apostrophes (full-pinyin keys), or bytes
// with them (keys of typed double-pinyin pairs, where an apostrophe marks one more syllable).
enum class FuzzyKeyLength { Letters, Bytes };
// The fuzzy words whose texts are new, longest key first, then heaviest, woven into the list.
// A list item that is not a word (kind 0 or 1), or is fuzzy itself, is never passed over.
std::vector<schemes::WordItem> merge_fuzzy_candidates(std::vector<schemes::WordItem> list,
                                                      std::vector<schemes::WordItem> fuzzy, FuzzyKeyLength measure);
// The first dictionary word whose compact reading is the compact key.
std::vector<schemes::WordItem>::iterator find_by_reading(std::vector<schemes::WordItem>& list, const std::string& key);

// Moves the first word that reads as the input to the front, unless the first item already does.
void promote_exact_reading(std::vector<schemes::WordItem>& list, const std::string& input);
// Dictionary words that match the input syllable by syllable first, then those ending in a
// partial syllable, then the rest; each group keeps its order.
void order_by_input_match(std::vector<schemes::WordItem>& list, const std::string& input);
// The text without apostrophes, ASCII lower-cased.
std::string compact_reading(const std::string& text);

}  // namespace quanpin
