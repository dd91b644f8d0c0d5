/*
 * Packs values into a byte string and takes them out again in the same order, for the two ends of
 * the engine's channel. A Writer gathers a body and framed() puts its length in front; the
 * receiver reads that prefix first, then hands the body to a Reader, which consumes it from the
 * front. No field carries a tag, so writer and reader must agree on order and widths. A Reader
 * that runs out of bytes throws, while read_request reports a bad length or a failed receive as
 * false.
 */
#include "engine/decoders/pinyin_engine_protocol.h"

#include <chrono>
#include <stdexcept>

#include "platform/child_channel.h"
#include "platform/unique_fd.h"

namespace decoders::pinyin_engine_protocol {
namespace {

[[noreturn]] void malformed() {
    throw std::runtime_error("malformed engine message");
}

}  // namespace

Writer& Writer::u8(std::uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
}

// Shifts put the low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
Writer& Writer::u16(std::uint16_t v) {
    return u8(static_cast<std::uint8_t>(v & 0xFF)).u8(static_cast<std::uint8_t>(v >> 8));
}

Writer& Writer::u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v & 0xFFFF)).u16(static_cast<std::uint16_t>(v >> 16));
}

Writer& Writer::text(std::string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    bytes_.append(v);
    return *this;
}

Writer& Writer::wide(std::u16string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    for (const char16_t unit : v) u16(static_cast<std::uint16_t>(unit));
    return *this;
}

// The prefix counts the body without its own four bytes: a 3-byte body becomes 7 bytes, starting
// 03 00 00 00.
std::string Writer::framed() const {
    Writer prefix;
    prefix.u32(static_cast<std::uint32_t>(bytes_.size()));
    return prefix.bytes_ + bytes_;
}

// The view points into the caller's buffer, which must outlive it.
std::string_view Reader::take(std::size_t n) {
    if (n > bytes_.size()) malformed();
    const std::string_view out = bytes_.substr(0, n);
    bytes_.remove_prefix(n);
    return out;
}

std::uint8_t Reader::u8() {
    return static_cast<std::uint8_t>(take(1)[0]);
}

std::uint16_t Reader::u16() {
    // Read in its own statement because the operands of | have no fixed evaluation order, and two
    // reads in one expression could swap the bytes.
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
}

std::uint32_t Reader::u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
}

std::string Reader::text() {
    return std::string(take(u32()));
}

std::u16string Reader::wide() {
    const std::uint32_t count = u32();
    // Checked before allocating, and by division because count * 2 could wrap in 32 bits. With 5
    // bytes left, a count of 3 is refused.
    if (count > bytes_.size() / 2) malformed();
    std::u16string out(count, u'\0');
    for (char16_t& unit : out) unit = static_cast<char16_t>(u16());
    return out;
}

void write_search_result(Writer& out, const SearchResult& result) {
    out.u32(result.decoded_length).u32(result.fixed_length);
    out.u32(static_cast<std::uint32_t>(result.syllable_starts.size()));
    for (const std::uint16_t start : result.syllable_starts) out.u16(start);
    out.u32(static_cast<std::uint32_t>(result.candidates.size()));
    for (const std::u16string& candidate : result.candidates) out.wide(candidate);
}

SearchResult read_search_result(Reader& in) {
    SearchResult result;
    result.decoded_length = in.u32();
    result.fixed_length = in.u32();
    const std::uint32_t starts = in.u32();
    if (starts > kMaxMessage) malformed();
    for (std::uint32_t i = 0; i < starts; ++i) result.syllable_starts.push_back(in.u16());
    const std::uint32_t candidates = in.u32();
    if (candidates > kMaxMessage) malformed();
    for (std::uint32_t i = 0; i < candidates; ++i) result.candidates.push_back(in.wide());
    // Leftover bytes mean the two sides disagree on the layout.
    if (!in.at_end()) malformed();
    return result;
}

std::uint32_t message_length(const char prefix[4]) {
    Reader in(std::string_view(prefix, 4));
    return in.u32();
}

bool read_request(const platform::UniqueFd& channel, std::string& message) {
    using platform::ChannelRead;
    char prefix[4];
    ChannelRead got;
    // The server may stay quiet for as long as it likes.
    while ((got = platform::channel_receive(channel, prefix, 4, std::chrono::hours(1))) == ChannelRead::timed_out) {
    }
    if (got != ChannelRead::ok) return false;
    const std::uint32_t length = message_length(prefix);
    // An empty request has no operation byte, and the upper bound keeps a bad prefix from sizing
    // the buffer.
    if (length == 0 || length > kMaxMessage) return false;
    message.assign(length, '\0');
    return platform::channel_receive(channel, message.data(), length, std::chrono::seconds(30)) == ChannelRead::ok;
}

}  // namespace decoders::pinyin_engine_protocol
