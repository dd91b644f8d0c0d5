/*
 * Tests the number mode mostly through number_candidates, comparing the complete ordered list for
 * each input, so a missing, extra or misplaced candidate fails. Inputs that must be refused are
 * expected to give an empty list. The reading helpers are then called directly for zero handling
 * and amounts that the candidate lists do not cover. The last test changes the process-wide
 * locales and has to put them back.
 */
#include "engine/schemes/number_modes.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>
#include <vector>

namespace lm = tarnwick::local_modes;

namespace {

// Keeps only the candidate texts, in order. The default limit of 10 is above the five candidates a
// plain number can produce, so nothing is cut off.
std::vector<std::string> texts(const std::string& input, int limit = 10) {
    std::vector<std::string> out;
    for (const auto& item : lm::number_candidates(input, limit)) out.push_back(item.text);
    return out;
}

using Texts = std::vector<std::string>;

// Lists shorter than four entries show repeats being dropped: 0 has the same ordinary and
// financial reading. 12.345 has no money amount because of its third decimal, and 17 digits leave
// only the digit string and the comma form.
TEST(NumberCandidates, PlainNumbersInOrder) {
    const struct {
        std::string input;
        Texts expected;
    } cases[] = {
        {"123", {"一百二十三", "壹佰贰拾叁", "壹佰贰拾叁元整", "一二三"}},
        {"1234", {"一千二百三十四", "壹仟贰佰叁拾肆", "壹仟贰佰叁拾肆元整", "一二三四", "1,234"}},
        {"1", {"一", "壹", "壹元整"}},
        {"0", {"零", "零元整", "〇"}},
        {"007", {"七", "柒", "柒元整", "〇〇七"}},
        {"10", {"十", "壹拾", "壹拾元整", "一〇"}},
        {"110", {"一百一十", "壹佰壹拾", "壹佰壹拾元整", "一一〇"}},
        {"12.5", {"壹拾贰元伍角", "十二点五", "壹拾贰点伍"}},
        {"12.345", {"十二点三四五", "壹拾贰点叁肆伍"}},
        {"0.05", {"伍分", "零点零五", "零点零伍"}},
        {"1000000000000",
         {"一万亿", "壹万亿", "壹万亿元整", "一〇〇〇〇〇〇〇〇〇〇〇〇", "1,000,000,000,000"}},
        {"12345678901234567", {"一二三四五六七八九〇一二三四五六七", "12,345,678,901,234,567"}},
        {"12.", {}},
        {".5", {}},
        {"1.2.3", {}},
        {"１２", {}},
        {"12a", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(c.input), c.expected) << c.input;
    // A leading ten in a higher group is shortened in the ordinary reading only.
    EXPECT_EQ(texts("100000").at(0), "十万");
    EXPECT_EQ(texts("100000").at(1), "壹拾万");
}

TEST(NumberCandidates, WeightsAndLimit) {
    const auto items = lm::number_candidates("123", 10);
    ASSERT_EQ(items.size(), 4u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Four candidates carry the weights 4, 3, 2, 1.
        EXPECT_EQ(items[i].weight, static_cast<std::int64_t>(4 - i));
        EXPECT_EQ(items[i].kind, schemes::CandidateKind::Literal);
        EXPECT_TRUE(items[i].key.empty());
        EXPECT_TRUE(items[i].pinyin.empty());
    }
    const auto one = lm::number_candidates("123", 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].text, "一百二十三");
    // Cut to one candidate, the weight is 1 and not 4, because it is counted after the limit.
    EXPECT_EQ(one[0].weight, 1);
    EXPECT_TRUE(lm::number_candidates("123", 0).empty());
    EXPECT_TRUE(lm::number_candidates("123", -3).empty());
    EXPECT_TRUE(lm::number_candidates("", 10).empty());
}

// Each valid input gives the bare result and the full equation. 0.1+0.2 shows the rounding to ten
// decimals, and -0.00000000001 rounds to zero and must lose its sign. 1++2 is valid because the
// second plus is a sign.
TEST(NumberCandidates, Arithmetic) {
    const struct {
        std::string input;
        Texts expected;
    } cases[] = {
        {"1+2", {"3", "1+2=3"}},
        {"-5", {"-5", "-5=-5"}},
        {"1/3", {"0.3333333333", "1/3=0.3333333333"}},
        {"0.1+0.2", {"0.3", "0.1+0.2=0.3"}},
        {"7/2", {"3.5", "7/2=3.5"}},
        {"2*(3+4)", {"14", "2*(3+4)=14"}},
        {"-0", {"0", "-0=0"}},
        {"1-2*3", {"-5", "1-2*3=-5"}},
        {"2*-3", {"-6", "2*-3=-6"}},
        {"-0.00000000001", {"0", "-0.00000000001=0"}},
        {"99999999*99999999", {"9.9999998e+15", "99999999*99999999=9.9999998e+15"}},
        {"(1)", {"1", "(1)=1"}},
        {"5/0", {}},
        {"5/-0.0", {}},
        {"(1+2", {}},
        {"1+2)", {}},
        {"1+", {}},
        {"1*", {}},
        {"1 +2", {}},
        {"1++2", {"3", "1++2=3"}},
        {"()", {}},
        {"1.+2", {}},
        {".5+1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(c.input), c.expected) << c.input;
    // A digit string too large for a double is infinite, as strtod reads it.
    EXPECT_EQ(texts("1/" + std::string(400, '9')).at(0), "0");
    // The infinite value itself cannot be shown, so there is no candidate, whereas dividing 1 by
    // it above gives a finite 0.
    EXPECT_TRUE(texts(std::string(400, '9') + "*1").empty());
}

// Parentheses and signs count towards the same limit: the number inside 64 of either is still
// read, and one more level is refused.
TEST(NumberCandidates, NestingStopsAtSixtyFour) {
    auto nested = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
    EXPECT_EQ(texts(nested(64)).at(0), "1");
    EXPECT_TRUE(texts(nested(65)).empty());
    EXPECT_EQ(texts(std::string(64, '-') + "1").at(0), "1");
    EXPECT_TRUE(texts(std::string(65, '-') + "1").empty());
    // Deep input of any length fails fast instead of recursing.
    EXPECT_TRUE(texts(std::string(100000, '(') + "1").empty());
}

// The integers cover where zeros are spoken: 1004 has one for two zero digits, 1500 none at the
// end, and 100010000 one between groups.
TEST(NumberReadings, IntegersAmountsAndGroups) {
    const std::pair<const char*, const char*> ordinary[] = {
        {"1004", "一千零四"},       {"1040", "一千零四十"},         {"1500", "一千五百"},
        {"10010", "一万零一十"},    {"100000001", "一亿零一"},      {"100010000", "一亿零一万"},
        {"105", "一百零五"},        {"20000", "二万"},              {"9999999999999999", "九千九百九十九万亿九千九百九十九亿九千九百九十九万九千九百九十九"},
    };
    for (const auto& [digits, reading] : ordinary) EXPECT_EQ(lm::integer_reading(digits, false), reading) << digits;
    EXPECT_EQ(lm::integer_reading("10", true), "壹拾");
    EXPECT_EQ(lm::integer_reading(std::string(17, '1'), false), "");
    // Read alone, a group keeps 一十; the shortening to 十 happens only in integer_reading.
    EXPECT_EQ(lm::group_reading(10, lm::ordinary_digits, lm::ordinary_units), "一十");

    // The empty readings come from three decimals, a missing integer part and a non-digit. A zero
    // integer part is left out when there is a fraction, so 0 with 5 is 伍角.
    const std::tuple<const char*, const char*, const char*> amounts[] = {
        {"123", "", "壹佰贰拾叁元整"},    {"123", "4", "壹佰贰拾叁元肆角"}, {"123", "45", "壹佰贰拾叁元肆角伍分"},
        {"123", "05", "壹佰贰拾叁元零伍分"}, {"123", "40", "壹佰贰拾叁元肆角"}, {"0", "", "零元整"},
        {"0", "5", "伍角"},               {"0", "05", "伍分"},               {"12", "345", ""},
        {"", "5", ""},                    {"1x", "", ""},
    };
    for (const auto& [integer, fraction, reading] : amounts)
        EXPECT_EQ(lm::amount_reading(integer, fraction), reading) << integer << "." << fraction;

    EXPECT_EQ(lm::group_thousands("1234567"), "1,234,567");
    EXPECT_EQ(lm::group_thousands("123"), "123");
    EXPECT_EQ(lm::strip_leading_zeros("000"), "");
    EXPECT_EQ(lm::chinese_numeral("12"), "十二");
    EXPECT_EQ(lm::financial_numeral("12"), "壹拾贰");
    EXPECT_EQ(lm::chinese_numeral("1.5"), "");
    EXPECT_EQ(lm::chinese_numeral(""), "");
}

// A decimal comma and a thousands dot, as a German user's locale formats numbers.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The byte value 3 means groups of three digits, as std::numpunct expects.
    std::string do_grouping() const override { return "\3"; }
};

// Both expected lists need a decimal point, and the comma in 1,234 must stay the thousands
// separator, although the locale set here swaps the two.
TEST(NumberCandidates, IndependentOfTheLocale) {
    const Texts quarter{"0.25", "1/4=0.25"};
    const Texts product{"3", "1.5*2=3"};
    // The locale takes ownership of the new facet. A locale combined this way has no name, so
    // making it global leaves the C library's locale alone, which is why that one is set
    // separately below.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    EXPECT_EQ(texts("1/4"), quarter);
    EXPECT_EQ(texts("1.5*2"), product);
    EXPECT_EQ(texts("1234").back(), "1,234");
    // The EXPECT checks above do not leave the test on failure, so the previous locale is restored
    // either way.
    std::locale::global(previous);

    // The C library's locale too, where one with a decimal comma is installed.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
        // setlocale returns null for a locale that is not installed. The first one available is
        // enough, and with none this part checks nothing.
        if (!std::setlocale(LC_NUMERIC, name)) continue;
        EXPECT_EQ(texts("1/4"), quarter) << name;
        EXPECT_EQ(texts("1.5*2"), product) << name;
        std::setlocale(LC_NUMERIC, "C");
        break;
    }
}

}  // namespace
