#pragma once
// Tiny Japanese dictionary files (dict_japanese.dat) built in code, for tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct JapaneseWord {
    std::string reading;  // hiragana, UTF-8
    std::string surface;
    std::uint16_t left_id = 0;
    std::uint16_t right_id = 0;
    std::int32_t cost = 0;
};

// The bytes of a dictionary: header, the words in the order given (the file must be sorted by
// reading to load, so order them unless the test wants otherwise), the n x n connection matrix
// row by row (all zero when `matrix` is empty) and the string pool. Nothing is checked, so a
// test can write ids or orders the reader must refuse.
std::string japanese_dictionary_bytes(const std::vector<JapaneseWord>& words, std::uint32_t context_count,
                                      const std::vector<std::int16_t>& matrix = {});

void write_japanese_dictionary(const std::filesystem::path& path, const std::vector<JapaneseWord>& words,
                               std::uint32_t context_count, const std::vector<std::int16_t>& matrix = {});

// Byte offsets of the header fields.
namespace japanese_header {
inline constexpr std::size_t version = 8;
inline constexpr std::size_t entry_count = 12;
inline constexpr std::size_t context_count = 16;
inline constexpr std::size_t entries_offset = 24;
inline constexpr std::size_t matrix_offset = 32;
inline constexpr std::size_t pool_offset = 40;
inline constexpr std::size_t pool_size = 48;
}  // namespace japanese_header

// Overwrites a little-endian field of `width` bytes (4 or 8) at `offset`.
void patch_little_endian(std::string& bytes, std::size_t offset, std::size_t width, std::uint64_t value);

}  // namespace testsupport
