/*
 * Checks the typing helpers against messages and request packets built by hand, so no pipe or
 * server takes part. Most tests are tables. Where the rows go through one shared object, a row's
 * expectation rests on the rows before it, so inserting or reordering rows changes what later ones
 * must say. The stateful helpers are first told of a request or key, or given a message to read,
 * and then asked for their result.
 */
#include "tools/client/typing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schemes/virtual_keys.h"
#include "platform/pipe_kinds.h"
#include "platform/utf16.h"

namespace client {
namespace {

Message reply(std::int32_t kind, std::uint64_t request_id, std::u16string text = {}) {
    Message m;
    m.is_reply = true;
    m.kind = kind;
    m.request_id = request_id;
    m.text = std::move(text);
    return m;
}

// Leaves is_reply and request_id at the defaults of Message: a push is matched by its kind and
// text, not by a request id.
Message push(std::int32_t kind, std::u16string text = {}) {
    Message m;
    m.kind = kind;
    m.text = std::move(text);
    return m;
}

// What is not passed keeps the value fresh_packet() gives, but flags and key_code are always
// overwritten, with 0 when left out. For an activation, request_id holds the activation key rather
// than a running number.
ipc::ClientRequestPacket request(std::int32_t type, std::uint64_t request_id,
                                 std::uint32_t flags = 0, std::uint32_t key_code = 0) {
    ipc::ClientRequestPacket packet = ipc::fresh_packet();
    packet.type = type;
    packet.request_id = request_id;
    packet.body.flags = flags;
    packet.body.key_code = key_code;
    return packet;
}

TEST(ClientComposition, FollowsTheKeysAndWhatTheServerCommits) {
    struct Step {
        std::uint32_t key = 0;  // or a message
        char16_t character = 0;
        std::optional<Message> message;
        std::u16string text;  // the composition after the step
    };
    // One composition goes through all the rows. From "hA", the edited reply replaces the letters
    // with its first field, "ha"; the push with count 1 then takes one letter off the front and
    // leaves "a"; count 9 is more than the one letter left and simply empties it.
    const std::vector<Step> steps = {
        {'N', u'n', {}, u"n"},
        {'I', u'i', {}, u"ni"},
        {0xDE, u'\'', {}, u"ni'"},
        {schemes::vk::back, 0, {}, u"ni"},
        {'2', u'2', {}, u"ni"},  // a selection: the answer says what it did
        {0, 0, reply(platform::kReplySelectionPartial, 5), u"ni"},
        {0, 0, reply(platform::kReplyCommitText, 5, u"你"), u""},
        {'H', u'h', {}, u"h"},
        {'A', u'A', {}, u"hA"},
        {0, 0, reply(platform::kReplyCompositionEdited, 7, u"ha\t你\t你ha\t2"), u"ha"},
        {0, 0, push(platform::kPushCommitWithCount, u"1\t哈"), u"a"},
        {0, 0, push(platform::kPushCommitWithCount, u"9\t啊"), u""},
        {'X', u'x', {}, u"x"},
        {0, 0, push(platform::kPushCommitText, u"x"), u""},
        {'Y', u'y', {}, u"y"},
        {schemes::vk::escape, 0, {}, u""},
        {schemes::vk::back, 0, {}, u""},
        {'Z', u'z', {}, u"z"},
        {schemes::vk::enter, 0, {}, u""},
        {0, 0, reply(platform::kReplyCommitTextAndKey, 9, u"˨"), u""},
    };
    ClientComposition composition;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // A row with a message never presses its key, so the two zeros in front of it are only
        // placeholders.
        if (step.message)
            composition.read(*step.message);
        else
            composition.key(step.key, step.character);
        EXPECT_EQ(composition.text(), step.text) << "step " << i;
    }
}

// Enter commits the letters the client shows, Escape drops them, and no other key commits here.
TEST(ClientComposition, EnterCommitsTheLettersShown) {
    ClientComposition composition;
    EXPECT_EQ(composition.key(schemes::vk::enter, 0), u"") << "nothing shown";
    // Letters map to their virtual key by offset: 'n' is 110 - 97 + 65 = 78, which is 'N'. The
    // apostrophe lies outside a to z and would come out as 7, so its key is given directly.
    for (const char16_t letter : std::u16string_view(u"ni'h"))
        composition.key(letter == u'\'' ? 0xDEu : static_cast<std::uint32_t>(letter - u'a' + 'A'), letter);
    // A digit and Space may select, but only the server's answer tells what they did. Both must
    // leave the letters alone, which the Enter below proves by returning all four characters.
    EXPECT_EQ(composition.key('2', u'2'), u"");
    EXPECT_EQ(composition.key(schemes::vk::space, u' '), u"");
    EXPECT_EQ(composition.key(schemes::vk::enter, 0), u"ni'h");
    EXPECT_EQ(composition.text(), u"");
    // Escape must clear the letters as well as return nothing, or the Enter after it would still
    // commit "a".
    composition.key('A', u'a');
    EXPECT_EQ(composition.key(schemes::vk::escape, 0), u"");
    EXPECT_EQ(composition.key(schemes::vk::enter, 0), u"");
}

TEST(CommittedText, RepliesAndPushesThatHandTheApplicationText) {
    // nullopt means that nothing reaches the application; an empty text counts as that too. In a
    // push with a count only the first tab separates: "2\t你\t" commits "你\t", with its last tab,
    // while "2\t" has nothing after the separator and commits nothing.
    const struct {
        Message message;
        std::optional<std::u16string> committed;
    } cases[] = {
        {reply(platform::kReplyCommitText, 3, u"你"), u"你"},
        {reply(platform::kReplyCommitTextAndKey, 3, u"˨"), u"˨"},
        {reply(platform::kReplyCommitText, 3), std::nullopt},  // a punctuation key with nothing typed
        {reply(platform::kReplySelectionNone, 3, u"OutofRange"), std::nullopt},
        {reply(platform::kReplyInlinePreedit, 3, u"ni"), std::nullopt},
        {reply(platform::kReplyCompositionEdited, 3, u"ha\t你\t你ha\t2"), std::nullopt},
        {push(platform::kPushCommitText, u"ni˨˩˦"), u"ni˨˩˦"},
        {push(platform::kPushCommitText), std::nullopt},
        {push(platform::kPushCommitWithCount, u"2\t你\t"), u"你\t"},
        {push(platform::kPushCommitWithCount, u"2"), std::nullopt},
        {push(platform::kPushCommitWithCount, u"2\t"), std::nullopt},
        {push(platform::kPushActivationKey, u"1"), std::nullopt},
        {push(platform::kPushLanguageEnglish, u"你"), std::nullopt},  // kind 0 as a push commits nothing
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(committed_text(cases[i].message), cases[i].committed) << "case " << i;
}

TEST(SplitAtCapsLock, PressesAnywhereAmongTheKeys) {
    // There is one run more than there are presses, and empty runs are kept, so a caller can press
    // Caps Lock before each run but the first. "{caps}{caps}{bs}" has two presses and so three
    // runs; {bs} stays in its run for a later step to interpret.
    const struct {
        std::string_view keys;
        std::vector<std::string> runs;
    } cases[] = {
        {"nihao", {"nihao"}},
        {"", {""}},
        {"{caps}", {"", ""}},
        {"n{caps}i2", {"n", "i2"}},
        {"ni{caps}", {"ni", ""}},
        {"{caps}{caps}{bs}", {"", "", "{bs}"}},
        {"a{caps}b{caps}c", {"a", "b", "c"}},
        {"{cap}{CAPS}{caps", {"{cap}{CAPS}{caps"}},  // typed as they are
        {"{{caps}}", {"{", "}"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_at_caps_lock(c.keys), c.runs) << c.keys;
}

TEST(KeyAnswers, AKeyIsAnsweredByItsReplyOrItsActivationKeyPush) {
    KeyAnswers answers;
    // Reading comes before asking, as when the client takes a message from a pipe: the push just
    // read has to be counted before a ticket is compared with the count.
    const auto read = [&](const Message& m, const KeyAnswers::Ticket& ticket) {
        answers.read(m);
        return answers.answers(m, ticket);
    };
    // Both requests carry 1, here the activation key and there the key's request id, so only the
    // number of pushes read tells their answers apart: the first push belongs to the activation,
    // the second to the key.
    const auto activation = answers.sent(request(platform::kRequestActivation, 1));
    const auto first = answers.sent(request(platform::kRequestKeyEvent, 1));
    EXPECT_FALSE(read(push(platform::kPushModeState, u"1"), first)) << "another push";
    EXPECT_FALSE(read(push(platform::kPushActivationKey, u"1"), first))
        << "the activation's own push";
    // Asked without another read(): this push was already read for the check above, and reading it
    // again would count it towards the key.
    EXPECT_TRUE(answers.answers(push(platform::kPushActivationKey, u"1"), activation));
    EXPECT_TRUE(read(push(platform::kPushActivationKey, u"1"), first))
        << "raw preedit: a push, no reply";

    // The next reply carries id 1 while this ticket waits for 2, so a late answer cannot pass for
    // the current one.
    const auto second = answers.sent(request(platform::kRequestKeyEvent, 2));
    EXPECT_FALSE(read(reply(platform::kReplyCommitText, 1, u"你"), second))
        << "the reply of an earlier key";
    EXPECT_TRUE(read(reply(platform::kReplyInlinePreedit, 2, u"ni"), second));

    // A request the server answers with no push waits for its reply alone.
    const auto show = answers.sent(request(platform::kRequestShowCandidate, 0));
    EXPECT_FALSE(read(push(platform::kPushActivationKey, u"1"), show));
}

TEST(KeyAnswers, WithoutAnActivationKeyOnlyRepliesAnswer) {
    KeyAnswers answers;
    // Activation with 0 means no push per key, so the later push with text 7 must not count as an
    // answer.
    answers.sent(request(platform::kRequestActivation, 0));
    const auto key = answers.sent(request(platform::kRequestKeyEvent, 1));
    const Message stray = push(platform::kPushActivationKey, u"7");
    answers.read(stray);
    EXPECT_FALSE(answers.answers(stray, key));
    const Message answer = reply(platform::kReplyInlinePreedit, 1);
    answers.read(answer);
    EXPECT_TRUE(answers.answers(answer, key));
}

// Builds a page state text whose last tab-separated field is the generation, the one part the
// tests vary: state(5) ends in 5.
std::u16string state(std::uint64_t generation) {
    return u"\tni\t0\t" + platform::utf8_to_utf16(std::to_string(generation));
}

// A page is the one that answers the last request: the page state replied to it, or a newer
// one pushed after; each is taken once.
TEST(RequestPages, APageIsThePageStateThatAnswersTheLastRequest) {
    struct Step {
        std::optional<ipc::ClientRequestPacket> sent;  // or a message read
        std::optional<Message> read;
        // 0 and nullopt differ: 0 is an answer saying that no page stands, nullopt means there is
        // nothing to take yet.
        std::optional<std::uint64_t> taken;  // what take() gives after the step
    };
    const std::uint32_t windowless = ipc::kFlagUilessComposition;
    // A key request holds pages back until its own reply: after request 2 the pushed generation 7
    // waits, and the reply with 7 releases it once. The caret request holds nothing back, so the
    // pushed 9, newer than 7, is taken at once.
    const std::vector<Step> steps = {
        {request(platform::kRequestKeyEvent, 1, windowless), {}, std::nullopt},
        {{}, push(platform::kPushActivationKey, u"5"), std::nullopt},  // read, not yet handled
        {{}, reply(platform::kReplyPageState, 1, state(5)), 5},
        {{}, push(platform::kPushEmptyCandidates, state(4)), std::nullopt},  // older
        {{}, push(platform::kPushEmptyCandidates, state(6)), 6},             // a late result's page
        {request(platform::kRequestKeyEvent, 2, windowless), {}, std::nullopt},
        {{}, push(platform::kPushEmptyCandidates, state(7)), std::nullopt},  // built before the key
        {{}, reply(platform::kReplyPageState, 1, state(8)), std::nullopt},   // another request's
        {{}, reply(platform::kReplyPageState, 2, state(7)), 7},        // typed twice: one page
        {request(platform::kRequestCaretMoved, 0), {}, std::nullopt},  // changes no page
        {{}, push(platform::kPushEmptyCandidates, state(9)), 9},
        {request(platform::kRequestKeyEvent, 3, windowless), {}, std::nullopt},
        {{}, reply(platform::kReplyPageState, 3, u"\t"), 0},  // the composition ended
        {request(platform::kRequestKeyEvent, 4, windowless), {}, std::nullopt},
        {{}, reply(platform::kReplyCommitText, 4, u"\u4f60"), 0},
        {request(platform::kRequestKeyEvent, 5), {}, std::nullopt},
        {{}, reply(platform::kReplyInlinePreedit, 5, u"ni"), std::nullopt},  // no page in it
        {request(platform::kRequestShowCandidate, 0), {}, std::nullopt},
        {{}, push(platform::kPushEmptyCandidates, state(20)), std::nullopt},  // unasked for
    };
    RequestPage pages;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.sent) pages.sent(*step.sent);
        if (step.read) pages.read(*step.read);
        // Taken after every row, so a page handed out a second time would show up in the next row.
        const std::optional<PageState> taken = pages.take();
        // ASSERT, since the comparison below dereferences step.taken: a page where none is
        // expected must stop the test first.
        ASSERT_EQ(taken.has_value(), step.taken.has_value()) << "step " << i;
        if (taken) {
            EXPECT_EQ(taken->generation, *step.taken) << "step " << i;
        }
    }
}

// Whether pages come with their state, as the server decides it: asked for at activation, or
// said by each request.
TEST(RequestPages, AClientWithoutACandidateWindowSaysSo) {
    // The flag on a key request turns the state on, and a caret request keeps it. A show request
    // turns it off. Activation with key_code 1 asks for it for good, so key 2 needs no flag;
    // deactivation ends that, and key 3 without the flag is false.
    const struct {
        ipc::ClientRequestPacket sent;
        bool windowless;
    } steps[] = {
        {request(platform::kRequestActivation, 5), false},
        {request(platform::kRequestKeyEvent, 1, ipc::kFlagUilessComposition), true},
        {request(platform::kRequestCaretMoved, 0), true},
        {request(platform::kRequestShowCandidate, 0), false},
        {request(platform::kRequestActivation, 5, 0, 1), true},
        {request(platform::kRequestKeyEvent, 2), true},
        {request(platform::kRequestDeactivation, 0), false},
        {request(platform::kRequestKeyEvent, 3), false},
    };
    RequestPage pages;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        pages.sent(steps[i].sent);
        EXPECT_EQ(pages.windowless(), steps[i].windowless) << "step " << i;
    }
}

}  // namespace
}  // namespace client
