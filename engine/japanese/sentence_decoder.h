#pragma once
// The Japanese dictionary (dict_japanese.dat) and the sentence conversion over it. A decoder
// copies and validates the whole file once, at construction, and never changes afterwards, so
// any number of threads may look words up and decode with one decoder at the same time.
// A missing or bad file gives a decoder that is not loaded: it finds nothing, decodes nothing
// and never throws.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/data_paths.h"
#include "engine/japanese/dictionary_file.h"

namespace japanese {

struct RomajiConversion;

// A file larger than this is refused rather than copied.
inline constexpr std::uintmax_t kMaxDictionaryFileSize = std::uintmax_t{256} << 20;

// One entry of the dictionary, copied out of it.
struct DictionaryWord {
    std::string reading;
    std::string surface;
    std::uint16_t left_id = 0;
    std::uint16_t right_id = 0;
    std::int32_t cost = 0;
    std::uint32_t index = 0;  // position in the file's entry table
};

// One conversion of the typed input.
struct SentencePath {
    std::string text;
    std::int64_t cost = 0;
    // Bytes at the start of the kana that the text stands for; 0 for a word that completes the
    // pending romaji (it stands for the whole input).
    std::size_t covered = 0;
};

class JapaneseSentenceDecoder {
public:
    // An empty path stands for dict_japanese.dat of the data folder; without a folder nothing
    // loads.
    explicit JapaneseSentenceDecoder(const std::filesystem::path& path, const app::DataPaths& data = {});

    bool loaded() const { return loaded_; }
    // Why the load failed; empty after a good load.
    const std::string& error() const { return error_; }
    std::uint64_t entry_count() const { return entry_count_; }
    std::uint32_t context_count() const { return context_count_; }

    // Every lookup returns at most `limit` words, cheapest first (cost, then entry index).
    // Readings whose bytes equal the text.
    std::vector<DictionaryWord> lookup_exact(const std::string& reading, std::size_t limit) const;
    // Readings that begin with the text, the text itself included.
    std::vector<DictionaryWord> lookup_prefix(const std::string& text, std::size_t limit) const;
    // Readings that begin with the text and are longer.
    std::vector<DictionaryWord> lookup_completions(const std::string& text, std::size_t limit) const;
    // Readings that continue the conversion's kana with one of the kana candidates.
    std::vector<DictionaryWord> lookup_continuations(const RomajiConversion& conversion,
                                                     const std::vector<std::string>& kana_candidates,
                                                     std::size_t limit) const;

    // Cost of a word with right context `first` followed by one with left context `second`;
    // 10000 when not loaded or an id is out of range.
    int connection_cost(std::uint16_t first, std::uint16_t second) const;

    // The best sentences of the kana, words completing `pending` romaji and words covering a
    // prefix of the kana; at most max_paths, no text twice, none empty.
    std::vector<SentencePath> decode(const RomajiConversion& conversion, const std::string& pending,
                                     std::size_t max_paths) const;
    // The same with the conversion's own unconverted rest as the pending romaji.
    std::vector<SentencePath> decode(const RomajiConversion& conversion, std::size_t max_paths) const;
    std::vector<SentencePath> decode(std::string_view romaji, std::size_t max_paths) const;
    // The older conversion of plain kana, with nothing pending: words of any length, the
    // cheapest max(16, 4 x max_paths) partial sentences per position, a character passed through
    // only where no word starts; the whole sentences cheapest first, no text twice, at most
    // max_paths.
    std::vector<SentencePath> decode_kana(const std::string& kana, std::size_t max_paths) const;

private:
    bool load(const std::filesystem::path& path);
    bool validate_entries() const;
    bool build_first_character_index();

    DictionaryEntry entry(std::size_t index) const;
    std::string_view text_at(std::uint32_t offset, std::uint16_t length) const;
    std::string_view reading(const DictionaryEntry& e) const;
    std::string_view surface(const DictionaryEntry& e) const;
    // The first entry whose reading is not ordered before the text.
    std::size_t lower_bound(std::string_view text) const;
    // Whether some reading begins with the text.
    bool has_prefix(std::string_view text) const;
    // Entry indices of the readings whose bytes equal the text, cheapest first; lookup_exact
    // without copying the words out.
    std::vector<std::uint32_t> exact_entries(std::string_view reading, std::size_t limit) const;
    // The words at these entry indices, in this order.
    std::vector<DictionaryWord> words(const std::vector<std::uint32_t>& indices) const;

    bool loaded_ = false;
    std::string error_;
    std::uint32_t context_count_ = 0;
    // A sealed copy of the whole file, mapped read-only: a file changed on disk leaves it as it
    // was loaded. Given back when the last decoder sharing it goes.
    std::shared_ptr<const char> view_;
    std::size_t entries_offset_ = 0;
    std::size_t matrix_offset_ = 0;
    std::size_t pool_offset_ = 0;
    std::uint64_t pool_size_ = 0;
    std::uint64_t entry_count_ = 0;
    // First UTF-8 character of readings -> the (at most) 64 cheapest entries that begin with it.
    std::unordered_map<std::string, std::vector<std::uint32_t>> first_character_index_;
};

// One decoder per path for the whole process, shared while someone holds it; a decoder that
// did not load is written to the diagnostic log and never handed to a later caller. Never empty.
std::shared_ptr<const JapaneseSentenceDecoder> make_shared_decoder(const std::filesystem::path& path);

}  // namespace japanese
