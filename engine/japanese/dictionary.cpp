// Loading, checking and looking up dict_japanese.dat.
#include <algorithm>
#include <mutex>
#include <optional>

#include "app/diagnostic_log.h"
#include "app/utf8_walk.h"
#include "engine/japanese/romaji.h"
#include "engine/japanese/sentence_decoder.h"
#include "platform/sealed_file_copy.h"

namespace japanese {

namespace {

// Length of the longest list first_character_index_ keeps under one key. lookup_prefix turns to
// the index for limits up to this value, since a larger request may need entries the list has
// dropped.
constexpr std::size_t kIndexedPerCharacter = 64;
// A stored cell may hold the same value, as cells are 16-bit and reach 32767, so a caller cannot
// tell a missing pair by the cost alone.
constexpr int kMissingConnectionCost = 10000;

// Keeps the `limit` entries with the lowest (cost, entry index) of those offered: a bounded
// heap with the worst kept entry on top.
class CheapestSelection {
public:
    // The reservation is capped so that a very large limit does not claim memory up front; the
    // heap may still grow to limit_.
    explicit CheapestSelection(std::size_t limit) : limit_(limit) {
        heap_.reserve(std::min<std::size_t>(limit, kIndexedPerCharacter));
    }

    // Needs a limit above 0, because with an empty heap and limit 0 the second branch would read
    // front() of nothing; the lookups return early for that reason. With limit 2, offering (50,
    // 7), (20, 8) and (20, 9) drops (50, 7) and keeps entries 8 and 9.
    void offer(std::int32_t cost, std::uint32_t index) {
        const Key key{cost, index};
        if (heap_.size() < limit_) {
            heap_.push_back(key);
            std::push_heap(heap_.begin(), heap_.end());
        } else if (key < heap_.front()) {
            // pop_heap moves the worst key to the back, where it is overwritten; push_heap then
            // restores the heap order that front() depends on.
            std::pop_heap(heap_.begin(), heap_.end());
            heap_.back() = key;
            std::push_heap(heap_.begin(), heap_.end());
        }
    }

    // Cheapest first.
    std::vector<std::uint32_t> take_sorted() {
        // sort_heap relies on the heap order offer() maintains and leaves the keys ascending, so
        // equal costs come out in entry order.
        std::sort_heap(heap_.begin(), heap_.end());
        std::vector<std::uint32_t> indices;
        indices.reserve(heap_.size());
        for (const Key& key : heap_) indices.push_back(key.second);
        heap_.clear();
        return indices;
    }

private:
    using Key = std::pair<std::int32_t, std::uint32_t>;
    std::size_t limit_;
    std::vector<Key> heap_;
};

// A section of `length` bytes at `offset` lies wholly inside a file of `file_size` bytes and
// after the header. Computed so that nothing can wrap.
bool section_fits(std::uint64_t offset, std::uint64_t length, std::uint64_t file_size) {
    // The subtraction is reached once offset <= file_size holds. In a file of 100 bytes, offset 56
    // takes a length of 44 but not 45.
    return offset >= kDictionaryHeaderSize && offset <= file_size && length <= file_size - offset;
}

}  // namespace

JapaneseSentenceDecoder::JapaneseSentenceDecoder(const std::filesystem::path& path, const app::DataPaths& data) {
    // load() already calls entry() and reading() before loaded_ is set, so those helpers cannot
    // test it themselves.
    loaded_ = load(path.empty() ? data.japanese_dictionary() : path);
    if (!loaded_) {
        // Nothing reads a decoder that did not load; give its memory back at once.
        view_.reset();
        first_character_index_.clear();
    }
}

// Checks run from the header to the sections to the single entries, each relying on the ones
// before. A refusal may come after view_ is set; the constructor then drops it.
bool JapaneseSentenceDecoder::load(const std::filesystem::path& path) {
    if (path.empty()) {
        error_ = "no dictionary path";
        return false;
    }
    const auto refuse = [&](std::string_view why) {
        error_ = path.string() + ": " + std::string(why);
        return false;
    };
    // A copy of our own, not a mapping of the file: a user who copies a new dictionary over
    // this one in place cuts the file short under its mapping, and the decoder that every
    // provider shares would then read zeros for the rest of its life. The copy is one block
    // outside the heap, given back whole with the last decoder that holds it.
    const std::optional<platform::SealedFileCopy> copy =
        platform::SealedFileCopy::make(path, kMaxDictionaryFileSize, &error_);
    // make() was handed error_ to fill, so the reason is not overwritten through refuse().
    if (!copy) return false;
    // decode_dictionary_header reads 56 bytes without a length check of its own.
    if (copy->size() < kDictionaryHeaderSize) return refuse("shorter than its header");
    std::shared_ptr<const char> view = copy->map();
    if (!view) return refuse("its copy cannot be mapped");

    const DictionaryHeader header = decode_dictionary_header(view.get());
    const std::uint64_t size = copy->size();
    // Widened to 64 bits so that n * n cannot wrap before it is compared: 4472 squared is
    // 19,998,784 and passes, 4473 squared is 20,007,729 and does not.
    const std::uint64_t n = header.context_count;
    if (std::string_view(header.magic, sizeof header.magic) != kDictionaryMagic) return refuse("not a dictionary");
    if (header.version != kDictionaryVersion) return refuse("another version");
    if (n == 0 || header.entry_count > kMaxDictionaryEntries || header.pool_size > kMaxStringPoolSize ||
        n * n > kMaxConnectionCells)
        return refuse("a header count out of range");
    // Matrix cells take two bytes each. The sections are not compared with one another, so they
    // may overlap or come in any order.
    if (!section_fits(header.entries_offset, std::uint64_t{header.entry_count} * kDictionaryEntrySize, size) ||
        !section_fits(header.matrix_offset, n * n * 2, size) ||
        !section_fits(header.pool_offset, header.pool_size, size))
        return refuse("a section past the end of the file");

    // The members are set before the entries are checked, because entry() and reading() work
    // through them.
    view_ = std::move(view);
    context_count_ = header.context_count;
    entry_count_ = header.entry_count;
    entries_offset_ = static_cast<std::size_t>(header.entries_offset);
    matrix_offset_ = static_cast<std::size_t>(header.matrix_offset);
    pool_offset_ = static_cast<std::size_t>(header.pool_offset);
    pool_size_ = header.pool_size;

    // The order matters: building the index reads texts unchecked and relies on sorted readings,
    // both of which validate_entries() establishes.
    if (!validate_entries() || !build_first_character_index()) return refuse("an entry out of range or order");
    // With zero entries both loops above succeed without looking at anything, so this case needs
    // its own test.
    if (entry_count_ == 0) return refuse("no entries");
    return true;
}

// Establishes what the later lookups take for granted: texts inside the pool, ids inside the
// matrix and readings in ascending order, with equal readings allowed.
bool JapaneseSentenceDecoder::validate_entries() const {
    std::string_view previous;
    for (std::uint64_t i = 0; i < entry_count_; ++i) {
        const DictionaryEntry e = entry(static_cast<std::size_t>(i));
        // The sum is made in 64 bits; in 32 bits an offset of 0xFFFFFFF0 plus a length of 0x20
        // would wrap to 0x10 and pass.
        if (std::uint64_t{e.reading_offset} + e.reading_length > pool_size_) return false;
        if (std::uint64_t{e.surface_offset} + e.surface_length > pool_size_) return false;
        if (e.left_id >= context_count_ || e.right_id >= context_count_) return false;
        const std::string_view current = reading(e);
        // Unsigned byte order, shorter first on a common prefix: string_view's own order.
        if (i > 0 && current < previous) return false;
        previous = current;
    }
    return true;
}

// Sorted readings put those with the same first character side by side, so one pass over the runs
// is enough. For か, かい, かな, き the key か covers entries 0 to 2 and き starts at 3.
bool JapaneseSentenceDecoder::build_first_character_index() {
    std::size_t i = 0;
    const auto count = static_cast<std::size_t>(entry_count_);
    while (i < count) {
        const std::string_view first_reading = reading(entry(i));
        // An empty key would be a prefix of every reading and draw the whole file into one list.
        if (first_reading.empty()) return false;
        const std::string_view key = app::utf8_walk::first_pieces(first_reading, 1);
        CheapestSelection selection(kIndexedPerCharacter);
        std::size_t j = i;
        for (; j < count; ++j) {
            const DictionaryEntry e = entry(j);
            if (!reading(e).starts_with(key)) break;
            selection.offer(e.cost, static_cast<std::uint32_t>(j));
        }
        // If the key is a cut character, its run can take in whole characters that begin with the
        // same bytes. Those get no list of their own, and lookup_prefix walks the entries for
        // them.
        first_character_index_[std::string(key)] = selection.take_sorted();
        // Entry i starts with its own key, so j has moved at least one step and the loop ends.
        i = j;
    }
    return true;
}

// Unchecked: view_ must be set and index must be below entry_count_.
DictionaryEntry JapaneseSentenceDecoder::entry(std::size_t index) const {
    return decode_dictionary_entry(view_.get() + entries_offset_ + index * kDictionaryEntrySize);
}

// The result points into the mapping and is valid only while view_ is held.
std::string_view JapaneseSentenceDecoder::text_at(std::uint32_t offset, std::uint16_t length) const {
    return std::string_view(view_.get() + pool_offset_ + offset, length);
}

std::string_view JapaneseSentenceDecoder::reading(const DictionaryEntry& e) const {
    return text_at(e.reading_offset, e.reading_length);
}

std::string_view JapaneseSentenceDecoder::surface(const DictionaryEntry& e) const {
    return text_at(e.surface_offset, e.surface_length);
}

// Keeps the order of `indices` and copies both texts, so the words can outlive the decoder.
std::vector<DictionaryWord> JapaneseSentenceDecoder::words(const std::vector<std::uint32_t>& indices) const {
    std::vector<DictionaryWord> out;
    out.reserve(indices.size());
    for (const std::uint32_t index : indices) {
        const DictionaryEntry e = entry(index);
        out.push_back(DictionaryWord{std::string(reading(e)), std::string(surface(e)),
                                     e.left_id, e.right_id, e.cost, index});
    }
    return out;
}

// Finds the first entry whose reading is not below `text`, or entry_count_ if there is none.
// Readings that start with `text` form one run from there, which the lookups walk. Among か, かい,
// かな, the text かう gives 2.
std::size_t JapaneseSentenceDecoder::lower_bound(std::string_view text) const {
    std::size_t low = 0;
    auto high = static_cast<std::size_t>(entry_count_);
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (reading(entry(mid)) < text)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// One comparison is enough, because a reading that begins with `text` can only follow directly
// from lower_bound. Empty text gives true once a dictionary is loaded.
bool JapaneseSentenceDecoder::has_prefix(std::string_view text) const {
    if (!loaded_) return false;
    const std::size_t first = lower_bound(text);
    return first < entry_count_ && reading(entry(first)).starts_with(text);
}

std::vector<std::uint32_t> JapaneseSentenceDecoder::exact_entries(std::string_view text, std::size_t limit) const {
    if (!loaded_ || text.empty() || limit == 0) return {};
    CheapestSelection selection(limit);
    for (std::size_t i = lower_bound(text); i < entry_count_; ++i) {
        const DictionaryEntry e = entry(i);
        if (reading(e) != text) break;
        selection.offer(e.cost, static_cast<std::uint32_t>(i));
    }
    return selection.take_sorted();
}

std::vector<DictionaryWord> JapaneseSentenceDecoder::lookup_exact(const std::string& text, std::size_t limit) const {
    return words(exact_entries(text, limit));
}

std::vector<DictionaryWord> JapaneseSentenceDecoder::lookup_prefix(const std::string& text, std::size_t limit) const {
    if (!loaded_ || text.empty() || limit == 0) return {};
    if (limit <= kIndexedPerCharacter) {
        // A text that is not itself a key, such as かな, misses here and takes the walk below.
        const auto hit = first_character_index_.find(text);
        if (hit != first_character_index_.end()) {
            const std::vector<std::uint32_t>& cheapest = hit->second;
            return words({cheapest.begin(), cheapest.begin() + std::min(limit, cheapest.size())});
        }
    }
    CheapestSelection selection(limit);
    for (std::size_t i = lower_bound(text); i < entry_count_; ++i) {
        const DictionaryEntry e = entry(i);
        if (!reading(e).starts_with(text)) break;
        selection.offer(e.cost, static_cast<std::uint32_t>(i));
    }
    return words(selection.take_sorted());
}

std::vector<DictionaryWord> JapaneseSentenceDecoder::lookup_completions(const std::string& text,
                                                                        std::size_t limit) const {
    if (!loaded_ || text.empty() || limit == 0) return {};
    CheapestSelection selection(limit);
    for (std::size_t i = lower_bound(text); i < entry_count_; ++i) {
        const DictionaryEntry e = entry(i);
        const std::string_view r = reading(e);
        if (!r.starts_with(text)) break;
        // Entries equal to `text` are skipped rather than ending the loop, since they stand at the
        // front of the run.
        if (r.size() > text.size()) selection.offer(e.cost, static_cast<std::uint32_t>(i));
    }
    return words(selection.take_sorted());
}

std::vector<DictionaryWord> JapaneseSentenceDecoder::lookup_continuations(
    const RomajiConversion& conversion, const std::vector<std::string>& kana_candidates, std::size_t limit) const {
    const std::string& kana = conversion.kana;
    if (!loaded_ || kana.empty() || kana_candidates.empty() || limit == 0) return {};
    CheapestSelection selection(limit);
    for (std::size_t i = lower_bound(kana); i < entry_count_; ++i) {
        const DictionaryEntry e = entry(i);
        const std::string_view r = reading(e);
        if (!r.starts_with(kana)) break;
        if (r.size() == kana.size()) continue;
        const std::string_view rest = r.substr(kana.size());
        // One offer per entry, however many candidates match. An empty candidate would admit each
        // longer reading.
        const bool admitted = std::any_of(kana_candidates.begin(), kana_candidates.end(),
                                          [&](const std::string& candidate) { return rest.starts_with(candidate); });
        if (admitted) selection.offer(e.cost, static_cast<std::uint32_t>(i));
    }
    return words(selection.take_sorted());
}

int JapaneseSentenceDecoder::connection_cost(std::uint16_t first, std::uint16_t second) const {
    if (!loaded_ || first >= context_count_ || second >= context_count_) return kMissingConnectionCost;
    // Row by row: with n = 2 the pair (1, 0) is cell 2, at byte 4 of the matrix.
    const std::size_t cell = std::size_t{first} * context_count_ + second;
    return load_little_endian<std::int16_t>(view_.get() + matrix_offset_ + cell * 2);
}

// The registry holds weak pointers, so it does not keep a decoder alive. Keys are path strings, so
// two spellings of one path get separate decoders.
std::shared_ptr<const JapaneseSentenceDecoder> make_shared_decoder(const std::filesystem::path& path) {
    static struct {
        std::mutex mutex;
        std::unordered_map<std::string, std::weak_ptr<const JapaneseSentenceDecoder>> decoders;
    } shared;
    // Held through the load, so two threads asking for the same path do not both load it.
    const std::lock_guard<std::mutex> lock(shared.mutex);
    auto& registry = shared.decoders;
    // Must come before `slot` is taken, or it could erase the element that reference names.
    std::erase_if(registry, [](const auto& item) { return item.second.expired(); });
    std::weak_ptr<const JapaneseSentenceDecoder>& slot = registry[path.string()];
    if (auto shared = slot.lock()) return shared;
    auto decoder = std::make_shared<const JapaneseSentenceDecoder>(path);
    // A failed decoder is returned but not stored, so the next call tries the file again.
    if (decoder->loaded())
        slot = decoder;
    else
        diagnostic_log::log("Japanese dictionary not loaded: {}", decoder->error());
    return decoder;
}

}  // namespace japanese
