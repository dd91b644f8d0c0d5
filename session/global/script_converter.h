#pragma once
// Simplified to traditional Chinese for the output script, with OpenCC's s2t configuration
// and dictionaries from assets/opencc beside the executable. Conversion never fails towards
// the caller: without a usable converter the text comes back unchanged.

#include <filesystem>
#include <memory>
#include <string>

namespace script_converter {

// assets/opencc in the folder of the running executable; empty when that is unknown.
std::filesystem::path data_folder();

// The process-wide conversion. The converter is built on the first non-empty text and never
// again: when that fails (no folder, a missing or broken configuration), every text is
// returned as it is for the rest of the process.
std::string convert_to_traditional(const std::string& text);

// One converter over the s2t configuration of a folder.
class Converter {
public:
    // Never throws: a folder without a usable configuration makes a converter that is not ready.
    explicit Converter(const std::filesystem::path& folder);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ready() const;
    // The text unchanged when not ready or when OpenCC fails on it.
    std::string convert(const std::string& text) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace script_converter
