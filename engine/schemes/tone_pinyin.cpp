/*
 * Turns Chinese text into tone-marked syllables by looking up words first and single characters
 * second. Each dictionary is held as the file's bytes plus a sorted index of offsets, so lookups
 * are binary searches that return views into those bytes. One converter is shared by the process
 * through a function-local static; a stopped build leaves it unbuilt, while a failed one is kept
 * as null.
 */
#include "engine/schemes/tone_pinyin.h"

#include <utf8.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/utf8_walk.h"
#include "platform/process.h"
#include "platform/regular_file.h"

namespace tone {
namespace {

// The generated tables take a few MB.
constexpr std::size_t kMaxTableSize = std::size_t{64} << 20;

}  // namespace

long PinyinConverter::Table::read(const std::filesystem::path& file, const std::stop_token& stop) {
    std::optional<std::string> text = platform::read_whole_file(file, kMaxTableSize);
    if (!text) return -1;
    // The index stores offsets rather than pointers, so it stays valid wherever the string's
    // buffer lies, but it must be rebuilt whenever file_ changes.
    file_ = std::move(*text);
    lines_.clear();
    std::size_t lines = 0;
    for (std::size_t start = 0; start < file_.size();) {
        // Checked once every few thousand lines: a shut-down need not wait for the tables.
        if (++lines % 4096 == 0 && stop.stop_requested()) throw LoadStopped();
        std::size_t end = file_.find('\n', start);
        if (end == std::string::npos) end = file_.size();
        std::string_view line(file_.data() + start, end - start);
        const std::size_t at = start;
        // For a last line without a line feed, end is the file size, so start passes it and the
        // loop ends.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto tab = line.find('\t');
        // Skips a line with no tab, no text or no reading. The carriage return is already gone, so
        // a tab followed only by CR LF also counts as having no reading.
        if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) continue;
        const std::size_t reading = line.size() - tab - 1;
        // No text or reading is anywhere near this long; such a line is no dictionary line.
        if (tab > UINT16_MAX || reading > UINT16_MAX) continue;
        // For "银行<TAB>yín háng" at offset 0 this stores 0, 6 and 10; find() then takes the reading
        // from byte 0 + 6 + 1 = 7.
        lines_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint16_t>(tab),
                          static_cast<std::uint16_t>(reading)});
    }
    // Taken before duplicates are removed, so it can exceed the number of lines kept.
    const long count = static_cast<long>(lines_.size());
    // A text given twice reads as its last line.
    std::stable_sort(lines_.begin(), lines_.end(),
                     [this](const Line& a, const Line& b) { return text_of(a) < text_of(b); });
    // The stable sort leaves equal texts in file order, so the last of each run is the last in the
    // file. With an unstable sort, which reading wins would be arbitrary.
    std::vector<Line> kept;
    kept.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (i + 1 == lines_.size() || text_of(lines_[i]) != text_of(lines_[i + 1])) kept.push_back(lines_[i]);
    lines_ = std::move(kept);
    return count;
}

std::optional<std::string_view> PinyinConverter::Table::find(std::string_view text) const {
    // The comparison must be the same byte order that read() sorted by, or the binary search would
    // miss entries.
    const auto it = std::lower_bound(lines_.begin(), lines_.end(), text,
                                     [this](const Line& line, std::string_view t) { return text_of(line) < t; });
    if (it == lines_.end() || text_of(*it) != text) return std::nullopt;
    return std::string_view(file_.data() + it->at + it->text_size + 1, it->reading_size);
}

std::size_t PinyinConverter::Table::longest_text() const {
    std::size_t longest = 0;
    for (const Line& line : lines_) longest = std::max(longest, app::utf8_walk::piece_count(text_of(line)));
    return longest;
}

PinyinConverter::PinyinConverter(const std::filesystem::path& dict_folder, std::stop_token stop) {
    // Covers both -1, an unreadable file, and 0, a file without a single usable line. The result
    // for words.txt is ignored because that file is optional.
    if (chars_.read(dict_folder / "chars.txt", stop) <= 0) throw std::runtime_error("Pinyin dictionary missing");
    words_.read(dict_folder / "words.txt", stop);
    // read() looks at the token only at every 4096th line, so short tables would otherwise finish
    // despite a stop request.
    if (stop.stop_requested()) throw LoadStopped();
    longest_word_ = words_.longest_text();
}

std::optional<std::string> PinyinConverter::convert(const std::string& text) const {
    if (text.empty() || !utf8::is_valid(text.begin(), text.end())) return std::nullopt;
    // The byte offset of each character, then the end.
    std::vector<std::size_t> starts = app::utf8_walk::piece_starts(text);
    const std::size_t count = starts.size();
    // The extra end offset lets starts[i + n] be read for a word that reaches the end of the text.
    starts.push_back(text.size());

    const std::string_view all(text);
    std::string result;
    std::size_t i = 0;
    while (i < count) {
        std::optional<std::string_view> reading;
        std::size_t length = 1;
        // Tries the longest possible word first and stops at two characters, so one-character
        // lines in words.txt are not used here. With no words loaded, longest_word_ is 0 and the
        // loop does not run. The choice is greedy: in "银行长大" the word 银行 uses up 行, so 行长 is not
        // considered.
        for (std::size_t n = std::min(longest_word_, count - i); n >= 2; --n) {
            reading = words_.find(all.substr(starts[i], starts[i + n] - starts[i]));
            if (reading) {
                length = n;
                break;
            }
        }
        if (!reading) {
            reading = chars_.find(all.substr(starts[i], starts[i + 1] - starts[i]));
            if (!reading) return std::nullopt;
        }
        if (!result.empty()) result += ' ';
        result += *reading;
        i += length;
    }
    return result;
}

std::filesystem::path executable_folder() {
    const std::filesystem::path exe = platform::current_executable_path();
    return exe.empty() ? std::filesystem::path() : exe.parent_path();
}

std::unique_ptr<const PinyinConverter> create_converter(std::stop_token stop) {
    try {
        return std::make_unique<const PinyinConverter>(executable_folder() / "dict", stop);
    } catch (const LoadStopped&) {
        // LoadStopped is a std::runtime_error, so without this clause the handler below would turn
        // a stop into a lasting null.
        throw;
    } catch (...) {
        return nullptr;
    }
}

// Returning null from create_converter completes the static's initialisation, which makes a
// failure permanent, whereas LoadStopped escapes it. Threads arriving during the build wait for
// it, and the token of the call that runs the build is the one that counts.
const PinyinConverter* preload_converter(std::stop_token stop) {
    try {
        // Built once, on first use, and never changed afterwards. An initialisation that throws
        // leaves it unbuilt, to be tried again by the next call.
        static const std::unique_ptr<const PinyinConverter> converter = create_converter(stop);
        return converter.get();
    } catch (const LoadStopped&) {
        return nullptr;
    }
}

std::string to_tone_pinyin(const std::string& text) {
    if (text.empty()) return {};
    try {
        const PinyinConverter* converter = preload_converter();
        if (!converter) return {};
        return converter->convert(text).value_or(std::string());
    } catch (...) {
        // Any exception, such as a failed allocation, becomes the empty result, so callers have no
        // error to handle.
        return {};
    }
}

}  // namespace tone
