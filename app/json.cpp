#include "app/json.h"

#include <charconv>
#include <iterator>
#include <system_error>

#include <utf8.h>

#include "platform/ascii.h"
#include "platform/utf16.h"

namespace neural::json {

ParseError::ParseError(const std::string& reason, std::size_t offset)
    : std::runtime_error("json: " + reason + " at offset " + std::to_string(offset)) {}

const Value* Value::find(const std::string& key) const {
    for (const Member& member : object)
        if (member.key == key) return &member.value;
    return nullptr;
}

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    Value parse_document() {
        skip_whitespace();
        Value value = parse_value();
        skip_whitespace();
        if (offset_ != text_.size()) fail("trailing characters after JSON value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& reason) const { throw ParseError(reason, offset_); }

    bool at_end() const { return offset_ >= text_.size(); }

    void skip_whitespace() {
        while (!at_end()) {
            const char c = text_[offset_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++offset_;
        }
    }

    char peek() const {
        if (at_end()) fail("unexpected end of input");
        return text_[offset_];
    }

    void expect(char c) {
        const char got = peek();
        ++offset_;
        if (got != c) fail(std::string("expected '") + c + "'");
    }

    bool starts_with(std::string_view word) const {
        return text_.compare(offset_, word.size(), word) == 0;
    }

    Value parse_value() {
        skip_whitespace();
        switch (peek()) {
            case '"': {
                Value value;
                value.type = Value::kString;
                value.string = parse_string();
                return value;
            }
            case '[': return parse_array();
            case '{': return parse_object();
            case 't':
            case 'f': return parse_bool();
            case 'n': return parse_null();
            default: return parse_number();
        }
    }

    Value parse_bool() {
        Value value;
        value.type = Value::kBoolean;
        if (starts_with("true")) {
            offset_ += 4;
            value.boolean = true;
        } else if (starts_with("false")) {
            offset_ += 5;
        } else {
            fail("invalid literal");
        }
        return value;
    }

    Value parse_null() {
        if (!starts_with("null")) fail("invalid literal");
        offset_ += 4;
        return Value{};
    }

    static bool is_number_byte(char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
    }

    Value parse_number() {
        const std::size_t start = offset_;
        if (!at_end() && (text_[offset_] == '-' || text_[offset_] == '+')) ++offset_;
        while (!at_end() && is_number_byte(text_[offset_])) ++offset_;
        if (offset_ == start) fail("invalid number");

        // from_chars reads like the C conversion but ignores the locale; it takes no '+'.
        const char* first = text_.data() + start;
        const char* last = text_.data() + offset_;
        if (*first == '+') {
            ++first;
            if (first != last && *first == '-') fail("invalid number");
        }
        Value value;
        value.type = Value::kNumber;
        const auto result = std::from_chars(first, last, value.number);
        if (result.ec != std::errc()) fail("invalid number");
        return value;  // bytes after the longest valid prefix are ignored
    }

    std::string parse_string() {
        expect('"');
        std::string out;
        for (;;) {
            if (at_end()) fail("unterminated string");
            const char c = text_[offset_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_end()) fail("unterminated escape");
            const char letter = text_[offset_++];
            switch (letter) {
                case '"':
                case '/':
                case '\\': out += letter; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': parse_unicode_escape(out); break;
                default: fail("invalid escape");
            }
        }
    }

    std::uint32_t read_hex4() {
        if (text_.size() - offset_ < 4) fail("truncated \\u escape");
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = platform::hex_digit_value(text_[offset_++]);
            if (digit < 0) fail("invalid hex digit in \\u escape");
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
        }
        return unit;
    }

    void parse_unicode_escape(std::string& out) {
        std::uint32_t code = read_hex4();
        if (platform::is_high_surrogate(code)) {
            if (text_.size() - offset_ < 2 || text_[offset_] != '\\' || text_[offset_ + 1] != 'u')
                fail("lone high surrogate in \\u escape");
            offset_ += 2;
            const std::uint32_t low = read_hex4();
            if (!platform::is_low_surrogate(low)) fail("invalid low surrogate in \\u escape");
            code = platform::join_surrogates(code, low);
        }
        append_utf8(out, code);
    }

    // Unchecked: a lone low surrogate from an escape is encoded like any other code point.
    static void append_utf8(std::string& out, std::uint32_t code) {
        utf8::unchecked::append(code, std::back_inserter(out));
    }

    // Counts one level of nesting for the life of an array or object being read.
    class DepthGuard {
    public:
        explicit DepthGuard(Reader& reader) : reader_(reader) {
            if (++reader_.depth_ > kMaxDepth) reader_.fail("nesting too deep");
        }
        ~DepthGuard() { --reader_.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        Reader& reader_;
    };

    Value parse_array() {
        const DepthGuard guard(*this);
        expect('[');
        Value value;
        value.type = Value::kArray;
        skip_whitespace();
        if (peek() == ']') {
            ++offset_;
            return value;
        }
        for (;;) {
            value.array.push_back(parse_value());
            skip_whitespace();
            const char c = peek();
            ++offset_;
            if (c == ']') return value;
            if (c != ',') fail("expected ',' or ']' in array");
        }
    }

    Value parse_object() {
        const DepthGuard guard(*this);
        expect('{');
        Value value;
        value.type = Value::kObject;
        skip_whitespace();
        if (peek() == '}') {
            ++offset_;
            return value;
        }
        for (;;) {
            skip_whitespace();
            Member member;
            member.key = parse_string();
            skip_whitespace();
            expect(':');
            member.value = parse_value();
            value.object.push_back(std::move(member));
            skip_whitespace();
            const char c = peek();
            ++offset_;
            if (c == '}') return value;
            if (c != ',') fail("expected ',' or '}' in object");
        }
    }

    const std::string& text_;
    std::size_t offset_ = 0;
    int depth_ = 0;
};

Value parse(const std::string& text) { return Reader(text).parse_document(); }

}  // namespace neural::json
