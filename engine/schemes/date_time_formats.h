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

// Mode 0: a keyword (now); 1: a typed full date; 2: a typed year and month. Always 22 entries.
std::vector<FormattedValue> date_formats(const DateTimeParts& parts, int mode);
// Kind 0: a keyword; 3: h:mm; 4: h:mm:ss; 5: date and hour; 6: date with seconds. Always 13 entries.
std::vector<FormattedValue> time_formats(const DateTimeParts& parts, int kind);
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
