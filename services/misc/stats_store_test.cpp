/*
 * Exercises the statistics store on a real SQLite file in a temporary folder, and the day-key
 * functions on plain numbers. The fixture opens a store, feeds it batches of fixed amounts and
 * reads rows and key-value facts back through the store's public calls, so the tests can compare
 * sums worked out by hand. Some tests first prepare or spoil the file itself, to see what opening
 * makes of it. No test depends on today's date: each day is passed in as a number.
 */
#include "services/misc/stats_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/sqlite_db.h"
#include "tests/support/sqlite_allocation_failure.h"
#include "tests/support/test_support.h"

namespace stats {
namespace {

// GoogleTest builds a new fixture for each test, so tests share no file. Within one test, calling
// open() again reaches the same file.
class StatsStoreTest : public ::testing::Test {
protected:
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // and the null pointer still goes back. A test that must stop checks the pointer itself.
    std::unique_ptr<StatsStore> open() {
        std::string error;
        auto store = StatsStore::open(path, error);
        EXPECT_TRUE(store) << error;
        return store;
    }
    std::vector<DailyStatsRow> daily(StatsStore& store) {
        std::vector<DailyStatsRow> rows;
        std::string error;
        EXPECT_TRUE(store.query_daily(rows, error)) << error;
        return rows;
    }
    // The marker keeps a missing key apart from one stored with empty text.
    std::string meta(StatsStore& store, const std::string& key) {
        std::string value, error;
        bool found = false;
        EXPECT_TRUE(store.read_meta(key, value, found, error)) << error;
        return found ? value : "<absent>";
    }
    // Each listed day gets 10 cjk and 1 latin character, matched by 11 characters in hour 9, and
    // 100 ms in both tables. A failed ASSERT leaves only this helper; the test goes on.
    void add(StatsStore& store, std::vector<int> days) {
        BatchTotals batch;
        for (const int day : days) {
            batch.daily.push_back({day, 10, 1, 0, 0, 0, 100});
            batch.hourly.push_back({day, 9, 11, 100});
        }
        std::string error;
        ASSERT_TRUE(store.add_batch(batch, error)) << error;
    }

    // Must stay ahead of path, whose initialiser uses it: members are initialised in the order of
    // declaration.
    testsupport::TempDir dir;
    std::filesystem::path path = dir / "stats.db";
};

// A store that cannot be opened says why in SQLite's own words, or in its own when SQLite gives
// no connection.
TEST_F(StatsStoreTest, AFailedOpenGivesSqlitesMessage) {
    struct Case {
        const char* name;
        void (*spoil)(const std::filesystem::path& path);
        std::string error;
    };
    const Case cases[] = {
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); },
         "unable to open database file"},
        {"not a database", [](const std::filesystem::path& p) { testsupport::write_file(p, std::string(4096, 'x')); },
         "file is not a database"},
    };
    for (const Case& c : cases) {
        // A separate folder per case, so what one case leaves behind cannot affect the next.
        const std::filesystem::path spoilt = dir / c.name / "stats.db";
        std::filesystem::create_directories(spoilt.parent_path());
        c.spoil(spoilt);
        std::string error;
        EXPECT_EQ(StatsStore::open(spoilt, error), nullptr) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // SQLite that gives no connection at all has no message of its own to give.
    testsupport::SqliteAllocationFailure no_memory;
    std::string error;
    // Nothing has been put at path, so this failure comes from the allocations and not from the
    // file. The text then carries the store's own prefix, where the cases above expect SQLite's
    // bare message.
    EXPECT_EQ(StatsStore::open(path, error), nullptr);
    EXPECT_EQ(error, "stats store: unable to open database");
}

TEST_F(StatsStoreTest, AnOldDailyTableGainsTheFirstWordColumnsOnce) {
    {
        // The inner scope ends this handle's life before the store opens the file. The table is
        // made by hand without the two first-word columns.
        auto db = app::sqlite::open(path, app::sqlite::OpenMode::read_write_create, 1000);
        ASSERT_TRUE(app::sqlite::execute(db.get(),
                                       "CREATE TABLE stats_daily(day_key INTEGER PRIMARY KEY, cjk INTEGER NOT NULL "
                                       "DEFAULT 0, latin INTEGER NOT NULL DEFAULT 0, digit INTEGER NOT NULL DEFAULT 0, "
                                       "punct INTEGER NOT NULL DEFAULT 0, other INTEGER NOT NULL DEFAULT 0, active_ms "
                                       "INTEGER NOT NULL DEFAULT 0);"
                                       "INSERT INTO stats_daily(day_key, cjk) VALUES(20250101, 3);"));
    }
    // The first pass has to add the columns and keep the stored 3; the second opens a file that
    // has them already. SQLite rejects adding a column twice, so a blind repeat would fail there.
    for (int pass = 0; pass < 2; ++pass) {
        auto store = open();
        ASSERT_TRUE(store);
        const auto rows = daily(*store);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].cjk, 3);
        EXPECT_EQ(rows[0].first_word_hits, 0);
        EXPECT_EQ(rows[0].first_word_total, 0);
        EXPECT_EQ(meta(*store, "schema_version"), "2");
    }
}

TEST_F(StatsStoreTest, NewFileIsPrivate) {
    auto store = open();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StatsStoreTest, BatchesAndFirstWordsAddUpAndFirstDayFollows) {
    auto store = open();
    std::string error;
    add(*store, {20250305});
    // 5 March now has two batches: 2 x 10 = 20 cjk, 2 x 100 = 200 ms and 2 x 11 = 22 characters,
    // all in hour 9 and so in one hourly row.
    add(*store, {20250301, 20250305});
    ASSERT_TRUE(store->add_first_word(20250305, true, error)) << error;
    ASSERT_TRUE(store->add_first_word(20250305, false, error)) << error;
    // A day without characters still gets a row of its own. Being the earliest, it also moves
    // first_day back from 20250301.
    ASSERT_TRUE(store->add_first_word(20250228, true, error)) << error;
    const auto rows = daily(*store);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].day_key, 20250228);
    EXPECT_EQ(rows[0].cjk, 0);
    EXPECT_EQ(rows[0].first_word_hits, 1);
    EXPECT_EQ(rows[2].cjk, 20);
    EXPECT_EQ(rows[2].active_ms, 200);
    EXPECT_EQ(rows[2].first_word_hits, 1);
    EXPECT_EQ(rows[2].first_word_total, 2);
    std::vector<HourlyTotals> hours;
    ASSERT_TRUE(store->query_hourly(20250305, hours, error)) << error;
    ASSERT_EQ(hours.size(), 1u);
    EXPECT_EQ(hours[0].chars, 22u);
    EXPECT_EQ(meta(*store, "first_day"), "20250228");

    std::uint64_t deleted = 0;
    // Gives clear_all a second fact to remove besides first_day.
    ASSERT_TRUE(store->write_meta_in_transaction("last_retention_day", "20250305", error)) << error;
    ASSERT_TRUE(store->clear_all(deleted, error)) << error;
    EXPECT_EQ(deleted, 3u);
    EXPECT_EQ(meta(*store, "first_day"), "<absent>");
    EXPECT_EQ(meta(*store, "last_retention_day"), "<absent>");
}

TEST_F(StatsStoreTest, RetentionKeepsItsWindowAndRunsOncePerDay) {
    struct Case {
        const char* name;
        int days;
        int today;
        std::vector<int> stored;
        std::string last_retention;  // "" leaves it unset
        std::vector<std::int64_t> kept;
        bool already_done;
    };
    // The window counts today: 30 days back to 10 March is 29 days earlier, so 9 February stays
    // and 8 February goes. A last day that is no usable day key counts as no pass yet, so the pass
    // runs and deletes.
    const Case cases[] = {
        {"30d on 10 March", 30, 20250310, {20250208, 20250209, 20250310}, "", {20250209, 20250310}, false},
        {"90d across a year end", 90, 20250301, {20241201, 20241202}, "", {20241202}, false},
        {"forever", 0, 20250310, {19990101}, "", {19990101}, false},
        {"done today", 30, 20250310, {20250101}, "20250310", {20250101}, true},
        {"unparsable last day", 30, 20250310, {20250101}, "x1", {}, false},
        {"negative last day", 30, 20250310, {20250101}, "-20250310", {}, false},
    };
    for (const Case& c : cases) {
        // The previous case's store is already destroyed here. SQLite's side files go with the
        // database, so nothing from that case is carried over.
        std::filesystem::remove(path);
        std::filesystem::remove(dir / "stats.db-wal");
        std::filesystem::remove(dir / "stats.db-shm");
        auto store = open();
        add(*store, c.stored);
        std::string error;
        if (!c.last_retention.empty()) {
            ASSERT_TRUE(store->write_meta_in_transaction("last_retention_day", c.last_retention, error));
        }
        RetentionResult result;
        ASSERT_TRUE(store->prune_if_due(c.days, c.today, result, error)) << c.name << error;
        EXPECT_EQ(result.already_done, c.already_done) << c.name;
        std::vector<std::int64_t> kept;
        for (const DailyStatsRow& row : daily(*store)) kept.push_back(row.day_key);
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(result.deleted_days, c.stored.size() - c.kept.size()) << c.name;
        // The day is recorded even when days is 0 and nothing was deleted.
        EXPECT_EQ(meta(*store, "last_retention_day"), std::to_string(c.today)) << c.name;
        std::vector<HourlyTotals> hours;
        // The first stored day is the oldest, hence one of the deleted ones; its hourly rows must
        // have gone with the daily row.
        if (c.stored.size() != c.kept.size()) {
            ASSERT_TRUE(store->query_hourly(c.stored[0], hours, error));
            EXPECT_TRUE(hours.empty()) << c.name;
        }
        RetentionResult again;
        ASSERT_TRUE(store->prune_if_due(c.days, c.today, again, error));
        EXPECT_TRUE(again.already_done) << c.name;
    }
}

TEST(StatsDays, AddDaysWalksTheCalendar) {
    struct Case {
        int key, delta, expected;
    };
    // Covers the leap rules: 2024 has a 29 February, 2000 has one because it divides by 400, and
    // 1900 has none.
    const Case cases[] = {{20250310, -29, 20250209}, {20250301, -89, 20241202}, {20240228, 1, 20240229},
                          {20241231, 1, 20250101},   {20000301, -1, 20000229}, {19000301, -1, 19000228}};
    for (const Case& c : cases) EXPECT_EQ(add_days(c.key, c.delta), c.expected) << c.key << " " << c.delta;
    int cutoff = 0;
    EXPECT_FALSE(retention_cutoff(0, 20250310, cutoff));
    ASSERT_TRUE(retention_cutoff(30, 20250310, cutoff));
    EXPECT_EQ(cutoff, 20250209);
}

}  // namespace
}  // namespace stats
