#pragma once
// Typing statistics in stats.db: per day the committed characters by class, the active typing
// time and the first-word hits; per day and hour the characters and active time; a few facts
// in a key-value table. Every write is one short immediate transaction.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace app {
class BackgroundWorker;
}

namespace stats {

struct DailyTotals {
    int day_key = 0;
    std::uint64_t cjk = 0, latin = 0, digit = 0, punct = 0, other = 0, active_ms = 0;
};

struct HourlyTotals {
    int day_key = 0;
    int hour = 0;
    std::uint64_t chars = 0;
    std::uint64_t active_ms = 0;
};

// Ascending day key, then hour.
struct BatchTotals {
    std::vector<DailyTotals> daily;
    std::vector<HourlyTotals> hourly;
};

struct DailyStatsRow {
    std::int64_t day_key = 0, cjk = 0, latin = 0, digit = 0, punct = 0, other = 0, active_ms = 0,
                 first_word_hits = 0, first_word_total = 0;
};

struct RetentionResult {
    bool already_done = false;  // today's pass had run before
    std::uint64_t deleted_days = 0;
};

inline constexpr const char* kStatsFileName = "stats.db";

// One open database. Each transaction and each read holds the store mutex.
class StatsStore {
public:
    // Creates the file (0600) when missing and brings its tables up to date; null on failure.
    static std::unique_ptr<StatsStore> open(const std::filesystem::path& path, std::string& error);
    ~StatsStore();
    StatsStore(const StatsStore&) = delete;
    StatsStore& operator=(const StatsStore&) = delete;

    // Adds the rows to what is stored; all or nothing.
    bool add_batch(const BatchTotals& batch, std::string& error);
    // One counted commit of the day: `hit` when the first candidate was taken.
    bool add_first_word(int day_key, bool hit, std::string& error);
    // The retention pass, at most once per local day; `days` 0 keeps everything.
    bool prune_if_due(int days, int today, RetentionResult& result, std::string& error);
    bool prune_before(int cutoff_day_key, std::uint64_t& deleted_days, std::string& error);

    bool read_meta(const std::string& key, std::string& value, bool& found, std::string& error);
    bool write_meta_in_transaction(const std::string& key, const std::string& value, std::string& error);
    bool delete_meta(const std::string& key, std::string& error);

    bool query_daily(std::vector<DailyStatsRow>& rows, std::string& error);
    bool query_hourly(int day_key, std::vector<HourlyTotals>& rows, std::string& error);
    bool read_first_day(int& day_key, bool& found, std::string& error);
    bool clear_all(std::uint64_t& deleted_days, std::string& error);

    const std::filesystem::path& path() const { return path_; }

private:
    StatsStore(std::shared_ptr<sqlite3> db, std::filesystem::path path) : db_(std::move(db)), path_(std::move(path)) {}
    bool init_schema(std::string& error);
    bool exec(const char* sql, std::string& error);
    // Inside a transaction the caller holds.
    bool write_meta(const std::string& key, const std::string& value, std::string& error);
    bool refresh_first_day(std::string& error);
    std::string failure(const char* label) const;

    std::shared_ptr<sqlite3> db_;
    std::filesystem::path path_;
    std::mutex mutex_;
};

// The local date as year * 10000 + month * 100 + day.
int day_key(int year, int month, int day);
// Today's local day key.
int today_key();
// Adds days on the proleptic Gregorian calendar.
int add_days(int day_key, int delta);
// The day key of a count of days since 1970-01-01 on that calendar.
int day_key_of_days(std::int64_t days_since_1970);
// False when days is below 1; else the first day kept.
bool retention_cutoff(int days, int today, int& cutoff);

// The retention pass with the current setting, after each saved batch.
void apply_retention(StatsStore& store);

// The server's statistics: the store in the data folder and the worker that records the
// first-word counts in it. The statistics service owns it; the pipe thread and the key path's
// selection are handed it.
class StatisticsService {
public:
    StatisticsService();
    // Stops the worker and closes the store.
    ~StatisticsService();
    StatisticsService(const StatisticsService&) = delete;
    StatisticsService& operator=(const StatisticsService&) = delete;

    // The store, opened on first use; null (logged) when it cannot be opened, retried on the
    // next call.
    StatsStore* open_store();
    // Closes the held store; the next open_store opens it again.
    void close_store();
    // Posts one first-word count to the worker, which starts at the first post; day_key 0 means
    // today.
    void record_first_word_hit(bool hit, int day_key = 0);
    // Stops the worker (its queued work still runs; later posts are dropped), then closes the
    // store.
    void shutdown();

private:
    std::mutex store_mutex_;
    std::unique_ptr<StatsStore> store_;
    std::mutex worker_mutex_;
    std::unique_ptr<app::BackgroundWorker> worker_;
    bool stopped_ = false;
};

}  // namespace stats
