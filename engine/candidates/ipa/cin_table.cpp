/*
 * Reads a CIN file into code and hotkey maps and keeps a loaded table up to date with its file.
 * load_cin_table picks the file, compares its path and last-write time with the record, and on a
 * difference has parse_cin fill a fresh table that replaces the old one only after the whole file
 * has parsed. The row and hotkey helpers throw bare messages, to which parse_cin_text adds the
 * file and line. current_cin_table does the same on a record owned by the calling thread.
 */
#include "engine/candidates/ipa/cin_table.h"

#include <charconv>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/regular_file.h"

namespace ipa {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLayoutPrefix = "%ipa_layout ";
// The closing blank is part of the prefix: a bare "%ipa_hotkey" line is not a binding.
constexpr std::string_view kHotkeyPrefix = "%ipa_hotkey ";
constexpr std::string_view kSectionBegin = "%chardef begin";
constexpr std::string_view kSectionEnd = "%chardef end";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

// An unsigned decimal number at the start of the text, which is advanced past it.
std::optional<std::uint32_t> read_number(std::string_view& text) {
    std::uint32_t value = 0;
    // from_chars takes no sign and no leading blank for an unsigned value, and reports 4294967296
    // as out of range, so those texts give no number.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{}) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// The rest of a hotkey line: blanks, mask, blanks, key code, one TAB, the symbol.
void bind_hotkey(IpaCinTable& table, std::string_view rest) {
    rest = skip_blanks(rest);
    const std::optional<std::uint32_t> mask = read_number(rest);
    const bool separated = !rest.empty() && is_blank(rest.front());
    rest = skip_blanks(rest);
    const std::optional<std::uint32_t> key = separated ? read_number(rest) : std::nullopt;
    // The key must be followed directly by a TAB: "2 65 x" is refused. What comes after that TAB
    // is the symbol as it stands, even when empty.
    if (!mask || !key || rest.empty() || rest.front() != '\t') throw std::runtime_error("Invalid IPA hotkey");
    rest.remove_prefix(1);
    // emplace does not overwrite, so a chord given twice is noticed here. Numbers are compared,
    // not text: "2 65" and "2  65" are the same chord.
    if (!table.hotkeys.emplace(std::pair{*mask, *key}, std::string(rest)).second) {
        throw std::runtime_error("Duplicate IPA hotkey");
    }
}

// One row of the character section.
void add_row(IpaCinTable& table, std::string_view line) {
    // The first blank or TAB ends the code and also sets how the symbol is read. After a TAB it is
    // kept exactly, leading blanks and emptiness included; after a blank, further blanks and TABs
    // are skipped and a row with nothing left is ignored. The line must not be empty, since its
    // first character is read.
    const std::size_t separator = line.find_first_of(" \t");
    const bool tab = separator != std::string_view::npos && line[separator] == '\t';
    if (line.front() == '#' && !tab) return;  // a comment; '#' TAB symbol defines the code "#"
    if (separator == std::string_view::npos) throw std::runtime_error("Invalid CIN row");
    std::string_view symbol = line.substr(separator + 1);
    if (!tab) {
        symbol = skip_blanks(symbol);
        if (symbol.empty()) return;
    }
    table.codes[std::string(line.substr(0, separator))].emplace_back(symbol);
}

// A fault of the file, naming it, and the line when there is one.
std::runtime_error file_error(const fs::path& path, std::size_t line, const char* what) {
    return std::runtime_error(path.string() + (line ? ":" + std::to_string(line) : std::string()) + ": " + what);
}

void parse_cin_text(IpaCinTable& table, std::string_view text, const fs::path& path) {
    bool in_section = false;
    bool ended = false;
    std::size_t number = 0;
    while (!text.empty() && !ended) {
        ++number;
        const std::size_t stop = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, stop);
        if (stop == std::string_view::npos) {
            text = {};
        } else {
            // CR LF counts as one line end; taken as two it would put the line in error messages
            // too high.
            const bool crlf = text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n';
            text.remove_prefix(stop + (crlf ? 2 : 1));
        }
        if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());

        // Tested before the section rows, or a layout line inside the section would become a code
        // with a symbol.
        if (line.starts_with(kLayoutPrefix)) continue;
        try {
            // Hotkey lines are tested ahead of the section state, so they bind before the section
            // as well as inside it.
            if (line.starts_with(kHotkeyPrefix)) {
                bind_hotkey(table, line.substr(kHotkeyPrefix.size()));
            } else if (line == kSectionBegin) {
                in_section = true;
            } else if (line == kSectionEnd) {
                ended = true;
            } else if (in_section && !line.empty()) {
                add_row(table, line);
            }
        } catch (const std::runtime_error& e) {
            throw file_error(path, number, e.what());
        }
    }
    // A file that binds hotkeys but defines no code is refused too, as is one whose end line
    // precedes its begin line.
    if ((in_section && !ended) || table.codes.empty()) throw file_error(path, 0, "Incomplete CIN table");
}

bool is_regular_file_itself(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link and not its target; on an error the type is not regular, so
    // the name is passed over.
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

fs::path choose_cin_file(const fs::path& ipa_folder) {
    for (const char* name : {kActiveCinFile, kDefaultCinFile}) {
        fs::path path = ipa_folder / name;
        if (is_regular_file_itself(path)) return path;
    }
    return ipa_folder / kShippedCinFile;
}

}  // namespace

const std::vector<std::string>& IpaCinTable::lookup(const std::string& code) const {
    // Static, so that the returned reference outlives the call.
    static const std::vector<std::string> none;
    const auto found = codes.find(code);
    return found == codes.end() ? none : found->second;
}

std::string IpaCinTable::hotkey_symbol(std::uint32_t flags, std::uint32_t key) const {
    // With the flag word 0x01000001 the mask leaves 1, the Shift binding.
    const auto found = hotkeys.find({flags & 7u, key});
    return found == hotkeys.end() ? std::string() : found->second;
}

bool IpaCinTable::has_longer_code(const std::string& code) const {
    // Byte-wise order puts every extension of `code` directly after it.
    const auto next = codes.upper_bound(code);
    // With the codes e, eng and f, "en" reaches eng and is true, while "eng" reaches f and is
    // false.
    return next != codes.end() && next->first.size() > code.size() && next->first.starts_with(code);
}

void parse_cin(IpaCinTable& table, const fs::path& path) {
    // A link is followed (a packaged table may be one); only a regular file at its end is read.
    const std::optional<std::string> bytes = platform::read_whole_file(path, kMaxCinBytes);
    if (!bytes) throw file_error(path, 0, "Cannot read IPA CIN table");
    // Cleared only after the read has succeeded, so an unreadable file leaves the table as it was.
    table.codes.clear();
    table.hotkeys.clear();
    parse_cin_text(table, *bytes, path);
}

LoadedCinTable& load_cin_table(LoadedCinTable& record, const fs::path& ipa_folder) {
    const fs::path path = choose_cin_file(ipa_folder);
    std::error_code ec;
    // Taken before the content is read, so that a write during the read can still show as a
    // changed time at the next call.
    const fs::file_time_type written = fs::last_write_time(path, ec);
    if (ec) {
        if (record.path.empty()) throw file_error(path, 0, "Cannot locate IPA CIN table");
        return record;
    }
    if (path == record.path && written == record.last_write_time) return record;
    try {
        if (fs::file_size(path) > kMaxCinBytes) throw file_error(path, 0, "IPA CIN file exceeds 4 MB");
        IpaCinTable fresh;
        parse_cin(fresh, path);
        // Reached only when parsing did not throw. A failed load changes neither path nor time, so
        // the next call tries the file again.
        record.table.codes = std::move(fresh.codes);
        record.table.hotkeys = std::move(fresh.hotkeys);
        record.path = path;
        record.last_write_time = written;
    } catch (const std::exception&) {
        if (record.path.empty()) throw;
    }
    return record;
}

const LoadedCinTable& current_cin_table(const fs::path& ipa_folder) {
    // One record per thread, whatever folder is asked for; a different folder shows as a different
    // path and causes a reload.
    thread_local LoadedCinTable record;
    return load_cin_table(record, ipa_folder);
}

}  // namespace ipa
