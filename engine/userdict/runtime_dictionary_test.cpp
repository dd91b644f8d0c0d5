/*
 * Tests building, reusing and refusing private dictionary copies on real files in a temporary
 * folder. The fixture lays out shipped databases and a journal with one word that the shipped data
 * lacks, so finding that word in a copy proves the replay took place. The generate helper uses
 * content ID v1 unless told otherwise, which matches the final and staging folders named in the
 * fixture.
 */
#include "engine/userdict/runtime_dictionary.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/userdict/journal.h"
#include "engine/userdict/user_database.h"
#include "platform/named_lock.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace user_dictionary;
namespace fs = std::filesystem;
using testsupport::query_value;

// The doubled quote is SQL's escape, so the key is ni'men. SetUp puts this word into the journal
// only, and the shipped ni'hao ensures that its table tbl_2_n exists.
constexpr const char* kJournalledWord = "SELECT value FROM tbl_2_n WHERE key='ni''men'";

// Shipped data in resource/, the user's files in user/, caches in cache/.
class RuntimeDictionary : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so user_db already has its path. The
    // destructor clears the setting again so that it does not outlive the temporary folder.
    RuntimeDictionary() { set_user_database_path(user_db.string()); }
    ~RuntimeDictionary() override { set_user_database_path({}); }

    void SetUp() override {
        fs::create_directories(resource);
        // The entry 窝 is there for its table tbl_1_w, which a later journalled 我 needs.
        testsupport::build_main_dictionary(resource / "orvel.db",
                                           {{"ni", "你", 100}, {"ni'hao", "你好", 100}, {"wo", "窝", 1}});
        testsupport::build_english_dictionary(resource / "english.db", {{"hello", "Hello", 5}});
        fs::create_directories(user);
        ASSERT_TRUE(journal_user_insert(user_db.string(), DictionaryKind::pinyin, "ni'men", "你们", 300, ""));
    }
    // Runs before the members are destroyed, so while the temporary folder still exists.
    void TearDown() override { invalidate_user_databases(); }

    RuntimeDirectories generate(const std::string& id = "v1") {
        return generate_runtime_dictionary(resource, user, cache, id, testsupport::create_empty_english_dictionary);
    }

    // The message of the exception that `run` throws, or "<none>".
    template <typename Exception, typename Run>
    std::string message_of(Run run) {
        // Only the named type and types derived from it are caught; any other exception escapes
        // and fails the test. A filesystem_error counts as a runtime_error here.
        try {
            run();
        } catch (const Exception& e) {
            return e.what();
        }
        return "<none>";
    }

    // Declared first because the paths below are built from it in order of declaration.
    testsupport::TempDir dir;
    fs::path resource = dir / "resource";
    fs::path user = dir / "user";
    fs::path cache = dir / "cache";
    fs::path user_db = user / "orvel_user.db";
    fs::path finished = user / "dictionaries" / "v1";
    fs::path staging = user / "dictionaries" / "v1.incoming";
};

TEST_F(RuntimeDictionary, FirstCallBuildsACopyLaterCallsReplayIntoIt) {
    const RuntimeDirectories dirs = generate();
    EXPECT_EQ(dirs.resource_directory, resource);
    EXPECT_EQ(dirs.user_data_directory, user);
    EXPECT_EQ(dirs.cache_directory, cache);
    EXPECT_EQ(dirs.dictionary_directory, finished);
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(testsupport::read_file(finished / ".ready"), "v1\n");
    EXPECT_EQ(query_value(finished / "orvel.db", kJournalledWord), "你们");
    EXPECT_EQ(query_value(finished / "english.db", "SELECT display FROM english_words"), "Hello");
    // The replay must write to the copy alone; the shipped database still lacks the word.
    EXPECT_EQ(query_value(resource / "orvel.db", kJournalledWord), "<none>");

    // A second call copies nothing: a change of the shipped file does not reach the copy,
    // but the journal does.
    testsupport::build_main_dictionary(resource / "orvel.db", {{"ta", "他", 1}});
    ASSERT_TRUE(journal_user_insert(user_db.string(), DictionaryKind::pinyin, "wo", "我", 7, ""));
    EXPECT_EQ(generate().dictionary_directory, finished);
    // Copying again would have brought in ta and with it tbl_1_t.
    EXPECT_EQ(query_value(finished / "orvel.db", "SELECT count(*) FROM sqlite_master WHERE name='tbl_1_t'"), "0");
    EXPECT_EQ(query_value(finished / "orvel.db", "SELECT weight FROM tbl_1_w WHERE value='我'"), "7");
}

TEST_F(RuntimeDictionary, ContentIds) {
    EXPECT_NO_THROW(generate(std::string(128, 'a')));
    for (const std::string& id : {std::string(129, 'a'), std::string(), std::string("v.1"), std::string("v 1"),
                                  std::string("vé"), std::string("../v1")}) {
        testsupport::TempDir fresh;
        EXPECT_EQ(message_of<std::invalid_argument>([&] {
                      generate_runtime_dictionary(resource, fresh / "user", fresh / "cache", id, testsupport::create_empty_english_dictionary);
                  }),
                  "Invalid runtime content ID")
            << id;
        // The ID is checked before a folder is created, so a refusal leaves nothing on disk.
        EXPECT_FALSE(fs::exists(fresh / "user")) << id;
    }
}

TEST_F(RuntimeDictionary, FoldersMustBeAbsoluteAndApart) {
    const struct {
        fs::path resource;
        fs::path user;
        fs::path cache;
        // The row with the relative resource folder also puts the cache inside the user folder. It
        // expects the message about absolute folders, which fixes that check as the earlier one.
        const char* message;
    } cases[] = {
        {resource, user, user / "cache", "Resource, user-data and cache directories must not overlap"},
        {resource, resource, cache, "Resource, user-data and cache directories must not overlap"},
        {resource, resource.string() + "/", cache, "Resource, user-data and cache directories must not overlap"},
        {resource, resource / ".", cache, "Resource, user-data and cache directories must not overlap"},
        {resource, resource / "user" / "..", cache, "Resource, user-data and cache directories must not overlap"},
        {dir / "data", dir / "data" / "user", cache, "Resource, user-data and cache directories must not overlap"},
        {"resource", user, user / "cache", "Runtime directories must be absolute"},
        {resource, user, "cache", "Runtime directories must be absolute"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of<std::invalid_argument>([&] {
                      generate_runtime_dictionary(c.resource, c.user, c.cache, "v1", testsupport::create_empty_english_dictionary);
                  }),
                  c.message)
            << c.resource << " " << c.user << " " << c.cache;
    EXPECT_FALSE(fs::exists(finished));
    // The name ab begins with the text a but is a different folder, so the comparison has to go by
    // whole path parts.
    EXPECT_FALSE(directories_overlap(normalized_directory(dir / "ab"), normalized_directory(dir / "a")));
    EXPECT_EQ(normalized_directory(dir / "a" / "." / "b" / ""), dir.path() / "a" / "b");
}

TEST_F(RuntimeDictionary, AFinishedCopyIsNeverRepaired) {
    generate();
    // The marker stays, so the next call takes the reuse path, which reports the gap and does not
    // copy the file again.
    fs::remove(finished / "english.db");
    EXPECT_EQ(message_of<std::runtime_error>([&] { generate(); }), "Incomplete runtime dictionary generation");
    EXPECT_FALSE(fs::exists(finished / "english.db"));
}

TEST_F(RuntimeDictionary, AFolderWithoutReadyIsNotReplaced) {
    fs::create_directories(finished);  // empty: rename(2) alone would replace it
    try {
        generate();
        FAIL() << "no exception";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("rename"), std::string::npos) << e.what();
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    // The folder in the way is left as found, while the staging folder with its complete copy is
    // cleared away.
    EXPECT_TRUE(fs::is_empty(finished));
    EXPECT_FALSE(fs::exists(staging));
}

// A failed attempt used to leave its staging folder behind, which refused every later attempt.
TEST_F(RuntimeDictionary, AFailedAttemptLeavesNothingThatBlocksTheNext) {
    // orvel.db is copied first, so the staging folder already holds a database when the missing
    // english.db stops the attempt.
    fs::rename(resource / "english.db", dir / "english.db");
    EXPECT_EQ(message_of<std::runtime_error>([&] { generate(); }),
              "Unable to copy runtime dictionary: " + (resource / "english.db").string());
    EXPECT_FALSE(fs::exists(staging));

    fs::rename(dir / "english.db", resource / "english.db");
    // Both copies succeed this time and the failure comes later, from the schema helper called
    // during the replay.
    EXPECT_EQ(message_of<std::runtime_error>([&] {
                  generate_runtime_dictionary(resource, user, cache, "v1", [](const std::string&) { return false; });
              }),
              "Runtime dictionary replay failed: cannot migrate English dictionary database");
    EXPECT_FALSE(fs::exists(staging));

    EXPECT_NO_THROW(generate());
    EXPECT_TRUE(fs::exists(finished / ".ready"));
}

TEST_F(RuntimeDictionary, LeftoversOfADeadGenerationAreCleared) {
    fs::create_directories(staging);
    // This is no database, so the later query finds the word only if the leftover was replaced.
    testsupport::write_file(staging / "orvel.db", "half a copy");
    EXPECT_NO_THROW(generate());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(query_value(finished / "orvel.db", kJournalledWord), "你们");
}

TEST_F(RuntimeDictionary, OneGenerationPerContentIdAtATime) {
    fs::create_directories(user / "dictionaries");
    // Takes the same lock file that generation for v1 uses; v2 has a lock file of its own and goes
    // ahead.
    const auto running = platform::SingleInstanceLock::try_take_file(user / "dictionaries" / "v1.lock");
    ASSERT_TRUE(running);
    EXPECT_EQ(message_of<std::runtime_error>([&] { generate(); }), "Runtime dictionary staging directory already exists");
    EXPECT_NO_THROW(generate("v2"));
}

// The journal writers take rows that no replay can apply (a kind without a name, a key without a
// pinyin table). Rolling the whole replay back for them, generation would fail for good and the
// user's words would never reach a copy; they are skipped instead.
TEST_F(RuntimeDictionary, BadJournalRowsDoNotBlockGeneration) {
    ASSERT_TRUE(journal_user_insert(user_db.string(), static_cast<DictionaryKind>(9), "k", "v", 1, ""));
    ASSERT_TRUE(journal_learned_weight(user_db.string(), DictionaryKind::pinyin, "Ni'hao", "你好", 5, ""));
    EXPECT_NO_THROW(generate());
    EXPECT_EQ(query_value(finished / "orvel.db", kJournalledWord), "你们");
    // The second call goes through the reuse path, where the same unusable rows are met again.
    EXPECT_NO_THROW(generate());
}

TEST_F(RuntimeDictionary, CopyRuntimeDatabase) {
    copy_runtime_database(resource / "orvel.db", dir / "copy.db");
    EXPECT_EQ(query_value(dir / "copy.db", "SELECT value FROM tbl_1_n"), "你");
    EXPECT_EQ(message_of<std::runtime_error>([&] { copy_runtime_database(dir / "none.db", dir / "other.db"); }),
              "Unable to copy runtime dictionary: " + (dir / "none.db").string());
    EXPECT_FALSE(fs::exists(dir / "other.db"));
}

}  // namespace
