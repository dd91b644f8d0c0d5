#pragma once
// The statistics frame: one message on the statistics pipe, a fixed 28-byte header followed by
// the client's typing events, 24 bytes each. Both ends build and check frames here.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stats {

inline constexpr std::uint32_t kFrameMagic = 0x54415453;  // "STAT" in file order
inline constexpr std::uint32_t kFrameVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 28;
inline constexpr std::size_t kEventSize = 24;
// One read of the pipe; a longer message is an error.
inline constexpr std::size_t kMaxFrameMessage = 16384;
inline constexpr std::uint32_t kMaxPayloadBytes = 16356;
// 1970-01-01 00:00 UTC as a Windows file time; a timestamp not above it gives no time.
inline constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ULL;

struct StatsFrameHeader {
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::uint32_t header_size = 0;
    std::uint32_t payload_bytes = 0;
    std::uint32_t event_count = 0;
    std::uint32_t dropped_events = 0;
    std::uint32_t source_pid = 0;
};

struct StatsEvent {
    std::uint64_t timestamp = 0;  // Windows file time: 100 ns units since 1601-01-01 UTC
    std::uint16_t cjk = 0;
    std::uint16_t latin = 0;
    std::uint16_t digit = 0;
    std::uint16_t punct = 0;
    std::uint16_t other = 0;
};

enum class StatsFrameError : int {
    ok = 0,
    too_short = 1,
    bad_magic = 2,
    bad_version = 3,
    bad_header_size = 4,
    payload_too_large = 5,
    payload_not_multiple = 6,
    count_mismatch = 7,
    size_mismatch = 8,
    pid_mismatch = 9,
};

const char* frame_error_text(StatsFrameError error);

// Checks run in the order of the error numbers and stop at the first that fails. The header is
// filled whenever 28 bytes are there; the events only when the frame is accepted. The sender's
// process id is not checked here. `message` may be the first bytes of a longer message, cut to
// one read: no frame passes then, since the length cannot match what the header announces.
StatsFrameError parse_frame(std::span<const std::byte> message, StatsFrameHeader& header,
                            std::vector<StatsEvent>& events);

// A well-formed frame of these events (the client's side).
std::string encode_frame(const std::vector<StatsEvent>& events, std::uint32_t source_pid,
                         std::uint32_t dropped_events = 0);
// A frame laid out from the header's fields as they are, with `payload` after it (tests).
std::string encode_raw_frame(const StatsFrameHeader& header, std::string_view payload);

// Milliseconds since 1970 as the frame's file time.
std::uint64_t file_time_from_unix_ms(std::uint64_t unix_ms);

}  // namespace stats
