#pragma once
// Every fixed-layout record that crosses between the server and the text-services client, and
// the checks that turn their bytes into trusted values. Records are little-endian and packed as
// the client lays them out; a reader takes a message only when its size is exactly the record's.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pipe_kinds.h"

namespace ipc {

static_assert(std::endian::native == std::endian::little, "the wire records are little-endian");

inline constexpr std::size_t kBodyTextUnits = 128;      // InputEventBody text, NUL included
inline constexpr std::size_t kMessageTextUnits = 200;   // TsfReply / TsfPush text, NUL included
inline constexpr std::size_t kMaxMessageText = kMessageTextUnits - 1;
inline constexpr std::size_t kCandidateTextUnits = 1024;
inline constexpr std::int32_t kDefaultCaret = 100;

inline constexpr std::uint32_t kHelloMagic = 0x4F524950;
inline constexpr std::uint16_t kProtocolVersion = 1;
inline constexpr std::uint32_t kKnownFeatures = 0x1FF;
inline constexpr std::uint32_t kRequiredFeatures = 0x003;  // every non-legacy client supports both

// Feature bits a hello can announce.
inline constexpr std::uint32_t kFeatureCaretInComposition = 0x010;
inline constexpr std::uint32_t kFeatureScriptNotice = 0x020;
inline constexpr std::uint32_t kFeatureTrilingualCycle = 0x040;
inline constexpr std::uint32_t kFeatureIpaToggle = 0x080;
inline constexpr std::uint32_t kFeatureModeState = 0x100;

struct InputEventBody {
    std::uint32_t key_code;
    char16_t character;
    std::uint16_t padding;
    std::uint32_t flags;
    std::int32_t caret_x;
    std::int32_t caret_y;
    std::uint32_t text_length;
    char16_t text[kBodyTextUnits];
};
static_assert(sizeof(InputEventBody) == 280);
static_assert(offsetof(InputEventBody, character) == 4);
static_assert(offsetof(InputEventBody, flags) == 8);
static_assert(offsetof(InputEventBody, caret_x) == 12);
static_assert(offsetof(InputEventBody, caret_y) == 16);
static_assert(offsetof(InputEventBody, text_length) == 20);
static_assert(offsetof(InputEventBody, text) == 24);

struct ClientRequestPacket {
    std::int32_t type;
    std::uint32_t reserved;
    std::uint64_t client_id;  // process id in the high half, input thread id in the low half
    std::uint64_t request_id;  // the hello token in a hello; the activation key in type 11
    InputEventBody body;
};
static_assert(sizeof(ClientRequestPacket) == 304);
static_assert(offsetof(ClientRequestPacket, client_id) == 8);
static_assert(offsetof(ClientRequestPacket, request_id) == 16);
static_assert(offsetof(ClientRequestPacket, body) == 24);

struct TsfPipeHello {
    std::uint64_t client_id;
    std::uint32_t pipe_kind;  // PipeKind::reply or PipeKind::push
    std::uint32_t unused;
};
static_assert(sizeof(TsfPipeHello) == 16);
static_assert(offsetof(TsfPipeHello, pipe_kind) == 8);

struct TsfReply {
    std::int32_t kind;
    std::uint32_t zero;
    std::uint64_t request_id;
    char16_t text[kMessageTextUnits];
};
static_assert(sizeof(TsfReply) == 416);
static_assert(offsetof(TsfReply, request_id) == 8);
static_assert(offsetof(TsfReply, text) == 16);

struct TsfPush {
    std::int32_t kind;
    char16_t text[kMessageTextUnits];
};
static_assert(sizeof(TsfPush) == 404);
static_assert(offsetof(TsfPush, text) == 4);

struct TsfLogRecordHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t header_size;
    std::uint32_t payload_size;
    std::uint32_t nonzero;
    std::uint32_t dropped_records;
    std::uint32_t sender_pid;
};
static_assert(sizeof(TsfLogRecordHeader) == 28);
inline constexpr std::uint32_t kLogRecordMagic = 0x474F4C54;  // "TLOG"
inline constexpr std::size_t kMaxLogRecord = 16384;

struct SharedInputState {
    InputEventBody input;
    char16_t candidate_text[kCandidateTextUnits];
    // Ours, taken from the reserved room after the fields every peer knows: the generation of
    // the page in candidate_text, so that a client with a candidate window can tell a new page
    // from an equal one. kPageBeingWritten while the server writes the text; 0 before any page.
    std::uint64_t page_generation;
    std::uint8_t reserved[248];
};
static_assert(sizeof(SharedInputState) == 2584);
static_assert(offsetof(SharedInputState, candidate_text) == 280);
static_assert(offsetof(SharedInputState, page_generation) == 2328);
static_assert(offsetof(SharedInputState, reserved) == 2336);
inline constexpr std::uint64_t kPageBeingWritten = ~std::uint64_t{0};
inline constexpr std::size_t kSharedSectionSize = 4096;
static_assert(sizeof(SharedInputState) <= kSharedSectionSize);

// A state report's flag word: bit 30 says it carries the Caps Lock state, bit 29 is that state.
inline constexpr std::uint32_t kStateCapsLockReported = 1u << 30;
inline constexpr std::uint32_t kStateCapsLockOn = 1u << 29;
// A request's flag word: the request comes from a composition whose client shows the candidates
// itself.
inline constexpr std::uint32_t kFlagUilessComposition = 1u << 31;

// The three pipe kinds of a client's connections, as the registry numbers them.
enum class PipeKind : std::uint32_t { main = 0, reply = 1, push = 2 };

// ---- bodies and requests ----

// All zero but the caret at (100, 100): the read buffer before each read, a request the server
// makes up, a new section.
InputEventBody fresh_body();
ClientRequestPacket fresh_packet();
// A packet the server makes up for itself (a suspension or deactivation it noticed).
ClientRequestPacket made_up_packet(std::int32_t type, std::uint64_t client_id);

// The length, read as a signed number, is 0..127 and the units at [length] and [127] are NUL.
bool body_text_is_valid(const InputEventBody& body);
// The body's text, within the length field clamped to 0..127.
std::u16string body_text(const InputEventBody& body);
// Lays `text` into the body as a client writes it: its first 127 units, NUL after them.
void set_body_text(InputEventBody& body, std::u16string_view text);
// The request-type table: a known type, a request id where the type needs one, the further
// rules of the input-state reports, and the text rules.
bool packet_is_valid(const ClientRequestPacket& packet);

// ---- the hello ----

struct HelloFields {
    std::uint64_t token;
    std::uint32_t magic;
    std::uint16_t version;
    std::uint32_t supported;
    std::int32_t reserved_count;  // must not be negative
    std::int32_t required;
};
HelloFields hello_fields(const ClientRequestPacket& hello);
// Lays a non-legacy hello into a packet (the client's side).
ClientRequestPacket make_hello(std::uint64_t client_id, std::uint64_t token, std::uint32_t supported,
                               std::uint32_t required);

enum class HelloVerdict { accepted, legacy, refused };
struct HelloJudgement {
    HelloVerdict verdict = HelloVerdict::refused;
    std::uint32_t features = 0;  // recorded feature bits: 0 when refused, 0x1FF for a legacy hello
};
HelloJudgement judge_hello(const ClientRequestPacket& hello);

// ---- replies and pushes ----

// nullopt when the text is longer than 199 units: such a message is never sent.
std::optional<TsfReply> make_reply(std::int32_t kind, std::uint64_t request_id, std::u16string_view text);
std::optional<TsfPush> make_push(std::int32_t kind, std::u16string_view text);
// Kind 12 or 13 with the token as request id, then version 1, the recorded features (0 when
// refused) and the magic where the text would be.
TsfReply make_hello_acknowledgement(bool accepted, std::uint64_t token, std::uint32_t features);
// The text of a reply or push, up to its first NUL.
std::u16string message_text(const char16_t (&text)[kMessageTextUnits]);

// A chunked message: the first 2048 units in pieces of at most 197, each led by its flags
// (1 first, 2 last, 3 both) and the message's sequence number. An empty text is one push.
std::vector<std::u16string> chunk_message(std::u16string_view text, std::uint16_t sequence);
inline constexpr std::size_t kChunkedTextLimit = 2048;
inline constexpr std::size_t kChunkPieceUnits = 197;

// ---- the client's diagnostic record ----

struct ClientLogBatch {
    std::uint32_t sender_pid = 0;
    std::uint32_t dropped_records = 0;
    std::vector<std::u16string> lines;  // the non-empty pieces between line feeds
};
// Checks a whole diagnostic message against the pipe client's process id; nullopt when any rule
// fails. Sizes are compared in 64 bits, so no payload size can wrap the sum.
std::optional<ClientLogBatch> parse_log_record(std::span<const std::byte> message, std::uint32_t client_pid);
// The client's own text made safe for one log line: control characters become \xNN.
std::u16string escape_control_characters(std::u16string_view text);

// ---- views over raw message bytes ----

template <typename Record>
std::optional<Record> record_from_bytes(std::span<const std::byte> bytes) {
    if (bytes.size() != sizeof(Record)) return std::nullopt;
    Record record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

template <typename Record>
std::string_view record_bytes(const Record& record) {
    return {reinterpret_cast<const char*>(&record), sizeof record};
}

}  // namespace ipc
