/*
 * Builds and checks the fixed-size records exchanged with the client, and converts between their
 * text arrays and strings. For requests, packet_is_valid applies the body text rules before those
 * of the type, and judge_hello reads a hello through hello_fields. For messages going out,
 * make_reply and make_push refuse a text that does not fit, while chunk_message cuts a long one
 * into pieces that do. Log records are split into lines here and escaped in a separate step. No
 * function keeps state between calls.
 */
#include "ipc/protocol/pipe_messages.h"
#include "platform/pipe_kinds.h"

#include <algorithm>

namespace ipc {

InputEventBody fresh_body() {
    InputEventBody body{};
    body.caret_x = kDefaultCaret;
    body.caret_y = kDefaultCaret;
    return body;
}

ClientRequestPacket fresh_packet() {
    ClientRequestPacket packet{};
    packet.body = fresh_body();
    return packet;
}

// The request id stays 0, so a key event, activation or IPA toggle made here would not pass
// packet_is_valid; suspensions and deactivations do.
ClientRequestPacket made_up_packet(std::int32_t type, std::uint64_t client_id) {
    ClientRequestPacket packet = fresh_packet();
    packet.type = type;
    packet.client_id = client_id;
    return packet;
}

bool body_text_is_valid(const InputEventBody& body) {
    const auto length = static_cast<std::int32_t>(body.text_length);
    // Must come before the next line, which uses the length as an index. A field of 0xFFFFFFFF
    // reads as -1 and stops here.
    if (length < 0 || length >= static_cast<std::int32_t>(kBodyTextUnits)) return false;
    return body.text[length] == 0 && body.text[kBodyTextUnits - 1] == 0;
}

std::u16string body_text(const InputEventBody& body) {
    const auto length = static_cast<std::int32_t>(body.text_length);
    // Clamped so that a body that was never checked can be read as well: a length of 5000 gives
    // 127 units, a negative one gives none.
    const auto units = static_cast<std::size_t>(std::clamp(length, 0, static_cast<std::int32_t>(kBodyTextUnits - 1)));
    return std::u16string(body.text, units);
}

void set_body_text(InputEventBody& body, std::u16string_view text) {
    const std::size_t units = std::min(text.size(), kBodyTextUnits - 1);
    // Clears the whole array, so the rest of an earlier, longer text neither stays in the record
    // nor breaks the NUL rules. `text` must therefore not point into this same body.
    std::fill(std::begin(body.text), std::end(body.text), u'\0');
    std::copy_n(text.begin(), units, body.text);
    body.text_length = static_cast<std::uint32_t>(units);
}

bool packet_is_valid(const ClientRequestPacket& packet) {
    if (!body_text_is_valid(packet.body)) return false;
    switch (packet.type) {
    case platform::kRequestKeyEvent:
    case platform::kRequestActivation:
    case platform::kRequestToggleIpa:
        return packet.request_id != 0;
    case platform::kRequestInputState:
    case platform::kRequestInputStateReactivate:
        return packet.body.key_code <= 1 && packet.body.flags <= 1 && packet.body.text_length <= 1;
    case platform::kRequestHideCandidate:
    case platform::kRequestShowCandidate:
    case platform::kRequestCaretMoved:
    case platform::kRequestStateIndicator:
    case platform::kRequestPunctuationIndicator:
    case platform::kRequestWidthIndicator:
    case platform::kRequestHello:
    case platform::kRequestDeactivation:
    case platform::kRequestSuspended:
    case platform::kRequestHideCaretIndicator:
        return true;
    default:
        return false;  // 4, 5 and 6 are not accepted, nor anything unknown
    }
}

// The hello reuses the body's slots: magic at 24, version at 28, supported bits at 32, a count
// that must not be negative at 36 and the required bits at 40 of the packet.
HelloFields hello_fields(const ClientRequestPacket& hello) {
    HelloFields fields{};
    fields.token = hello.request_id;
    fields.magic = hello.body.key_code;
    fields.version = static_cast<std::uint16_t>(hello.body.character);
    fields.supported = hello.body.flags;
    fields.reserved_count = hello.body.caret_x;
    fields.required = hello.body.caret_y;
    return fields;
}

ClientRequestPacket make_hello(std::uint64_t client_id, std::uint64_t token, std::uint32_t supported,
                               std::uint32_t required) {
    // Starts from zeros and not from fresh_packet(), since the caret slots carry other values in a
    // hello: a default caret_y of 100 would be read as required bits 0x64.
    ClientRequestPacket hello{};
    hello.type = platform::kRequestHello;
    hello.client_id = client_id;
    hello.request_id = token;
    hello.body.key_code = kHelloMagic;
    hello.body.character = static_cast<char16_t>(kProtocolVersion);
    hello.body.flags = supported;
    hello.body.caret_x = 0;
    hello.body.caret_y = static_cast<std::int32_t>(required);
    return hello;
}

HelloJudgement judge_hello(const ClientRequestPacket& hello) {
    const HelloFields f = hello_fields(hello);
    // The caret slots are left out of this test because an ordinary packet holds 100 in them. A
    // zero magic with version 1 is not legacy and is refused below.
    if (f.magic == 0 && f.version == 0 && f.token == 0 && f.supported == 0)
        return {HelloVerdict::legacy, kKnownFeatures};
    // Unknown bits are dropped, not refused: 0x3FF is recorded as 0x1FF. A required bit is
    // compared with this masked set, so requiring 0x200 fails even if the client also announces
    // it.
    const std::uint32_t offered = f.supported & kKnownFeatures;
    const bool ok = f.token != 0 && f.token != ~std::uint64_t{0} && f.magic == kHelloMagic &&
                    f.version == kProtocolVersion && f.reserved_count >= 0 && f.required >= 0 &&
                    (static_cast<std::uint32_t>(f.required) & ~offered) == 0 &&
                    (f.supported & kRequiredFeatures) == kRequiredFeatures;
    if (!ok) return {};
    return {HelloVerdict::accepted, offered};
}

namespace {

// Writes no terminator: it relies on the caller having zeroed the record, and the 199-unit limit
// keeps the last unit NUL.
bool copy_text(char16_t (&out)[kMessageTextUnits], std::u16string_view text) {
    if (text.size() > kMaxMessageText) return false;
    std::copy(text.begin(), text.end(), out);
    return true;
}

}  // namespace

std::optional<TsfReply> make_reply(std::int32_t kind, std::uint64_t request_id, std::u16string_view text) {
    TsfReply reply{};
    reply.kind = kind;
    reply.request_id = request_id;
    if (!copy_text(reply.text, text)) return std::nullopt;
    return reply;
}

std::optional<TsfPush> make_push(std::int32_t kind, std::u16string_view text) {
    TsfPush push{};
    push.kind = kind;
    if (!copy_text(push.text, text)) return std::nullopt;
    return push;
}

TsfReply make_hello_acknowledgement(bool accepted, std::uint64_t token, std::uint32_t features) {
    TsfReply reply{};
    reply.kind = accepted ? platform::kReplyHelloAccepted : platform::kReplyHelloRefused;
    reply.request_id = token;
    const std::uint32_t recorded = accepted ? features : 0;
    // Three 32-bit values lie in the text, low half first. Unit 1 stays 0 as the high half of the
    // version, so message_text would stop there and a reader has to go by position. Features 0x1FF
    // become units 0x01FF and 0.
    reply.text[0] = static_cast<char16_t>(kProtocolVersion);
    reply.text[2] = static_cast<char16_t>(recorded & 0xFFFF);
    reply.text[3] = static_cast<char16_t>(recorded >> 16);
    reply.text[4] = static_cast<char16_t>(kHelloMagic & 0xFFFF);
    reply.text[5] = static_cast<char16_t>(kHelloMagic >> 16);
    return reply;
}

std::u16string message_text(const char16_t (&text)[kMessageTextUnits]) {
    // Bounded by the array, so a text without a NUL gives all 200 units and no read beyond them.
    const auto* end = std::find(text, text + kMessageTextUnits, u'\0');
    return std::u16string(text, end);
}

std::vector<std::u16string> chunk_message(std::u16string_view text, std::uint16_t sequence) {
    // Cut before the loop, so that the last flag falls on the piece that really ends the message.
    // 3000 units become 2048: ten pieces of 197 and one of 78.
    text = text.substr(0, kChunkedTextLimit);
    std::vector<std::u16string> pieces;
    std::size_t at = 0;
    // Runs once even for an empty text, which gives a single piece with flags 3 and no text.
    do {
        const std::size_t take = std::min(kChunkPieceUnits, text.size() - at);
        char16_t flags = 0;
        if (at == 0) flags |= 1;
        if (at + take == text.size()) flags |= 2;
        // Two leading units and 197 of text make 199, the most make_push accepts. A middle piece
        // begins with a 0 unit, so message_text would read it as empty.
        std::u16string piece{flags, static_cast<char16_t>(sequence)};
        piece.append(text.substr(at, take));
        pieces.push_back(std::move(piece));
        at += take;
    } while (at < text.size());
    return pieces;
}

std::optional<ClientLogBatch> parse_log_record(std::span<const std::byte> message, std::uint32_t client_pid) {
    TsfLogRecordHeader header{};
    // The lower bound makes the header copy below valid for any input.
    if (message.size() < sizeof header || message.size() > kMaxLogRecord) return std::nullopt;
    std::memcpy(&header, message.data(), sizeof header);
    const std::uint64_t total = std::uint64_t{sizeof header} + header.payload_size;
    // The exact match of total and message size keeps the loop below inside the message, and the
    // even payload size means that it ends on a whole unit.
    if (header.sender_pid != client_pid || header.magic != kLogRecordMagic || header.version != 1 ||
        header.header_size != sizeof header || header.nonzero == 0 || header.payload_size == 0 ||
        header.payload_size % 2 != 0 || total != message.size())
        return std::nullopt;

    ClientLogBatch batch;
    batch.sender_pid = header.sender_pid;
    batch.dropped_records = header.dropped_records;
    std::u16string line;
    const std::byte* payload = message.data() + sizeof header;
    for (std::size_t i = 0; i < header.payload_size / 2; ++i) {
        char16_t unit;
        std::memcpy(&unit, payload + 2 * i, 2);
        if (unit == u'\n') {
            if (!line.empty()) batch.lines.push_back(std::move(line));
            // A moved-from string has no specified content, so it is cleared before the next line
            // is gathered.
            line.clear();
        } else {
            line.push_back(unit);
        }
    }
    if (!line.empty()) batch.lines.push_back(std::move(line));
    return batch;
}

std::u16string escape_control_characters(std::u16string_view text) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t unit : text) {
        // Covers the C0 controls, DEL and the C1 controls. None is above 0x9F, so two hex digits
        // always suffice: 0x1B becomes \x1B.
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) {
            out += u"\\x";
            out.push_back(kHex[(unit >> 4) & 0xF]);
            out.push_back(kHex[unit & 0xF]);
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

}  // namespace ipc
