/*
 * Drives the shared section from both ends inside one process. The functions under test work
 * through the server's own mapping, while the fixture opens the same section again as `view` and
 * plays the client by reading and writing raw memory. Results are checked on three sides: the
 * section's bytes, the page as `read_published_page` returns it, and the input state. Since `view`
 * outlives `close()`, tests can look at the section after the server let go of it, or start the
 * server on it again.
 */
#include "ipc/protocol/shared_input.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ipc/protocol/pipe_names.h"
#include "platform/shared_section.h"
#include "tests/support/test_support.h"

namespace shared_memory {
namespace {

class SharedInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before `view` is opened: only the call that creates the section lays down the
        // fresh body. Had the fixture opened it first, the server would find an existing section
        // and leave its input fields as they were.
        create_and_events();
        std::string error;
        view = platform::SharedSection::open(ipc::kSharedSectionName, ipc::kSharedSectionSize, error);
        ASSERT_NE(view, nullptr) << error;
    }
    void TearDown() override { close(); }
    ipc::SharedInputState& state() { return *static_cast<ipc::SharedInputState*>(view->data()); }

    // Declared ahead of `env`, whose initializer takes the path from it.
    testsupport::TempDir temp;
    testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", temp.path().string()};
    std::unique_ptr<platform::SharedSection> view;
};

TEST_F(SharedInputTest, ANewSectionHoldsAFreshBody) {
    ASSERT_TRUE(is_mapped());
    EXPECT_EQ(state().input.caret_x, 100);
    EXPECT_EQ(state().input.caret_y, 100);
    EXPECT_EQ(state().candidate_text[0], 0);
}

TEST_F(SharedInputTest, ClientTextIsReadWithinItsArrays) {
    // A client that leaves out every terminator.
    std::fill(std::begin(state().input.text), std::end(state().input.text), u'a');
    std::fill(std::begin(state().candidate_text), std::end(state().candidate_text), u'b');
    // Nonzero filler, so that a read running on into these bytes would not be ended by a zero
    // there.
    std::memset(state().reserved, 'r', sizeof state().reserved);
    state().input.flags = 0x80000001;
    read_fields(input_state::kText | input_state::kCandidateText | input_state::kFlags);
    const auto read = input_state::snapshot();
    EXPECT_EQ(read.text, std::u16string(128, u'a'));
    EXPECT_EQ(read.candidate_text, std::u16string(1024, u'b'));
    EXPECT_EQ(read.flags, 0x80000001u) << "the section's flags are copied unchanged";
}

TEST_F(SharedInputTest, CandidateTextsUpTo1023UnitsArePublished) {
    EXPECT_EQ(publish_candidate_text(std::u16string(1023, u'x'), true, 1), 0);
    EXPECT_EQ(state().candidate_text[1022], u'x');
    EXPECT_EQ(state().candidate_text[1023], 0);
    EXPECT_EQ(publish_candidate_text(u"short", true, 2), 0);
    // The input state takes the text before the length is checked, so the refused 1024 units still
    // show up in the snapshot below while the section keeps page 2.
    EXPECT_EQ(publish_candidate_text(std::u16string(1024, u'y'), true, 3), -1);
    EXPECT_EQ(std::u16string(state().candidate_text), u"short");
    EXPECT_EQ(state().page_generation, 2u) << "a text left out leaves its generation out too";
    EXPECT_EQ(input_state::snapshot().candidate_text, std::u16string(1024, u'y'));
    close();
    // With no mapping the result is 0, not -1, which is kept for texts that are too long.
    EXPECT_EQ(publish_candidate_text(u"after", true, 4), 0);
    EXPECT_EQ(std::u16string(state().candidate_text), u"short") << "nothing is written after close";
}

// Another process reads the page with the generation it was published under; an equal text
// published again is told apart by its generation, and a page whose writer never finished is
// no page.
TEST_F(SharedInputTest, APageIsReadWithItsGeneration) {
    EXPECT_EQ(read_published_page(state()).generation, 0u) << "no page yet";
    ASSERT_EQ(publish_candidate_text(u"你好,拟好", true, 7), 0);
    PublishedPage page = read_published_page(state());
    EXPECT_EQ(page.text, u"你好,拟好");
    EXPECT_EQ(page.generation, 7u);
    ASSERT_EQ(publish_candidate_text(u"你好,拟好", true, 9), 0);
    EXPECT_EQ(read_published_page(state()).generation, 9u);
    state().page_generation = ipc::kPageBeingWritten;
    page = read_published_page(state());
    // The reader gives up after its 1000 attempts and still hands back the text it last copied, so
    // only the generation tells whether there is a page.
    EXPECT_EQ(page.generation, 0u);
    EXPECT_EQ(page.text, u"你好,拟好");
}

// A section that outlived its server (killed, or kept by a client) holds that server's last page
// under a generation the next server starts below: the next one starts it afresh, and keeps only
// what the clients wrote.
TEST_F(SharedInputTest, TheNextServerKeepsTheInputButNotTheLastPage) {
    ASSERT_EQ(publish_candidate_text(u"你好,拟好", true, 57), 0);
    close();
    state().input.caret_x = 5;
    state().input.caret_y = 6;
    // Two leftovers: a finished page 57, and a write that was never completed.
    for (const std::uint64_t left : {std::uint64_t{57}, ipc::kPageBeingWritten}) {
        state().page_generation = left;
        create_and_events();
        EXPECT_EQ(state().input.caret_x, 5) << left;
        EXPECT_EQ(state().input.caret_y, 6) << left;
        const PublishedPage page = read_published_page(state());
        EXPECT_EQ(page.generation, 0u) << left;
        EXPECT_EQ(page.text, u"") << left;
        ASSERT_EQ(publish_candidate_text(u"新", true, 1), 0);
        EXPECT_EQ(read_published_page(state()).generation, 1u) << "the first page is a new one";
        close();
    }
}

TEST_F(SharedInputTest, RequestsLoadWithAClampedLength) {
    ipc::ClientRequestPacket packet = ipc::fresh_packet();
    packet.body.text_length = 200;
    packet.body.flags = 0x80000004;
    std::fill(std::begin(packet.body.text), std::end(packet.body.text), u'q');
    input_state::InputStateRecord input;
    // 0x3F selects the six fields a request carries, leaving out `kCandidateText` (0x40). Clearing
    // bit 31 turns flags 0x80000004 into 4.
    input.load_from_request(packet, 0x3F);
    const auto read = input.snapshot();
    EXPECT_EQ(read.text.size(), 127u);
    EXPECT_EQ(read.flags, 4u);
    EXPECT_EQ(read.caret_x, 100);
}

}  // namespace
}  // namespace shared_memory
