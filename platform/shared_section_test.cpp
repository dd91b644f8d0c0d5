#include "platform/shared_section.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstring>

#include "platform/named_event.h"
#include "platform/runtime_dir.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class SharedObjectsTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", temp.path().string()};
};

TEST_F(SharedObjectsTest, SectionIsCreatedOnceAndSharedAfterwards) {
    std::string error;
    auto first = SharedSection::open("Local\\TestSection", 4096, error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_TRUE(first->created());
    auto* bytes = static_cast<unsigned char*>(first->data());
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[4095], 0);
    bytes[100] = 42;

    auto second = SharedSection::open("Local\\TestSection", 4096, error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_FALSE(second->created());
    EXPECT_EQ(static_cast<unsigned char*>(second->data())[100], 42);

    struct stat st {};
    ASSERT_EQ(::stat((runtime_directory() / "TestSection").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SharedObjectsTest, ASectionFileThatIsNotPrivatelyOursIsRefused) {
    const auto dir = runtime_directory();
    testsupport::write_file(temp / "elsewhere", std::string(4096, 'x'));
    ASSERT_EQ(::symlink((temp / "elsewhere").c_str(), (dir / "Linked").c_str()), 0);
    testsupport::write_file(dir / "Open", std::string(4096, 'x'));
    ASSERT_EQ(::chmod((dir / "Open").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir / "Folder").c_str(), 0700), 0);
    for (const char* name : {"Linked", "Open", "Folder"}) {
        std::string error;
        EXPECT_EQ(SharedSection::open(name, 4096, error), nullptr) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

TEST_F(SharedObjectsTest, EventsAreAutoResetAndSharedByName) {
    std::string error;
    auto a = NamedEvent::open("CorvaneKeyEvent", error);
    auto b = NamedEvent::open("CorvaneKeyEvent", error);
    auto other = NamedEvent::open("CommitCandidate", error);
    ASSERT_TRUE(a && b && other) << error;
    EXPECT_FALSE(a->wait(0ms));
    b->set();
    EXPECT_FALSE(other->wait(0ms));
    EXPECT_TRUE(a->wait(0ms));
    EXPECT_FALSE(a->wait(0ms)) << "a wait that returns takes the signal";
    EXPECT_FALSE(NamedEvent::open(std::string(60, 'n'), error).has_value());
}

TEST_F(SharedObjectsTest, AnEventSetInAnotherProcessWakesTheWaiter) {
    std::string error;
    auto event = NamedEvent::open("SwitchToEn", error);
    ASSERT_TRUE(event) << error;
    const pid_t child = ::fork();
    if (child == 0) {
        std::string child_error;
        auto mine = NamedEvent::open("SwitchToEn", child_error);
        if (mine) mine->set();
        ::_exit(mine ? 0 : 1);
    }
    EXPECT_TRUE(event->wait(10s));
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace platform
