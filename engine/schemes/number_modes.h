#pragma once
// The number local mode: digits typed after V read as Chinese numerals, a money amount and
// digit by digit; arithmetic typed after V evaluated. Independent of the C locale.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schemes/word_item.h"

namespace tarnwick::local_modes {

using DigitNames = std::array<std::string_view, 10>;
using UnitNames = std::array<std::string_view, 4>;  // ones, tens, hundreds, thousands

inline constexpr DigitNames ordinary_digits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
inline constexpr DigitNames financial_digit_names = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
inline constexpr DigitNames counting_digits = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
inline constexpr UnitNames ordinary_units = {"", "十", "百", "千"};
inline constexpr UnitNames financial_units = {"", "拾", "佰", "仟"};

// Integer readings cover four groups of four digits; expressions nest this deep at most.
inline constexpr std::size_t max_numeral_digits = 16;
inline constexpr int max_expression_depth = 64;

// The candidates for the text typed after V, at most `limit`, weighted n down to 1.
std::vector<schemes::WordItem> number_candidates(const std::string& text, int limit);

// The readings of a plain number in candidate order; entries may be empty.
std::vector<std::string> number_texts(const std::string& integer, const std::string& fraction);
// The Chinese numeral of a digit string; "" beyond 16 significant digits.
std::string integer_reading(const std::string& digits, bool financial);
std::string group_reading(int value, const DigitNames& digits, const UnitNames& units);
// The financial amount (yuan, jiao, fen); "" when the parts make no amount.
std::string amount_reading(const std::string& integer, const std::string& fraction);
// Digits before and after the one '.'; false unless both sides are digits (the fraction may be
// absent together with the point).
bool split_number(const std::string& text, std::string& integer, std::string& fraction);
std::string strip_leading_zeros(const std::string& digits);
// "1234567" gives "1,234,567".
std::string group_thousands(const std::string& digits);
bool has_operator(const std::string& text);
std::string digit_by_digit(const std::string& digits, const DigitNames& names);
// integer_reading of an all-digit text, else "".
std::string chinese_numeral(const std::string& text);
std::string financial_numeral(const std::string& text);

// Recursive descent over the bytes: + - * / and parentheses on decimal numbers, no blanks.
class ExpressionParser {
public:
    explicit ExpressionParser(std::string_view text) : text_(text) {}

    bool parse_expression(double& value, int depth);
    bool parse_term(double& value, int depth);
    bool parse_unary(double& value, int depth);
    bool parse_number(double& value);

    bool at_end() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The whole text parsed as one expression.
bool is_complete_expression(ExpressionParser& parser, double& value);
// "" for a result that is not finite; %.15g from 1e15 on, else up to ten decimals.
std::string format_result(double value);
// True when the whole text parses and its result can be shown.
bool evaluate_expression(const std::string& text, std::string& result);

}  // namespace tarnwick::local_modes
