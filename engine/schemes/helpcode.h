#pragma once
// Help-code tables: one or two shape letters per character, which rank and filter candidates
// and appear as a hint beside them.

#include <cstdint>
#include <filesystem>
#include <string>

#include "catalogues/helpcode_schemas.h"

namespace helpcode {

// Process-wide current schema, "lantian" at start.
bool set_current_schema(const std::string& name);
std::string current_schema();
// The calling thread's table for the current schema in the data folder, reloaded when either
// differs from the last call's.
HelpcodeTable current_table(const std::filesystem::path& data_folder);

// The hint shown beside a candidate, e.g. "(aB)"; "" when the table lacks a character.
// Ill-formed UTF-8 never throws: bad bytes are skipped.
std::string format_hint(const std::string& word, bool uppercase_all, const HelpcodeMap& table);
// Bit 0: the first letter matches; bit 1: the second letter (one character) or the last
// character's first letter (a longer word).
int match_single_letter(const std::string& word, const std::string& typed, const HelpcodeMap& table);
bool match_two_letters(const std::string& word, const std::string& typed, const HelpcodeMap& table);
// One character against typed help letters: its code starts with `first` and, unless `second`
// is 0, continues with `second`. No table, or no code for the character, never matches.
bool character_matches(const HelpcodeMap* table, const std::string& character, char first, char second);

// The bytes of the first (last) Han character; "" when there is none.
std::string first_han_character(const std::string& text);
std::string last_han_character(const std::string& text);
bool is_han_code_point(std::uint32_t code_point);

// Typed capitals after the syllables that may be a help code.
bool ends_with_two_help_letters(const std::string& input);
bool ends_with_one_help_letter(const std::string& input);

}  // namespace helpcode
