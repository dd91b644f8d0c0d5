#pragma once
// The date and time local modes: keywords ("rq", "sj", "xq", ...) and typed digits
// ("20240210", "2024/2", "9:05", ...) turned into date, time and weekday candidates.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/schemes/date_time_formats.h"
#include "engine/schemes/word_item.h"

namespace tarnwick::local_modes {

struct ParsedDateTime : DateTimeParts {
    DateTimeKind kind = DateTimeKind::Keyword;  // never Keyword once parsed
};

// Which typed form a text matched.
enum class DigitPatternKind : std::int32_t {
    None = 0,
    CompactDate = 1,      // yyyymmdd
    CompactDateHour = 2,  // yyyymmddhh, yyyymmddhh:mm, yyyymmddhh:mm:ss
    YearMonthDay = 3,     // yyyy/m/d
    YearMonth = 4,        // yyyy/m
    MonthDay = 5,         // m/d
    Clock = 6,            // h:mm, h:mm:ss
};

struct DigitGroup {
    std::uint64_t start = 0;   // byte index of the group's first digit
    std::uint64_t length = 0;  // number of digits
};

struct DigitPattern {
    DigitPatternKind kind = DigitPatternKind::None;
    std::uint64_t group_count = 0;
    DigitGroup groups[3] = {};
};

DateTimeParts now_parts();

bool is_date_keyword(const std::string& input);
bool is_time_keyword(const std::string& input);
bool is_week_keyword(const std::string& input);
bool is_date_time_keyword(const std::string& input);
// "date", "time", "week" or "".
std::string classify_trigger(const std::string& input);

DigitPattern match_digit_pattern(const char* text, std::size_t length);
bool parse_typed_date_time(const std::string& input, const DateTimeParts& reference, ParsedDateTime& out);
std::vector<FormattedValue> formats_for_keyword(const std::string& name, const DateTimeParts& parts);

// At most `limit` candidates, weighted n down to 1; the clock when no reference is given.
std::vector<schemes::WordItem> date_time_candidates(const std::string& input, const std::optional<DateTimeParts>& reference,
                                           int limit);
bool matches_date_time_input(const std::string& input, const std::optional<DateTimeParts>& reference);
std::vector<std::string> format_ids_for_category(const std::string& name);

schemes::WordItem make_menu_candidate(const std::string& input);
bool is_menu_candidate(const schemes::WordItem& item);
std::string menu_target(const schemes::WordItem& item);

// Whether inserting `byte` at `caret` keeps the text after a leading 'T' a possible start of
// a date or time pattern. A null text gives false.
bool t_pattern_accepts(const char* text, std::size_t length, std::size_t caret, char byte);
bool starts_with_digit(const std::string& input);

}  // namespace tarnwick::local_modes
