/*
 * Checks the date and time code from the bottom up: lunar dates, calendar arithmetic and numerals,
 * then the format lists, and finally the candidates, menu items and 'T' prefix check built on
 * keywords and typed digits. Almost every case passes a fixed reference moment, so results do not
 * depend on the day of the run; the two calls without a reference assert only a count and a match.
 * Format texts are looked up by id, and an empty text means the form does not apply. The candidate
 * counts follow from the non-empty texts in the format lists, so adding a form changes
 * expectations in several tests.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/schemes/date_time_formats.h"
#include "engine/schemes/date_time_modes.h"
#include "tests/support/test_support.h"

namespace lm = tarnwick::local_modes;

namespace {

// The weekday is derived from the date, so a fixture cannot contradict itself. The lunar test also
// passes the impossible 2023-02-29 through here, so weekday_of has to tolerate such a day.
lm::DateTimeParts parts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    lm::DateTimeParts p;
    p.year = y;
    p.month = mo;
    p.day = d;
    p.weekday = lm::weekday_of(y, mo, d);
    p.hour = h;
    p.minute = mi;
    p.second = s;
    return p;
}

// One-digit month and second, two-digit day and an afternoon hour, so padding and 12-hour
// conversion both show in the texts. Both samples are built during static initialization through
// weekday_of, which therefore must not rely on dynamically initialized globals of another source
// file.
const lm::DateTimeParts kSaturday = parts(2024, 2, 10, 14, 30, 5);
// Midnight covers the hour 0 that is written as 12. This day is a Saturday too, so Sunday needs
// its own cases below.
const lm::DateTimeParts kMillennium = parts(2000, 1, 1);

// Order and entry count are lost here, and a repeated id keeps its last text, so sizes are
// asserted on the vector itself. Lookups use at(), which throws on a missing id and so tells it
// apart from a form that is present but empty.
std::map<std::string, std::string> by_id(const std::vector<lm::FormattedValue>& values) {
    std::map<std::string, std::string> map;
    for (const auto& v : values) map[v.id] = v.text;
    return map;
}

using testsupport::texts;

}  // namespace

TEST(LunarDate, KnownDates) {
    struct Case {
        lm::DateTimeParts date;
        const char* lunar;
    };
    // Many rows sit at a month or year border: 2023-04-19 is day 29 of the leap second month and
    // 2023-04-20 starts the third. The range runs from 1900-01-31 to 2101-01-28, and one day
    // beyond either end gives an empty text, as do an impossible date and default parts.
    for (const Case& c : {
             Case{parts(2023, 3, 22), "癸卯年闰二月一日"},
             Case{parts(2023, 4, 20), "癸卯年三月一日"},
             Case{parts(2023, 4, 19), "癸卯年闰二月二十九日"},
             Case{parts(2024, 2, 10), "甲辰年一月一日"},
             Case{parts(2024, 2, 9), "癸卯年十二月三十日"},
             Case{parts(2000, 1, 1), "己卯年十一月二十五日"},
             Case{parts(1900, 1, 31), "庚子年一月一日"},
             Case{parts(1900, 1, 30), ""},
             Case{parts(1949, 10, 1), "己丑年八月十日"},
             Case{parts(2008, 8, 8), "戊子年七月八日"},
             Case{parts(2020, 5, 23), "庚子年闰四月一日"},
             Case{parts(2025, 1, 29), "乙巳年一月一日"},
             Case{parts(2100, 2, 9), "庚申年一月一日"},
             Case{parts(1996, 9, 27), "丙子年八月十五日"},
             Case{parts(1996, 7, 16), "丙子年六月一日"},
             Case{parts(2033, 8, 25), "癸丑年八月一日"},
             Case{parts(2033, 12, 22), "癸丑年闰十一月一日"},
             Case{parts(2034, 2, 19), "甲寅年一月一日"},
             Case{parts(2101, 1, 28), "庚申年十二月二十九日"},
             Case{parts(2101, 1, 29), ""},
             Case{parts(2023, 2, 29), ""},
             Case{lm::DateTimeParts{}, ""},
         }) {
        EXPECT_EQ(lm::lunar_date_text(c.date), c.lunar) << c.date.year << "-" << c.date.month << "-" << c.date.day;
    }
    // Starts at -1 so that the 0 expected for the first supported day can only come from the call.
    std::int64_t offset = -1;
    EXPECT_TRUE(lm::lunar_day_offset(1900, 1, 31, offset));
    EXPECT_EQ(offset, 0);
    EXPECT_FALSE(lm::lunar_day_offset(1900, 1, 30, offset));
    EXPECT_FALSE(lm::lunar_day_offset(2023, 2, 29, offset));
}

TEST(Calendar, CivilDaysWeekdaysAndMonthLengths) {
    EXPECT_EQ(lm::days_from_civil(1970, 1, 1), 0);
    // The first lunar day: 1900 to 1969 has 70 * 365 + 17 = 25567 days, less the 30 days before
    // January 31.
    EXPECT_EQ(lm::days_from_civil(1900, 1, 31), -25537);
    // Just past a leap day in a century year: 30 * 365 + 7 = 10957 days up to 2000, then 31 + 29
    // more.
    EXPECT_EQ(lm::days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(lm::weekday_of(1970, 1, 1), 4);
    EXPECT_EQ(lm::weekday_of(2024, 2, 10), 6);
    EXPECT_EQ(lm::weekday_of(1900, 1, 1), 1);
    EXPECT_EQ(lm::days_in_month(2024, 2), 29);
    // 1900 is divisible by 100 but not by 400, so it has no leap day, while 2000 has one.
    EXPECT_EQ(lm::days_in_month(1900, 2), 28);
    EXPECT_EQ(lm::days_in_month(2000, 2), 29);
    EXPECT_EQ(lm::days_in_month(2023, 13), 0);
    lm::DateTimeParts odd;
    // A weekday out of range falls back to 6 and is not wrapped: 9 modulo 7 would give 2.
    odd.weekday = 9;
    EXPECT_EQ(lm::weekday_index(odd), 6);
    odd.weekday = -1;
    EXPECT_EQ(lm::weekday_index(odd), 6);
}

TEST(Numerals, ChineseAndFinancial) {
    // Digits are spelled one by one, whereas chinese_number counts in tens, writes 10 without a
    // leading one and gives nothing for 0. That empty zero explains the bare 年月日 expected for
    // default parts further down.
    EXPECT_EQ(lm::chinese_digits(2024), "二〇二四");
    EXPECT_EQ(lm::chinese_digits(0), "〇");
    EXPECT_EQ(lm::chinese_number(0), "");
    EXPECT_EQ(lm::chinese_number(7), "七");
    EXPECT_EQ(lm::chinese_number(10), "十");
    EXPECT_EQ(lm::chinese_number(15), "十五");
    EXPECT_EQ(lm::chinese_number(20), "二十");
    EXPECT_EQ(lm::chinese_number(99), "九十九");
    // The second argument is a minimum width filled with 零; it never shortens, as 2024 at width 1
    // shows.
    EXPECT_EQ(lm::financial_digits(7, 2), "零柒");
    EXPECT_EQ(lm::financial_digits(2024, 1), "贰零贰肆");
}

TEST(DateFormats, BothSampleDatesInEveryForm) {
    const auto a = by_id(lm::date_formats(kMillennium, lm::DateTimeKind::Keyword));
    const auto b = by_id(lm::date_formats(kSaturday, lm::DateTimeKind::Keyword));
    // Each row holds the id, the text for kMillennium and the text for kSaturday.
    const std::vector<std::tuple<const char*, const char*, const char*>> expected = {
        {"date:ymd_cn", "2000年1月1日", "2024年2月10日"},
        {"date:ymd_dash", "2000-01-01", "2024-02-10"},
        {"date:ymd_slash", "2000/01/01", "2024/02/10"},
        {"date:ymd_dot", "2000.01.01", "2024.02.10"},
        {"date:ymd_compact", "20000101", "20240210"},
        {"date:yy_md_cn", "00年1月1日", "24年2月10日"},
        {"date:md_cn", "1月1日", "2月10日"},
        {"date:md_dash", "01-01", "02-10"},
        {"date:md_compact", "0101", "0210"},
        {"date:ymd_cn_week", "2000年1月1日 星期六", "2024年2月10日 星期六"},
        {"date:md_cn_week", "1月1日 周六", "2月10日 周六"},
        {"date:ymd_dash_week", "2000-01-01 Sat", "2024-02-10 Sat"},
        {"date:ymd_dash_hm", "2000-01-01 00:00", "2024-02-10 14:30"},
        {"date:md_cn_hm", "1月1日 00:00", "2月10日 14:30"},
        {"date:ymd_chinese", "二〇〇〇年一月一日", "二〇二四年二月十日"},
        {"date:ymd_financial", "贰零零零年壹月零壹日", "贰零贰肆年贰月壹零日"},
        {"date:lunar", "己卯年十一月二十五日", "甲辰年一月一日"},
    };
    for (const auto& [id, first, second] : expected) {
        EXPECT_EQ(a.at(id), first) << id;
        EXPECT_EQ(b.at(id), second) << id;
    }
    // The kind selects which forms get a text. The others stay in the list with an empty one,
    // which is why both directions are checked.
    const auto ym = by_id(lm::date_formats(kSaturday, lm::DateTimeKind::YearMonth));
    EXPECT_EQ(ym.at("date:ym_cn"), "2024年2月");
    EXPECT_EQ(ym.at("date:ym_dash"), "2024-02");
    EXPECT_EQ(ym.at("date:ym_slash"), "2024/02");
    EXPECT_EQ(ym.at("date:ym_dot"), "2024.02");
    EXPECT_EQ(ym.at("date:ym_chinese"), "二〇二四年二月");
    EXPECT_EQ(ym.at("date:ymd_cn"), "");
    EXPECT_EQ(a.at("date:ym_cn"), "");

    auto kept = [](const std::vector<lm::FormattedValue>& values) {
        return std::count_if(values.begin(), values.end(), [](const auto& v) { return !v.text.empty(); });
    };
    // All 22 entries are returned whatever is filled: the 17 forms of the table above plus the
    // five year-month forms.
    EXPECT_EQ(lm::date_formats(kSaturday, lm::DateTimeKind::Keyword).size(), 22u);
    EXPECT_EQ(kept(lm::date_formats(kSaturday, lm::DateTimeKind::Keyword)), 17);
    EXPECT_EQ(kept(lm::date_formats(kSaturday, lm::DateTimeKind::FullDate)), 15);
    EXPECT_EQ(kept(lm::date_formats(kSaturday, lm::DateTimeKind::YearMonth)), 5);
    const auto zero = by_id(lm::date_formats(lm::DateTimeParts{}, lm::DateTimeKind::Keyword));
    EXPECT_EQ(zero.at("date:ymd_dash"), "0000-00-00");
    EXPECT_EQ(zero.at("date:ymd_chinese"), "〇年月日");
    EXPECT_EQ(zero.at("date:lunar"), "");
}

TEST(TimeFormats, ClockWordsAndKinds) {
    const auto a = by_id(lm::time_formats(kMillennium, lm::DateTimeKind::Keyword));
    const auto b = by_id(lm::time_formats(kSaturday, lm::DateTimeKind::Keyword));
    // Same column order as in the date test. Padding differs between forms: hm_meridiem writes
    // 2:30 PM, but hms_meridiem writes 02:30:05 PM.
    const std::vector<std::tuple<const char*, const char*, const char*>> expected = {
        {"time:hm", "00:00", "14:30"},
        {"time:hms", "00:00:00", "14:30:05"},
        {"time:hm_compact", "0000", "1430"},
        {"time:hms_compact", "000000", "143005"},
        {"time:period_hm", "上午12:00", "下午2:30"},
        {"time:period_hm_cn", "上午12点00分", "下午2点30分"},
        {"time:period_colloquial", "上午十二点", "下午两点半"},
        {"time:hm_meridiem", "12:00 AM", "2:30 PM"},
        {"time:hm_meridiem_lower", "12:00am", "2:30pm"},
        {"time:hms_meridiem", "12:00:00 AM", "02:30:05 PM"},
        {"time:ymd_hms", "2000-01-01 00:00:00", "2024-02-10 14:30:05"},
        {"time:ymd_cn_hm", "2000年1月1日 00:00", "2024年2月10日 14:30"},
        {"time:md_cn_period_hm", "1月1日 上午12:00", "2月10日 下午2:30"},
    };
    for (const auto& [id, first, second] : expected) {
        EXPECT_EQ(a.at(id), first) << id;
        EXPECT_EQ(b.at(id), second) << id;
    }
    struct Colloquial {
        int hour;
        int minute;
        const char* text;
    };
    // Hour 2 is read 两, a zero minute is dropped and minute 5 gets no filler zero. The half hour 半
    // is covered by the 14:30 sample above.
    for (const Colloquial& c : {Colloquial{2, 45, "上午两点四十五分"}, Colloquial{9, 5, "上午九点五分"},
                                Colloquial{2, 0, "上午两点"}, Colloquial{12, 0, "下午十二点"},
                                Colloquial{23, 10, "下午十一点十分"}}) {
        EXPECT_EQ(
            by_id(lm::time_formats(parts(2024, 1, 1, c.hour, c.minute), lm::DateTimeKind::Keyword))
                .at("time:period_colloquial"),
            c.text);
    }
    // Hour 12 already belongs to the afternoon and stays 12, while midnight shows the same 12 with
    // the morning word.
    const auto noon = by_id(lm::time_formats(parts(2024, 1, 1, 12, 0), lm::DateTimeKind::Keyword));
    EXPECT_EQ(noon.at("time:period_hm"), "下午12:00");
    EXPECT_EQ(noon.at("time:hm_meridiem"), "12:00 PM");
}

TEST(WeekFormats, SundayHasFourTexts) {
    const auto saturday = by_id(lm::week_formats(kSaturday));
    EXPECT_EQ(saturday.at("week:cn"), "星期六");
    EXPECT_EQ(saturday.at("week:cn_sunday"), "");
    EXPECT_EQ(saturday.at("week:en_full"), "Saturday");
    EXPECT_EQ(saturday.at("week:en"), "Sat");
    const auto sunday = by_id(lm::week_formats(parts(2024, 2, 11)));
    EXPECT_EQ(sunday.at("week:cn"), "星期日");
    EXPECT_EQ(sunday.at("week:cn_sunday"), "星期天");
    lm::DateTimeParts odd = kSaturday;
    // An out-of-range weekday gives the Saturday texts, matching the fallback of weekday_index.
    odd.weekday = 9;
    EXPECT_EQ(by_id(lm::week_formats(odd)).at("week:en"), "Sat");
}

TEST(DateTimeCandidates, CountsPerInputWithTheCallersLimit) {
    struct Case {
        const char* input;
        std::size_t count;
    };
    // The limit of 17 equals the largest count here, so it cuts nothing. 18991231 has one text
    // fewer than 20240210 because it lies before the first lunar day. 20240230, 24:00 and 12:60
    // have a valid shape but fail on their values; 0930 has no shape at all, and keywords are
    // case-sensitive.
    for (const Case& c : {Case{"rq", 17}, Case{"riqi", 17}, Case{"date", 17}, Case{"sj", 13}, Case{"xq", 3},
                          Case{"20240210", 15}, Case{"18991231", 14}, Case{"2024/2", 5}, Case{"9:05", 7},
                          Case{"9:05:30", 3}, Case{"2024021014", 3}, Case{"2024021014:30", 3},
                          Case{"2024021014:30:05", 1}, Case{"2/10", 15}, Case{"2024/2/10", 15},
                          Case{"20240230", 0}, Case{"24:00", 0}, Case{"12:60", 0}, Case{"12/30/2024", 0},
                          Case{"12:30/5", 0}, Case{"RQ", 0}, Case{"Date", 0}, Case{"", 0},
                          Case{"12345678901234567", 0}, Case{"0930", 0}}) {
        EXPECT_EQ(lm::date_time_candidates(c.input, kSaturday, 17).size(), c.count) << c.input;
    }
    // On a Sunday the second Chinese name is filled too, which makes four.
    EXPECT_EQ(lm::date_time_candidates("xq", parts(2024, 2, 11), 17).size(), 4u);
    EXPECT_TRUE(lm::date_time_candidates("rq", kSaturday, 0).empty());
    EXPECT_EQ(lm::date_time_candidates("rq", std::nullopt, 17).size(), 17u);  // the clock
}

TEST(DateTimeCandidates, CandidatesCarryFormatIdsAndCountdownWeights) {
    const auto items = lm::date_time_candidates("rq", kSaturday, 3);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].key, "date:ymd_cn");
    EXPECT_EQ(items[1].key, "date:ymd_dash");
    EXPECT_EQ(items[2].key, "date:ymd_slash");
    // Weights count down to 1 so that sorting by weight keeps the list order: three items get 3, 2
    // and 1.
    EXPECT_EQ(items[0].weight, 3);
    EXPECT_EQ(items[2].weight, 1);
    for (const auto& item : items) {
        EXPECT_EQ(item.kind, schemes::CandidateKind::Literal);
        EXPECT_EQ(item.pinyin, "");
    }
    // Typed values: the day of 2024/2 is the first; 2024021014 has minute 0.
    EXPECT_EQ(texts(lm::date_time_candidates("2024/2", kSaturday, 1)), std::vector<std::string>{"2024年2月"});
    EXPECT_EQ(lm::date_time_candidates("2024021014", kSaturday, 17)[0].text, "2024-02-10 14:00:00");
    EXPECT_EQ(lm::date_time_candidates("2024021014:30:05", kSaturday, 17)[0].key, "time:ymd_hms");
    EXPECT_EQ(lm::date_time_candidates("9:05", kSaturday, 17)[0].text, "09:05");
    // m/d takes the reference year: 2/29 exists only in leap years.
    EXPECT_EQ(lm::date_time_candidates("2/29", kSaturday, 17).size(), 15u);
    EXPECT_TRUE(lm::date_time_candidates("2/29", parts(2023, 6, 1), 17).empty());
    // A typed date gets its own weekday.
    EXPECT_EQ(by_id(lm::date_formats(parts(2024, 2, 11), lm::DateTimeKind::FullDate))
                  .at("date:md_cn_week"),
              "2月11日 周日");
    // The reference is a Saturday, so the Sunday text must come from the typed date. Index 10
    // counts only the forms with a text; a new form placed earlier in the list shifts it.
    const auto sunday = lm::date_time_candidates("20240211", kSaturday, 17);
    EXPECT_EQ(sunday[10].key, "date:md_cn_week");
    EXPECT_EQ(sunday[10].text, "2月11日 周日");
}

TEST(DateTimeModes, ClassifyMatchAndParse) {
    EXPECT_EQ(lm::classify_trigger("rq"), "date");
    EXPECT_EQ(lm::classify_trigger("shijian"), "time");
    EXPECT_EQ(lm::classify_trigger("week"), "week");
    EXPECT_EQ(lm::classify_trigger("20240230"), "date");  // values are not checked here
    // Ten digits include an hour, so the text counts as a time although it begins with a date.
    EXPECT_EQ(lm::classify_trigger("2024021014"), "time");
    EXPECT_EQ(lm::classify_trigger("9:05"), "time");
    EXPECT_EQ(lm::classify_trigger("2/10"), "date");
    EXPECT_EQ(lm::classify_trigger("0930"), "");

    // Groups are recorded as byte positions: here they start at 0, 5 and 7 with lengths 4, 1 and
    // 2.
    const auto p = lm::match_digit_pattern("2024/2/10", 9);
    EXPECT_EQ(p.kind, lm::DigitPatternKind::YearMonthDay);
    EXPECT_EQ(p.group_count, 3u);
    EXPECT_EQ(p.groups[1].start, 5u);
    EXPECT_EQ(p.groups[2].length, 2u);
    EXPECT_EQ(lm::match_digit_pattern("2024:2", 6).kind, lm::DigitPatternKind::None);
    EXPECT_EQ(lm::match_digit_pattern("1:2:3:4", 7).kind, lm::DigitPatternKind::None);
    EXPECT_EQ(lm::match_digit_pattern(nullptr, 0).kind, lm::DigitPatternKind::None);

    lm::ParsedDateTime out;
    // A marker value that would reveal a partial write when parsing fails.
    out.year = 1;
    EXPECT_FALSE(lm::parse_typed_date_time("20240230", kSaturday, out));
    EXPECT_EQ(out.year, 1);  // untouched on failure
    // A typed clock has no date of its own, so year and weekday are expected from the reference.
    ASSERT_TRUE(lm::parse_typed_date_time("9:05:07", kSaturday, out));
    EXPECT_EQ(out.kind, lm::DateTimeKind::HourMinuteSecond);
    EXPECT_EQ(out.year, 2024);
    EXPECT_EQ(out.weekday, 6);
    EXPECT_EQ(out.second, 7);

    EXPECT_TRUE(lm::matches_date_time_input("xq", std::nullopt));
    EXPECT_TRUE(lm::matches_date_time_input("2024/2", kSaturday));
    // Unlike classify_trigger, this check also looks at the values, so a well-shaped 24:00 is
    // refused.
    EXPECT_FALSE(lm::matches_date_time_input("24:00", kSaturday));
    EXPECT_FALSE(lm::matches_date_time_input("a2024", kSaturday));
    EXPECT_TRUE(lm::starts_with_digit("1"));
    EXPECT_FALSE(lm::starts_with_digit(""));
}

TEST(DateTimeModes, FormatIdsPerCategory) {
    // Ids are listed for the whole category, including forms that would be empty for a given date,
    // hence 22 and not 17. Any keyword of the category works as its name.
    EXPECT_EQ(lm::format_ids_for_category("date").size(), 22u);
    EXPECT_EQ(lm::format_ids_for_category("riqi").front(), "date:ymd_cn");
    EXPECT_EQ(lm::format_ids_for_category("sj").size(), 13u);
    EXPECT_EQ(lm::format_ids_for_category("xingqi"),
              (std::vector<std::string>{"week:cn", "week:cn_sunday", "week:en_full", "week:en"}));
    EXPECT_TRUE(lm::format_ids_for_category("Date").empty());
}

TEST(DateTimeModes, MenuCandidates) {
    // The input is carried behind "menu:" in the key, and menu_target gives it back. Text that
    // belongs to no category, such as 0930, gets the date label.
    const schemes::WordItem menu = lm::make_menu_candidate("0930");
    EXPECT_EQ(menu.key, "menu:0930");
    EXPECT_EQ(menu.text, "📅日期");
    EXPECT_EQ(menu.kind, schemes::CandidateKind::LocalMode);
    EXPECT_EQ(menu.weight, 0);
    EXPECT_TRUE(lm::is_menu_candidate(menu));
    EXPECT_EQ(lm::menu_target(menu), "0930");
    EXPECT_EQ(lm::make_menu_candidate("sj").text, "🕒时间");
    EXPECT_EQ(lm::make_menu_candidate("xq").text, "📅星期");

    schemes::WordItem other = menu;
    // The kind and the key must both fit: first the key is right but the kind is wrong, then the
    // kind is right but nothing holds the "menu:" prefix.
    other.kind = schemes::CandidateKind::Literal;
    EXPECT_FALSE(lm::is_menu_candidate(other));
    EXPECT_EQ(lm::menu_target(other), "");
    other = schemes::WordItem("menu", "x", 0, schemes::CandidateKind::LocalMode, "");
    EXPECT_FALSE(lm::is_menu_candidate(other));
}

TEST(DateTimeModes, CapitalTPrefixCheck) {
    // npos stands for a caret at the end of the text, the usual case when typing.
    auto accepts = [](const std::string& text, char byte, std::size_t caret = std::string::npos) {
        return lm::t_pattern_accepts(text.data(), text.size(), caret == std::string::npos ? text.size() : caret, byte);
    };
    EXPECT_TRUE(accepts("T2024/", '1'));
    EXPECT_TRUE(accepts("T1", '/'));
    // Nine digits match no complete form but can still grow into the ten of a date with hour; an
    // eleventh digit cannot follow.
    EXPECT_TRUE(accepts("T12345678", '9'));
    EXPECT_FALSE(accepts("T1234567890", '1'));
    EXPECT_FALSE(accepts("T12/3", ':'));
    EXPECT_TRUE(accepts("T", '9'));
    // The caret counts from the 'T', so 2 lies between 9 and 05.
    EXPECT_TRUE(accepts("T905", ':', 2));  // inserted in the middle: 9:05
    EXPECT_FALSE(accepts("T12", 'a'));
    EXPECT_FALSE(accepts("t12", '1'));
    // Caret 0 would put the byte before the 'T', and caret 4 lies past the end of a three-byte
    // text.
    EXPECT_FALSE(accepts("T12", '1', 0));
    EXPECT_FALSE(accepts("T12", '1', 4));
    EXPECT_FALSE(accepts("T1234567890123456", '1'));  // 17 bytes
    EXPECT_FALSE(lm::t_pattern_accepts(nullptr, 0, 0, '1'));
}
