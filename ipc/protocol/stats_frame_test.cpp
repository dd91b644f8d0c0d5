/*
 * Checks the statistics frame from both ends: messages are built with the encoders, read back with
 * parse_frame, and the verdict, the header and the events are compared. Faulty messages come from
 * encode_raw_frame, which writes the header fields as given, so one field can be wrong while the
 * others hold. The second test sends events through encode_frame and looks at the values and the
 * byte layout.
 */
#include "ipc/protocol/stats_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace stats {
namespace {

// The span points into s and copies nothing, so the string must outlive its use.
std::span<const std::byte> bytes_of(const std::string& s) {
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

// The values follow the field order of StatsFrameHeader, ending with 0 dropped events and process
// id 1234, which the loop below expects even in refused frames.
StatsFrameHeader header_for(std::uint32_t payload, std::uint32_t count) {
    return {kFrameMagic, kFrameVersion, kFrameHeaderSize, payload, count, 0, 1234};
}

TEST(StatsFrame, ChecksRunInOrderAndNameTheFirstFault) {
    struct Case {
        const char* name;
        std::string message;
        StatsFrameError expected;
    };
    StatsFrameHeader reversed = header_for(0, 0);
    // The same four bytes in the opposite order.
    reversed.magic = 0x53544154;
    StatsFrameHeader version = header_for(0, 0);
    version.version = 2;
    StatsFrameHeader header_size = header_for(0, 0);
    header_size.header_size = 32;
    // The sizes sit around the payload limit: 681 events take 681 * 24 = 16344 bytes and fit in
    // 16356, 682 take 16368 and do not, and 16356 itself leaves a remainder of 12. The huge claim
    // is 2^32 - 24; adding the 28 header bytes in 32 bits would give 4.
    const Case cases[] = {
        {"empty", "", StatsFrameError::too_short},
        {"27 bytes", std::string(27, '\0'), StatsFrameError::too_short},
        {"header only", encode_raw_frame(header_for(0, 0), ""), StatsFrameError::ok},
        {"681 events", encode_raw_frame(header_for(16344, 681), std::string(16344, '\0')), StatsFrameError::ok},
        {"682 events", encode_raw_frame(header_for(16368, 682), std::string(16368, '\0')),
         StatsFrameError::payload_too_large},
        {"limit not a multiple", encode_raw_frame(header_for(16356, 681), std::string(16356, '\0')),
         StatsFrameError::payload_not_multiple},
        {"reversed magic", encode_raw_frame(reversed, ""), StatsFrameError::bad_magic},
        {"version 2", encode_raw_frame(version, ""), StatsFrameError::bad_version},
        {"header size 32", encode_raw_frame(header_size, ""), StatsFrameError::bad_header_size},
        {"count 2 for one event", encode_raw_frame(header_for(24, 2), std::string(24, '\0')),
         StatsFrameError::count_mismatch},
        {"60 bytes for one event", encode_raw_frame(header_for(24, 1), std::string(32, '\0')),
         StatsFrameError::size_mismatch},
        // A payload size near 2^32 must not wrap the length check.
        {"huge payload claim", encode_raw_frame(header_for(0xFFFFFFE8u, 0x0AAAAAAAu), ""),
         StatsFrameError::payload_too_large},
        // A message longer than one read comes cut to it, and never passes.
        {"681 events and more, cut to one read",
         encode_raw_frame(header_for(16344, 681), std::string(20000, '\0')).substr(0, kMaxFrameMessage),
         StatsFrameError::size_mismatch},
        // Every time a frame can carry has a calendar day: none is refused.
        {"the largest file time", encode_frame({{0, 1, 0, 0, 0, 0}, {0xFFFFFFFFFFFFFFFFULL, 1, 0, 0, 0, 0}}, 1234),
         StatsFrameError::ok},
    };
    for (const Case& c : cases) {
        StatsFrameHeader header;
        // One stale event goes in, so a refusal that left the vector untouched would show.
        std::vector<StatsEvent> events{StatsEvent{}};
        EXPECT_EQ(parse_frame(bytes_of(c.message), header, events), c.expected) << c.name;
        if (c.expected != StatsFrameError::ok) {
            EXPECT_TRUE(events.empty()) << c.name;
        }
        if (c.message.size() >= kFrameHeaderSize) {
            EXPECT_EQ(header.source_pid, 1234u) << c.name;
        }
    }
    EXPECT_STREQ(frame_error_text(StatsFrameError::payload_too_large), "payload exceeds max frame size");
    EXPECT_STREQ(frame_error_text(StatsFrameError::pid_mismatch), "source process id does not match the pipe client");
    // 10 is one past the last error number, so the fallback text must answer.
    EXPECT_STREQ(frame_error_text(static_cast<StatsFrameError>(10)), "unknown frame error");
}

TEST(StatsFrame, EventsRoundTripWithoutTheReservedBytes) {
    const std::vector<StatsEvent> sent{{file_time_from_unix_ms(1'700'000'000'123), 1, 2, 3, 4, 5},
                                       {0, 65535, 0, 0, 0, 7}};
    std::string message = encode_frame(sent, 42, 7);
    ASSERT_EQ(message.size(), 28u + 48u);
    // An event's fields end at byte 18 (8 for the time, then five counts of 2), so this changes
    // the first of the 6 bytes left in event 0.
    message[28 + 18] = 'x';  // reserved bytes are not read
    StatsFrameHeader header;
    std::vector<StatsEvent> events;
    ASSERT_EQ(parse_frame(bytes_of(message), header, events), StatsFrameError::ok);
    EXPECT_EQ(header.dropped_events, 7u);
    EXPECT_EQ(header.source_pid, 42u);
    ASSERT_EQ(events.size(), 2u);
    // A millisecond is 10000 units of 100 ns, added to the file time of 1970.
    EXPECT_EQ(events[0].timestamp, 116444736000000000ULL + 1'700'000'000'123ULL * 10000);
    EXPECT_EQ(events[0].other, 5);
    EXPECT_EQ(events[1].cjk, 65535);
    EXPECT_EQ(events[1].other, 7);
}

}  // namespace
}  // namespace stats
