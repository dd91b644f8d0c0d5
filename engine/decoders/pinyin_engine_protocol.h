#pragma once
// Messages between the PinyinIME adapter and the helper process that runs the engine.
// Every message is a little-endian u32 length followed by that many bytes; a request's first
// byte names its operation.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class UniqueFd;
}

namespace decoders::pinyin_engine_protocol {

enum class Op : char {
    open = 'O',    // system path, user path -> u8 success; the engine is closed and its caches emptied first
    close = 'C',   // -> u8 1
    search = 'S',  // u8 fresh (forget earlier input and choices), pinyin -> SearchResult
    choose = 'H',  // u32 candidate index -> SearchResult
};

// Longest message either side accepts.
inline constexpr std::uint32_t kMaxMessage = 1u << 20;

struct SearchResult {
    std::uint32_t decoded_length = 0;  // bytes of the pinyin the engine read
    std::uint32_t fixed_length = 0;    // leading characters already chosen
    std::vector<std::uint16_t> syllable_starts;  // byte offset of each syllable, then the end
    std::vector<std::u16string> candidates;       // 0: the whole sentence; then words at the first unchosen syllable
};

class Writer {
public:
    Writer& u8(std::uint8_t v);
    Writer& u16(std::uint16_t v);
    Writer& u32(std::uint32_t v);
    Writer& text(std::string_view v);
    Writer& wide(std::u16string_view v);
    // The bytes with their length in front.
    std::string framed() const;

private:
    std::string bytes_;
};

// Reads a message; anything short or oversized throws std::runtime_error.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::string text();
    std::u16string wide();
    bool at_end() const { return bytes_.empty(); }

private:
    std::string_view take(std::size_t n);
    std::string_view bytes_;
};

void write_search_result(Writer& out, const SearchResult& result);
SearchResult read_search_result(Reader& in);

// Length of a message from its 4-byte prefix.
std::uint32_t message_length(const char prefix[4]);

// The helper's side: the next request from the server, read whole after as long a quiet as the
// server likes; false when the channel ends or the message is empty, too long or cut short.
bool read_request(const platform::UniqueFd& channel, std::string& message);

}  // namespace decoders::pinyin_engine_protocol
