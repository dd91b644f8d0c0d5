/*
 * Checks the text table by writing small files, loading them and comparing what comes back.
 * Parsing is examined through load_table, which reads the file at every call, while ordering and
 * caching are examined through query_text_table, cached_table and preload_table, which share one
 * table per path. Since that cache outlives a single test, a test has to use a path that no
 * earlier one has requested.
 */
#include "engine/schemes/text_table.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/test_support.h"

namespace lm = tarnwick::local_modes;

namespace {

// next_ restarts at 0 for each test because the framework builds a new fixture, so it keeps names
// apart only within one test; between tests the separation rests on the folder.
class TextTableTest : public ::testing::Test {
protected:
    // A fresh file per table: the cache keeps every path it has seen for the process.
    std::filesystem::path table_file(const std::string& bytes) {
        const auto path = dir / ("table" + std::to_string(next_++) + ".txt");
        testsupport::write_file(path, bytes);
        return path;
    }

    // Reduces a query to its texts in result order, so that one comparison covers selection, order
    // and duplicates. The query goes through the cache, so the first call for a path fixes what
    // later calls see.
    std::vector<std::string> values(const std::filesystem::path& path, const std::string& query, int limit = 50) {
        std::vector<std::string> out;
        for (const auto& item : lm::query_text_table(path, query, limit)) out.push_back(item.text);
        return out;
    }

    testsupport::TempDir dir;
    int next_ = 0;
};

using Values = std::vector<std::string>;

// Each rejected row breaks a single rule, so a failure points at that rule. The 65536-byte code
// and value are one byte more than the 16-bit lengths in TextTableEntry can hold, and
// 9223372036854775808 is one more than the 64-bit weight can.
TEST_F(TextTableTest, LineRules) {
    const struct {
        const char* name;
        std::string line;
        bool accepted;
        std::int64_t weight;
    } cases[] = {
        {"plain", "ab\t丁\t5", true, 5},
        {"further tabs belong to the weight", "ab\t丁\t5\tx", true, 5},
        {"blanks and a sign before the digits", "ab\t丁\t  +7z", true, 7},
        {"negative", "ab\t丁\t-3", true, -3},
        {"largest", "ab\t丁\t9223372036854775807", true, INT64_MAX},
        {"weight without digits", "ab\t丁\tx5", false, 0},
        {"weight out of range", "ab\t丁\t9223372036854775808", false, 0},
        {"two signs", "ab\t丁\t+-5", false, 0},
        {"one tab", "ab\t丁", false, 0},
        {"tab last", "ab\t", false, 0},
        {"empty value", "ab\t\t5", false, 0},
        {"capital in the code", "Ab\t丁\t5", false, 0},
        {"digit in the code", "a1\t丁\t5", false, 0},
        {"empty code", "\t丁\t5", false, 0},
        {"code too long", std::string(65536, 'a') + "\t丁\t5", false, 0},
        {"value too long", "ab\t" + std::string(65536, 'x') + "\t5", false, 0},
        {"comment", "#ab\t丁\t5", false, 0},
    };
    for (const auto& c : cases) {
        const auto table = lm::load_table(table_file(c.line + "\n"));
        // A rejected line still has to give a table, only one without entries; null is kept for
        // files that could not be read.
        ASSERT_TRUE(table) << c.name;
        ASSERT_EQ(table->entries.size(), c.accepted ? 1u : 0u) << c.name;
        if (c.accepted) {
            EXPECT_EQ(table->entries[0].weight, c.weight) << c.name;
            EXPECT_EQ(table->value(table->entries[0]), "丁") << c.name;
        }
    }
    // 65535 is the largest length a 16-bit field holds, so this code is still accepted. The line
    // also has no line feed, which shows that the end of the file closes a line.
    const auto longest = lm::load_table(table_file(std::string(65535, 'a') + "\t丁\t5"));
    EXPECT_EQ(longest->entries.size(), 1u);
}

TEST_F(TextTableTest, ByteOrderMarkCommentsAndLineEnds) {
    // The literal is split before "ac" because a and c are hex digits and would otherwise be read
    // as part of the \xBF escape.
    const auto path = table_file("\xEF\xBB\xBF# radicals\r\nab\t甲\t1\r\n\r\n\xEF\xBB\xBF" "ac\t乙\t2\nad\t丙\t3");
    const auto table = lm::load_table(path);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->entries.size(), 2u);
    EXPECT_EQ(table->value(table->entries[0]), "甲");  // the CR is gone
    EXPECT_EQ(table->code(table->entries[1]), "ad");  // a BOM on a later line spoils its code
    // Only accepted lines leave bytes in the text: the first entry takes 2 + 3 bytes, so the
    // second starts at offset 5.
    EXPECT_EQ(table->text, "ab甲ad丙");
}

TEST_F(TextTableTest, ExactCodesFirstThenFileOrder) {
    const auto path = table_file(
        "abc\tline1\t9\n"
        "b\tother\t1\n"
        "ab\tline3\t1\n"
        "abd\tline4\t1\n"
        "ab\tline5\t100\n"
        "abd\tline3\t1\n");
    // The two exact codes come first in file order, so weight 100 does not lift line5 over line3.
    // Then follow abc and abd; the last abd line repeats the value line3 and is dropped.
    EXPECT_EQ(values(path, "ab"), (Values{"line3", "line5", "line1", "line4"}));
    EXPECT_EQ(values(path, "ab", 1), (Values{"line3"}));
    // No code equals "a", so all six lines but "b" form one group in file order, and the second
    // line3 is left out.
    EXPECT_EQ(values(path, "a"), (Values{"line1", "line3", "line4", "line5"}));
    // Duplicates are judged within one query: line3 appears here, because its "ab" line does not
    // match.
    EXPECT_EQ(values(path, "abd"), (Values{"line4", "line3"}));
    EXPECT_TRUE(values(path, "Ab").empty());
    EXPECT_TRUE(values(path, "").empty());
    EXPECT_TRUE(values(path, "ab", 0).empty());
    EXPECT_TRUE(values(path, "abcd").empty());
    const auto items = lm::query_text_table(path, "ab", 5);
    EXPECT_EQ(items[1].weight, 100);
    EXPECT_EQ(items[1].kind, schemes::CandidateKind::Literal);
    EXPECT_TRUE(items[1].key.empty());
}

// The first query records the path as absent, and creating the file afterwards does not change
// that. load_table goes past the cache and therefore finds the new file.
TEST_F(TextTableTest, AMissingFileStaysMissingForTheProcess) {
    const auto path = dir / "radical" / "decomposition.txt";
    EXPECT_TRUE(values(path, "ab").empty());
    std::filesystem::create_directories(path.parent_path());
    testsupport::write_file(path, "ab\t丁\t5\n");
    EXPECT_TRUE(values(path, "ab").empty());
    EXPECT_EQ(lm::cached_table(path), nullptr);
    EXPECT_NE(lm::load_table(path), nullptr);
}

TEST_F(TextTableTest, LoadedOnceAndUnchangedAfterwards) {
    const auto path = table_file("ab\t丁\t5\n");
    lm::preload_table(path);
    const auto first = lm::cached_table(path);
    testsupport::write_file(path, "ab\t七\t5\n");
    // Comparing pointers proves that no second table was built; equal contents would not.
    EXPECT_EQ(lm::cached_table(path), first);
    EXPECT_EQ(values(path, "ab"), (Values{"丁"}));
}

// A shut-down cuts a preload short; the table then loads whole on its first request.
TEST_F(TextTableTest, AStoppedPreloadLeavesTheTableToItsFirstRequest) {
    const auto path = table_file("ab\t丁\t5\n");
    std::stop_source stop;
    stop.request_stop();
    // Even a one-line file gives null here, so the stop request counts however short the file is.
    EXPECT_EQ(lm::load_table(path, stop.get_token()), nullptr);
    lm::preload_table(path, stop.get_token());
    // Had the stopped preload recorded the path as absent, like a missing file, this query would
    // be empty.
    EXPECT_EQ(values(path, "ab"), (Values{"丁"}));
}

TEST_F(TextTableTest, ConcurrentFirstRequestsLoadOneTable) {
    const auto path = table_file("ab\t丁\t5\n");
    std::shared_ptr<const lm::TextTable> seen[4];
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read after the joins, so the test
    // itself needs no lock.
    for (auto& slot : seen) threads.emplace_back([&] { slot = lm::cached_table(path); });
    for (auto& t : threads) t.join();
    for (const auto& table : seen) EXPECT_EQ(table, seen[0]);
}

TEST_F(TextTableTest, NotARegularFile) {
    EXPECT_EQ(lm::load_table(dir.path()), nullptr);
}

}  // namespace
