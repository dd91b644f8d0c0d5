/*
 * Drives whole keys through the dispatch path and checks the replies that come out, with fakes for
 * the client, the window and the session. press builds a worker task and gives it to run_task,
 * whose host forwards the request to lifecycle::dispatch_request; the recording client side then
 * appends each reply to one vector. The session, the composition, the settings and the prefix
 * flags are state shared between keys, so tests that loop over cases set up what they depend on
 * before each press. One test skips the worker and calls dispatch_request directly.
 */
#include "ipc/dispatch/request_dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/text.h"
#include "config/config.h"
#include "config/settings.h"
#include "engine/schemes/virtual_keys.h"
#include "ipc/dispatch/candidate_navigation.h"
#include "ipc/dispatch/language_switches.h"
#include "ipc/clients/client_registry.h"
#include "ipc/lifecycle/global_worker_host.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/protocol/shared_input.h"
#include "platform/utf16.h"
#include "session/global/prefix_modes.h"
#include "session/view/client_replies.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/test_support.h"

namespace lifecycle {
namespace {

// Modifier bits as the packet carries them: 1 is Shift, and 3 adds the bit worth 2 for Ctrl.
constexpr std::uint32_t kShift = 1;
constexpr std::uint32_t kCtrlShift = 3;

struct Reply {
    std::int32_t kind = 0;
    std::u16string text;
    bool operator==(const Reply&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Reply's namespace. The
// text is converted to UTF-8 so that a failed comparison prints readable characters.
void PrintTo(const Reply& reply, std::ostream* out) {
    *out << "kind " << reply.kind << " \"" << platform::utf16_to_utf8(reply.text) << "\"";
}

// The worker's host as the server has it: keys go to dispatch.
class DispatchingHost : public GlobalWorkerHost {
public:
    explicit DispatchingHost(const Global::SessionSides& session_sides)
        : GlobalWorkerHost(session_sides) {}
    void dispatch_request(std::uint64_t client, std::uint64_t epoch, const ipc::ClientRequestPacket& request) override {
        lifecycle::dispatch_request(client, epoch, request, sides);
    }

    FactorySessionMakers sessions;
    NavigationSide pages;
    SelectionSide selection;
    // Stays below the members it is built from: members are initialised in declaration order, and
    // this one takes the three objects above.
    const DispatchSides sides{sessions, pages, worker_state, selection, session_sides()};
};

class Dispatch : public testsupport::GlobalStateTest {
protected:
    // The client registry and the shared input state are global to the process, so both are
    // cleared before and after each test; otherwise one test's clients or modes would carry over
    // into the next.
    Dispatch() {
        client_registry::disconnect_all();
        input_state::load_from_section(ipc::SharedInputState{}, input_state::kAllFields);
    }
    ~Dispatch() override {
        client_registry::disconnect_all();
        input_state::load_from_section(ipc::SharedInputState{}, input_state::kAllFields);
        prefix_mode::flags() = {};
    }

    // Puts the same text into the session and into the global composition record, with the caret
    // at the end. The two have to agree, as they would after real typing.
    void compose(const std::string& input) {
        session->input = session->composition_text = input;
        Global::composition().raw_input = input;
        Global::composition().caret = input.size();
    }
    // Takes the route of a real key, through run_task and the host's override, so the worker's
    // handling of a request is exercised along with dispatch.
    void press(std::uint32_t key, char16_t character, std::uint32_t flags = 0) {
        LifecycleTask task;
        task.type = LifecycleTaskType::ImeKeyEvent;
        task.has_request = true;
        task.request = ipc::made_up_packet(0, 0);
        task.request.body.key_code = key;
        task.request.body.character = character;
        task.request.body.flags = flags;
        run_task(host, task);
    }

    std::vector<Reply> replies;
    // Every client is current and every reply is sent, and recorded.
    struct Replies final : Global::ClientSide {
        explicit Replies(std::vector<Reply>& replies) : replies(replies) {}
        Global::ReplyOutcome send_reply(std::uint64_t, std::uint64_t, std::int32_t kind, std::uint64_t,
                                        std::u16string_view text) override {
            replies.push_back({kind, std::u16string(text)});
            return Global::ReplyOutcome::sent;
        }
        bool is_current_client(std::uint64_t, std::uint64_t) override { return true; }
        // A reference to the fixture's vector, which is declared before client_ and so is built
        // earlier and destroyed later.
        std::vector<Reply>& replies;
    } client_{replies};
    const candidate_view::PageViewServices page_view_{};
    // Each of these members is built from the ones above it, ending with the host, so their order
    // cannot be changed freely.
    const Global::SessionSides session_sides_{{window_side, workers}, client_, page_view_};
    DispatchingHost host{session_sides_};
};

TEST_F(Dispatch, TheDecodedKeyHasTheKeypadDigitAndItsContextBitsApart) {
    ipc::ClientRequestPacket request = ipc::made_up_packet(0, 0);
    request.body.key_code = 0x63;
    request.body.character = u'3';
    request.body.flags = 0x9F000000 | kShift;
    const keys::KeyRequest key = decode_key_request(0, 0, request);
    // 0x63 less 0x30 is 0x33, the code of '3'.
    EXPECT_EQ(key.key, static_cast<std::uint32_t>('3'));
    EXPECT_EQ(key.flags, kShift) << "no context bits and no bit 31 among the modifiers";
    EXPECT_EQ(key.context, 0x1F000000u);
}

TEST_F(Dispatch, KeysAnsweredWithoutTheEngine) {
    struct Case {
        const char* name;
        std::string input;  // composed before the key
        std::function<void(config::Settings&)> settings;
        std::uint32_t key;
        char16_t character;
        std::uint32_t flags;
        std::vector<Reply> expected;
    };
    // An empty expected list is a real check: the key must send no reply at all, not an empty one.
    // The last row starts with 你 already selected, so its reply joins that prefix to the remaining
    // input hao.
    const std::vector<Case> cases = {
        {"Shift+2 with nothing composed commits the tone letter", "", {}, '2', u'@', kShift, {{10, u"˨"}}},
        {"Shift+2 while composing names the highlighted candidate", "ni", {}, '2', u'@', kShift, {{1, u"highlighted"}}},
        {"a lone Shift from a client without the cycle ends the composition", "ni", {}, schemes::vk::shift, 0, 0x10000000, {}},
        {"Ctrl+Shift+F with its setting off", "",
         [](config::Settings& s) { s.keybindings.toggle_character_set_ctrl_shift_f = false; }, 'F', 6, kCtrlShift, {}},
        {"a comma with nothing composed", "", {}, schemes::vk::comma, u',', 0, {}},
        {"Escape without a partial selection", "ni", {}, schemes::vk::escape, 27, 0, {}},
        {"Shift+Enter commits the input as typed", "hao", {}, schemes::vk::enter, 13, kShift, {{10, u"你hao"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order counts. The case's own setting is laid over fresh settings, and the session is
        // installed after the records are renewed, before compose writes to both.
        testsupport::fresh_settings();
        testsupport::fresh_global_records();
        Global::input_session() = session;
        if (c.settings) settings(c.settings);
        compose(c.input);
        // Only the Enter row gets a selected prefix; the Escape row depends on there being none.
        Global::composition().partial.selected_prefix = c.key == schemes::vk::enter ? "你" : "";
        Global::candidate_list().reply_text = u"highlighted";  // a reply without text of its own leaves it
        replies.clear();
        session->resets = 0;
        press(c.key, c.character, c.flags);
        EXPECT_EQ(replies, c.expected);
    }
}

// The first press leaves Escape as the last request the worker handled. The direct call then
// passes Enter with a fresh WorkerState, so a reply of hao shows that the key was read from the
// argument and not from remembered state.
TEST_F(Dispatch, TheKeyComesFromTheRequestHandedIn) {
    compose("hao");
    press(schemes::vk::escape, 27);  // the worker's last request is another key
    compose("hao");
    replies.clear();
    ipc::ClientRequestPacket request = ipc::made_up_packet(0, 0);
    request.body.key_code = schemes::vk::enter;
    request.body.character = 13;
    request.body.flags = kShift;
    FactorySessionMakers sessions;
    NavigationSide pages;
    WorkerState worker;
    SelectionSide selection;
    // The braces make a temporary that lives until the end of this full expression, which is long
    // enough for the services that refer to it during the call.
    dispatch_request(0, 0, request, {sessions, pages, worker, selection, session_sides_});
    EXPECT_EQ(replies, (std::vector<Reply>{{10, u"hao"}}));
}

TEST_F(Dispatch, AnInstantIpaCommitIsAnsweredWithAnEmptyCommit) {
    // The push carries the symbol; the reply must not hand the client a text to commit again.
    testsupport::TempDir dir;
    // A table with a single rule, a to ɑ, placed in the ipa folder under the data path given to
    // the settings below.
    testsupport::write_file(dir / "ipa" / "default.cin", "%chardef begin\na\tɑ\n%chardef end\n");
    testsupport::fresh_settings(app::DataPaths{dir.path()});
    config::store_tsf_preedit_mode("pinyin");
    Global::set_ipa_mode(window_side, true);
    session->types_keys = true;
    compose("");
    // Old text left here on purpose: if the reply were sent without setting its own text, this
    // word would show up in it and fail the comparison.
    Global::candidate_list().reply_text = u"highlighted";
    press('A', u'a');
    EXPECT_EQ(replies, (std::vector<Reply>{{0, u""}}));
}

TEST_F(Dispatch, ALoneShiftOrEscapeEndsTheComposition) {
    // Only the first key carries the context bit 0x10000000; the other two are pressed with no
    // flags and must still end the composition.
    for (const std::uint32_t key : {schemes::vk::shift, schemes::vk::escape, 0xA0u}) {
        compose("ni");
        session->resets = 0;
        press(key, 0, key == schemes::vk::shift ? 0x10000000 : 0);
        EXPECT_GE(session->resets, 1) << key;
        EXPECT_TRUE(Global::composition().raw_input.empty()) << key;
    }
    // The vector is not cleared inside the loop, so this one check covers all three keys.
    EXPECT_TRUE(replies.empty());
}

TEST_F(Dispatch, ShiftEnterInDoublePinyinCommitsTheCodeWithoutApostrophes) {
    session->scheme = schemes::SchemeType::Shuangpin;
    // The session's code and the composed input differ only in the apostrophe, so the reply shows
    // whether the separator reached the client.
    session->code = "ni'hc";
    compose("nihc");
    press(schemes::vk::enter, 13, kShift);
    EXPECT_EQ(replies, (std::vector<Reply>{{10, u"nihc"}}));
}

TEST_F(Dispatch, PunctuationCommitsTheHighlightedCandidateOrOneOfItsCharacters) {
    struct Case {
        std::uint32_t key;
        char16_t character;
        bool word_to_character;
        Reply expected;
    };
    // With 你好 highlighted, the comma commits the whole word, while with word_to_character on the
    // closing bracket takes its last character 好 and the opening bracket its first, 你.
    const std::vector<Case> cases = {
        {schemes::vk::comma, u',', false, {0, u"你好"}},
        {schemes::vk::close_bracket, u']', true, {10, u"好"}},
        {schemes::vk::open_bracket, u'[', true, {10, u"你"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        settings([&](config::Settings& s) { s.input.word_to_character = c.word_to_character; });
        compose("nihao");
        Global::CandidateListState& list = Global::candidate_list();
        list.replace_candidates({schemes::WordItem("nihao", "你好", 0, 0, ""), schemes::WordItem("ni", "你", 0, 0, "")});
        list.page_size = 5;
        // The page texts repeat the two candidates in the same order, so the list and the page
        // describe the same rows.
        list.page_texts = {u"你好", u"你"};
        replies.clear();
        press(c.key, c.character);
        EXPECT_EQ(replies, (std::vector<Reply>{c.expected}));
    }
}

TEST_F(Dispatch, ShiftWithACapitalArmsPrefixModesByScheme) {
    struct Case {
        schemes::SchemeType scheme;
        char16_t letter;
        bool armed;
    };
    const std::vector<Case> cases = {
        {schemes::SchemeType::Quanpin, u'K', true},
        {schemes::SchemeType::Wubi, u'K', false},
        {schemes::SchemeType::Wubi, u'T', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.letter));
        // Flags armed by the previous row would otherwise make this one pass or fail by accident.
        prefix_mode::flags() = {};
        session->scheme = c.scheme;
        // Emptied so that the text checked at the end can only have been set by this press.
        session->raw_text_set.reset();
        compose("");
        press(c.letter, c.letter, kShift);
        const prefix_mode::Flags& f = prefix_mode::flags();
        // The letter decides which flag is read: K is judged by quick_phrase, T by date_time_mode.
        // Under Wubi the first must stay off while the second is armed.
        EXPECT_EQ(c.letter == u'K' ? f.quick_phrase : f.date_time_mode, c.armed);
        // The letter enters the composition either way.
        EXPECT_EQ(session->raw_text_set, std::string(1, static_cast<char>(c.letter)));
    }
}

}  // namespace
}  // namespace lifecycle
