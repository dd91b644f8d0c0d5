#pragma once
// Direct help codes: the user may follow any syllable's two keys by one or two help letters
// without a trigger. The resolver decides which letters are keys and which are help letters,
// and rewrites the request as if the help letters had been typed as per-segment help codes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalogues/helpcode_schemas.h"
#include "catalogues/shuangpin_layout.h"
#include "engine/decoders/help_lattice.h"
#include "engine/decoders/help_lattice_decoder.h"

namespace schemes {
struct QueryRequest;
}

namespace direct_helpcode {

// What the owning dictionary hands to every resolution.
struct ResolveContext {
    LexemeLookup lookup;  // may be empty: no words
    // Every (key, value) row of the one-syllable tables; may be empty.
    std::function<std::vector<std::pair<std::string, std::string>>()> all_entries;
    helpcode::HelpcodeTable helpcode_table;  // null turns help-code matching off
    DecodeOptions options;
};

// The help letters that the characters of one syllable can take.
struct SyllableHelpInfo {
    std::array<bool, 26> first_letters{};
    std::unordered_set<std::string> pairs;  // first two letters of codes of two letters or more
};

struct ResolvedEntry {
    std::vector<LatticeEdge> segments;
    std::optional<DecodeResult> sentence;
};

class Resolver {
public:
    static constexpr std::size_t kLexemeCacheLimit = 8192;
    static constexpr std::size_t kWordCacheLimit = 8192;
    static constexpr std::size_t kScoreCacheLimit = 65536;
    static constexpr std::size_t kResultCacheLimit = 256;

    explicit Resolver(const shuangpin::ShuangpinLayout& layout);

    // False, leaving the request alone, when the input reads best as plain double pinyin or
    // cannot be read at all; true after rewriting it.
    bool resolve(schemes::QueryRequest& request, const ResolveContext& context);
    // Keeps the syllable index, which depends on the table alone.
    void clear_caches();
    // The sentence found for the last resolved input when every step of it is a word; valid
    // until the next resolve or clear_caches.
    const DecodeResult* last_sentence() const { return last_sentence_; }

    std::size_t result_cache_size() const { return results_.size(); }
    std::size_t lexeme_cache_size() const { return lexemes_.size(); }

private:
    bool syllable_has_helpcode(const ResolveContext& context, const std::string& syllable, char first, char second);
    void build_syllable_index(const ResolveContext& context);
    const std::vector<quanpin::LatticeLexeme>& lookup_lexemes(const ResolveContext& context,
                                                              const std::vector<std::string>& syllables, bool wide);
    double cached_score(const ResolveContext& context, std::string_view context_text, std::string_view word,
                        bool at_end);

    shuangpin::ShuangpinLayout layout_;
    // Held, not only compared, so that a freed table's address can never pass for a new one.
    helpcode::HelpcodeTable table_in_use_;
    bool index_built_ = false;
    std::unordered_map<std::string, SyllableHelpInfo> syllable_index_;
    std::unordered_map<std::string, std::vector<quanpin::LatticeLexeme>> lexemes_;
    WordCache words_;
    std::unordered_map<std::string, double> scores_;
    std::string score_key_;
    HelpFlags flags_in_use_;
    std::unordered_map<std::string, ResolvedEntry> results_;
    const DecodeResult* last_sentence_ = nullptr;
};

// Writes the keys without help letters, the help letters and texts per segment, and the
// offsets of every key in the typed input into the request.
void rewrite_request(schemes::QueryRequest& request, const std::string& input,
                     const std::vector<LatticeEdge>& segments, const shuangpin::ShuangpinLayout& layout);

}  // namespace direct_helpcode
