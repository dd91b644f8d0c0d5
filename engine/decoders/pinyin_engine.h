#pragma once
// The PinyinIME engine's best sentence for a pinyin text. One engine serves the whole process;
// it runs in a helper program of its own, started on first use and again after it dies, so
// that an engine fault costs one missing sentence and never this process. No decode waits for the
// helper to start and open the engine: until it has, there is no sentence.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/decoders/position_filter.h"
#include "platform/file_state.h"

namespace decoders {

struct GooglePinyinEngineState;

class GooglePinyinEngineRef {
public:
    // Longest pinyin the engine reads whole; longer input gets no sentence.
    static constexpr std::size_t kMaxPinyinBytes = 39;

    // Shares the engine of the references alive, or makes one; the engine is opened by the first
    // decode or open(), not here.
    GooglePinyinEngineRef(std::filesystem::path system_path, std::filesystem::path user_path);
    // The last reference closes the engine and ends its helper.
    ~GooglePinyinEngineRef();
    GooglePinyinEngineRef(const GooglePinyinEngineRef&) = delete;
    GooglePinyinEngineRef& operator=(const GooglePinyinEngineRef&) = delete;

    // The best sentence for apostrophe-separated lower-case pinyin, in UTF-8; empty when there
    // is none, the engine is still being opened, or anything fails. Filter positions are byte
    // offsets of syllable starts in the pinyin; a sentence must start a character at each and
    // have characters its filter accepts.
    // Engine text that is not valid UTF-16 throws utf8::invalid_utf16 (a std::exception), as
    // does a filter's test.
    // `late`, when given, tells whether an empty answer is only late: the engine was still being
    // opened, its helper could not be started, or it ended before answering through no proven
    // fault of this pinyin, so that a later decode may find the sentence this one could not.
    // A pinyin is proven at fault when the helper crashed on it, or two helpers stalled on it;
    // it and its extensions get no sentence until the system dictionary file changes. A crash on
    // a search never counts against the file: the stock engine aborts on some ordinary inputs.
    // Only a crash while the helper opens the engine does, which reads every syllable once: after
    // three on one state of the file, none is started for it, and no sentence found, until the
    // file changes; the first crash on each state and the third are logged. A file the engine
    // cannot open is named in the log once per state, and tried again once it changes.
    std::string decode(const std::string& pinyin, const std::vector<PositionFilter>& filters,
                       bool* late = nullptr);
    // Whether an open of the engine is still unanswered, or the start of a helper that is to open
    // it is held back after helpers were lost one after another; takes the open's answer when it
    // has come, without waiting.
    bool opening();
    // Opens the engine on this reference's files unless it is open or being opened, and waits up
    // to `wait` for it, for a caller that wants a sentence from its first decode; true once open.
    bool open(std::chrono::milliseconds wait);
    // The system dictionary file as it is now (one stat): a caller keeping what decodes answered
    // sees by its change that a mended file may answer what a refused one could not.
    platform::FileState dictionary_state() const;

    // Filter `index` of the vector at `filters` asked about one UTF-16 unit; true when the
    // index is out of range or that filter has no test. Half a surrogate pair is no character:
    // asking a test about one throws utf8::invalid_utf16.
    static bool accept_character(std::size_t index, char16_t unit, const void* filters);

    // The helper program; by default corvane-pinyin-engine beside this executable.
    static void set_helper_program(const std::filesystem::path& program);
    // The running helper's process id, -1 when none runs.
    static int helper_process_id();

private:
    std::filesystem::path system_path_;
    std::filesystem::path user_path_;
    // Owned by the references together, so that the engine goes with the last of them, however
    // late that is in the life of the process.
    std::shared_ptr<GooglePinyinEngineState> engine_;
};

}  // namespace decoders
