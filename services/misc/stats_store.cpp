/*
 * Keeps the typing statistics in an SQLite file, as totals per day and per hour plus a small table
 * of named values, and manages when that file is opened and closed. Writers add to existing rows
 * inside a transaction and refresh the stored first day before they commit. The store's mutex
 * guards the connection: public operations take it, while the helpers they call expect it held.
 * StatisticsService opens the store on first use and runs first-word counts on a background
 * worker, which must stop before the store closes. Dates are handled as integer keys and turned
 * into day numbers for arithmetic.
 */
#include "services/misc/stats_store.h"

#include <ctime>
#include <memory>
#include <mutex>

#include "app/background_worker.h"
#include "app/diagnostic_log.h"
#include "app/sqlite_db.h"
#include "config/config.h"
#include "config/sections/statistics.h"
#include "config/stats_retention.h"

namespace stats {
namespace {

// Run at every opening. IF NOT EXISTS leaves an existing table as it is, even one with fewer
// columns, which is why init_schema() looks at the columns afterwards.
constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS stats_daily(day_key INTEGER PRIMARY KEY, cjk INTEGER NOT NULL DEFAULT 0, "
    "latin INTEGER NOT NULL DEFAULT 0, digit INTEGER NOT NULL DEFAULT 0, punct INTEGER NOT NULL DEFAULT 0, "
    "other INTEGER NOT NULL DEFAULT 0, active_ms INTEGER NOT NULL DEFAULT 0, "
    "first_word_hits INTEGER NOT NULL DEFAULT 0, first_word_total INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS stats_hourly(day_key INTEGER NOT NULL, hour INTEGER NOT NULL, "
    "chars INTEGER NOT NULL DEFAULT 0, active_ms INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(day_key, hour));"
    "CREATE TABLE IF NOT EXISTS stats_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day comes last, where it shifts no other month.
    y -= m <= 2;
    // Rounds down for negative years too: -1 lies in era -1 as year 399, where plain division
    // would give era 0. An era is 400 years, or 146097 days.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year from 1 March. (153 * n + 2) / 5 gives the days before month n: 0 for March,
    // 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2025-03-10: era 5, year 25,
    // day 9, so doe = 9125 + 6 + 9 = 9140, and 730485 + 9140 - 719468 = 20157.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Whether the whole text is a decimal number, and its value.
bool parse_decimal(const std::string& text, long long& value) {
    if (text.empty()) return false;
    std::size_t used = 0;
    try {
        // Throws for text without a number and for one out of range; both end as false below.
        value = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        return false;
    }
    // stoll stops at the first character that does not fit: for "20250310x" it uses 8 of 9, so the
    // text is refused, though `value` has been set.
    return used == text.size();
}

}  // namespace

// 2025, 3, 10 becomes 20250310. Keys sort as their dates do, which the SQL comparisons and
// MIN(day_key) rely on; the difference of two keys is not a number of days.
int day_key(int year, int month, int day) { return year * 10000 + month * 100 + day; }

// The reverse of days_from_civil(), with the same March-based years and eras. Day 20157 becomes
// 739625, which is era 5 and day 9140 of it, then year 25, day 9, and so 20250310.
int day_key_of_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The terms take out the leap days before dividing by 365. The last one matters on the era's
    // final day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the year before, so they get their calendar year back
    // here.
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    return day_key(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
}

int today_key() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return day_key(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Goes through day numbers because keys have gaps between months: 20250301 with -1 gives 20250228,
// where subtracting from the key would give 20250300.
int add_days(int key, int delta) {
    const int year = key / 10000;
    const auto month = static_cast<unsigned>(key / 100 % 100);
    const auto day = static_cast<unsigned>(key % 100);
    return day_key_of_days(days_from_civil(year, month, day) + delta);
}

// The first day to keep, with today counted as one of `days`: 30 days on 20250310 give 20250209.
// Below 1 there is no limit; the result is false and `cutoff` is left untouched.
bool retention_cutoff(int days, int today, int& cutoff) {
    if (days < 1) return false;
    cutoff = add_days(today, 1 - days);
    return true;
}

std::unique_ptr<StatsStore> StatsStore::open(const std::filesystem::path& path, std::string& error) {
    // SQLite's own reason ("unable to open database file") is what the log says.
    app::sqlite::Connection db = app::sqlite::open(path, app::sqlite::OpenMode::read_write_create, 5000, &error,
                                                   app::sqlite::Threading::serialized,
                                                   "stats store: unable to open database");
    if (!db) return nullptr;
    std::unique_ptr<StatsStore> store(new StatsStore(std::move(db), path));
    // On failure the new store is destroyed here with its connection, so a caller gets either a
    // store with its tables ready or null with `error` set.
    if (!store->init_schema(error)) return nullptr;
    return store;
}

StatsStore::~StatsStore() = default;

// Reads the connection's latest error, so it has to be called before another statement runs on it.
std::string StatsStore::failure(const char* label) const {
    return std::string("stats store: ") + label + ": " +
           (db_ ? app::sqlite::error_message(db_.get()) : std::string("sqlite handle is null"));
}

bool StatsStore::exec(const char* sql, std::string& error) {
    if (app::sqlite::execute(db_.get(), sql)) return true;
    error = app::sqlite::error_message(db_.get());
    return false;
}

bool StatsStore::init_schema(std::string& error) {
    // These come before any transaction, as SQLite cannot switch to WAL or change the synchronous
    // level inside one. With WAL and NORMAL a power cut can lose the last commits but does not
    // corrupt the file.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA busy_timeout=5000"})
        if (!exec(pragma, error)) return false;
    if (!exec(kTables, error)) return false;

    // Databases of the first layout lack the first-word columns.
    const auto has_column = [this](const char* name) {
        app::sqlite::Statement query(db_.get(), "SELECT 1 FROM pragma_table_info('stats_daily') WHERE name = ?");
        return query.valid() && query.bind_text(1, name) && query.step_row();
    };
    const bool hits = has_column("first_word_hits");
    const bool total = has_column("first_word_total");
    if (!hits || !total) {
        // Both columns are added in one transaction; a failure returns before the commit.
        app::sqlite::Transaction migration(db_.get());
        if (!migration.active()) {
            error = app::sqlite::error_message(db_.get());
            return false;
        }
        // Only the missing columns are added, as SQLite has no IF NOT EXISTS for them and a second
        // ADD COLUMN of the same name fails.
        for (const auto& [present, name] : {std::pair{hits, "first_word_hits"}, std::pair{total, "first_word_total"}}) {
            if (present) continue;
            // SQLite accepts a new NOT NULL column only with a default that is not null; the 0
            // also becomes the value of the rows already there.
            const std::string sql =
                std::string("ALTER TABLE stats_daily ADD COLUMN ") + name + " INTEGER NOT NULL DEFAULT 0";
            if (!exec(sql.c_str(), error)) return false;
        }
        if (!migration.commit()) {
            error = app::sqlite::error_message(db_.get());
            return false;
        }
    }

    // write_meta() neither locks nor begins a transaction, so both are done here. The version is
    // written last, once the columns it stands for exist.
    std::lock_guard lock(mutex_);
    app::sqlite::Transaction version(db_.get());
    if (!version.active()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    if (!write_meta("schema_version", "2", error)) return false;
    if (!version.commit()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    return true;
}

bool StatsStore::add_batch(const BatchTotals& batch, std::string& error) {
    // An empty batch succeeds without taking the lock or writing to the file.
    if (batch.daily.empty() && batch.hourly.empty()) return true;
    std::lock_guard lock(mutex_);
    app::sqlite::Transaction transaction(db_.get());
    if (!transaction.active()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    if (!batch.daily.empty()) {
        // Adds to the day's row if there is one: 4 stored and 5 in the batch make 9. The
        // first-word columns are not named, so a new row gets their default 0 and an existing row
        // keeps its counts.
        app::sqlite::Statement upsert(
            db_.get(),
            "INSERT INTO stats_daily(day_key, cjk, latin, digit, punct, other, active_ms) VALUES(?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(day_key) DO UPDATE SET cjk = cjk + excluded.cjk, latin = latin + excluded.latin, "
            "digit = digit + excluded.digit, punct = punct + excluded.punct, other = other + excluded.other, "
            "active_ms = active_ms + excluded.active_ms");
        if (!upsert.valid()) {
            error = failure("prepare daily upsert");
            return false;
        }
        for (const DailyTotals& row : batch.daily) {
            int column = 0;
            for (const std::uint64_t value :
                 {std::uint64_t(row.day_key), row.cjk, row.latin, row.digit, row.punct, row.other, row.active_ms})
                upsert.bind_int64(++column, static_cast<std::int64_t>(value));
            if (!upsert.step_done()) {
                error = failure("write daily");
                return false;
            }
            // A finished statement has to be reset before it can be bound and run for the next
            // row.
            upsert.reset();
        }
    }
    // Shares the transaction with the daily rows, so a failure here keeps the days from being
    // committed without their hours.
    if (!batch.hourly.empty()) {
        app::sqlite::Statement upsert(db_.get(),
                                    "INSERT INTO stats_hourly(day_key, hour, chars, active_ms) VALUES(?, ?, ?, ?) "
                                    "ON CONFLICT(day_key, hour) DO UPDATE SET chars = chars + excluded.chars, "
                                    "active_ms = active_ms + excluded.active_ms");
        if (!upsert.valid()) {
            error = failure("prepare hourly upsert");
            return false;
        }
        for (const HourlyTotals& row : batch.hourly) {
            upsert.bind_int64(1, row.day_key);
            upsert.bind_int64(2, row.hour);
            upsert.bind_int64(3, static_cast<std::int64_t>(row.chars));
            upsert.bind_int64(4, static_cast<std::int64_t>(row.active_ms));
            if (!upsert.step_done()) {
                error = failure("write hourly");
                return false;
            }
            upsert.reset();
        }
    }
    // Runs after the rows are written and before the commit, so the stored first day changes
    // together with them.
    if (!refresh_first_day(error)) return false;
    if (!transaction.commit()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    return true;
}

bool StatsStore::add_first_word(int key, bool hit, std::string& error) {
    std::lock_guard lock(mutex_);
    app::sqlite::Transaction transaction(db_.get());
    if (!transaction.active()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    // A day without a row gets one with zero typing counts; on an existing row only the two
    // first-word columns change, so add_batch() and this method can come in either order.
    app::sqlite::Statement upsert(
        db_.get(),
        "INSERT INTO stats_daily(day_key, cjk, latin, digit, punct, other, active_ms, first_word_hits, "
        "first_word_total) VALUES(?, 0, 0, 0, 0, 0, 0, ?, ?) ON CONFLICT(day_key) DO UPDATE SET "
        "first_word_hits = first_word_hits + excluded.first_word_hits, "
        "first_word_total = first_word_total + excluded.first_word_total");
    if (!upsert.valid()) {
        error = failure("prepare first-word upsert");
        return false;
    }
    upsert.bind_int64(1, key);
    // Every call adds 1 to the total and a hit also 1 to the hits: two hits and a miss give 2 of
    // 3.
    upsert.bind_int64(2, hit ? 1 : 0);
    upsert.bind_int64(3, 1);
    if (!upsert.step_done()) {
        error = failure("write first-word");
        return false;
    }
    if (!refresh_first_day(error)) return false;
    if (!transaction.commit()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    return true;
}

// Called with the mutex held and inside the caller's transaction, after its inserts or deletes.
bool StatsStore::refresh_first_day(std::string& error) {
    app::sqlite::Statement first(db_.get(), "SELECT MIN(day_key) FROM stats_daily");
    if (!first.valid() || !first.step_row()) {
        error = failure("read first_day");
        return false;
    }
    // MIN over an empty table still yields one row, holding NULL; the entry is then removed, which
    // read_first_day() reports as not found.
    if (first.column_is_null(0)) return exec("DELETE FROM stats_meta WHERE key = 'first_day'", error);
    return write_meta("first_day", std::to_string(first.column_int64(0)), error);
}

// Inserts the entry or replaces its value. The caller holds the mutex and owns the transaction;
// the chain stops at the first step that fails, so the message is about that step.
bool StatsStore::write_meta(const std::string& key, const std::string& value, std::string& error) {
    app::sqlite::Statement upsert(db_.get(), "INSERT INTO stats_meta(key, value) VALUES(?, ?) "
                                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!upsert.valid() || !upsert.bind_text(1, key) || !upsert.bind_text(2, value) || !upsert.step_done()) {
        error = failure("write meta");
        return false;
    }
    return true;
}

// For callers that hold neither the mutex nor a transaction, such as prune_if_due().
bool StatsStore::write_meta_in_transaction(const std::string& key, const std::string& value, std::string& error) {
    std::lock_guard lock(mutex_);
    app::sqlite::Transaction transaction(db_.get());
    if (!transaction.active()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    if (!write_meta(key, value, error)) return false;
    if (!transaction.commit()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    return true;
}

// A key that is not there counts as deleted, since a DELETE without a match also completes. The
// caller holds the mutex.
bool StatsStore::delete_meta(const std::string& key, std::string& error) {
    app::sqlite::Statement remove(db_.get(), "DELETE FROM stats_meta WHERE key = ?");
    if (!remove.valid() || !remove.bind_text(1, key) || !remove.step_done()) {
        error = failure("delete meta");
        return false;
    }
    return true;
}

// A missing key is no error: the result is true with `found` false and `value` empty. False means
// the read itself failed. It takes the mutex, so it is not for use by a method that already holds
// it.
bool StatsStore::read_meta(const std::string& key, std::string& value, bool& found, std::string& error) {
    std::lock_guard lock(mutex_);
    found = false;
    value.clear();
    app::sqlite::Statement query(db_.get(), "SELECT value FROM stats_meta WHERE key = ?");
    if (!query.valid() || !query.bind_text(1, key)) {
        error = failure("read meta");
        return false;
    }
    const int step = query.step();
    if (step == app::sqlite::result_row) {
        found = true;
        value = query.column_text(0);
        return true;
    }
    if (step == app::sqlite::result_done) return true;
    error = failure("read meta");
    return false;
}

// Prunes at most once for a given `today`. It holds no lock itself, because each of the steps it
// calls takes the mutex.
bool StatsStore::prune_if_due(int days, int today, RetentionResult& result, std::string& error) {
    result = {};
    std::string text;
    bool found = false;
    if (!read_meta("last_retention_day", text, found, error)) return false;
    long long last = 0;
    // A missing, unreadable or non-positive entry counts as never pruned, so bad text leads to
    // another run and not to an error.
    if (!found || !parse_decimal(text, last) || last <= 0) last = 0;
    // Tests for equality, so a stored day later than today, as after the clock was set back, also
    // leads to a run.
    if (last == today) {
        result.already_done = true;
        return true;
    }
    if (int cutoff = 0; retention_cutoff(days, today, cutoff)) {
        if (!prune_before(cutoff, result.deleted_days, error)) return false;
    }
    // Recorded only after a successful prune, so that a failed one is tried again at the next
    // call. With no limit set nothing is deleted, but the day is still marked as done.
    return write_meta_in_transaction("last_retention_day", std::to_string(today), error);
}

// Deletes the days before `cutoff` and keeps that day itself. `deleted_days` can be set before a
// later step fails, so it holds only when the result is true.
bool StatsStore::prune_before(int cutoff, std::uint64_t& deleted_days, std::string& error) {
    deleted_days = 0;
    std::lock_guard lock(mutex_);
    app::sqlite::Transaction transaction(db_.get());
    if (!transaction.active()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    const auto remove_before = [&](const char* sql, const char* label) {
        app::sqlite::Statement remove(db_.get(), sql);
        if (remove.valid() && remove.bind_int64(1, cutoff) && remove.step_done()) return true;
        error = failure(label);
        return false;
    };
    if (!remove_before("DELETE FROM stats_daily WHERE day_key < ?", "clear daily")) return false;
    // Must be read before the hourly delete, which replaces the connection's count of changed
    // rows.
    deleted_days = static_cast<std::uint64_t>(app::sqlite::changes(db_.get()));
    if (!remove_before("DELETE FROM stats_hourly WHERE day_key < ?", "clear hourly")) return false;
    if (!refresh_first_day(error)) return false;
    if (!transaction.commit()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    return true;
}

bool StatsStore::clear_all(std::uint64_t& deleted_days, std::string& error) {
    deleted_days = 0;
    std::lock_guard lock(mutex_);
    app::sqlite::Transaction transaction(db_.get());
    if (!transaction.active()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    if (!app::sqlite::execute(db_.get(), "DELETE FROM stats_daily")) {
        error = failure("clear all daily");
        return false;
    }
    // Read here for the same reason as in prune_before(): the next delete would replace the count
    // of days.
    deleted_days = static_cast<std::uint64_t>(app::sqlite::changes(db_.get()));
    if (!app::sqlite::execute(db_.get(), "DELETE FROM stats_hourly")) {
        error = failure("clear all hourly");
        return false;
    }
    // With the retention mark gone, the next prune_if_due() runs even if one was done today.
    if (!refresh_first_day(error) || !delete_meta("last_retention_day", error)) return false;
    if (!transaction.commit()) {
        error = app::sqlite::error_message(db_.get());
        return false;
    }
    return true;
}

bool StatsStore::query_daily(std::vector<DailyStatsRow>& rows, std::string& error) {
    std::lock_guard lock(mutex_);
    rows.clear();
    app::sqlite::Statement query(db_.get(), "SELECT day_key, cjk, latin, digit, punct, other, active_ms, "
                                          "first_word_hits, first_word_total FROM stats_daily ORDER BY day_key");
    // -1 is neither the row nor the done code, so a statement that failed to prepare skips the
    // loop and ends in the error path.
    int step = query.valid() ? query.step() : -1;
    for (; step == app::sqlite::result_row; step = query.step()) {
        DailyStatsRow& row = rows.emplace_back();
        // The pointers follow the order of the SELECT list, as result columns are read by
        // position, from 0.
        std::int64_t* fields[] = {&row.day_key, &row.cjk,       &row.latin,           &row.digit,           &row.punct,
                                  &row.other,   &row.active_ms, &row.first_word_hits, &row.first_word_total};
        for (int i = 0; i < 9; ++i) *fields[i] = query.column_int64(i);
    }
    if (step == app::sqlite::result_done) return true;
    // An error can come after some rows were read; they are dropped so that a caller does not take
    // a part for the whole.
    rows.clear();
    error = failure("query daily");
    return false;
}

// Returns the hours that have a row, in ascending order; an hour without typing is absent, and a
// day without rows gives an empty list and true.
bool StatsStore::query_hourly(int key, std::vector<HourlyTotals>& rows, std::string& error) {
    std::lock_guard lock(mutex_);
    rows.clear();
    app::sqlite::Statement query(db_.get(),
                               "SELECT day_key, hour, chars, active_ms FROM stats_hourly WHERE day_key = ? ORDER BY hour");
    int step = query.valid() && query.bind_int64(1, key) ? query.step() : -1;
    for (; step == app::sqlite::result_row; step = query.step()) {
        rows.push_back({static_cast<int>(query.column_int64(0)), static_cast<int>(query.column_int64(1)),
                        static_cast<std::uint64_t>(query.column_int64(2)),
                        static_cast<std::uint64_t>(query.column_int64(3))});
    }
    if (step == app::sqlite::result_done) return true;
    rows.clear();
    error = failure("query hourly");
    return false;
}

// `key` is set only when `found` is true. No entry is a normal result, but an entry that is not a
// number is an error.
bool StatsStore::read_first_day(int& key, bool& found, std::string& error) {
    std::string text;
    bool present = false;
    found = false;
    if (!read_meta("first_day", text, present, error)) return false;
    if (!present) return true;
    long long value = 0;
    if (!parse_decimal(text, value)) {
        error = "stats store: invalid first_day value \"" + text + "\"";
        return false;
    }
    key = static_cast<int>(value);
    found = true;
    return true;
}

StatisticsService::StatisticsService() = default;

// Also fine after an explicit shutdown(): by then there is no worker to stop and no store to close
// unless one was opened since.
StatisticsService::~StatisticsService() { shutdown(); }

StatsStore* StatisticsService::open_store() {
    std::lock_guard lock(store_mutex_);
    // A failed opening leaves `store_` empty, so the next call tries again and logs again. The
    // pointer returned stays owned by the service and is valid until close_store().
    if (store_) return store_.get();
    const std::filesystem::path path = config::data_paths().text_file(kStatsFileName);
    std::string error;
    if (path.empty()) {
        error = "no data folder";
    } else {
        store_ = StatsStore::open(path, error);
    }
    if (!store_) diagnostic_log::log("stats: unable to open stats.db: {}", error);
    return store_.get();
}

void apply_retention(StatsStore& store) {
    std::uint32_t days = 0;
    // A setting that cannot be parsed becomes 0 days, which deletes nothing.
    if (!parse_retention(config::statistics_retention(), days)) days = 0;
    RetentionResult result;
    std::string error;
    if (!store.prune_if_due(static_cast<int>(days), today_key(), result, error))
        diagnostic_log::log("stats: retention cleanup failed: {}", error);
}

void StatisticsService::record_first_word_hit(bool hit, int key) {
    // Taken at the time of the call and not when the job runs, so a hit just before midnight stays
    // on its day.
    if (key == 0) key = today_key();
    std::lock_guard lock(worker_mutex_);
    // Checked under the same lock that shutdown() sets it under, so no worker can be created after
    // shut-down.
    if (stopped_) return;
    if (!worker_) worker_ = std::make_unique<app::BackgroundWorker>(true);
    // The setting is read and the database written on the worker, so the caller does not wait for
    // the disk. The job keeps `this`, one more reason why the service stops its worker before it
    // goes.
    worker_->post([this, hit, key] {
        config::reload_if_changed();
        if (!config::statistics_enabled()) return;
        StatsStore* store = open_store();
        if (!store) return;
        std::string error;
        if (!store->add_first_word(key, hit, error))
            diagnostic_log::log("stats: failed to record the first-word hit: {}", error);
    });
}

void StatisticsService::shutdown() {
    // The worker is moved out under the lock but stopped outside it, so a call to
    // record_first_word_hit() meanwhile returns at once instead of waiting for the stop.
    std::unique_ptr<app::BackgroundWorker> worker;
    {
        std::lock_guard lock(worker_mutex_);
        stopped_ = true;
        worker = std::move(worker_);
    }
    // Comes before close_store(), because a running job uses the plain pointer it got from
    // open_store().
    if (worker) worker->stop();
    close_store();
}

void StatisticsService::close_store() {
    // Declared outside the inner block, so the store is destroyed, and its database closed, after
    // the mutex is released. A later open_store() opens the file anew.
    std::unique_ptr<StatsStore> closing;
    {
        std::lock_guard lock(store_mutex_);
        closing = std::move(store_);
    }
}

}  // namespace stats
