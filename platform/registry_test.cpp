/*
 * Runs registry reads, writes and deletes against real files, with an environment variable
 * pointing the current-user hive into a temporary folder. The registry calls keep no hive in
 * memory: a read loads the file afresh, and a write loads, edits and saves it under a lock. A test
 * can therefore put its own file in place beforehand, or parse the saved one itself, and the next
 * call works from what is on disk.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <limits>
#include <toml++/toml.h>
#include <vector>

#include "tests/support/test_support.h"

namespace platform::registry {
namespace {

namespace fs = std::filesystem;

// The string holds single backslashes. A TOML quoted key needs each one escaped, so the raw file
// texts below spell it with four in C++ source.
const std::string kKey = "Software\\Corvane\\Quennel";

class RegistryTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    // Members are initialised in declaration order, so temp must come before file, and file before
    // env. The hkcu folder is not made here, which leaves its creation to the first write.
    fs::path file = temp / "hkcu" / "registry.toml";
    testsupport::ScopedEnv env{"CORVANE_REGISTRY_HKCU", file.string()};
    static constexpr Hive hive = Hive::current_user;
};

TEST_F(RegistryTest, MissingHiveReadsAsAbsent) {
    EXPECT_EQ(read_string(hive, kKey, "DataDir"), std::nullopt);
    EXPECT_EQ(read_number(hive, kKey, "DataDir"), std::nullopt);
    // The delete finds no file, which counts as a usable empty hive; the edit then returns false
    // and nothing is saved.
    EXPECT_FALSE(delete_value(hive, kKey, "DataDir"));
}

TEST_F(RegistryTest, ValuesRoundTrip) {
    // Covers what UTF-8 conversion and TOML quoting could spoil: a character that takes a
    // surrogate pair in UTF-16, backslashes, and double quotes.
    const std::u16string text = u"D:\\数据\\😀 \"quoted\"";
    ASSERT_TRUE(write_string(hive, kKey, "DataDir", text));
    EXPECT_EQ(read_string(hive, kKey, "DataDir"), text);

    // The last two exceed INT64_MAX: 2^63 is stored as INT64_MIN and 2^64 - 1 as -1, and the cast
    // back on reading restores both.
    for (std::uint64_t number : {std::uint64_t{0}, std::uint64_t{0xFFFFFFFF},
                                 std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1,
                                 std::numeric_limits<std::uint64_t>::max()}) {
        ASSERT_TRUE(write_number(hive, "Software\\Corvane\\Updates", "Number", number));
        EXPECT_EQ(read_number(hive, "Software\\Corvane\\Updates", "Number"), number);
    }
    // A value of the other type is not there for the reader.
    EXPECT_EQ(read_number(hive, kKey, "DataDir"), std::nullopt);
    EXPECT_EQ(read_string(hive, "Software\\Corvane\\Updates", "Number"), std::nullopt);
    // Other keys and values survive every write.
    EXPECT_EQ(read_string(hive, kKey, "DataDir"), text);
}

TEST_F(RegistryTest, KeyPathIsOneTableOfThatExactName) {
    ASSERT_TRUE(write_string(hive, kKey, "DataDir", u"/data"));
    // Parsing the file directly checks the layout on disk; a round trip would also pass if writer
    // and reader shared the same mistake.
    const toml::table root = toml::parse_file(file.string());
    EXPECT_EQ(root[kKey]["DataDir"].value<std::string>(), "/data");
    EXPECT_EQ(root.size(), 1u);
    // Key paths are not split: "Software" alone names nothing.
    EXPECT_EQ(read_string(hive, "Software", "DataDir"), std::nullopt);
}

TEST_F(RegistryTest, ReadsHandWrittenFile) {
    // C++ turns each four backslashes into two and TOML turns those into one, so the table's name
    // equals kKey.
    testsupport::write_file(file,
                            "[\"Software\\\\Corvane\\\\Quennel\"]\n"
                            "DataDir = \"/srv/corvane\"\n"
                            "Flag = 1\n");
    EXPECT_EQ(read_string(hive, kKey, "DataDir"), u"/srv/corvane");
    EXPECT_EQ(read_number(hive, kKey, "Flag"), 1u);
}

TEST_F(RegistryTest, CreatesOwnerOnlyFolderAndFileWithoutLeftovers) {
    ASSERT_TRUE(write_number(hive, kKey, "Flag", 1));
    struct stat st {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(fs::path(file.string() + ".tmp")));
}

TEST_F(RegistryTest, MalformedFileReadsEmptyAndIsNeverOverwritten) {
    // The first two lines are valid and hold DataDir, so reading nothing shows that one bad line
    // discards the whole file, not just what follows it.
    const std::string broken = "[\"Software\\\\Corvane\\\\Quennel\"]\nDataDir = \"/x\"\nthis is not toml\n";
    testsupport::write_file(file, broken);
    EXPECT_EQ(read_string(hive, kKey, "DataDir"), std::nullopt);
    EXPECT_FALSE(write_string(hive, kKey, "DataDir", u"/y"));
    EXPECT_FALSE(write_number(hive, kKey, "Flag", 1));
    EXPECT_FALSE(delete_value(hive, kKey, "DataDir"));
    EXPECT_EQ(testsupport::read_file(file), broken);
}

// Nobody may ever write to a FIFO, and a device never ends: neither is waited on or read, and a
// write does not replace what it could not read.
TEST_F(RegistryTest, SpecialFileAtTheHiveReadsEmptyAndIsNeverReplaced) {
    fs::create_directories(file.parent_path());
    for (const bool fifo : {true, false}) {
        // Removes the FIFO of the first round so that the link can take its name; on a link this
        // deletes the link, not the device. In the first round there is nothing to remove.
        fs::remove(file);
        if (fifo)
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", file);
        EXPECT_EQ(read_string(hive, kKey, "DataDir"), std::nullopt) << fifo;
        EXPECT_FALSE(write_string(hive, kKey, "DataDir", u"/y")) << fifo;
        // This follows links, so it stays false for the link to the device and would turn true if
        // a write had put a saved file in its place.
        EXPECT_FALSE(fs::is_regular_file(file)) << fifo;
    }
}

TEST_F(RegistryTest, WriteFailsWhenTheKeyNameHoldsAPlainValue) {
    testsupport::write_file(file, "\"Software\\\\Corvane\\\\Quennel\" = 5\n");
    // The file parses, so the refusal comes later than for a broken one: the name exists but is an
    // integer, open_key gets no table from it, and the edit gives up before anything is saved.
    EXPECT_FALSE(write_string(hive, kKey, "DataDir", u"/y"));
    EXPECT_EQ(read_string(hive, kKey, "DataDir"), std::nullopt);
}

TEST_F(RegistryTest, DeleteRemovesOnlyThatValue) {
    ASSERT_TRUE(write_string(hive, kKey, "DataDir", u"/data"));
    ASSERT_TRUE(write_number(hive, kKey, "Flag", 7));
    EXPECT_TRUE(delete_value(hive, kKey, "DataDir"));
    EXPECT_EQ(read_string(hive, kKey, "DataDir"), std::nullopt);
    EXPECT_EQ(read_number(hive, kKey, "Flag"), 7u);
    // The key's table is still there because of Flag, but erase now removes nothing, so the result
    // is false.
    EXPECT_FALSE(delete_value(hive, kKey, "DataDir"));
}

// Four processes each add ten values to the same key, and every write replaces the whole file.
// Without the lock held from load to save, two writers could start from the same content and the
// later save would drop the other's value.
TEST_F(RegistryTest, WritersInSeveralProcessesLoseNoValue) {
    constexpr int kProcesses = 4;
    constexpr int kValues = 10;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child must leave through _exit: returning would carry on with the test in a
            // second process and run the fixture's destructors there. A failed write does not stop
            // the later ones, since the call stands before && ok.
            bool ok = true;
            for (int v = 0; v < kValues; ++v)
                ok = write_number(hive, kKey, "P" + std::to_string(p) + "V" + std::to_string(v), v) && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    // All children must have ended before the values are read. WIFEXITED is checked first because
    // the exit status means nothing for a child killed by a signal.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcesses; ++p)
        for (int v = 0; v < kValues; ++v)
            EXPECT_EQ(read_number(hive, kKey, "P" + std::to_string(p) + "V" + std::to_string(v)), std::uint64_t(v));
}

TEST(RegistryHiveFileTest, DefaultsFollowConfigHomeAndEtc) {
    testsupport::TempDir temp;
    // Both overrides are unset first, since a value from the surrounding environment would win
    // over the defaults tested here.
    testsupport::ScopedEnv hkcu("CORVANE_REGISTRY_HKCU", std::nullopt);
    testsupport::ScopedEnv hklm("CORVANE_REGISTRY_HKLM", std::nullopt);
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", temp.path().string());
    EXPECT_EQ(hive_file(Hive::current_user), temp / "corvane-quennel" / "registry.toml");
    EXPECT_EQ(hive_file(Hive::local_machine), fs::path("/etc/corvane-quennel/registry.toml"));

    testsupport::ScopedEnv named("CORVANE_REGISTRY_HKLM", (temp / "m.toml").string());
    EXPECT_EQ(hive_file(Hive::local_machine), temp / "m.toml");
    ASSERT_TRUE(write_string(Hive::local_machine, kKey, "DataDir", u"/m"));
    EXPECT_EQ(read_string(Hive::local_machine, kKey, "DataDir"), u"/m");
    // The current-user hive resolves to another file, under the temporary config folder, so the
    // value written to the machine hive does not show there.
    EXPECT_EQ(read_string(Hive::current_user, kKey, "DataDir"), std::nullopt);
}

}  // namespace
}  // namespace platform::registry
