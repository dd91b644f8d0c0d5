/*
 * Turns the help codes of a word's characters into a display hint and compares them with typed
 * letters. A one-character word uses both letters of its own code, while a longer word uses the
 * first letter of its first and of its last Han character's code. The formatting and matching
 * functions take the table as an argument and hold no state. The current schema name is shared by
 * the process under a mutex, and current_table keeps the loaded table per thread, keyed by data
 * folder and schema.
 */
#include "engine/schemes/helpcode.h"

#include <utf8.h>

#include <iterator>
#include <mutex>

#include "engine/schemes/code_points.h"
#include "platform/ascii.h"

namespace helpcode {
namespace {

// The current schema, guarded by the help-code mutex.
struct CurrentSchema {
    std::mutex mutex;
    std::string name = "lantian";
};
// The function-local static is built on the first call, and the language makes that construction
// thread-safe.
CurrentSchema& schema_record() {
    static CurrentSchema record;
    return record;
}

// The folder and schema describe where the table came from, so the three fields must change
// together.
struct ThreadCache {
    HelpcodeTable table;
    std::filesystem::path data_folder;
    std::string schema;
};

// Ill-formed sequences become U+FFFD, which is no Han character: cloud and AI text can
// carry broken bytes, and a hint must never throw for them.
std::u32string lenient_code_points(const std::string& text) {
    // The replacement has to come first, because utf8to32 throws on ill-formed input.
    return utf8::utf8to32(utf8::replace_invalid(text, U'\uFFFD'));
}

// append throws for an invalid code point; the callers pass only values that is_han_code_point
// accepted.
std::string encode(char32_t code_point) {
    std::string out;
    utf8::append(code_point, std::back_inserter(out));
    return out;
}

// A missing key and an empty code both give null, so callers may read the first letter of a
// non-null result without a length check. The pointer refers into the table and lasts no longer
// than the entry does.
const std::string* lookup(const HelpcodeMap& table, const std::string& key) {
    auto it = table.find(key);
    return it == table.end() || it->second.empty() ? nullptr : &it->second;
}

using platform::is_ascii_upper;

}  // namespace

bool set_current_schema(const std::string& name) {
    if (!is_valid_schema_name(name)) return false;
    CurrentSchema& current = schema_record();
    std::lock_guard lock(current.mutex);
    current.name = name;
    return true;
}

// Returns a copy made under the lock, so the caller can use it while another thread changes the
// schema.
std::string current_schema() {
    CurrentSchema& current = schema_record();
    std::lock_guard lock(current.mutex);
    return current.name;
}

HelpcodeTable current_table(const std::filesystem::path& data_folder) {
    thread_local ThreadCache cache;
    const std::string schema = current_schema();
    // A null table never counts as a hit, so a load that gave none is tried again on the next
    // call. Edits to the table's file go unnoticed here while folder and schema stay the same.
    if (cache.table && cache.data_folder == data_folder && cache.schema == schema) return cache.table;
    cache.table = load_table(data_folder, schema);
    cache.data_folder = data_folder;
    cache.schema = schema;
    return cache.table;
}

// 0x3007 is 〇, which lies outside the other ranges. U+FFFD is in none of them, so replaced bytes
// are passed over.
bool is_han_code_point(std::uint32_t cp) {
    return cp == 0x3007 || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2FA1F) || (cp >= 0x30000 && cp <= 0x323AF);
}

std::string first_han_character(const std::string& text) {
    for (char32_t cp : lenient_code_points(text))
        if (is_han_code_point(cp)) return encode(cp);
    return {};
}

std::string last_han_character(const std::string& text) {
    const std::u32string points = lenient_code_points(text);
    for (auto it = points.rbegin(); it != points.rend(); ++it)
        if (is_han_code_point(*it)) return encode(*it);
    return {};
}

std::string format_hint(const std::string& word, bool uppercase_all, const HelpcodeMap& table) {
    if (word.empty()) return {};
    std::string letters;
    if (schemes::utf8_code_point_count(word) == 1) {
        const std::string* code = lookup(table, word);
        if (!code) return {};
        letters = *code;
    } else {
        // One check covers both ends: a word with a first Han character also has a last one,
        // possibly the same.
        const std::string first = first_han_character(word);
        if (first.empty()) return {};
        const std::string* first_code = lookup(table, first);
        const std::string* last_code = lookup(table, last_han_character(word));
        if (!first_code || !last_code) return {};
        letters = {(*first_code)[0], (*last_code)[0]};
    }
    // Codes must be lower-case ASCII for this shift to give capitals. Without uppercase_all only
    // index 1 changes, so "ab" becomes "aB".
    for (std::size_t i = 0; i < letters.size(); ++i)
        if (uppercase_all || i == 1) letters[i] = static_cast<char>(letters[i] - 'a' + 'A');
    return "(" + letters + ")";
}

int match_single_letter(const std::string& word, const std::string& typed, const HelpcodeMap& table) {
    if (word.empty() || typed.size() != 1) return 0;
    const char letter = typed[0];
    int bits = 0;
    if (schemes::utf8_code_point_count(word) == 1) {
        const std::string* code = lookup(table, word);
        if (!code) return 0;
        if ((*code)[0] == letter) bits |= 1;
        if (code->size() == 2 && (*code)[1] == letter) bits |= 2;
        return bits;
    }
    // Each end counts on its own here, unlike in format_hint: a last character without a code
    // still lets the first one set bit 0.
    const std::string* first_code = lookup(table, first_han_character(word));
    const std::string* last_code = lookup(table, last_han_character(word));
    if (first_code && (*first_code)[0] == letter) bits |= 1;
    if (last_code && (*last_code)[0] == letter) bits |= 2;
    return bits;
}

// The comparison is case-sensitive, and a one-letter code can never satisfy two typed letters.
bool match_two_letters(const std::string& word, const std::string& typed, const HelpcodeMap& table) {
    if (word.empty() || typed.size() != 2) return false;
    if (schemes::utf8_code_point_count(word) == 1) {
        const std::string* code = lookup(table, word);
        return code && code->size() == 2 && *code == typed;
    }
    const std::string* first_code = lookup(table, first_han_character(word));
    const std::string* last_code = lookup(table, last_han_character(word));
    return first_code && last_code && (*first_code)[0] == typed[0] && (*last_code)[0] == typed[1];
}

bool character_matches(const HelpcodeMap* table, const std::string& character, char first, char second) {
    if (table == nullptr) return false;
    const std::string* code = lookup(*table, character);
    if (code == nullptr || (*code)[0] != first) return false;
    return second == 0 || (code->size() >= 2 && (*code)[1] == second);
}

bool ends_with_two_help_letters(const std::string& input) {
    const std::size_t n = input.size();
    // At least one byte must precede the two capitals, so "AB" fails here and
    // ends_with_one_help_letter takes its B as a single help letter.
    return n > 2 && is_ascii_upper(input[n - 1]) && is_ascii_upper(input[n - 2]);
}

bool ends_with_one_help_letter(const std::string& input) {
    return input.size() >= 2 && is_ascii_upper(input.back()) && !ends_with_two_help_letters(input);
}

}  // namespace helpcode
