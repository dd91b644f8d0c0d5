/*
 * Turns statistics events into a byte frame and back. A frame is a header of seven 32-bit words
 * followed by fixed-size event records, all written low byte first, so the bytes don't depend on
 * the host's byte order. Encoding builds the payload first, because the header states its size and
 * event count; parsing checks these against each other and against the message length before it
 * reads an event.
 */
#include "ipc/protocol/stats_frame.h"

namespace stats {
namespace {

std::uint32_t read_u32(const std::byte* at) {
    std::uint32_t value = 0;
    // Goes from the highest byte down, so bytes 01 02 00 00 give 0x0201, or 513.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(at[i]);
    return value;
}

std::uint16_t read_u16(const std::byte* at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(at[0]) | (static_cast<std::uint8_t>(at[1]) << 8));
}

std::uint64_t read_u64(const std::byte* at) {
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return std::uint64_t{read_u32(at)} | (std::uint64_t{read_u32(at + 4)} << 32);
}

void put(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

const char* frame_error_text(StatsFrameError error) {
    switch (error) {
        case StatsFrameError::ok: return "ok";
        case StatsFrameError::too_short: return "frame shorter than its header";
        case StatsFrameError::bad_magic: return "bad magic";
        case StatsFrameError::bad_version: return "unsupported version";
        case StatsFrameError::bad_header_size: return "unexpected header size";
        case StatsFrameError::payload_too_large: return "payload exceeds max frame size";
        case StatsFrameError::payload_not_multiple: return "payload size is not a multiple of the event size";
        case StatsFrameError::count_mismatch: return "event count does not match payload size";
        case StatsFrameError::size_mismatch: return "frame size does not match payload size";
        case StatsFrameError::pid_mismatch: return "source process id does not match the pipe client";
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer.
    return "unknown frame error";
}

// `events` is emptied first and filled only once every check has passed, so a failure leaves it
// empty. The header is filled before its fields are judged, so the caller can inspect a rejected
// one; after `too_short` it is untouched. `pid_mismatch` is not returned from here, since the pipe
// client's id is not known at this point.
StatsFrameError parse_frame(std::span<const std::byte> message, StatsFrameHeader& header,
                            std::vector<StatsEvent>& events) {
    events.clear();
    if (message.size() < kFrameHeaderSize) return StatsFrameError::too_short;
    const std::byte* at = message.data();
    header.magic = read_u32(at);
    header.version = read_u32(at + 4);
    header.header_size = read_u32(at + 8);
    header.payload_bytes = read_u32(at + 12);
    header.event_count = read_u32(at + 16);
    header.dropped_events = read_u32(at + 20);
    header.source_pid = read_u32(at + 24);
    if (header.magic != kFrameMagic) return StatsFrameError::bad_magic;
    if (header.version != kFrameVersion) return StatsFrameError::bad_version;
    if (header.header_size != kFrameHeaderSize) return StatsFrameError::bad_header_size;
    if (header.payload_bytes > kMaxPayloadBytes) return StatsFrameError::payload_too_large;
    // Has to precede the count check, whose division drops the remainder: with the 24-byte records
    // `encode_frame` writes, 50 bytes would pass as 2 events.
    if (header.payload_bytes % kEventSize != 0) return StatsFrameError::payload_not_multiple;
    if (header.event_count != header.payload_bytes / kEventSize) return StatsFrameError::count_mismatch;
    // Exact match: a shorter message would let the loop below read past its end, and trailing
    // bytes are refused too.
    if (message.size() != kFrameHeaderSize + header.payload_bytes) return StatsFrameError::size_mismatch;
    events.reserve(header.event_count);
    for (std::uint32_t i = 0; i < header.event_count; ++i) {
        const std::byte* e = at + kFrameHeaderSize + i * kEventSize;
        events.push_back({read_u64(e), read_u16(e + 8), read_u16(e + 10), read_u16(e + 12), read_u16(e + 14),
                          read_u16(e + 16)});
    }
    return StatsFrameError::ok;
}

// Writes the header as given, without checking it against the payload, so inconsistent frames can
// be built as well.
std::string encode_raw_frame(const StatsFrameHeader& header, std::string_view payload) {
    std::string out;
    out.reserve(kFrameHeaderSize + payload.size());
    for (const std::uint32_t field : {header.magic, header.version, header.header_size, header.payload_bytes,
                                      header.event_count, header.dropped_events, header.source_pid})
        put(out, field, 4);
    out.append(payload);
    return out;
}

std::string encode_frame(const std::vector<StatsEvent>& events, std::uint32_t source_pid,
                         std::uint32_t dropped_events) {
    std::string payload;
    payload.reserve(events.size() * kEventSize);
    for (const StatsEvent& e : events) {
        put(payload, e.timestamp, 8);
        for (const std::uint16_t count : {e.cjk, e.latin, e.digit, e.punct, e.other}) put(payload, count, 2);
        // Pads the record: 8 bytes of timestamp and five 2-byte counts make 18, and these 6 bring
        // it to 24. `parse_frame` skips them.
        put(payload, 0, 6);
    }
    const auto bytes = static_cast<std::uint32_t>(payload.size());
    return encode_raw_frame({kFrameMagic, kFrameVersion, kFrameHeaderSize, bytes,
                             static_cast<std::uint32_t>(events.size()), dropped_events, source_pid},
                            payload);
}

// File times count 100 ns ticks, 10000 to a millisecond, so 1500 ms adds 15000000 to the epoch
// offset.
std::uint64_t file_time_from_unix_ms(std::uint64_t unix_ms) { return kUnixEpochFileTime + unix_ms * 10000; }

}  // namespace stats
