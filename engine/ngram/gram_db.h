#pragma once
// Grammar models (octagram "*.gram" files): a read-only mapped double-array trie that scores
// how well a word continues a preceding text, in natural-log units.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "catalogues/collocation_defaults.h"

namespace gram {

// What each member means: collocation_defaults.h.
struct CollocationOptions {
    std::int32_t max_length = kDefaultCollocationMaxLength;
    std::int32_t min_length = kDefaultCollocationMinLength;
    double penalty = kDefaultCollocationPenalty;
    double non_penalty = kDefaultCollocationNonPenalty;
    double weak_penalty = kDefaultCollocationWeakPenalty;
    double rear_penalty = kDefaultCollocationRearPenalty;
};

// One grammar file, mapped once and read in place. Neither copied nor moved.
class GramDb {
public:
    GramDb();
    ~GramDb();
    GramDb(const GramDb&) = delete;
    GramDb& operator=(const GramDb&) = delete;

    // Maps the file and checks its header. Called once on a fresh object; the file is never
    // trusted, and every later read stays inside it.
    bool open(const std::filesystem::path& path);
    bool is_open() const;
    const std::string& last_error() const { return last_error_; }

    double score(std::string_view context, std::string_view word, bool is_final,
                 const CollocationOptions& options) const;

private:
    struct Mapping;
    std::unique_ptr<Mapping> mapping_;
    const unsigned char* units_ = nullptr;  // inside the mapping
    std::uint32_t unit_count_ = 0;
    std::string last_error_;

    std::uint32_t unit(std::uint64_t index) const;
    // Follows `bytes` from `node`; false when a byte has no transition.
    bool walk(std::uint64_t& node, std::string_view bytes) const;
};

// The process-wide instance of a path (spelled exactly as given), opened on first use and kept,
// opened or not, until it is evicted.
std::shared_ptr<GramDb> open_shared_gram_db(const std::filesystem::path& path);
void evict_shared_gram_db(const std::filesystem::path& path);

// The trie's byte form of a UTF-8 text; never holds a 0 byte.
std::string encode_key(std::string_view text);
// Bytes taken by the encoded code point whose first byte is `first`.
std::size_t encoded_unit_length(unsigned char first);
// Reads the piece at `pos` (app::utf8_walk::piece_at) and moves `pos` past it: an ill-formed piece
// counts one code point, the value its bits spell.
std::uint32_t next_code_point(std::string_view text, std::size_t& pos);
std::size_t code_point_count(std::string_view text);

}  // namespace gram
