/*
 * Turns a broken-down date and time into lists of written forms, and holds the calendar arithmetic
 * and Chinese numerals those lists need. date_formats and time_formats build their full list on
 * each call and blank the texts that do not suit the kind, so position and id stay fixed and the
 * caller drops the empty ones. Civil dates go through days_from_civil to a plain day count, from
 * which both the weekday and the lunar date are derived. There is no mutable shared state; the
 * tables are constants, and the formatters print fields as given, without validating them.
 */
#include "engine/schemes/date_time_formats.h"

#include <fmt/format.h>

#include <array>
#include <bit>

#include "engine/schemes/number_modes.h"

namespace tarnwick::local_modes {
namespace {

// The four weekday tables share one order, Sunday first, because weekday_name indexes them
// directly with the 0 = Sunday weekday.
constexpr std::array<const char*, 7> kWeekdayLong = {"星期日", "星期一", "星期二", "星期三",
                                                     "星期四", "星期五", "星期六"};
constexpr std::array<const char*, 7> kWeekdayShort = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
constexpr std::array<const char*, 7> kWeekdayEnShort = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kWeekdayEnFull = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// For digit-by-digit text such as years, where zero must be written; kNumberWords leaves zero
// blank instead, so that 20 comes out as 二十 with nothing after it.
constexpr std::array<const char*, 10> kYearDigits = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr std::array<const char*, 10> kNumberWords = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Stems and branches cycle independently, with periods 10 and 12; both start at 0 for a year that
// leaves no remainder after subtracting 4.
constexpr std::array<const char*, 10> kStems = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
constexpr std::array<const char*, 12> kBranches = {"子", "丑", "寅", "卯", "辰", "巳",
                                                   "午", "未", "申", "酉", "戌", "亥"};

// One word per lunar year from 1900. Bits 0-3: the leap month (0 = none); bits 15..4: months
// 1..12, set for 30 days; bit 16: the leap month has 30 days. Checked against computed
// new moons (UTC+8) for every month of 1900-2100. Two words differ from the table that
// circulates widely: 1996 (its fifth to eighth months start on the new-moon days, so the
// Mid-Autumn Festival falls on 27 September) and 2033 (the leap month is the eleventh,
// as the calendar rules place it, not the seventh).
constexpr std::int32_t kFirstLunarYear = 1900;
// Worked example, 1900 = 0x04bd8: the low digit 8 makes the eighth month the leap month, bit 16 is
// clear so that leap month has 29 days, and 0x4bd gives 30 days to months 2, 5, 7, 8, 9, 10 and
// 12. The year is 348 + 7 + 29 = 384 days long.
constexpr std::array<std::uint32_t, 201> kLunarYears = {
    0x04bd8, 0x04ae0, 0x0a570, 0x054d5, 0x0d260, 0x0d950, 0x16554, 0x056a0, 0x09ad0, 0x055d2,  // 1900
    0x04ae0, 0x0a5b6, 0x0a4d0, 0x0d250, 0x1d255, 0x0b540, 0x0d6a0, 0x0ada2, 0x095b0, 0x14977,  // 1910
    0x04970, 0x0a4b0, 0x0b4b5, 0x06a50, 0x06d40, 0x1ab54, 0x02b60, 0x09570, 0x052f2, 0x04970,  // 1920
    0x06566, 0x0d4a0, 0x0ea50, 0x06e95, 0x05ad0, 0x02b60, 0x186e3, 0x092e0, 0x1c8d7, 0x0c950,  // 1930
    0x0d4a0, 0x1d8a6, 0x0b550, 0x056a0, 0x1a5b4, 0x025d0, 0x092d0, 0x0d2b2, 0x0a950, 0x0b557,  // 1940
    0x06ca0, 0x0b550, 0x15355, 0x04da0, 0x0a5b0, 0x14573, 0x052b0, 0x0a9a8, 0x0e950, 0x06aa0,  // 1950
    0x0aea6, 0x0ab50, 0x04b60, 0x0aae4, 0x0a570, 0x05260, 0x0f263, 0x0d950, 0x05b57, 0x056a0,  // 1960
    0x096d0, 0x04dd5, 0x04ad0, 0x0a4d0, 0x0d4d4, 0x0d250, 0x0d558, 0x0b540, 0x0b6a0, 0x195a6,  // 1970
    0x095b0, 0x049b0, 0x0a974, 0x0a4b0, 0x0b27a, 0x06a50, 0x06d40, 0x0af46, 0x0ab60, 0x09570,  // 1980
    0x04af5, 0x04970, 0x064b0, 0x074a3, 0x0ea50, 0x06b58, 0x05ac0, 0x0ab60, 0x096d5, 0x092e0,  // 1990
    0x0c960, 0x0d954, 0x0d4a0, 0x0da50, 0x07552, 0x056a0, 0x0abb7, 0x025d0, 0x092d0, 0x0cab5,  // 2000
    0x0a950, 0x0b4a0, 0x0baa4, 0x0ad50, 0x055d9, 0x04ba0, 0x0a5b0, 0x15176, 0x052b0, 0x0a930,  // 2010
    0x07954, 0x06aa0, 0x0ad50, 0x05b52, 0x04b60, 0x0a6e6, 0x0a4e0, 0x0d260, 0x0ea65, 0x0d530,  // 2020
    0x05aa0, 0x076a3, 0x096d0, 0x04afb, 0x04ad0, 0x0a4d0, 0x1d0b6, 0x0d250, 0x0d520, 0x0dd45,  // 2030
    0x0b5a0, 0x056d0, 0x055b2, 0x049b0, 0x0a577, 0x0a4b0, 0x0aa50, 0x1b255, 0x06d20, 0x0ada0,  // 2040
    0x14b63, 0x09370, 0x049f8, 0x04970, 0x064b0, 0x168a6, 0x0ea50, 0x06b20, 0x1a6c4, 0x0aae0,  // 2050
    0x092e0, 0x0d2e3, 0x0c960, 0x0d557, 0x0d4a0, 0x0da50, 0x05d55, 0x056a0, 0x0a6d0, 0x055d4,  // 2060
    0x052d0, 0x0a9b8, 0x0a950, 0x0b4a0, 0x0b6a6, 0x0ad50, 0x055a0, 0x0aba4, 0x0a5b0, 0x052b0,  // 2070
    0x0b273, 0x06930, 0x07337, 0x06aa0, 0x0ad50, 0x14b55, 0x04b60, 0x0a570, 0x054e4, 0x0d260,  // 2080
    0x0e968, 0x0d520, 0x0daa0, 0x16aa6, 0x056d0, 0x04ae0, 0x0a9d4, 0x0a4d0, 0x0d150, 0x0f252,  // 2090
    0x0d520,                                                                                    // 2100
};
// days_from_civil(1900, 1, 31) is -25537: lunar year 1900 began that day.
constexpr std::int64_t kLunarEpochOffset = 25537;

int leap_month(std::uint32_t word) { return static_cast<int>(word & 0xf); }
// Returns 0 for a year without a leap month, so lunar_year_days can add the result
// unconditionally.
int leap_month_days(std::uint32_t word) { return leap_month(word) == 0 ? 0 : (word & 0x10000) ? 30 : 29; }
// Month 1 is tested at bit 15 and month 12 at bit 4. The month must be 1-12: 13 would read the
// leap month number as a length.
int lunar_month_days(std::uint32_t word, int month) { return (word & (0x8000u >> (month - 1))) ? 30 : 29; }
// 348 is twelve months of 29 days; each set bit among bits 15..4 adds the thirtieth day of one
// month. The mask keeps the leap month bits out of the count.
int lunar_year_days(std::uint32_t word) {
    return 348 + std::popcount(word & 0xfff0u) + leap_month_days(word);
}

// Formatting goes through unsigned, so no minus sign is printed; a negative field would show up as
// a very large number.
unsigned u(std::int32_t value) { return static_cast<unsigned>(value); }

// The index comes from weekday_index, which keeps it within 0-6 whatever the weekday field holds.
const char* weekday_name(const std::array<const char*, 7>& table, const DateTimeParts& parts) {
    return table[static_cast<std::size_t>(weekday_index(parts))];
}

// Maps 0 and 12 to 12, and 13 to 1, as a twelve-hour clock shows them.
unsigned hour12(const DateTimeParts& p) {
    const unsigned h = u(p.hour) % 12;
    return h == 0 ? 12 : h;
}
bool before_noon(const DateTimeParts& p) { return u(p.hour) < 12; }
const char* period_word(const DateTimeParts& p) { return before_noon(p) ? "上午" : "下午"; }

std::string ymd_dash(const DateTimeParts& p) { return fmt::format("{:04}-{:02}-{:02}", u(p.year), u(p.month), u(p.day)); }
std::string ymd_cn(const DateTimeParts& p) { return fmt::format("{}年{}月{}日", u(p.year), u(p.month), u(p.day)); }
std::string md_cn(const DateTimeParts& p) { return fmt::format("{}月{}日", u(p.month), u(p.day)); }
std::string hm(const DateTimeParts& p) { return fmt::format("{:02}:{:02}", u(p.hour), u(p.minute)); }
std::string hms(const DateTimeParts& p) { return fmt::format("{:02}:{:02}:{:02}", u(p.hour), u(p.minute), u(p.second)); }
std::string period_hm(const DateTimeParts& p) { return fmt::format("{}{}:{:02}", period_word(p), hour12(p), u(p.minute)); }

// Spoken style: 14:30 gives 下午两点半, 9:05 gives 上午九点五分 and 9:00 gives 上午九点.
std::string colloquial_time(const DateTimeParts& p) {
    std::string text = period_word(p);
    // Two o'clock is said 两点, not 二点. Testing the remainder catches both 2 and 14, while 12 still
    // reads 十二.
    text += u(p.hour) % 12 == 2 ? std::string("两") : chinese_number(hour12(p));
    text += "点";
    const unsigned minute = u(p.minute);
    // A zero minute adds nothing: chinese_number(0) is empty and would leave a bare 分 behind.
    if (minute == 30)
        text += "半";
    else if (minute != 0)
        text += chinese_number(minute) + "分";
    return text;
}

}  // namespace

bool is_leap_year(std::int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(std::int32_t year, std::int32_t month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Checked before the table lookup, which would otherwise be indexed out of range. A result of
    // 0 also makes any positive day fail a caller's day check.
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap_year(year)) return 29;
    return kDays[static_cast<std::size_t>(month - 1)];
}

// Counts years from March, so a leap day falls at the end of its year and month lengths follow one
// linear formula. For 1970-01-01, y is 1969, era 4, year_of_era 369 and day_of_year 306;
// day_of_era is 135080, and 4 * 146097 + 135080 - 719468 = 0. The date itself is not validated
// here.
std::int64_t days_from_civil(std::int32_t year, std::int32_t month, std::int32_t day) {
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    // Rounds down for negative years too: y = -1 gives era -1 and year_of_era 399, whereas plain
    // division would give era 0 and a negative year_of_era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t m = month;
    // Months are renumbered from March = 0 to February = 11, and (153 * m + 2) / 5 yields the days
    // before each: 0, 31, 61, 92 and so on.
    const std::int64_t day_of_year = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 146097 is the number of days in 400 Gregorian years; 719468 moves day zero from 1 March of
    // year 0 to 1 January 1970.
    return era * 146097 + day_of_era - 719468;
}

// Day 0 was a Thursday, hence the 4. The remainder is negative for early dates and is shifted up
// by 7: 31 January 1900 gives -25533 % 7 = -4, so 3, a Wednesday.
int weekday_of(std::int32_t year, std::int32_t month, std::int32_t day) {
    const std::int64_t w = (days_from_civil(year, month, day) + 4) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

// The comparison is made on the unsigned value, so a negative weekday also ends up as 6.
int weekday_index(const DateTimeParts& parts) {
    const unsigned w = u(parts.weekday);
    return static_cast<int>(w > 6 ? 6 : w);
}

std::string chinese_digits(unsigned value) {
    std::string text;
    for (char digit : std::to_string(value)) text += kYearDigits[static_cast<std::size_t>(digit - '0')];
    return text;
}

// Below 10 the word stands alone, 10 is 十, 15 is 十五 and 20 is 二十: the tens digit is spoken only
// from 20 on, and a zero unit is silent.
std::string chinese_number(unsigned value) {
    if (value >= 100) return chinese_digits(value);  // no caller passes such values
    if (value < 10) return kNumberWords[value];
    std::string text = value >= 20 ? kNumberWords[value / 10] : "";
    text += "十";
    text += kNumberWords[value % 10];
    return text;
}

// Zeros are padded on the left up to min_width; longer values are kept whole, never cut.
std::string financial_digits(unsigned value, unsigned min_width) {
    std::string digits = std::to_string(value);
    if (digits.size() < min_width) digits.insert(0, min_width - digits.size(), '0');
    std::string text;
    for (char digit : digits) text += financial_digit_names[static_cast<std::size_t>(digit - '0')];
    return text;
}

// Leaves offset untouched when it returns false. Offset 0 is 31 January 1900 itself, the first day
// of the first table year.
bool lunar_day_offset(std::int32_t year, std::int32_t month, std::int32_t day, std::int64_t& offset) {
    // Validates before converting, since days_from_civil would turn an impossible day such as 30
    // February into a day in March without complaint.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    const std::int64_t d = days_from_civil(year, month, day) + kLunarEpochOffset;
    if (d < 0) return false;
    offset = d;
    return true;
}

// Peels whole lunar years, then months, off the day offset until the rest falls inside one month.
// For 1 March 1900 the offset is 29; the first month of 1900 has 29 days, so 0 remains in month 2
// and the text is 庚子年二月一日.
std::string lunar_date_text(const DateTimeParts& parts) {
    std::int64_t d = 0;
    if (!lunar_day_offset(parts.year, parts.month, parts.day, d)) return {};
    std::size_t index = 0;
    // After the loop d is the zero-based day within the lunar year at index. Dates in January or
    // early February may therefore still carry the previous year's name.
    for (; index < kLunarYears.size(); ++index) {
        const int length = lunar_year_days(kLunarYears[index]);
        if (d < length) break;
        d -= length;
    }
    // The date lies after the end of lunar year 2100, the last one in the table.
    if (index == kLunarYears.size()) return {};
    const std::uint32_t word = kLunarYears[index];
    const std::int32_t lunar_year = kFirstLunarYear + static_cast<std::int32_t>(index);

    int month = 0;
    bool leap = false;
    for (int k = 1; k <= 12 && month == 0; ++k) {
        if (d < lunar_month_days(word, k)) {
            month = k;
            break;
        }
        d -= lunar_month_days(word, k);
        // The leap month directly follows the ordinary month of the same number, so it is tested
        // before moving to k + 1. In 1900 offsets 207-235 and the next one are month 8, and 236 is
        // the first day of 闰八月. A leap month number of 0 matches no k.
        if (k == leap_month(word)) {
            if (d < leap_month_days(word)) {
                month = k;
                leap = true;
                break;
            }
            d -= leap_month_days(word);
        }
    }
    if (month == 0) return {};  // cannot happen: d is below the year's length

    // 2024 - 4 = 2020 leaves 0 for the stem and 4 for the branch, giving 甲辰. lunar_year is at
    // least 1900, so neither remainder can be negative.
    std::string text = kStems[static_cast<std::size_t>((lunar_year - 4) % 10)];
    text += kBranches[static_cast<std::size_t>((lunar_year - 4) % 12)];
    text += "年";
    if (leap) text += "闰";
    text += chinese_number(static_cast<unsigned>(month)) + "月";
    // d counts from 0, day numbers from 1.
    text += chinese_number(static_cast<unsigned>(d + 1)) + "日";
    return text;
}

// A keyword keeps the day forms plus the two that include the clock, a full date only the day
// forms, and a year with month only the five ym forms. The order is the order in which
// date_time_candidates offers and truncates them.
std::vector<FormattedValue> date_formats(const DateTimeParts& p, DateTimeKind kind) {
    const bool now = kind == DateTimeKind::Keyword;
    const bool day_modes = now || kind == DateTimeKind::FullDate;
    const bool year_month = kind == DateTimeKind::YearMonth;
    // Its text argument is evaluated even when keep is false, so every formatter here runs for
    // every kind and must cope with the parts it is given.
    auto only = [](bool keep, std::string text) { return keep ? std::move(text) : std::string(); };
    return {
        {"date:ymd_cn", only(day_modes, ymd_cn(p))},
        {"date:ymd_dash", only(day_modes, ymd_dash(p))},
        {"date:ymd_slash", only(day_modes, fmt::format("{:04}/{:02}/{:02}", u(p.year), u(p.month), u(p.day)))},
        {"date:ymd_dot", only(day_modes, fmt::format("{:04}.{:02}.{:02}", u(p.year), u(p.month), u(p.day)))},
        {"date:ymd_compact", only(day_modes, fmt::format("{:04}{:02}{:02}", u(p.year), u(p.month), u(p.day)))},
        {"date:yy_md_cn", only(day_modes, fmt::format("{:02}年{}月{}日", u(p.year) % 100, u(p.month), u(p.day)))},
        {"date:md_cn", only(day_modes, md_cn(p))},
        {"date:md_dash", only(day_modes, fmt::format("{:02}-{:02}", u(p.month), u(p.day)))},
        {"date:md_compact", only(day_modes, fmt::format("{:02}{:02}", u(p.month), u(p.day)))},
        {"date:ymd_cn_week", only(day_modes, ymd_cn(p) + " " + weekday_name(kWeekdayLong, p))},
        {"date:md_cn_week", only(day_modes, md_cn(p) + " " + weekday_name(kWeekdayShort, p))},
        {"date:ymd_dash_week", only(day_modes, ymd_dash(p) + " " + weekday_name(kWeekdayEnShort, p))},
        {"date:ymd_dash_hm", only(now, ymd_dash(p) + " " + hm(p))},
        {"date:md_cn_hm", only(now, md_cn(p) + " " + hm(p))},
        {"date:ymd_chinese", only(day_modes, chinese_digits(u(p.year)) + "年" + chinese_number(u(p.month)) + "月" +
                                                 chinese_number(u(p.day)) + "日")},
        {"date:ymd_financial", only(day_modes, financial_digits(u(p.year), 1) + "年" + financial_digits(u(p.month), 1) +
                                                   "月" + financial_digits(u(p.day), 2) + "日")},
        {"date:lunar", only(day_modes, lunar_date_text(p))},
        {"date:ym_cn", only(year_month, fmt::format("{}年{}月", u(p.year), u(p.month)))},
        {"date:ym_dash", only(year_month, fmt::format("{:04}-{:02}", u(p.year), u(p.month)))},
        {"date:ym_slash", only(year_month, fmt::format("{:04}/{:02}", u(p.year), u(p.month)))},
        {"date:ym_dot", only(year_month, fmt::format("{:04}.{:02}", u(p.year), u(p.month)))},
        {"date:ym_chinese", only(year_month, chinese_digits(u(p.year)) + "年" + chinese_number(u(p.month)) + "月")},
    };
}

// A keyword keeps all 13 texts, HourMinute seven, HourMinuteSecond the three with seconds, and
// DateAndHour the three that include a date.
std::vector<FormattedValue> time_formats(const DateTimeParts& p, DateTimeKind kind) {
    const bool k0 = kind == DateTimeKind::Keyword;
    const bool k3 = k0 || kind == DateTimeKind::HourMinute;
    const bool k4 = k0 || kind == DateTimeKind::HourMinuteSecond;
    const bool k5 = k0 || kind == DateTimeKind::DateAndHour;
    // Typed seconds keep only time:ymd_hms, because the other two dated forms would drop them.
    const bool k56 = k5 || kind == DateTimeKind::DateAndSeconds;
    const char* meridiem = before_noon(p) ? "AM" : "PM";
    const char* meridiem_lower = before_noon(p) ? "am" : "pm";
    auto only = [](bool keep, std::string text) { return keep ? std::move(text) : std::string(); };
    return {
        {"time:hm", only(k3, hm(p))},
        {"time:hms", only(k4, hms(p))},
        {"time:hm_compact", only(k3, fmt::format("{:02}{:02}", u(p.hour), u(p.minute)))},
        {"time:hms_compact", only(k4, fmt::format("{:02}{:02}{:02}", u(p.hour), u(p.minute), u(p.second)))},
        {"time:period_hm", only(k3, period_hm(p))},
        {"time:period_hm_cn", only(k3, fmt::format("{}{}点{:02}分", period_word(p), hour12(p), u(p.minute)))},
        {"time:period_colloquial", only(k3, colloquial_time(p))},
        {"time:hm_meridiem", only(k3, fmt::format("{}:{:02} {}", hour12(p), u(p.minute), meridiem))},
        {"time:hm_meridiem_lower", only(k3, fmt::format("{}:{:02}{}", hour12(p), u(p.minute), meridiem_lower))},
        {"time:hms_meridiem",
         only(k4, fmt::format("{:02}:{:02}:{:02} {}", hour12(p), u(p.minute), u(p.second), meridiem))},
        {"time:ymd_hms", only(k56, ymd_dash(p) + " " + hms(p))},
        {"time:ymd_cn_hm", only(k5, ymd_cn(p) + " " + hm(p))},
        {"time:md_cn_period_hm", only(k5, md_cn(p) + " " + period_hm(p))},
    };
}

// The 星期天 entry is an alternative word for Sunday; on other days its text is empty but the entry
// remains, so the id list does not change.
std::vector<FormattedValue> week_formats(const DateTimeParts& p) {
    return {
        {"week:cn", weekday_name(kWeekdayLong, p)},
        {"week:cn_sunday", p.weekday == 0 ? "星期天" : ""},
        {"week:en_full", weekday_name(kWeekdayEnFull, p)},
        {"week:en", weekday_name(kWeekdayEnShort, p)},
    };
}

}  // namespace tarnwick::local_modes
