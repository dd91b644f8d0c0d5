/*
 * Checks where the runtime folder is placed, which existing folders are refused, and which object
 * names may become file names in it. The fixture points XDG_RUNTIME_DIR at a temporary folder, so
 * those tests start without the corvane-quennel folder and can put something unsuitable in its
 * place. The fallback tests use the real per-user folder in /tmp, so one already there must pass
 * the same ownership and mode checks.
 */
#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class RuntimeDirTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    // Set from temp, which therefore has to be declared first. The expected folder is only named,
    // not created.
    testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", temp.path().string()};
    fs::path expected = temp / "corvane-quennel";
};

TEST_F(RuntimeDirTest, CreatesOwnerOnlyFolderUnderXdgRuntimeDir) {
    // Even a umask that takes owner bits away leaves a usable folder.
    const mode_t old_mask = ::umask(0277);
    // Under umask 0277, mkdir with 0700 yields 0500; the chmod that follows is not subject to the
    // umask and restores 0700. The old mask is put back before the checks because it applies to
    // the whole process.
    const fs::path made = runtime_directory();
    ::umask(old_mask);
    EXPECT_EQ(made, expected);
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second call accepts the folder it made.
    EXPECT_EQ(runtime_directory(), expected);
}

TEST_F(RuntimeDirTest, RefusesSymlinkEvenToAPrivateFolder) {
    const fs::path target = temp / "elsewhere";
    // The target would pass the owner and mode checks by itself, so what is refused is the link:
    // lstat reports the link, not the folder behind it.
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    fs::create_directory_symlink(target, expected);
    EXPECT_THROW(runtime_directory(), std::runtime_error);
}

TEST_F(RuntimeDirTest, RefusesFolderOpenToGroupOrOthers) {
    // Group bits alone, other bits alone, then both. The mode is set by chmod because the umask
    // could trim what mkdir is given.
    for (mode_t mode : {0750, 0705, 0777}) {
        fs::remove_all(expected);
        ASSERT_EQ(::mkdir(expected.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(expected.c_str(), mode), 0);
        EXPECT_THROW(runtime_directory(), std::runtime_error) << std::oct << mode;
    }
}

TEST_F(RuntimeDirTest, RefusesPlainFileInItsPlace) {
    testsupport::write_file(expected, "x");
    // mkdir reports EEXIST for a plain file too, so the refusal comes from the directory check
    // after it.
    EXPECT_THROW(runtime_directory(), std::runtime_error);
}

TEST_F(RuntimeDirTest, RefusesFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    ASSERT_EQ(::mkdir(expected.c_str(), 0700), 0);
    // The mode stays 0700, which leaves the owner as the one thing wrong. Any id other than the
    // effective user's would do.
    ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
    EXPECT_THROW(runtime_directory(), std::runtime_error);
}

TEST_F(RuntimeDirTest, SubdirectoryIsCreatedAndCheckedLikeTheFolder) {
    EXPECT_EQ(runtime_subdirectory("locks"), expected / "locks");
    // The first call left an empty folder, which has to go before a link can take its name.
    fs::remove(expected / "locks");
    fs::create_directory_symlink(temp.path(), expected / "locks");
    EXPECT_THROW(runtime_subdirectory("locks"), std::runtime_error);
}

TEST(RuntimeDirFallbackTest, WithoutAbsoluteXdgRuntimeDirUsesTmpPerUser) {
    const fs::path expected = "/tmp/corvane-quennel-" + std::to_string(::geteuid());
    // A null pointer stands for an unset variable. The other two fail the test for a leading
    // slash, so they are passed over without a message.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        testsupport::ScopedEnv env("XDG_RUNTIME_DIR",
                                   value ? std::optional<std::string>(value) : std::nullopt);
        EXPECT_EQ(runtime_directory(), expected) << (value ? value : "(unset)");
    }
}

// A variable left over from a session whose folder is gone must not cost the tools their
// settings lock: the folder used without the variable takes over, and that is said once.
TEST(RuntimeDirFallbackTest, UnusableXdgRuntimeDirFallsBackToTmpPerUserSayingSoOnce) {
    const fs::path fallback = "/tmp/corvane-quennel-" + std::to_string(::geteuid());
    testsupport::TempDir temp;
    testsupport::write_file(temp / "a-file", "x");
    // Each case needs a base different from the one before: the last base reported is remembered
    // for the life of the process, and repeating it would print nothing.
    const std::pair<fs::path, const char*> cases[] = {
        {temp / "gone", "No such file or directory"},
        {temp / "a-file", "is not a directory"},
        {temp / "gone" / "deeper", "No such file or directory"},
    };
    for (const auto& [base, reason] : cases) {
        SCOPED_TRACE(base.string());
        testsupport::ScopedEnv env("XDG_RUNTIME_DIR", base.string());
        // Capturing starts before the first call, which prints the line; the second call must add
        // nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(runtime_directory(), fallback);
        EXPECT_EQ(runtime_directory(), fallback);
        const std::string said = testing::internal::GetCapturedStderr();
        // The first and last occurrence being the same place means that the base is named once.
        EXPECT_EQ(said.find(base.string()), said.rfind(base.string())) << "said once: " << said;
        EXPECT_NE(said.find(reason), std::string::npos) << said;
        EXPECT_NE(said.find(fallback.string()), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    EXPECT_FALSE(fs::exists(temp / "gone")) << "the named folder is not made up";
}

TEST(ObjectFileNameTest, StripsNamespacePrefix) {
    // A null expectation means the name must be refused. Prefixes match case-sensitively, so
    // "local\x" keeps its backslash and is refused for it.
    const std::pair<const char*, const char*> cases[] = {
        {"Local\\TarnwickIme.ConfigFile", "TarnwickIme.ConfigFile"},
        {"Global\\Corvane_UpdateCheck", "Corvane_UpdateCheck"},
        {"CorvaneServer_SingleInstance", "CorvaneServer_SingleInstance"},
        {"Local\\Global\\x", nullptr},  // only one prefix is stripped; the rest holds a separator
        {"local\\x", nullptr},
    };
    for (const auto& [input, expected] : cases) {
        if (expected)
            EXPECT_EQ(object_file_name(input), expected) << input;
        else
            EXPECT_THROW(object_file_name(input), std::invalid_argument) << input;
    }
}

TEST(ObjectFileNameTest, RefusesWhatIsNotOneSafeComponent) {
    using namespace std::string_literals;
    // The s suffix keeps the whole of "a\0b"; as a plain literal it would end at the NUL and
    // become the valid name "a". "Local\" is empty once stripped, "Local\.." turns into "..", and
    // 201 characters is one over the limit.
    const std::string bad[] = {"", "Local\\", ".", "..", "Local\\..", "a/b", "../x", "Local\\a\\b",
                               "a\0b"s, "a\nb", std::string(201, 'x')};
    for (const std::string& name : bad) EXPECT_THROW(object_file_name(name), std::invalid_argument) << name;
}

}  // namespace
}  // namespace platform
