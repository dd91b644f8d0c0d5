/*
 * Turns the typed text into ranked candidates: a plain number becomes Chinese readings, a money
 * amount and digit strings, and text with an operator is evaluated. number_candidates picks the
 * branch, then drops empty and repeated texts, so the helpers can return "" for a reading that
 * does not exist. Integer readings are built from four-digit groups, each read by group_reading
 * and followed by its group unit. Expressions go through a recursive descent parser that keeps its
 * position between calls, so one parser object serves one text.
 */
#include "engine/schemes/number_modes.h"

#include "platform/ascii.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tarnwick::local_modes {
namespace {

constexpr std::array<std::string_view, 4> kGroupUnits = {"", "万", "亿", "万亿"};
constexpr std::string_view kPoint = "点";
constexpr std::string_view kLeadingOneTen = "一十";

using platform::is_ascii_digit;

// True for empty text as well, so callers that need at least one digit test for that separately.
bool all_digits(const std::string& text) { return std::all_of(text.begin(), text.end(), is_ascii_digit); }

// Reads the digits in groups of four counted from the right, so only the first group can be
// shorter. Zeros alone give the zero name, and more than 16 significant digits give "". For
// 100010000 the groups are 1, 0001 and 0000: 一亿, then 零一万 because 1 is below 1000, and the last
// group is skipped.
std::string integer_reading_with(const std::string& digits, const DigitNames& names, const UnitNames& units) {
    const std::string significant = strip_leading_zeros(digits);
    if (significant.empty()) return std::string(names[0]);
    if (significant.size() > max_numeral_digits) return {};

    const std::size_t groups = (significant.size() + 3) / 4;
    std::size_t start = 0;
    // The first group takes what the full groups leave over: 9 digits make 3 groups, and the first
    // has 9 - 8 = 1 digit.
    std::size_t length = significant.size() - 4 * (groups - 1);
    std::string result;
    bool passed_zero_group = false;
    for (std::size_t g = 0; g < groups; ++g) {
        int value = 0;
        for (std::size_t i = start; i < start + length; ++i) value = value * 10 + (significant[i] - '0');
        start += length;
        length = 4;
        // A zero group writes neither digits nor unit. It is only remembered, so that several in a
        // row yield a single zero before the next group that is written, and trailing ones yield
        // none.
        if (value == 0) {
            passed_zero_group = true;
            continue;
        }
        // The first written group never gets a zero in front. Later ones do after a skipped group
        // or when their own thousands digit is zero, as in 10010, 一万零一十; group_reading does not
        // write that leading zero itself.
        if (!result.empty() && (passed_zero_group || value < 1000)) result += names[0];
        result += group_reading(value, names, units);
        result += kGroupUnits[groups - 1 - g];
        passed_zero_group = false;
    }
    return result;
}

}  // namespace

std::string strip_leading_zeros(const std::string& digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string() : digits.substr(first);
}

std::string group_thousands(const std::string& digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the number of digits left is a multiple of three. For 1234567 that is
        // at i = 1 and i = 4; excluding i = 0 keeps 123 from starting with a comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

bool has_operator(const std::string& text) { return text.find_first_of("+-*/()") != std::string::npos; }

// Splits at the first point only, so a second one ends up in the fraction and fails the digit
// test. Both outputs are overwritten even when the result is false.
bool split_number(const std::string& text, std::string& integer, std::string& fraction) {
    const auto point = text.find('.');
    integer = text.substr(0, point);
    fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    if (integer.empty() || !all_digits(integer)) return false;
    if (point != std::string::npos && (fraction.empty() || !all_digits(fraction))) return false;
    return true;
}

std::string digit_by_digit(const std::string& digits, const DigitNames& names) {
    std::string out;
    for (char c : digits)
        if (is_ascii_digit(c)) out += names[static_cast<std::size_t>(c - '0')];
    return out;
}

// Reads one group from 0 to 9999; 0 gives "". A zero is only noted as pending and is written once,
// when a later nonzero digit follows: 1004 gives 一千零四 with one zero for two, and 1500 gives 一千五百
// with none.
std::string group_reading(int value, const DigitNames& digits, const UnitNames& units) {
    const int thousands = value / 1000 % 10;
    const int hundreds = value / 100 % 10;
    const int tens = value / 10 % 10;
    const int ones = value % 10;
    std::string result;
    bool zero_pending = false;
    if (thousands != 0) {
        result += digits[thousands];
        result += units[3];
    }
    if (hundreds == 0) {
        // Pending only if something has been written, so 40 reads 四十 without a leading zero.
        zero_pending = !result.empty();
    } else {
        result += digits[hundreds];
        result += units[2];
    }
    if (tens == 0) {
        zero_pending = !result.empty();
    } else {
        if (zero_pending) {
            result += digits[0];
            zero_pending = false;
        }
        result += digits[tens];
        result += units[1];
    }
    if (ones != 0) {
        if (zero_pending) result += digits[0];
        result += digits[ones];
    }
    return result;
}

// Only the ordinary style shortens a leading 一十; the financial one keeps 壹拾. The erased length is
// that of 一 in bytes, which leaves 十 as the first character. An empty reading passes through
// unchanged.
std::string integer_reading(const std::string& digits, bool financial) {
    if (financial) return integer_reading_with(digits, financial_digit_names, financial_units);
    std::string result = integer_reading_with(digits, ordinary_digits, ordinary_units);
    // 10 reads 十 and 100000 十万, but 110 stays 一百一十.
    if (result.size() > 5 && result.compare(0, kLeadingOneTen.size(), kLeadingOneTen) == 0)
        result.erase(0, ordinary_digits[1].size());
    return result;
}

// Needs integer digits and at most two fraction digits, so that no part of the amount is silently
// cut off. "123" with "05" gives 壹佰贰拾叁元零伍分, while "0" with "05" gives just 伍分.
std::string amount_reading(const std::string& integer, const std::string& fraction) {
    if (integer.empty() || !all_digits(integer) || fraction.size() > 2 || !all_digits(fraction)) return {};
    const std::string yuan = integer_reading(integer, true);
    if (yuan.empty()) return {};
    const bool has_yuan = integer.find_first_not_of('0') != std::string::npos;
    const int jiao = fraction.empty() ? 0 : fraction[0] - '0';
    const int fen = fraction.size() < 2 ? 0 : fraction[1] - '0';

    std::string text = has_yuan ? yuan + "元" : std::string();
    if (jiao != 0) {
        text += financial_digit_names[jiao];
        text += "角";
    } else {
        // With neither jiao nor fen the amount ends in 整. With fen alone a zero marks the skipped
        // jiao, but only after a yuan part.
        if (fen == 0) return has_yuan ? text + "整" : std::string("零元整");
        if (has_yuan) text += financial_digit_names[0];
    }
    if (fen != 0) {
        text += financial_digit_names[fen];
        text += "分";
    }
    return text;
}

std::vector<std::string> number_texts(const std::string& integer, const std::string& fraction) {
    const std::string ordinary = integer_reading(integer, false);
    const std::string financial = integer_reading(integer, true);
    if (!fraction.empty()) {
        // With a fraction the amount leads. It is "" for more than two decimals, and
        // number_candidates then skips it.
        std::vector<std::string> texts{amount_reading(integer, fraction)};
        if (!ordinary.empty()) texts.push_back(ordinary + std::string(kPoint) + digit_by_digit(fraction, ordinary_digits));
        if (!financial.empty())
            texts.push_back(financial + std::string(kPoint) + digit_by_digit(fraction, financial_digit_names));
        return texts;
    }
    // Beyond 16 significant digits the first three are "", leaving the digit string and the comma
    // form. The digit string keeps leading zeros, so 007 gives 〇〇七, while the comma form uses the
    // stripped digits.
    std::vector<std::string> texts{ordinary, financial, amount_reading(integer, {}),
                                   digit_by_digit(integer, counting_digits)};
    const std::string significant = strip_leading_zeros(integer);
    if (significant.size() > 3) texts.push_back(group_thousands(significant));
    return texts;
}

std::string chinese_numeral(const std::string& text) {
    return !text.empty() && all_digits(text) ? integer_reading(text, false) : std::string();
}

std::string financial_numeral(const std::string& text) {
    return !text.empty() && all_digits(text) ? integer_reading(text, true) : std::string();
}

// Folds terms from left to right, so 1-2-3 is (1-2)-3. The depth is passed on unchanged, since
// chains of operators loop here and do not recurse. After a failure, value may hold a partial
// result.
bool ExpressionParser::parse_expression(double& value, int depth) {
    if (!parse_term(value, depth)) return false;
    while (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        const char op = text_[pos_++];
        double term = 0;
        if (!parse_term(term, depth)) return false;
        value = op == '+' ? value + term : value - term;
    }
    return true;
}

bool ExpressionParser::parse_term(double& value, int depth) {
    if (!parse_unary(value, depth)) return false;
    while (pos_ < text_.size() && (text_[pos_] == '*' || text_[pos_] == '/')) {
        const char op = text_[pos_++];
        double factor = 0;
        // Each factor is read with its own sign, which is what lets 2*-3 through.
        if (!parse_unary(factor, depth)) return false;
        if (op == '/') {
            // The comparison also holds for negative zero, so 5/-0.0 is refused too.
            if (factor == 0) return false;
            value /= factor;
        } else {
            value *= factor;
        }
    }
    return true;
}

// The only place where depth grows, by one for each parenthesis or sign. Checking it first bounds
// the recursion: 64 nested parentheses pass, the 65th fails. The at_end test guards the character
// access that follows.
bool ExpressionParser::parse_unary(double& value, int depth) {
    if (depth > max_expression_depth || at_end()) return false;
    const char c = text_[pos_];
    if (c == '(') {
        ++pos_;
        if (!parse_expression(value, depth + 1) || at_end() || text_[pos_] != ')') return false;
        ++pos_;
        return true;
    }
    if (c == '+' || c == '-') {
        ++pos_;
        if (!parse_unary(value, depth + 1)) return false;
        if (c == '-') value = -value;
        return true;
    }
    return parse_number(value);
}

// Accepts digits with an optional point that needs digits on both sides, so neither ".5" nor "1."
// parses. The sign belongs to parse_unary.
bool ExpressionParser::parse_number(double& value) {
    const std::size_t start = pos_;
    auto skip_digits = [&] {
        const std::size_t from = pos_;
        while (pos_ < text_.size() && is_ascii_digit(text_[pos_])) ++pos_;
        return pos_ > from;
    };
    if (!skip_digits()) return false;
    bool nonzero_integer = false;
    // Needed only when the value is out of range: a nonzero integer part means it was too large,
    // otherwise it was too small.
    for (std::size_t i = start; i < pos_; ++i) nonzero_integer = nonzero_integer || text_[i] != '0';
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!skip_digits()) return false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (error == std::errc::result_out_of_range) {
        // As strtod: too large is infinite, too small is zero.
        value = nonzero_integer ? std::numeric_limits<double>::infinity() : 0.0;
        return true;
    }
    return error == std::errc() && end == last;
}

// parse_expression stops without failing at a character it cannot use, so the end test is what
// rejects "1+2)".
bool is_complete_expression(ExpressionParser& parser, double& value) {
    return parser.parse_expression(value, 0) && parser.at_end();
}

std::string format_result(double value) {
    if (!std::isfinite(value)) return {};
    char buffer[64];
    // From here on the general form with 15 digits switches to an exponent, as in 9.9999998e+15.
    if (std::fabs(value) >= 1e15) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
        return std::string(buffer, result.ptr);
    }
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 10);
    // Ten decimals are always written, so stripping zeros stops at the point at the latest and
    // cannot eat zeros of the integer part: 100.0000000000 becomes "100." and then "100".
    std::string text(buffer, result.ptr);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    // A tiny negative result rounds to -0.0000000000 and would otherwise be shown as "-0".
    if (text == "-0") text = "0";
    return text;
}

bool evaluate_expression(const std::string& text, std::string& result) {
    ExpressionParser parser(text);
    double value = 0;
    if (!is_complete_expression(parser, value)) return false;
    result = format_result(value);
    return !result.empty();
}

std::vector<schemes::WordItem> number_candidates(const std::string& text, int limit) {
    if (limit <= 0 || text.empty()) return {};
    std::vector<std::string> texts;
    // A leading minus counts as an operator, so -5 is evaluated and not read as a numeral.
    if (!has_operator(text)) {
        std::string integer;
        std::string fraction;
        if (split_number(text, integer, fraction)) texts = number_texts(integer, fraction);
    } else {
        std::string result;
        if (evaluate_expression(text, result)) texts = {result, text + "=" + result};
    }

    std::vector<schemes::WordItem> items;
    for (auto& candidate : texts) {
        if (candidate.empty()) continue;
        // Repeats are real: for 1 the digit string equals the ordinary reading 一. Skipping them
        // before the limit test keeps them from using up places.
        if (std::any_of(items.begin(), items.end(), [&](const schemes::WordItem& item) { return item.text == candidate; }))
            continue;
        if (items.size() >= static_cast<std::size_t>(limit)) break;
        items.emplace_back(std::string(), std::move(candidate), 0, schemes::CandidateKind::Literal, std::string());
    }
    // Weights depend on the final count, so they are set once the list is complete.
    for (std::size_t i = 0; i < items.size(); ++i) items[i].weight = static_cast<std::int64_t>(items.size() - i);
    return items;
}

}  // namespace tarnwick::local_modes
