#include "engine/schemes/tone_pinyin.h"

#include <utf8.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/utf8_walk.h"
#include "platform/process.h"
#include "platform/regular_file.h"

namespace tone {
namespace {

// The generated tables take a few MB.
constexpr std::size_t kMaxTableSize = std::size_t{64} << 20;

// Returns the number of entries read; -1 when the file cannot be read.
long read_table(const std::filesystem::path& file, std::unordered_map<std::string, std::string>& into,
                const std::stop_token& stop) {
    const std::optional<std::string> text = platform::read_whole_file(file, kMaxTableSize);
    if (!text) return -1;
    std::istringstream in(*text);
    long count = 0;
    std::size_t lines = 0;
    std::string line;
    while (std::getline(in, line)) {
        // Checked once every few thousand lines: a shut-down need not wait for the tables.
        if (++lines % 4096 == 0 && stop.stop_requested()) throw LoadStopped();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) continue;
        into.insert_or_assign(line.substr(0, tab), line.substr(tab + 1));
        ++count;
    }
    return count;
}

}  // namespace

PinyinConverter::PinyinConverter(const std::filesystem::path& dict_folder, std::stop_token stop) {
    if (read_table(dict_folder / "chars.txt", chars_, stop) <= 0)
        throw std::runtime_error("Pinyin dictionary missing");
    read_table(dict_folder / "words.txt", words_, stop);
    if (stop.stop_requested()) throw LoadStopped();
    for (const auto& [word, reading] : words_) {
        longest_word_ = std::max(longest_word_, app::utf8_walk::piece_count(word));
    }
}

std::optional<std::string> PinyinConverter::convert(const std::string& text) const {
    if (text.empty() || !utf8::is_valid(text.begin(), text.end())) return std::nullopt;
    // The byte offset of each character, then the end.
    std::vector<std::size_t> starts = app::utf8_walk::piece_starts(text);
    const std::size_t count = starts.size();
    starts.push_back(text.size());

    std::string result;
    std::size_t i = 0;
    while (i < count) {
        const std::string* reading = nullptr;
        std::size_t length = 1;
        for (std::size_t n = std::min(longest_word_, count - i); n >= 2; --n) {
            auto word = words_.find(text.substr(starts[i], starts[i + n] - starts[i]));
            if (word != words_.end()) {
                reading = &word->second;
                length = n;
                break;
            }
        }
        if (!reading) {
            auto single = chars_.find(text.substr(starts[i], starts[i + 1] - starts[i]));
            if (single == chars_.end()) return std::nullopt;
            reading = &single->second;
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
        throw;
    } catch (...) {
        return nullptr;
    }
}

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
        return {};
    }
}

}  // namespace tone
