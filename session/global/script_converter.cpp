#include "session/global/script_converter.h"

#include <opencc/Config.hpp>
#include <opencc/Converter.hpp>

#include <mutex>

#include "engine/schemes/tone_pinyin.h"

namespace script_converter {

namespace {

constexpr const char* kConfigFile = "s2t.json";

struct Shared {
    std::mutex mutex;
    bool attempted = false;
    std::unique_ptr<Converter> converter;
};

Shared& shared() {
    static Shared instance;
    return instance;
}

}  // namespace

struct Converter::State {
    opencc::ConverterPtr converter;
};

Converter::Converter(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    // OpenCC 1.1.6 throws its own exceptions, which do not derive from std::exception.
    try {
        opencc::Config config;
        auto converter = config.NewFromFile((folder / kConfigFile).string());
        if (converter) state_ = std::make_unique<State>(State{std::move(converter)});
    } catch (...) {
        state_.reset();
    }
}

Converter::~Converter() = default;

bool Converter::ready() const { return state_ != nullptr; }

std::string Converter::convert(const std::string& text) const {
    if (!state_ || text.empty()) return text;
    try {
        return state_->converter->Convert(text);
    } catch (...) {
        return text;
    }
}

std::filesystem::path data_folder() {
    const std::filesystem::path exe_folder = tone::executable_folder();
    return exe_folder.empty() ? std::filesystem::path() : exe_folder / "assets" / "opencc";
}

std::string convert_to_traditional(const std::string& text) {
    if (text.empty()) return text;
    Shared& s = shared();
    const Converter* converter = nullptr;
    {
        // Concurrent first callers wait for the one load; after it the converter is only read.
        std::lock_guard lock(s.mutex);
        if (!s.attempted) {
            s.attempted = true;
            try {
                s.converter = std::make_unique<Converter>(data_folder());
            } catch (...) {
                // Out of memory while building: try again on the next text.
                s.attempted = false;
                return text;
            }
        }
        converter = s.converter.get();
    }
    return converter ? converter->convert(text) : text;
}

}  // namespace script_converter
