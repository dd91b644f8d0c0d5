/*
 * Recognizes date and time input, either a keyword or a run of digits with '/' or ':', and turns
 * it into candidates. Typed digits pass through match_digit_pattern, which checks only their
 * shape, then parse_typed_date_time, which reads values, fills gaps from a reference moment and
 * checks ranges; the formatters then supply the texts. Menu candidates take a separate path: the
 * input is stored behind a prefix in the key and recovered by menu_target. The rule table serves
 * both finished input and the keystroke check in t_pattern_accepts, so a change there affects
 * both.
 */
#include "engine/schemes/date_time_modes.h"

#include "platform/ascii.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <string_view>

namespace tarnwick::local_modes {
namespace {

// One accepted shape of typed digits. Array slots beyond max_groups are unused and hold 0 or None.
struct DigitPatternRule {
    char separator;  // 0: none
    std::uint64_t max_groups;
    std::uint64_t min_groups;
    std::array<std::uint64_t, 3> min_digits;
    std::array<std::uint64_t, 3> max_digits;
    std::array<DigitPatternKind, 3> kind_for_groups;  // indexed by group count - 1
};

using P = DigitPatternKind;
// clang-format off
constexpr std::array<DigitPatternRule, 5> kDigitPatternRules = {{
    {0, 1, 1, {8, 0, 0}, {8, 0, 0}, {P::CompactDate, P::None, P::None}},
    {':', 3, 1, {10, 2, 2}, {10, 2, 2}, {P::CompactDateHour, P::CompactDateHour, P::CompactDateHour}},
    {'/', 3, 2, {4, 1, 1}, {4, 2, 2}, {P::None, P::YearMonth, P::YearMonthDay}},
    {'/', 2, 2, {1, 1, 0}, {2, 2, 0}, {P::None, P::MonthDay, P::None}},
    {':', 3, 2, {1, 2, 2}, {2, 2, 2}, {P::None, P::Clock, P::Clock}},
}};
// clang-format on

constexpr std::size_t kMaxPatternBytes = 16;

// Keywords are compared whole and byte for byte, so an uppercase or partial keyword does not
// match.
constexpr std::array<std::string_view, 3> kDateKeywords = {"rq", "riqi", "date"};
constexpr std::array<std::string_view, 3> kTimeKeywords = {"sj", "shijian", "time"};
constexpr std::array<std::string_view, 3> kWeekKeywords = {"xq", "xingqi", "week"};

constexpr std::string_view kMenuPrefix = "menu:";

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& words, const std::string& input) {
    for (std::string_view word : words)
        if (input == word) return true;
    return false;
}

using platform::is_ascii_digit;

// Digit groups split at '/' or ':'; false for any other byte, mixed separators or a third separator.
struct Groups {
    // Starts at one because text without a separator is a single group; count - 1 is the group
    // being filled.
    std::uint64_t count = 1;
    char separator = 0;
    std::array<DigitGroup, 3> groups = {};
};

// "2024/1/5" gives groups (start 0, length 4), (5, 1) and (7, 1). Empty groups are accepted, as in
// "12/", and so is empty text; the callers' length limits decide about those.
bool split_groups(std::string_view text, Groups& out) {
    out = Groups{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_ascii_digit(c)) {
            ++out.groups[out.count - 1].length;
        } else if (c == '/' || c == ':') {
            // The count test comes before the write below, which would otherwise go past the third
            // group.
            if ((out.separator != 0 && out.separator != c) || out.count == 3) return false;
            out.separator = c;
            out.groups[out.count].start = i + 1;
            ++out.count;
        } else {
            return false;
        }
    }
    return true;
}

// A single group has no separator to compare, which lets ten bare digits match the ':' rule as a
// date with an hour.
bool separator_fits(const DigitPatternRule& rule, const Groups& g) { return g.count < 2 || g.separator == rule.separator; }

// With digits left at 0 it reads from offset to the end of the group. Callers pass groups already
// matched by a rule and read at most four digits, so the value cannot overflow.
std::int32_t group_value(const std::string& text, const DigitGroup& group, std::uint64_t offset = 0,
                         std::uint64_t digits = 0) {
    std::int32_t value = 0;
    const std::uint64_t length = digits ? digits : group.length - offset;
    for (std::uint64_t i = 0; i < length; ++i) value = value * 10 + (text[group.start + offset + i] - '0');
    return value;
}

}  // namespace

// Local time, not UTC. If the clock or the conversion fails, all fields stay 0.
DateTimeParts now_parts() {
    DateTimeParts parts;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &local)) return parts;
    parts.year = local.tm_year + 1900;
    parts.month = local.tm_mon + 1;
    parts.day = local.tm_mday;
    parts.weekday = local.tm_wday;
    parts.hour = local.tm_hour;
    parts.minute = local.tm_min;
    parts.second = local.tm_sec;
    return parts;
}

bool is_date_keyword(const std::string& input) { return is_one_of(kDateKeywords, input); }
bool is_time_keyword(const std::string& input) { return is_one_of(kTimeKeywords, input); }
bool is_week_keyword(const std::string& input) { return is_one_of(kWeekKeywords, input); }
bool is_date_time_keyword(const std::string& input) {
    return is_date_keyword(input) || is_time_keyword(input) || is_week_keyword(input);
}

bool starts_with_digit(const std::string& input) { return !input.empty() && is_ascii_digit(input[0]); }

// Judges digits by shape alone, without range checks: "13/45" is "date" although
// parse_typed_date_time rejects it. A compact date with an hour counts as "time", in line with the
// time formats it is given. Returns an empty string when nothing matches.
std::string classify_trigger(const std::string& input) {
    if (is_date_keyword(input)) return "date";
    if (is_time_keyword(input)) return "time";
    if (is_week_keyword(input)) return "week";
    switch (match_digit_pattern(input.data(), input.size()).kind) {
        case DigitPatternKind::CompactDateHour:
        case DigitPatternKind::Clock:
            return "time";
        case DigitPatternKind::CompactDate:
        case DigitPatternKind::YearMonthDay:
        case DigitPatternKind::YearMonth:
        case DigitPatternKind::MonthDay:
            return "date";
        case DigitPatternKind::None:
            break;
    }
    return {};
}

// The rules are tried in table order and the first fit wins. Group positions in the result are
// offsets into text, so they are usable only with the same input.
DigitPattern match_digit_pattern(const char* text, std::size_t length) {
    DigitPattern result;
    // 16 bytes is the longest shape in the table: ten digits, then ':' and two digits twice.
    if (!text || length == 0 || length > kMaxPatternBytes) return result;
    Groups g;
    if (!split_groups(std::string_view(text, length), g)) return result;
    for (const DigitPatternRule& rule : kDigitPatternRules) {
        if (g.count < rule.min_groups || g.count > rule.max_groups || !separator_fits(rule, g)) continue;
        bool fits = true;
        for (std::uint64_t i = 0; i < g.count && fits; ++i)
            fits = g.groups[i].length >= rule.min_digits[i] && g.groups[i].length <= rule.max_digits[i];
        if (!fits) continue;
        result.kind = rule.kind_for_groups[g.count - 1];
        result.group_count = g.count;
        for (std::uint64_t i = 0; i < g.count; ++i) result.groups[i] = g.groups[i];
        return result;
    }
    return result;
}

// Fields the input does not mention come from reference: the whole date for a clock time, the year
// for month/day. "2/29" is thus accepted with a 2024 reference and rejected with a 2023 one. out
// is written only on success.
bool parse_typed_date_time(const std::string& input, const DateTimeParts& reference, ParsedDateTime& out) {
    const DigitPattern pattern = match_digit_pattern(input.data(), input.size());
    if (pattern.kind == DigitPatternKind::None) return false;
    ParsedDateTime parsed;
    static_cast<DateTimeParts&>(parsed) = reference;
    // Clears the reference's clock, so "2024010213" means 13:00:00 and not 13 plus the current
    // minutes.
    parsed.hour = parsed.minute = parsed.second = 0;
    const auto& g = pattern.groups;
    switch (pattern.kind) {
        case DigitPatternKind::CompactDate:
        case DigitPatternKind::CompactDateHour:
            parsed.year = group_value(input, g[0], 0, 4);
            parsed.month = group_value(input, g[0], 4, 2);
            parsed.day = group_value(input, g[0], 6, 2);
            parsed.kind = DateTimeKind::FullDate;
            if (pattern.kind == DigitPatternKind::CompactDateHour) {
                parsed.hour = group_value(input, g[0], 8, 2);
                if (pattern.group_count >= 2) parsed.minute = group_value(input, g[1]);
                if (pattern.group_count == 3) parsed.second = group_value(input, g[2]);
                parsed.kind = pattern.group_count == 3 ? DateTimeKind::DateAndSeconds
                                                       : DateTimeKind::DateAndHour;
            }
            break;
        case DigitPatternKind::YearMonthDay:
            parsed.year = group_value(input, g[0]);
            parsed.month = group_value(input, g[1]);
            parsed.day = group_value(input, g[2]);
            parsed.kind = DateTimeKind::FullDate;
            break;
        case DigitPatternKind::YearMonth:
            parsed.year = group_value(input, g[0]);
            parsed.month = group_value(input, g[1]);
            // A year with month has no day of its own; 1 lets it pass the shared day check and the
            // weekday calculation.
            parsed.day = 1;
            parsed.kind = DateTimeKind::YearMonth;
            break;
        case DigitPatternKind::MonthDay:
            parsed.month = group_value(input, g[0]);
            parsed.day = group_value(input, g[1]);
            parsed.kind = DateTimeKind::FullDate;
            break;
        case DigitPatternKind::Clock:
            parsed.hour = group_value(input, g[0]);
            parsed.minute = group_value(input, g[1]);
            if (pattern.group_count == 3) parsed.second = group_value(input, g[2]);
            parsed.kind = pattern.group_count == 3 ? DateTimeKind::HourMinuteSecond
                                                   : DateTimeKind::HourMinute;
            break;
        case DigitPatternKind::None:
            return false;
    }
    // A clock time keeps the reference's date and weekday as they are. Other shapes changed the
    // date, so it is checked and the weekday computed anew.
    if (pattern.kind != DigitPatternKind::Clock) {
        if (parsed.year == 0 || parsed.month < 1 || parsed.month > 12 || parsed.day < 1 ||
            parsed.day > days_in_month(parsed.year, parsed.month))
            return false;
        parsed.weekday = weekday_of(parsed.year, parsed.month, parsed.day);
    }
    // Only upper bounds are needed, as values built from digits cannot be negative; 24:00 is
    // refused.
    if (parsed.hour > 23 || parsed.minute > 59 || parsed.second > 59) return false;
    out = parsed;
    return true;
}

std::vector<FormattedValue> formats_for_keyword(const std::string& name, const DateTimeParts& parts) {
    if (is_date_keyword(name)) return date_formats(parts, DateTimeKind::Keyword);
    if (is_time_keyword(name)) return time_formats(parts, DateTimeKind::Keyword);
    if (is_week_keyword(name)) return week_formats(parts);
    return {};
}

// The reference is settled once, so all texts describe the same moment. A limit of zero or less,
// or input that is neither keyword nor valid digits, gives an empty list.
std::vector<schemes::WordItem> date_time_candidates(const std::string& input, const std::optional<DateTimeParts>& reference,
                                           int limit) {
    if (limit <= 0) return {};
    const DateTimeParts ref = reference ? *reference : now_parts();
    std::vector<FormattedValue> entries;
    if (is_date_time_keyword(input)) {
        entries = formats_for_keyword(input, ref);
    } else {
        ParsedDateTime parsed;
        if (!starts_with_digit(input) || !parse_typed_date_time(input, ref, parsed)) return {};
        const bool date =
            parsed.kind == DateTimeKind::FullDate || parsed.kind == DateTimeKind::YearMonth;
        entries = date ? date_formats(parsed, parsed.kind) : time_formats(parsed, parsed.kind);
    }
    // Removed before the limit is applied, so inapplicable formats do not use up places.
    std::erase_if(entries, [](const FormattedValue& v) { return v.text.empty(); });
    const std::size_t n = std::min(static_cast<std::size_t>(limit), entries.size());
    std::vector<schemes::WordItem> candidates;
    candidates.reserve(n);
    // The number passed with each entry falls from n to 1, keeping the format order: three entries
    // get 3, 2 and 1.
    for (std::size_t i = 0; i < n; ++i)
        candidates.emplace_back(entries[i].id, std::move(entries[i].text), static_cast<std::int64_t>(n - i),
                                schemes::CandidateKind::Literal, std::string());
    return candidates;
}

// Uses the same parser as date_time_candidates, so both agree when given the same reference.
// Keywords are answered without reading the clock.
bool matches_date_time_input(const std::string& input, const std::optional<DateTimeParts>& reference) {
    if (is_date_time_keyword(input)) return true;
    if (!starts_with_digit(input)) return false;
    ParsedDateTime parsed;
    return parse_typed_date_time(input, reference ? *reference : now_parts(), parsed);
}

// The ids do not depend on the date, so a fixed valid sample will do; 1 January 2000 was a
// Saturday, hence weekday 6. Ids whose text is empty are included: a date keyword yields all 22.
// An unknown name yields none.
std::vector<std::string> format_ids_for_category(const std::string& name) {
    DateTimeParts sample;
    sample.year = 2000;
    sample.month = 1;
    sample.day = 1;
    sample.weekday = 6;
    std::vector<std::string> ids;
    for (const FormattedValue& value : formats_for_keyword(name, sample)) ids.emplace_back(value.id);
    return ids;
}

// The input travels in the key behind the prefix, where menu_target finds it again. Input of no
// known category gets the date label.
schemes::WordItem make_menu_candidate(const std::string& input) {
    const std::string category = classify_trigger(input);
    const char* label = category == "time" ? "🕒时间" : category == "week" ? "📅星期" : "📅日期";
    return schemes::WordItem(std::string(kMenuPrefix) + input, label, 0, schemes::CandidateKind::LocalMode, std::string());
}

// Both the kind and the prefix must match, since menu_target cuts off the prefix by its length.
bool is_menu_candidate(const schemes::WordItem& item) {
    return item.kind == schemes::CandidateKind::LocalMode && item.key.size() >= kMenuPrefix.size() &&
           item.key.starts_with(kMenuPrefix);
}

std::string menu_target(const schemes::WordItem& item) {
    return is_menu_candidate(item) ? item.key.substr(kMenuPrefix.size()) : std::string();
}

// Tells whether inserting byte at caret could still lead to a known shape. caret counts from the
// leading 'T', so 1 is the first place after it. "T12" with ':' at 3 gives "12:", a possible clock
// time; "T123" with '/' at 4 gives "123/", which fits no rule.
bool t_pattern_accepts(const char* text, std::size_t length, std::size_t caret, char byte) {
    if (!text || length == 0 || text[0] != 'T' || caret < 1 || caret > length || length > kMaxPatternBytes) return false;
    if (!is_ascii_digit(byte) && byte != '/' && byte != ':') return false;
    std::string candidate(text + 1, caret - 1);
    candidate += byte;
    candidate.append(text + caret, length - caret);
    Groups g;
    if (!split_groups(candidate, g)) return false;
    for (const DigitPatternRule& rule : kDigitPatternRules) {
        // min_groups is deliberately not tested here, because further groups may still be typed.
        if (g.count > rule.max_groups || !separator_fits(rule, g)) continue;
        bool fits = true;
        // Groups before the last are closed by a separator and must have their full length; the
        // last is still growing, so only its maximum counts.
        for (std::uint64_t i = 0; i + 1 < g.count && fits; ++i)
            fits = g.groups[i].length >= rule.min_digits[i] && g.groups[i].length <= rule.max_digits[i];
        if (fits && g.groups[g.count - 1].length <= rule.max_digits[g.count - 1]) return true;
    }
    return false;
}

}  // namespace tarnwick::local_modes
