/*
 * Checks the wire records and the aux commands by value: exact bytes for the hello
 * acknowledgement, tables of cases for the validity rules, and round trips for texts and chunks.
 * The tables pair an input with the expected result, and the loops print the name, size or text of
 * a failing row. Small helpers build raw messages so that the parsers see bytes, as they would
 * from a pipe. The tests share no state and can run in any order.
 */
#include "ipc/protocol/pipe_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ipc/protocol/aux_command.h"
#include "platform/pipe_kinds.h"

namespace ipc {
namespace {

// The cast to unsigned char matters where char is signed: 0xF8 would otherwise widen to fffffff8
// and be cut to "ff" by the three-byte buffer.
std::string hex(std::string_view bytes) {
    std::string out;
    char digits[3];
    for (const char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        out += digits;
    }
    return out;
}

TEST(PipeMessages, HelloAcknowledgementGoldenBytes) {
    const TsfReply ack = make_hello_acknowledgement(true, 0x0102030405060708ULL, 0x1FF);
    const std::string bytes(record_bytes(ack));
    ASSERT_EQ(bytes.size(), 416u);
    // The groups follow the layout: kind 12, the zero field, the token with its low byte first,
    // then version, features and magic as 32-bit values in the first six text units. That makes 4
    // + 4 + 8 + 12 = 28 bytes.
    EXPECT_EQ(hex(bytes.substr(0, 28)), "0c000000" "00000000" "0807060504030201" "01000000" "ff010000" "5049524f");
    // The other 388 bytes must be zero, so that no leftover memory is sent to the client.
    EXPECT_EQ(bytes.substr(28), std::string(416 - 28, '\0'));

    // Offers 0x1FF on purpose: a refusal has to record 0 whatever features are passed in.
    const TsfReply refused = make_hello_acknowledgement(false, 7, 0x1FF);
    EXPECT_EQ(hex(std::string(record_bytes(refused)).substr(0, 28)),
              "0d000000" "00000000" "0700000000000000" "01000000" "00000000" "5049524f");
}

TEST(PipeMessages, HelloVerdicts) {
    struct Case {
        const char* name;
        std::uint64_t token;
        std::uint32_t magic;
        std::uint16_t version;
        std::uint32_t supported;
        std::int32_t reserved;
        std::int32_t required;
        HelloVerdict verdict;
        std::uint32_t features;
    };
    // The feature rows work on bits. 0x1FC lacks the two low bits that are demanded of a client,
    // 0x004 is not contained in 0x003, and 0x010 is contained in 0x013. Token 5 merely stands for
    // an ordinary value between the two refused ones, zero and all ones.
    const Case cases[] = {
        {"all nine bits", 5, kHelloMagic, 1, 0x1FF, 0, 0, HelloVerdict::accepted, 0x1FF},
        {"unknown bits are dropped", 5, kHelloMagic, 1, 0x3FF, 0, 0, HelloVerdict::accepted, 0x1FF},
        {"bits 0 and 1 missing", 5, kHelloMagic, 1, 0x1FC, 0, 0, HelloVerdict::refused, 0},
        {"required beyond supported", 5, kHelloMagic, 1, 0x003, 0, 0x004, HelloVerdict::refused, 0},
        {"required within supported", 5, kHelloMagic, 1, 0x013, 0, 0x010, HelloVerdict::accepted, 0x013},
        {"negative required", 5, kHelloMagic, 1, 0x1FF, 0, -1, HelloVerdict::refused, 0},
        {"negative count", 5, kHelloMagic, 1, 0x1FF, -1, 0, HelloVerdict::refused, 0},
        {"token zero", 0, kHelloMagic, 1, 0x1FF, 0, 0, HelloVerdict::refused, 0},
        {"token all ones", ~0ULL, kHelloMagic, 1, 0x1FF, 0, 0, HelloVerdict::refused, 0},
        {"version 2", 5, kHelloMagic, 2, 0x1FF, 0, 0, HelloVerdict::refused, 0},
        {"legacy", 0, 0, 0, 0, 0, 0, HelloVerdict::legacy, 0x1FF},
        {"magic 0 version 1", 0, 0, 1, 0, 0, 0, HelloVerdict::refused, 0},
    };
    for (const Case& c : cases) {
        // make_hello always writes the right magic, the right version and a zero count, so the
        // slots are overwritten afterwards to build hellos it would not produce.
        ClientRequestPacket hello = make_hello(0x1234'0000'0001ULL, c.token, c.supported, 0);
        hello.body.key_code = c.magic;
        hello.body.character = c.version;
        hello.body.caret_x = c.reserved;
        hello.body.caret_y = c.required;
        const HelloJudgement judged = judge_hello(hello);
        EXPECT_EQ(judged.verdict, c.verdict) << c.name;
        EXPECT_EQ(judged.features, c.features) << c.name;
    }
}

TEST(PipeMessages, PacketChecks) {
    struct Case {
        const char* name;
        // Takes a plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(ClientRequestPacket&);
        bool valid;
    };
    // The first row changes nothing and shows that the base packet is valid; a refusal further
    // down is therefore caused by the change in its row. Lengths 126 and 127 pass on an all-zero
    // text because only the units at the length and at 127 are looked at, not those before them.
    const Case cases[] = {
        {"key event", [](ClientRequestPacket&) {}, true},
        {"text length 127", [](ClientRequestPacket& p) { p.body.text_length = 127; }, true},
        {"text length 126", [](ClientRequestPacket& p) { p.body.text_length = 126; }, true},
        {"text length 128", [](ClientRequestPacket& p) { p.body.text_length = 128; }, false},
        {"negative length", [](ClientRequestPacket& p) { p.body.text_length = 0xFFFFFFFF; }, false},
        {"unit 127 not NUL", [](ClientRequestPacket& p) { p.body.text[127] = u'x'; }, false},
        {"unit at length not NUL", [](ClientRequestPacket& p) { p.body.text_length = 1; p.body.text[1] = u'x'; }, false},
        {"key event without id", [](ClientRequestPacket& p) { p.request_id = 0; }, false},
        {"hide without id", [](ClientRequestPacket& p) { p.type = platform::kRequestHideCandidate; p.request_id = 0; }, true},
        {"type 4", [](ClientRequestPacket& p) { p.type = 4; }, false},
        {"type 6", [](ClientRequestPacket& p) { p.type = 6; }, false},
        {"type 18", [](ClientRequestPacket& p) { p.type = 18; }, false},
        {"type -1", [](ClientRequestPacket& p) { p.type = -1; }, false},
        {"report key 2", [](ClientRequestPacket& p) { p.type = platform::kRequestInputState; p.body.key_code = 2; }, false},
        {"report 1, 1, one unit", [](ClientRequestPacket& p) {
             // The largest report accepted, with key code, flags and length all at their limit of
             // 1. Unit 1 stays NUL, as the text rules ask.
             p.type = platform::kRequestInputState; p.body.key_code = 1; p.body.flags = 1; p.body.text_length = 1; p.body.text[0] = u'a'; }, true},
        {"report two units", [](ClientRequestPacket& p) {
             // The text itself is well formed, since unit 2 is NUL, so it is the one-unit limit of
             // a report that refuses it.
             p.type = platform::kRequestInputStateReactivate; p.body.text_length = 2; p.body.text[0] = u'a'; p.body.text[1] = u'b'; }, false},
        {"activation without key", [](ClientRequestPacket& p) { p.type = platform::kRequestActivation; p.request_id = 0; }, false},
    };
    for (const Case& c : cases) {
        // Built anew for every row, so that no change carries over into the next.
        ClientRequestPacket packet = fresh_packet();
        packet.type = platform::kRequestKeyEvent;
        packet.client_id = 1;
        packet.request_id = 9;
        c.change(packet);
        EXPECT_EQ(packet_is_valid(packet), c.valid) << c.name;
    }
    ClientRequestPacket fresh = fresh_packet();
    EXPECT_EQ(fresh.body.caret_x, 100);
    EXPECT_EQ(fresh.body.caret_y, 100);
}

// The client's side: whatever it lays into a body is a valid body that reads back.
TEST(PipeMessages, AClientLaysItsTextWithinTheRules) {
    // The last case shows that a long text is cut and not refused: of 200 units 127 remain, and
    // the last slot keeps its NUL.
    const struct {
        std::u16string text;
        std::u16string read;
    } cases[] = {
        {u"", u""},
        {u"nihao", u"nihao"},
        {std::u16string(127, u'a'), std::u16string(127, u'a')},
        {std::u16string(200, u'b'), std::u16string(127, u'b')},
    };
    for (const auto& c : cases) {
        InputEventBody body = fresh_body();
        // Leaves old text behind for the second call to clear. Without the clearing, unit 5 after
        // "nihao" would still be the g of "longer" and the validity check would fail.
        set_body_text(body, u"a longer text laid first");
        set_body_text(body, c.text);
        EXPECT_TRUE(body_text_is_valid(body)) << c.text.size();
        EXPECT_EQ(body_text(body), c.read) << c.text.size();
    }
}

TEST(PipeMessages, TextsOfRepliesAndPushes) {
    // 199 units fill the array up to its final NUL. One more makes the functions return nothing,
    // unlike set_body_text, which shortens.
    const std::u16string longest(199, u'x');
    ASSERT_TRUE(make_reply(platform::kReplyCommitText, 1, longest).has_value());
    EXPECT_EQ(message_text(make_reply(platform::kReplyCommitText, 1, longest)->text), longest);
    EXPECT_FALSE(make_reply(platform::kReplyCommitText, 1, longest + u"x").has_value());
    ASSERT_TRUE(make_push(platform::kPushCommitText, longest).has_value());
    EXPECT_FALSE(make_push(platform::kPushCommitText, longest + u"x").has_value());
}

TEST(PipeMessages, Chunking) {
    struct Case {
        std::size_t units;
        std::vector<char16_t> flags;
    };
    // The sizes sit on the edges of a 197-unit piece. 394 is exactly two pieces and must not add
    // an empty third; 3000 is cut to 2048, which needs eleven pieces.
    const Case cases[] = {
        {0, {3}},
        {197, {3}},
        {198, {1, 2}},
        {394, {1, 2}},
        {3000, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        std::u16string text;
        // A running alphabet, so that swapped or repeated pieces show in the joined text: 197 is
        // 15 more than a multiple of 26, so neighbouring full pieces start on different letters.
        for (std::size_t i = 0; i < c.units; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
        const auto pieces = chunk_message(text, 77);
        ASSERT_EQ(pieces.size(), c.flags.size()) << c.units;
        std::u16string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Has to stop the test on failure, because the lines below index the two leading
            // units.
            ASSERT_GE(pieces[i].size(), 2u);
            EXPECT_LE(pieces[i].size(), 199u);
            EXPECT_EQ(pieces[i][0], c.flags[i]) << c.units << " piece " << i;
            EXPECT_EQ(pieces[i][1], 77);
            joined += pieces[i].substr(2);
        }
        EXPECT_EQ(joined, text.substr(0, 2048)) << c.units;
    }
}

// The size field is a parameter of its own, apart from the real payload, so that a test can make
// the header disagree with the message. The fixed values are those parse_log_record demands, in
// the order of the struct's fields.
std::vector<std::byte> log_record(std::u16string_view payload, std::uint32_t dropped, std::uint32_t pid,
                                  std::uint32_t payload_size_field) {
    TsfLogRecordHeader header{kLogRecordMagic, 1, 28, payload_size_field, 1, dropped, pid};
    std::vector<std::byte> bytes(sizeof header + payload.size() * 2);
    std::memcpy(bytes.data(), &header, sizeof header);
    if (!payload.empty()) std::memcpy(bytes.data() + sizeof header, payload.data(), payload.size() * 2);
    return bytes;
}

TEST(PipeMessages, ClientLogRecords) {
    const std::u16string text = u"a\nb\n\nc\r\n";
    const auto good = log_record(text, 0, 42, static_cast<std::uint32_t>(text.size() * 2));
    const auto batch = parse_log_record(good, 42);
    ASSERT_TRUE(batch.has_value());
    // Only line feeds split. The empty line is dropped, the carriage return stays for the escaping
    // step, and the final line feed adds no empty entry.
    EXPECT_EQ(batch->lines, (std::vector<std::u16string>{u"a", u"b", u"c\r"}));

    EXPECT_FALSE(parse_log_record(good, 43).has_value()) << "another process";
    EXPECT_FALSE(parse_log_record(log_record(u"", 5, 42, 0), 42).has_value()) << "header only";
    // After the pop the message has 28 + 3 bytes, which agrees with its size field, so only the
    // rule of whole units can refuse it.
    auto odd = log_record(u"ab", 0, 42, 3);
    odd.pop_back();
    EXPECT_FALSE(parse_log_record(odd, 42).has_value()) << "odd payload";
    // 28 + 0xFFFFFFF0 wraps to 12 in 32 bits; the sizes are compared in 64.
    auto wrapping = log_record(u"", 0, 42, 0xFFFFFFF0u);
    EXPECT_FALSE(parse_log_record(wrapping, 42).has_value());
}

TEST(PipeMessages, ClientTextIsEscapedForTheLog) {
    // Takes units from both escaped ranges. Of the terminal sequence only the escape unit changes;
    // "[2J" is printable and stays, as do the space and the Chinese character.
    EXPECT_EQ(escape_control_characters(u"ok\r\x1b[2J\x7f\x85 中"), u"ok\\x0D\\x1B[2J\\x7F\\x85 中");
}

// Adds no terminator, since the commands travel without one; a case that wants a NUL puts it into
// its text.
std::vector<std::byte> utf16_bytes(std::u16string_view text) {
    std::vector<std::byte> bytes(text.size() * 2);
    if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

TEST(AuxCommands, Parsing) {
    using Kind = AuxCommand::Kind;
    struct Case {
        std::u16string text;
        Kind kind;
    };
    // A bare word with anything after it is ignored, be it a NUL, a space or an argument, whereas
    // the click form tolerates text after its last number. The long runs of nines lie beyond the
    // limits of the reader in question, 2^32 for a click and 2^64 - 1 for a deactivation.
    const Case cases[] = {
        {u"ConfigChanged", Kind::config_changed},
        {std::u16string(u"ConfigChanged") + u'\0', Kind::ignored},
        {u"InputSchemeChanged", Kind::input_scheme_changed},
        {u"CandidateSkinRefresh", Kind::candidate_skin_refresh},
        {u"RestartServer", Kind::restart_server},
        {u"RestartServer ", Kind::ignored},
        {u"RuleChanged", Kind::rule_changed},
        {u"RuleChanged|beijing", Kind::ignored},
        {u"LangbarRightClick|10|20|1|2", Kind::langbar_right_click},
        {u"LangbarRightClick|10|20|1|2 and more", Kind::langbar_right_click},
        {u"LangbarRightClick|10|20|1", Kind::ignored},
        {u"LangbarRightClick|99999999999|20|1|2", Kind::ignored},
        {u"TerminalDeactivation|5|7", Kind::terminal_deactivation},
        {u"TerminalDeactivation|-5|7", Kind::ignored},
        {u"TerminalDeactivation|5|99999999999999999999", Kind::ignored},
        {u"TerminalDeactivation|5", Kind::ignored},
        {u"", Kind::ignored},
    };
    // The failure message narrows each unit to a char, which is enough for the ASCII texts of the
    // table.
    for (const Case& c : cases)
        EXPECT_EQ(parse_aux_command(utf16_bytes(c.text)).kind, c.kind) << std::string(c.text.begin(), c.text.end());

    // The blank before 10 and the minus before 20 are both taken, as scanf would.
    const AuxCommand click = parse_aux_command(utf16_bytes(u"LangbarRightClick| 10|-20|1|2"));
    EXPECT_EQ(click.caret_x, 10);
    EXPECT_EQ(click.caret_y, -20);
    EXPECT_EQ(click.key_code, 1);
    EXPECT_EQ(click.flags, 2);
    // The largest 64-bit value must be read exactly; the overflow test in the scanner may refuse
    // only what lies above it.
    const AuxCommand end = parse_aux_command(utf16_bytes(u"TerminalDeactivation|18446744073709551615|7"));
    EXPECT_EQ(end.client_id, ~0ULL);
    EXPECT_EQ(end.activation_key, 7u);
    // Longer than the pipe takes: never run, whatever it says.
    std::u16string too_long = u"ConfigChanged";
    // 129 units are 258 bytes, just over the 256 that are accepted.
    too_long.resize(129, u' ');
    EXPECT_EQ(parse_aux_command(utf16_bytes(too_long)).kind, Kind::ignored);
}

}  // namespace
}  // namespace ipc
