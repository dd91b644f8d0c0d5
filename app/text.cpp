/*
 * Cleans, escapes, splits, cuts and compares text. The functions that look at characters step
 * through UTF-8 with utf8_walk::piece_at and advance by the piece's length, so ill-formed bytes
 * are met as pieces of their own. one_line_answer chains the control filter and the blank test.
 * The splitters share one template, and the name suggestions rank by an edit distance that counts
 * bytes. Nothing is kept between calls.
 */
#include "app/text.h"

#include <algorithm>
#include <cstdlib>

#include "app/utf8_walk.h"
#include "platform/ascii.h"
#include "platform/char_type.h"

namespace app {

std::string join_strings(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The separator goes before every part but the first, so an empty part keeps both of its
        // neighbours' separators.
        if (i != 0) out += separator;
        out += parts[i];
    }
    return out;
}

namespace {

// U+2028 and U+2029 end a line as LF does: a text layout breaks at them.
bool line_control(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

// Tab, LF and CR are taken out of the C0 range because the caller decides on them; U+2028 and
// U+2029 lie just below the embeddings and match no range here.
bool unsafe_control(char32_t c) {
    return (c < 0x20 && !line_control(c)) || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string without_unsafe_controls(std::string_view text, Lines lines) {
    std::string out;
    out.reserve(text.size());
    // Whether the last thing kept is the space a run of line controls became; a control removed
    // in between does not end the run.
    bool folding = false;
    for (std::size_t at = 0; at < text.size();) {
        const utf8_walk::Piece piece = utf8_walk::piece_at(text, at);
        const bool well_formed = piece.well_formed;
        if (well_formed && lines == Lines::folded && line_control(piece.value)) {
            // Only the first control of a run writes a space. In "\r\x07\n" the \x07 enters
            // neither branch and leaves folding set, so the \n adds nothing.
            if (!folding) out += ' ';
            folding = true;
        } else if (!well_formed || !unsafe_control(piece.value)) {
            // A stray byte such as \x80 carries the value 0x80, which unsafe_control would match;
            // testing well_formed first keeps it as it came.
            out.append(text.substr(at, piece.length));
            folding = false;
        }
        at += piece.length;
    }
    return out;
}

bool is_blank_text(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const utf8_walk::Piece piece = utf8_walk::piece_at(text, at);
        // One visible or ill-formed piece settles the answer; an empty text never enters the loop
        // and counts as blank.
        if (!piece.well_formed || !platform::is_white_space_or_ignorable(piece.value)) return false;
        at += piece.length;
    }
    return true;
}

std::string one_line_answer(std::string_view text) {
    std::string line = without_unsafe_controls(text, Lines::folded);
    // The blank test must run on the filtered line, since a control such as \x1b is not blank by
    // itself: a space, NUL, ESC and a space become two spaces first and then "".
    return is_blank_text(line) ? std::string() : line;
}

std::string escaped_for_terminal(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto hex_byte = [](std::string& out, unsigned value) {
        out += kHex[(value >> 4) & 0xF];
        out += kHex[value & 0xF];
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const utf8_walk::Piece piece = utf8_walk::piece_at(text, at);
        const char32_t c = piece.value;
        if (!piece.well_formed) {
            // An ill-formed piece may span several bytes, and each gets its own escape: the cut
            // sequence E5 AE shows as two.
            for (const char byte : text.substr(at, piece.length)) {
                out += "\\x";
                hex_byte(out, static_cast<unsigned char>(byte));
            }
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            hex_byte(out, static_cast<unsigned>(c));
        } else if (c >= 0x80 && c <= 0x9F) {
            // Not \xNN: that is how a stray byte of the same value shows.
            out += "\\u00";
            hex_byte(out, static_cast<unsigned>(c));
        } else {
            out.append(text.substr(at, piece.length));
        }
        at += piece.length;
    }
    return out;
}

namespace {
// What follows the last separator is pushed when find fails, so there is one piece more than there
// are separators.
template <typename String>
std::vector<String> split_keep_empty(const String& text, typename String::value_type separator) {
    std::vector<String> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == String::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        // start may now equal the text's size: find then fails and substr gives the empty last
        // piece. It cannot pass the size, where substr would throw.
        start = at + 1;
    }
}
}  // namespace

std::string cut_for_printing(std::string_view text) {
    constexpr std::size_t kShownCharacters = 80;
    const std::string_view head = utf8_walk::first_pieces(text, kShownCharacters);
    // head is a prefix, so equal sizes mean nothing was cut. The cut counts characters but the
    // note counts bytes: 100 characters of three bytes print as 80 and "(300 bytes)".
    if (head.size() == text.size()) return std::string(text);
    return std::string(head) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string cut_path_for_printing(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::string shown = cut_for_printing(name);
    if (shown == name) return path.string();
    return (path.parent_path() / shown).string();
}

std::vector<std::string> split_on_char(const std::string& text, char separator) {
    return split_keep_empty(text, separator);
}

std::vector<std::string> split_at_apostrophes(const std::string& text) {
    // Without this test split_on_char would return one empty piece.
    if (text.empty()) return {};
    return split_on_char(text, '\'');
}

std::vector<std::u16string> split_on_comma(std::u16string text) {
    return split_keep_empty(text, u',');
}

namespace {

template <typename Char>
std::size_t distance(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    // One row stands for the whole table: row[j] is the distance from the part of a read so far to
    // the first j units of b. It starts as j insertions, so an empty a returns b.size().
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before row[j] is overwritten, because the next column needs the old value as
            // its diagonal.
            const std::size_t above = row[j];
            // The cheapest of a deletion, an insertion and a substitution, the last being free
            // when the units match.
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The most edits a suggestion may be away from what was typed.
constexpr std::size_t kFarthest = 3;

// What follows the last dot, or the whole name when it has none: "input.mode" gives "mode".
std::string_view key_part(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) { return distance(a, b); }
std::size_t edit_distance(std::u32string_view a, std::u32string_view b) { return distance(a, b); }

std::vector<std::string> nearest_names(std::string_view typed,
                                       const std::vector<std::string>& names, std::size_t limit) {
    // A quarter of the text may be wrong, at least one unit and at most three.
    const auto near = [](std::string_view text) {
        // The division drops the remainder: 7 bytes allow 1 edit, 8 allow 2, and 12 or more allow
        // 3.
        return std::clamp<std::size_t>(text.size() / 4, 1, kFarthest);
    };
    // Texts whose lengths differ by more than that are farther apart and are not compared: a
    // pasted text of any length costs its length, not its length times every name's.
    const auto distance_if_near = [](std::string_view a, std::string_view b) {
        // The sizes are unsigned, so the smaller is taken from the larger. A distance is never
        // below the gap, so a gap past kFarthest can stand in for it: no limit from near lets it
        // through.
        const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
        return gap > kFarthest ? gap : edit_distance(a, b);
    };
    std::vector<std::pair<std::size_t, std::string>> close;
    for (const std::string& name : names) {
        const std::size_t whole = distance_if_near(typed, name);
        const std::size_t as_key = distance_if_near(typed, key_part(name));
        // Compares key with key, so a wrong section does not count: "general.mode" finds
        // "input.mode" at distance 0.
        const std::size_t keys = distance_if_near(key_part(typed), key_part(name));
        if (whole <= near(typed) || as_key <= near(typed) || keys <= near(key_part(typed)))
            close.emplace_back(std::min({whole, as_key, keys}), name);
    }
    // Pairs sort by distance and then by name, so equally near names come out in a fixed order,
    // "frequency_adjustment.mode" before "input.mode".
    std::sort(close.begin(), close.end());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < close.size() && i < limit; ++i)
        out.push_back(std::move(close[i].second));
    return out;
}

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The longest possible result, with every byte becoming "%XX".
    out.reserve(text.size() * 3);
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE4 would be negative and index outside kHex;
        // unsigned, it gives the digits E and 4.
        const auto byte = static_cast<unsigned char>(c);
        if (platform::is_ascii_letter(c) || platform::is_ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string current_user_name() {
    const char* name = std::getenv("USERNAME");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    return name ? std::string(name) : std::string();
}

}  // namespace app
