/*
 * Checks the folder record purely on path text, so none of the folders named here has to exist.
 * The cases cover the default layout and the emptied source of a move, then the joining and
 * refusal of names, then the absolute-folder check. Expectations on drive letters follow POSIX
 * path rules.
 */
#include "engine/userdict/runtime_directories.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using user_dictionary::RuntimeDirectories;
namespace fs = std::filesystem;

TEST(RuntimeDirectories, DefaultsComeFromTheDataFolder) {
    const RuntimeDirectories dirs = RuntimeDirectories::defaults(app::DataPaths{"/data/corvane"});
    EXPECT_EQ(dirs.resource_directory, "/data/corvane");
    EXPECT_EQ(dirs.user_data_directory, "/data/corvane");
    EXPECT_EQ(dirs.dictionary_directory, "/data/corvane");
    EXPECT_EQ(dirs.cache_directory, "/data/corvane/cache");
    EXPECT_EQ(dirs.resource_path("radical/decomposition.txt"), "/data/corvane/radical/decomposition.txt");

    // Without a data folder even the cache must stay empty, not become a bare relative "cache".
    const RuntimeDirectories none = RuntimeDirectories::defaults(app::DataPaths{});
    EXPECT_TRUE(none.cache_directory.empty());
    EXPECT_TRUE(none.user_data_path("orvel_user.db").empty());

    // The record above is const and moving from it would only copy, so a mutable copy serves as
    // the source.
    RuntimeDirectories source = dirs;
    const RuntimeDirectories moved = std::move(source);
    EXPECT_EQ(moved.cache_directory, "/data/corvane/cache");
    for (const auto* folder : {&source.resource_directory, &source.user_data_directory, &source.cache_directory,
                               &source.dictionary_directory})
        EXPECT_TRUE(folder->empty());
}

TEST(RuntimeDirectories, NamesStayInsideTheirFolder) {
    // Paths compare element by element, so the "./" row proves that names are joined without being
    // normalised, and the "/data/" row that a trailing slash adds no extra element.
    const struct {
        fs::path folder;
        fs::path name;
        fs::path expected;
    } resolved[] = {
        {"/data", "orvel.db", "/data/orvel.db"},
        {"/data", "./orvel.db", "/data/./orvel.db"},
        {"/data/", "radical/decomposition.txt", "/data/radical/decomposition.txt"},
        {"/data", "", ""},
        {"", "orvel.db", ""},
        {"/data", "/elsewhere/orvel.db", ""},
        // A drive-letter form is a plain relative name here.
        {"/data", "C:/orvel.db", "/data/C:/orvel.db"},
        {"relative", "orvel.db", "relative/orvel.db"},
    };
    for (const auto& c : resolved)
        EXPECT_EQ(RuntimeDirectories::resolve_under(c.folder, c.name), c.expected) << c.folder << " " << c.name;

    // "a/../b" and "a/.." would end inside the folder and must still throw.
    for (const char* escape : {"../x", "..", "a/../b", "a/..", "radical/../../etc/passwd"}) {
        try {
            RuntimeDirectories::resolve_under("/data", escape);
            ADD_FAILURE() << escape << " was resolved";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Runtime asset path escapes its directory");
        }
    }
}

TEST(RuntimeDirectories, RequireAbsolute) {
    // A single folder that is relative or empty is enough to fail the record, whichever position
    // it has.
    const struct {
        RuntimeDirectories dirs;
        bool absolute;
    } cases[] = {
        {{"/r", "/u", "/c", "/d"}, true},
        {{"//server/share", "/u", "/c", "/d"}, true},
        {{"/r", "/u", "cache", "/d"}, false},
        {{"C:", "/u", "/c", "/d"}, false},
        {{"C:/r", "/u", "/c", "/d"}, false},
        {{"/r", "/u", "/c", ""}, false},
    };
    for (const auto& c : cases) {
        if (c.absolute) {
            EXPECT_NO_THROW(c.dirs.require_absolute()) << c.dirs.resource_directory;
        } else {
            // EXPECT_THROW looks only at the exception type. The inner handler compares the
            // message and then rethrows, since swallowing the exception there would make the outer
            // check fail.
            EXPECT_THROW(
                {
                    try {
                        c.dirs.require_absolute();
                    } catch (const std::invalid_argument& e) {
                        EXPECT_STREQ(e.what(), "Runtime directories must be absolute");
                        throw;
                    }
                },
                std::invalid_argument);
        }
    }
}

}  // namespace
