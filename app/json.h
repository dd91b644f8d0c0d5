#pragma once
// A small JSON reader for the sentence model's file header and the dictionary manifest. Reads only;
// builds a plain tree. Other JSON goes through nlohmann, which cannot stand in here: these files
// count the first of a repeated key (nlohmann keeps the last), load despite a leading '+' or bytes
// that are not UTF-8 (nlohmann refuses both), and report errors as reason and byte offset.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace neural::json {

struct Member;

struct Value {
    enum Type : std::int32_t { kNull = 0, kBoolean = 1, kNumber = 2, kString = 3, kArray = 4,
                               kObject = 5 };

    std::int32_t type = kNull;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> array;
    std::vector<Member> object;  // document order, duplicate keys kept

    // The first member with this key (byte for byte), or nullptr; nullptr on a non-object.
    const Value* find(const std::string& key) const;
};

struct Member {
    std::string key;
    Value value;
};

// "json: <reason> at offset <byte offset>".
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& reason, std::size_t offset);
};

// Arrays and objects nested deeper than this are refused ("nesting too deep").
inline constexpr int kMaxDepth = 512;

// Parses one whole document; throws ParseError at the first error.
Value parse(const std::string& text);

}  // namespace neural::json
