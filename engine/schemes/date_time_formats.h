#pragma once
// The written forms of dates, times and weekdays, the Chinese numerals they use, and the
// Chinese lunar calendar (lunar years 1900-2100).

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::local_modes {

struct DateTimeParts {
    std::int32_t year = 0;
    std::int32_t month = 0;  // 1-12
    std::int32_t day = 0;    // 1-31
    std::int32_t weekday = 0;  // 0 = Sunday
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
};

// One entry of a format list; an empty text means the format does not apply.
struct FormattedValue {
    const char* id;  // stable key, e.g. "date:ymd_cn"
    std::string text;
};

// What the user typed, which picks the formats that keep their text: the date formats serve
// Keyword, FullDate and YearMonth, the time formats Keyword and the four kinds after them.
enum class DateTimeKind : std::int32_t {
    Keyword = 0,  // a date or time keyword: the clock
    FullDate = 1,
    YearMonth = 2,
    HourMinute = 3,
    HourMinuteSecond = 4,
    DateAndHour = 5,     // minutes optional
    DateAndSeconds = 6,  // with hour and minutes
};

// Keyword, FullDate or YearMonth; every text is empty for the others. Always 22 entries.
std::vector<FormattedValue> date_formats(const DateTimeParts& parts, DateTimeKind kind);
// Keyword or a time kind; every text is empty for the others. Always 13 entries.
std::vector<FormattedValue> time_formats(const DateTimeParts& parts, DateTimeKind kind);
// Always 4 entries.
std::vector<FormattedValue> week_formats(const DateTimeParts& parts);

std::string chinese_digits(unsigned value);        // 2024 -> 二〇二四
std::string chinese_number(unsigned value);        // below 100: 21 -> 二十一, 0 -> ""
std::string financial_digits(unsigned value, unsigned min_width);  // 7, 2 -> 零柒

// "甲辰年一月一日"; "" outside lunar years 1900-2100 or for an invalid date.
std::string lunar_date_text(const DateTimeParts& parts);
// Days since 31 January 1900; false for an invalid or earlier date.
bool lunar_day_offset(std::int32_t year, std::int32_t month, std::int32_t day, std::int64_t& offset);

int days_in_month(std::int32_t year, std::int32_t month);  // 0 for a month outside 1-12
bool is_leap_year(std::int32_t year);
// Days since 1970-01-01, proleptic Gregorian.
std::int64_t days_from_civil(std::int32_t year, std::int32_t month, std::int32_t day);
int weekday_of(std::int32_t year, std::int32_t month, std::int32_t day);  // 0 = Sunday
int weekday_index(const DateTimeParts& parts);  // the weekday, values above 6 taken as 6

}  // namespace tarnwick::local_modes
