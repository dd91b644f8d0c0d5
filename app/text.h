#pragma once
// String helpers of the engine; the UTF-8 <-> UTF-16 conversion is platform/utf16.h, ASCII
// classes and case are platform/ascii.h.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A flag as settings files and logs write it.
inline const char* bool_text(bool value) { return value ? "true" : "false"; }

std::string join_strings(const std::vector<std::string>& parts, const std::string& separator);
// Every separator ends a piece: empty pieces are kept, "" gives one empty piece.
std::vector<std::string> split_on_char(const std::string& text, char separator);
// Split at "'"; an empty text gives no piece at all.
std::vector<std::string> split_at_apostrophes(const std::string& text);
std::vector<std::u16string> split_on_comma(std::u16string text);

// What a service's answer keeps of its lines.
enum class Lines {
    kept,    // tab, LF, CR and the line and paragraph separators stay: a dictation keeps its line ends
    folded,  // each run of them becomes one space: a candidate or a gloss is one line
};
// The text without what a service's answer must never bring to a page, a commit or a file: NUL,
// the other C0 control characters, DEL and the C1 controls (U+0080 to U+009F), and the explicit
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069); tab, LF,
// CR, U+2028 and U+2029 as `lines` says. Bytes that are not UTF-8 stay as they are.
std::string without_unsafe_controls(std::string_view text, Lines lines);
// Whether nothing of the text can be seen: it is empty or holds only characters with Unicode's
// White_Space or Default_Ignorable_Code_Point property (spaces of every width, line ends,
// zero-width marks, Hangul fillers, variation selectors, tags). Bytes that are not UTF-8 are
// something.
bool is_blank_text(std::string_view text);
// A candidate or gloss from a service's answer: one line without the unsafe controls
// (without_unsafe_controls, lines folded), or "" when nothing visible is left, so that a reply of
// blanks and controls offers no candidate that commits a space.
std::string one_line_answer(std::string_view text);

// The text as a terminal may show it: each C0 control, DEL and C1 control (U+0080 to U+009F)
// becomes a visible escape (\n, \t, \r, \x1B, \x7F, \u009B), each byte that is not UTF-8
// \xNN, and a backslash two, so that what a service sends can neither drive the terminal nor
// read as something else (a model id holding a line feed as two ids). Everything else, Chinese
// included, stays as it is.
std::string escaped_for_terminal(std::string_view text);

// A name or value as a message prints it back: its first 80 characters, then "... (N bytes)"
// with the length of the whole, so that one pasted by mistake does not flood the terminal.
std::string cut_for_printing(std::string_view text);
// A path as a message prints it: the folder whole, the file name cut as above (a file name made
// of what the user gave).
std::string cut_path_for_printing(const std::filesystem::path& path);

// Percent-encoding for URL queries and form bodies: every byte but A-Z, a-z, 0-9 and "-._~" as
// "%XX" with upper-case digits.
std::string url_encode(std::string_view text);

// The fewest single-unit insertions, deletions and substitutions that turn one text into the
// other.
std::size_t edit_distance(std::string_view a, std::string_view b);
std::size_t edit_distance(std::u32string_view a, std::u32string_view b);
// The suggestions for a mistyped "section.key" name: those of `names` within a few edits of it,
// of its key part alone, or whose key part is that near the typed key part, nearest first, at
// most `limit`.
std::vector<std::string> nearest_names(std::string_view typed,
                                       const std::vector<std::string>& names,
                                       std::size_t limit = 3);

// The USERNAME environment variable, or "" when unset.
std::string current_user_name();

}  // namespace app
