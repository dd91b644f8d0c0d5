#pragma once
// The layout of dict_japanese.dat: a 56-byte header, packed 20-byte word records sorted by
// reading, a square matrix of connection costs and a pool of UTF-8 texts. All integers are
// little-endian; records are copied out byte by byte, never read in place.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace japanese {

static_assert(std::endian::native == std::endian::little,
              "dictionary records are decoded by copying little-endian bytes");

inline constexpr std::string_view kDictionaryMagic{"ORJPDT1\0", 8};
inline constexpr std::uint32_t kDictionaryVersion = 1;
inline constexpr std::size_t kDictionaryHeaderSize = 56;
inline constexpr std::size_t kDictionaryEntrySize = 20;
inline constexpr std::uint32_t kMaxDictionaryEntries = 2'000'000;
inline constexpr std::uint64_t kMaxConnectionCells = 20'000'000;  // n x n
inline constexpr std::uint64_t kMaxStringPoolSize = std::uint64_t{1} << 32;

struct DictionaryHeader {
    char magic[8] = {};
    std::uint32_t version = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t context_count = 0;  // n: the matrix is n x n
    std::uint64_t entries_offset = 0;
    std::uint64_t matrix_offset = 0;
    std::uint64_t pool_offset = 0;
    std::uint64_t pool_size = 0;
};

struct DictionaryEntry {
    std::uint32_t reading_offset = 0;  // into the string pool
    std::uint16_t reading_length = 0;
    std::uint32_t surface_offset = 0;
    std::uint16_t surface_length = 0;
    std::uint16_t left_id = 0;
    std::uint16_t right_id = 0;
    std::int32_t cost = 0;  // lower is better
};

template <class T>
T load_little_endian(const char* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// `bytes` holds at least kDictionaryHeaderSize bytes.
inline DictionaryHeader decode_dictionary_header(const char* bytes) {
    DictionaryHeader h;
    std::memcpy(h.magic, bytes, sizeof h.magic);
    h.version = load_little_endian<std::uint32_t>(bytes + 8);
    h.entry_count = load_little_endian<std::uint32_t>(bytes + 12);
    h.context_count = load_little_endian<std::uint32_t>(bytes + 16);
    h.entries_offset = load_little_endian<std::uint64_t>(bytes + 24);
    h.matrix_offset = load_little_endian<std::uint64_t>(bytes + 32);
    h.pool_offset = load_little_endian<std::uint64_t>(bytes + 40);
    h.pool_size = load_little_endian<std::uint64_t>(bytes + 48);
    return h;
}

// `record` holds at least kDictionaryEntrySize bytes.
inline DictionaryEntry decode_dictionary_entry(const char* record) {
    DictionaryEntry e;
    e.reading_offset = load_little_endian<std::uint32_t>(record);
    e.reading_length = load_little_endian<std::uint16_t>(record + 4);
    e.surface_offset = load_little_endian<std::uint32_t>(record + 6);
    e.surface_length = load_little_endian<std::uint16_t>(record + 10);
    e.left_id = load_little_endian<std::uint16_t>(record + 12);
    e.right_id = load_little_endian<std::uint16_t>(record + 14);
    e.cost = load_little_endian<std::int32_t>(record + 16);
    return e;
}

}  // namespace japanese
