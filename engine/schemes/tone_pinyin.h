#pragma once
// Tone-marked pinyin for Chinese text ("中国" -> "zhōng guó"), from the dictionaries in the
// folder "dict" beside the executable.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tone {

// Character readings (chars.txt, required) and word readings (words.txt, optional), one
// "text<TAB>syllables" a line. Words pick the readings of polyphonic characters.
class PinyinConverter {
public:
    // Throws std::runtime_error when chars.txt cannot be read, and LoadStopped when `stop` is
    // requested before the tables are read.
    explicit PinyinConverter(const std::filesystem::path& dict_folder, std::stop_token stop = {});

    // The syllables of every character joined with single spaces, the longest known word
    // taken first; nullopt when a character has no reading or the text is not valid UTF-8.
    std::optional<std::string> convert(const std::string& text) const;

    // One dictionary file kept as read, with its lines sorted by their text: a hundred thousand
    // words as map nodes took three times the file's size for as long as the server runs.
    class Table {
    public:
        // Returns the number of lines with a reading; -1 when the file cannot be read.
        long read(const std::filesystem::path& file, const std::stop_token& stop);
        // The reading of the last line of that text, or nullopt.
        std::optional<std::string_view> find(std::string_view text) const;
        // The longest text, in characters.
        std::size_t longest_text() const;

    private:
        struct Line {
            std::uint32_t at;  // the text's first byte; its reading follows the tab after it
            std::uint16_t text_size;
            std::uint16_t reading_size;
        };
        std::string_view text_of(const Line& line) const { return {file_.data() + line.at, line.text_size}; }

        std::string file_;
        std::vector<Line> lines_;  // by text, one a text
    };

private:
    Table chars_;
    Table words_;
    std::size_t longest_word_ = 0;  // in characters
};

// "" for empty text, any character without a reading, or a converter that could not be built.
std::string to_tone_pinyin(const std::string& text);
// A build of the converter cut short by its stop token.
struct LoadStopped : std::runtime_error {
    LoadStopped() : std::runtime_error("stopped") {}
};

// Builds the shared converter once per process; null when that failed (never retried). A build
// that `stop` cuts short gives null and leaves the converter to be built by the next call.
const PinyinConverter* preload_converter(std::stop_token stop = {});
// A converter built from executable_folder()/"dict", or null when that fails; only the one-time
// initialisation of the shared converter calls it. Throws LoadStopped when `stop` cuts it short.
std::unique_ptr<const PinyinConverter> create_converter(std::stop_token stop = {});
// The folder of the running executable, or an empty path.
std::filesystem::path executable_folder();

}  // namespace tone
