#pragma once
// Tone-marked pinyin for Chinese text ("中国" -> "zhōng guó"), from the dictionaries in the
// folder "dict" beside the executable.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <unordered_map>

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

private:
    std::unordered_map<std::string, std::string> chars_;
    std::unordered_map<std::string, std::string> words_;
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
