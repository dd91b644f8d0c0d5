/*
 * Checks json::parse against tables of inputs, covering both the tree it builds and the wording of
 * its errors. Inputs meant to fail go through error_of, which turns the outcome into a string so
 * that reason and offset are compared together. Accepted inputs are parsed directly and checked by
 * type as well as content, because a default Value is kNull with its other members empty. The
 * locale test changes a process-wide setting and restores it for the tests that follow.
 */
#include "app/json.h"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace json = neural::json;

// A successful parse gives a text that no ParseError has, so an input wrongly accepted shows up as
// a plain mismatch. An exception of another type is not caught here and fails the test.
std::string error_of(const std::string& text) {
    try {
        json::parse(text);
    } catch (const json::ParseError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Json, ErrorsCarryReasonAndOffset) {
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"", "json: unexpected end of input at offset 0"},
        {"  \t\r\n", "json: unexpected end of input at offset 5"},
        {"1 x", "json: trailing characters after JSON value at offset 2"},
        {"truex", "json: trailing characters after JSON value at offset 4"},
        {"nul", "json: invalid literal at offset 0"},
        {" fals", "json: invalid literal at offset 1"},
        {"[1,]", "json: invalid number at offset 3"},
        {"-", "json: invalid number at offset 1"},
        {"+-1", "json: invalid number at offset 3"},
        {"1e999", "json: invalid number at offset 5"},
        {"1e-400", "json: invalid number at offset 6"},
        {"x", "json: invalid number at offset 0"},
        {"[1 2]", "json: expected ',' or ']' in array at offset 4"},
        {"[1", "json: unexpected end of input at offset 2"},
        {"[", "json: unexpected end of input at offset 1"},
        {"{\"a\":1 \"b\"}", "json: expected ',' or '}' in object at offset 8"},
        {"{\"a\":1,}", "json: expected '\"' at offset 8"},
        {"{\"a\" 1}", "json: expected ':' at offset 6"},
        {"{1:2}", "json: expected '\"' at offset 2"},
        {"{", "json: unexpected end of input at offset 1"},
        {"\"abc", "json: unterminated string at offset 4"},
        {"\"ab\\", "json: unterminated escape at offset 4"},
        {"\"\\q\"", "json: invalid escape at offset 3"},
        {"\"\\u12\"", "json: truncated \\u escape at offset 3"},
        {"\"\\u12G4\"", "json: invalid hex digit in \\u escape at offset 6"},
        {R"("\ud800x")", "json: lone high surrogate in \\u escape at offset 7"},
        {R"("\ud800")", "json: lone high surrogate in \\u escape at offset 7"},
        {R"("\ud800\n")", "json: lone high surrogate in \\u escape at offset 7"},
        {R"("\ud800\u0041")", "json: invalid low surrogate in \\u escape at offset 13"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.input), c.message) << "input: " << c.input;
}

TEST(Json, ParseErrorIsARuntimeError) {
    // Callers may catch the standard base class without knowing ParseError.
    EXPECT_THROW(json::parse("]"), std::runtime_error);
}

TEST(Json, Numbers) {
    struct Case {
        std::string input;
        double value;
    };
    // The characters that can belong to a number are taken as one run, and the rest of the run is
    // dropped after its valid start. So "1-2" gives 1 with no trailing-characters error, while "1
    // x" in the error table fails because the space ended the run.
    const Case cases[] = {
        {"0", 0}, {"-12.5", -12.5}, {"+1", 1}, {"1e3", 1000}, {"2E-2", 0.02},
        {"1-2", 1},  // only the leading valid part counts
        {"1e", 1},  {".5", 0.5},   {" 7 ", 7},
    };
    for (const Case& c : cases) {
        const json::Value v = json::parse(c.input);
        EXPECT_EQ(v.type, json::Value::kNumber) << c.input;
        EXPECT_DOUBLE_EQ(v.number, c.value) << c.input;
    }
}

TEST(Json, NumbersIgnoreTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the next setlocale call may overwrite the string the query returned.
    const std::string saved = old ? old : "C";
    // German writes the decimal point as a comma, so a conversion that followed the locale would
    // stop at the '.' and give 1 instead of 1.5.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
    const double value = json::parse("1.5").number;
    // Restored before the check, so a failed expectation does not leave the locale changed.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_DOUBLE_EQ(value, 1.5);
}

TEST(Json, StringsAndEscapes) {
    struct Case {
        std::string input;
        std::string value;
    };
    // Expected values are UTF-8 bytes. The pair d83d, de00 joins to 0x10000 + (0x3d << 10) + 0x200
    // = 0x1F600, which takes four bytes. The last input holds a raw control byte and a byte that
    // is not valid UTF-8, and both come through unchanged.
    const Case cases[] = {
        {R"("")", ""},
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u0041\u4E2D")", "A\xE4\xB8\xAD"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\udc00")", "\xED\xB0\x80"},  // a lone low surrogate is encoded as is
        {"\"raw\x01\xFF\"", "raw\x01\xFF"},
    };
    for (const Case& c : cases) {
        const json::Value v = json::parse(c.input);
        EXPECT_EQ(v.type, json::Value::kString) << c.input;
        EXPECT_EQ(v.string, c.value) << c.input;
    }
}

TEST(Json, LiteralsArraysAndObjects) {
    EXPECT_EQ(json::parse("null").type, json::Value::kNull);
    EXPECT_TRUE(json::parse("true").boolean);
    const json::Value f = json::parse("false");
    EXPECT_EQ(f.type, json::Value::kBoolean);
    EXPECT_FALSE(f.boolean);

    const json::Value empty_array = json::parse(" [ ] ");
    EXPECT_EQ(empty_array.type, json::Value::kArray);
    EXPECT_TRUE(empty_array.array.empty());
    const json::Value empty_object = json::parse("{}");
    EXPECT_EQ(empty_object.type, json::Value::kObject);
    EXPECT_TRUE(empty_object.object.empty());

    const json::Value doc = json::parse(R"( {"k": [1, "two", {"x": null}], "k": false, "d": {"dtype":"F32"}} )");
    // Both "k" members count towards the three; find returns the array because it comes first. The
    // ASSERTs stop the test before a null pointer or a short array is used below.
    ASSERT_EQ(doc.object.size(), 3u);
    EXPECT_EQ(doc.object[1].key, "k");
    const json::Value* first = doc.find("k");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->type, json::Value::kArray);
    ASSERT_EQ(first->array.size(), 3u);
    EXPECT_EQ(first->array[1].string, "two");
    EXPECT_EQ(first->array[2].find("x")->type, json::Value::kNull);
    EXPECT_EQ(doc.find("d")->find("dtype")->string, "F32");
    EXPECT_EQ(doc.find("missing"), nullptr);
    EXPECT_EQ(first->find("k"), nullptr);  // not an object
}

TEST(Json, NestingIsLimited) {
    const std::string ok = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
    EXPECT_EQ(json::parse(ok).type, json::Value::kArray);

    const std::string one_more = std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']');
    // Offset 512 is the bracket numbered 513 when counting from one, the first beyond kMaxDepth.
    EXPECT_EQ(error_of(one_more), "json: nesting too deep at offset 512");

    // The depth error must come before the missing closing brackets are noticed, and long before
    // 100000 levels of nesting could use up the stack.
    EXPECT_EQ(error_of(std::string(100000, '[')), "json: nesting too deep at offset 512");
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_NE(error_of(objects).find("nesting too deep"), std::string::npos);
}

}  // namespace
