/*
 * Builds the bytes of a Japanese dictionary in memory in the order header, entries, connection
 * costs, string pool. The sections are made first and joined last, because the header needs their
 * sizes for its offsets. Writing to disk reuses the same bytes, and the patch function lets a test
 * overwrite single fields afterwards.
 */
#include "tests/support/japanese_dictionary_fixture.h"

#include <map>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace testsupport {

namespace {

constexpr std::size_t kHeaderSize = 56;
// The sum of the fields written per word: 4 + 2 + 4 + 2 + 2 + 2 + 4. The matrix offset is computed
// from it, so a change of the entry layout must change it too.
constexpr std::size_t kEntrySize = 20;

void put(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string japanese_dictionary_bytes(const std::vector<JapaneseWord>& words, std::uint32_t context_count,
                                      const std::vector<std::int16_t>& matrix) {
    const std::uint64_t cells = std::uint64_t{context_count} * context_count;
    if (!matrix.empty() && matrix.size() != cells) throw std::invalid_argument("matrix must hold n x n costs");

    std::string pool;
    std::map<std::string, std::uint32_t> interned;
    // Returns the text's offset in the pool and stores equal texts once, so a word whose surface
    // equals its reading points both fields at the same bytes.
    const auto intern = [&](const std::string& text) {
        const auto [it, added] = interned.emplace(text, static_cast<std::uint32_t>(pool.size()));
        if (added) pool += text;
        return it->second;
    };
    std::string entries;
    for (const JapaneseWord& w : words) {
        put(entries, intern(w.reading), 4);
        put(entries, w.reading.size(), 2);
        put(entries, intern(w.surface), 4);
        put(entries, w.surface.size(), 2);
        put(entries, w.left_id, 2);
        put(entries, w.right_id, 2);
        put(entries, static_cast<std::uint32_t>(w.cost), 4);
    }
    std::string costs(cells * 2, '\0');
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        const auto cost = static_cast<std::uint16_t>(matrix[i]);
        costs[2 * i] = static_cast<char>(cost & 0xFF);
        costs[2 * i + 1] = static_cast<char>(cost >> 8);
    }

    const std::uint64_t entries_offset = kHeaderSize;
    // With two words and a 1 x 1 matrix this is 56 + 40 = 96, and the pool then starts at 98.
    const std::uint64_t matrix_offset = entries_offset + words.size() * kEntrySize;
    const std::uint64_t pool_offset = matrix_offset + costs.size();
    std::string out("ORJPDT1\0", 8);
    put(out, 1, 4);
    put(out, words.size(), 4);
    put(out, context_count, 4);
    put(out, 0, 4);
    put(out, entries_offset, 8);
    put(out, matrix_offset, 8);
    put(out, pool_offset, 8);
    put(out, pool.size(), 8);
    return out + entries + costs + pool;
}

void write_japanese_dictionary(const std::filesystem::path& path, const std::vector<JapaneseWord>& words,
                               std::uint32_t context_count, const std::vector<std::int16_t>& matrix) {
    write_file(path, japanese_dictionary_bytes(words, context_count, matrix));
}

void patch_little_endian(std::string& bytes, std::size_t offset, std::size_t width, std::uint64_t value) {
    if (offset + width > bytes.size()) throw std::out_of_range("patch past the end");
    for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace testsupport
