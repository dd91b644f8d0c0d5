#include "engine/decoders/pinyin_engine.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include <utf8.h>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "engine/decoders/pinyin_engine_protocol.h"
#include "platform/child_channel.h"
#include "platform/file_state.h"
#include "platform/process.h"

namespace decoders {

namespace {

namespace protocol = pinyin_engine_protocol;
using namespace std::chrono_literals;

constexpr auto kOpenTimeout = 10s;
constexpr auto kSearchTimeout = 5s;
// Inputs on which the engine faulted, remembered so that their extensions are not tried again:
// the engine decodes letter by letter and would meet the same fault.
constexpr std::size_t kMaxFaultingInputs = 64;
// A helper lost before it answered a search is started again at once this many times in a row;
// after that each start waits twice as long as the last, so that a helper that cannot work costs
// a few starts a minute instead of one every other key.
constexpr int kQuickRestarts = 1;
constexpr auto kFirstRestartPause = 1s;
constexpr auto kLongestRestartPause = 30s;
// The stock engine aborts on some ordinary inputs, so a crash on a search blames that input alone.
// Only a crash while the helper opens the engine, which searches every syllable once and which a
// sound dictionary always gets through, counts against the file: after this many on one state of
// the dictionary file no helper is started for it until the file changes.
constexpr int kCrashesPerDictionary = 3;

// How a request to the helper went without an answer; the helper is ended in every case.
enum class Unanswered {
    gone,     // it ended by itself or could not be reached
    stalled,  // it gave no answer in time
    faulted,  // it crashed
};

// The engine's text in UTF-8. Text that is not valid UTF-16 (a lone surrogate) is an error,
// utf8::invalid_utf16, never dropped or replaced.
std::string engine_text(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

}  // namespace

// The engine the live references share, with its helper; the last reference ends both.
struct GooglePinyinEngineState {
    // A system dictionary file as it was at one time.
    struct DictionaryFile {
        std::filesystem::path path;
        platform::FileState state;

        // The file at `path` as it is now.
        static DictionaryFile now(const std::filesystem::path& path) { return {path, platform::FileState(path)}; }
        bool operator==(const DictionaryFile&) const = default;
    };

    std::mutex mutex;
    std::filesystem::path open_system_path;
    std::filesystem::path open_user_path;
    // The system dictionary's state when its open was asked for: a file changed since is opened
    // again, and a failed open is tried again.
    platform::FileState open_state;
    bool opened = false;

    std::filesystem::path helper_program;
    std::optional<platform::ChannelChild> helper;
    std::deque<std::string> faulting_inputs;
    // The file the inputs here and in stalled_inputs were found on; another file, or this one
    // changed, may serve them.
    DictionaryFile blamed_on;
    // Inputs a helper stalled on once. A stall may come from outside (a stopped or starved
    // helper), so only a second one, in another helper, puts an input among the faulting ones;
    // an answer to an extension shows the engine gets past it, and it leaves this list. Each stall
    // ends its helper, so every input here stalled in an earlier life than the current one.
    std::deque<std::string> stalled_inputs;
    // Helpers lost in a row before they answered a search, and the earliest time to start the next.
    int lost_helpers = 0;
    std::chrono::steady_clock::time_point next_start;
    // An open request went to the helper then, and its answer has not been taken yet.
    bool opening = false;
    std::chrono::steady_clock::time_point open_sent;
    // The helpers that crashed opening the last state of a system dictionary that one crashed on.
    struct DictionaryCrashes {
        DictionaryFile file;
        int count = 0;
    } crashes;
    // The last dictionary the engine could not open, named in the log once per state.
    DictionaryFile unopenable;

    ~GooglePinyinEngineState() {
        close_engine();
        stop_helper();
    }

    std::filesystem::path program() const {
        if (!helper_program.empty()) return helper_program;
        return platform::current_executable_path().parent_path() / "corvane-pinyin-engine";
    }

    // Starts the helper unless it runs; false when it cannot, or its start is held back.
    bool ensure_helper() {
        if (helper) return true;
        if (restart_held_back() || dictionary_refused({open_system_path, open_state})) return false;
        std::string error;
        helper = platform::spawn_with_channel(program(), {}, error);
        if (!helper) count_lost_helper();
        return helper.has_value();
    }

    bool restart_held_back() const { return !helper && std::chrono::steady_clock::now() < next_start; }

    void count_lost_helper() {
        ++lost_helpers;
        if (lost_helpers <= kQuickRestarts) return;
        auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRestartPause);
        for (int lost = kQuickRestarts + 1; lost < lost_helpers && pause < kLongestRestartPause; ++lost) pause *= 2;
        next_start = std::chrono::steady_clock::now() +
                     std::min<std::chrono::milliseconds>(pause, kLongestRestartPause);
    }

    // Ends a helper that failed a request; returns whether it had faulted by itself.
    bool lose_helper() {
        count_lost_helper();
        return stop_helper();
    }

    // Counts a crash of a helper opening `dictionary`, logging the first on each state of the file
    // and the one that makes the engine stop.
    void count_crash(const DictionaryFile& dictionary) {
        if (dictionary.path.empty()) return;
        if (!(crashes.file == dictionary)) crashes = {dictionary, 0};
        ++crashes.count;
        if (crashes.count == 1)
            diagnostic_log::log("PinyinIME engine crashed opening {}; its helper is started again",
                                dictionary.path.string());
        if (crashes.count == kCrashesPerDictionary)
            diagnostic_log::log("{}: the PinyinIME engine crashed {} times on this dictionary; the file is damaged "
                                "and the engine is not started again until it changes: replace it",
                                dictionary.path.string(), kCrashesPerDictionary);
    }

    // Names a dictionary the engine could not open, once per state of the file.
    void note_unopenable(const DictionaryFile& dictionary) {
        if (dictionary.path.empty() || unopenable == dictionary) return;
        unopenable = dictionary;
        diagnostic_log::log("{}: the PinyinIME engine cannot open this dictionary; it is missing or damaged and is "
                            "not tried again until it changes: replace it",
                            dictionary.path.string());
    }

    // Whether helpers crashed too often opening `dictionary` as it still is. A changed file is
    // tried again.
    bool dictionary_refused(const DictionaryFile& dictionary) {
        if (crashes.count < kCrashesPerDictionary || dictionary.path.empty() || crashes.file.path != dictionary.path)
            return false;
        if (crashes.file == dictionary) return true;
        crashes = {};
        return false;
    }

    // Whether the engine must be opened (again) for these files: it is open on others, or on an
    // older state of this dictionary, or its open failed before the file changed.
    bool open_stale(const DictionaryFile& dictionary, const std::filesystem::path& user_path) const {
        return open_system_path != dictionary.path || open_user_path != user_path ||
               (!opening && !(open_state == dictionary.state));
    }

    // Forgets the inputs found faulting or stalling on another file than `dictionary`.
    void blame_on(const DictionaryFile& dictionary) {
        if (blamed_on == dictionary) return;
        faulting_inputs.clear();
        stalled_inputs.clear();
        blamed_on = dictionary;
    }

    // Ends the helper; returns whether it had faulted by itself.
    bool stop_helper() {
        if (!helper) return false;
        const int pid = helper->pid;
        helper.reset();  // closing our side lets a healthy helper finish on its own
        opening = false;
        const std::optional<int> status = platform::end_child(pid);
        // A fresh helper starts with a closed engine; a failed open stays failed for its paths.
        if (opened) {
            opened = false;
            open_system_path.clear();
            open_user_path.clear();
        }
        return status && platform::status_is_fault(*status);
    }

    // The reply to the request just sent. On any failure the helper is ended, and `why` tells how.
    std::optional<std::string> receive(std::chrono::milliseconds timeout, Unanswered* why) {
        char prefix[4];
        platform::ChannelRead got = platform::channel_receive(helper->channel, prefix, 4, timeout);
        std::string reply;
        if (got == platform::ChannelRead::ok) {
            const std::uint32_t length = protocol::message_length(prefix);
            if (length <= protocol::kMaxMessage) {
                reply.assign(length, '\0');
                got = platform::channel_receive(helper->channel, reply.data(), length, timeout);
            } else {
                got = platform::ChannelRead::failed;
            }
        }
        if (got == platform::ChannelRead::ok) return reply;
        const bool faulted = lose_helper();
        if (why) {
            *why = faulted                                  ? Unanswered::faulted
                   : got == platform::ChannelRead::timed_out ? Unanswered::stalled
                                                             : Unanswered::gone;
        }
        return std::nullopt;
    }

    // Sends one request and returns the reply, as receive() does.
    std::optional<std::string> exchange(const protocol::Writer& request, std::chrono::milliseconds timeout,
                                        Unanswered* why = nullptr) {
        if (why) *why = Unanswered::gone;
        if (!ensure_helper()) return std::nullopt;
        if (!platform::channel_send(helper->channel, request.framed())) {
            lose_helper();  // it was gone before this request
            return std::nullopt;
        }
        return receive(timeout, why);
    }

    // Asks the helper, started when none runs, to open the engine on these files, and leaves its
    // answer for open_answered(): starting the helper and opening the engine take seconds on a
    // busy machine, which no key may wait for. The files are stored before the attempt, so that a
    // failed open is not retried for them until the system dictionary changes.
    void start_open(const DictionaryFile& dictionary, const std::filesystem::path& user_path) {
        close_engine();
        open_system_path = dictionary.path;
        open_state = dictionary.state;
        open_user_path = user_path;
        const std::string request = protocol::Writer()
                                        .u8(static_cast<std::uint8_t>(protocol::Op::open))
                                        .text(dictionary.path.string())
                                        .text(user_path.string())
                                        .framed();
        if (ensure_helper()) {
            if (platform::channel_send(helper->channel, request)) {
                opening = true;
                open_sent = std::chrono::steady_clock::now();
                return;
            }
            lose_helper();
        }
        // The helper could not be reached at all; try again on a later decode.
        open_system_path.clear();
        open_user_path.clear();
    }

    // Takes the answer to the open request once it has come, waiting up to `wait` for it; false
    // while it is still due. An open unanswered for kOpenTimeout counts as failed.
    bool open_answered(std::chrono::milliseconds wait) {
        const auto due = open_sent + kOpenTimeout;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        const bool answered = platform::channel_readable(helper->channel, std::clamp(left, 0ms, wait));
        if (!answered && std::chrono::steady_clock::now() < due) return false;
        opening = false;
        const DictionaryFile dictionary{open_system_path, open_state};
        std::optional<std::string> reply;
        Unanswered why = Unanswered::stalled;  // no answer in time
        if (answered) {
            reply = receive(kOpenTimeout, &why);
        } else {
            lose_helper();
        }
        opened = reply && reply->size() == 1 && (*reply)[0] == 1;
        if (!reply && why == Unanswered::faulted) count_crash(dictionary);
        if (!reply && why != Unanswered::stalled) {
            // The helper ended before it answered: try again on a later decode, unless it crashed
            // on this state of the file too often.
            open_system_path.clear();
            open_user_path.clear();
        }
        if (reply && !opened) {
            // A helper whose open failed ends itself: its half-built engine cannot be closed safely.
            stop_helper();
            note_unopenable(dictionary);
        }
        return true;
    }

    // `late` is set when the helper went without an answer through no proven fault of this input.
    std::optional<protocol::SearchResult> search_result(const protocol::Writer& request, const std::string& pinyin,
                                                        bool& late) {
        Unanswered why = Unanswered::gone;
        const std::optional<std::string> reply = exchange(request, kSearchTimeout, &why);
        if (!reply) {
            if (why == Unanswered::faulted) {
                remember(faulting_inputs, pinyin);
            } else if (const std::optional<std::string> start = why == Unanswered::stalled ? stalled_before(pinyin)
                                                                                          : std::nullopt) {
                remember(faulting_inputs, *start);
            } else {
                late = true;
            }
            return std::nullopt;
        }
        try {
            protocol::Reader in(*reply);
            protocol::SearchResult result = protocol::read_search_result(in);
            lost_helpers = 0;
            std::erase_if(stalled_inputs, [&](const std::string& stalled) { return pinyin.starts_with(stalled); });
            return result;
        } catch (const std::exception&) {
            lose_helper();
            return std::nullopt;
        }
    }

    static void remember(std::deque<std::string>& inputs, const std::string& pinyin) {
        if (inputs.size() == kMaxFaultingInputs) inputs.pop_front();
        inputs.push_back(pinyin);
    }

    // The start this input shares with one an earlier helper stalled on, when there is one: the
    // engine decodes letter by letter, so a stall of its own comes back on both. Notes this stall
    // when there is none.
    std::optional<std::string> stalled_before(const std::string& pinyin) {
        for (const std::string& earlier : stalled_inputs) {
            const std::size_t shared = std::min(earlier.size(), pinyin.size());
            if (earlier.compare(0, shared, pinyin, 0, shared) == 0) return pinyin.substr(0, shared);
        }
        remember(stalled_inputs, pinyin);
        return std::nullopt;
    }

    bool known_to_fault(const std::string& pinyin) const {
        return std::any_of(faulting_inputs.begin(), faulting_inputs.end(),
                           [&](const std::string& bad) { return pinyin.compare(0, bad.size(), bad) == 0; });
    }

    void close_engine() {
        if (opening) {
            stop_helper();  // the open's answer, still due, would be read as the close's
        } else if (helper && opened) {
            exchange(protocol::Writer().u8(static_cast<std::uint8_t>(protocol::Op::close)), kOpenTimeout);
        }
        opened = false;
        open_system_path.clear();
        open_user_path.clear();
    }
};

namespace {

// Where a new reference finds the engine the live ones share. It holds no share of it, so the
// engine never outlives its last reference, and nothing here ending first can harm one.
struct SharedEngine {
    std::mutex mutex;
    std::weak_ptr<GooglePinyinEngineState> live;
    std::filesystem::path helper_program;
};

SharedEngine& shared_engine() {
    static SharedEngine shared;
    return shared;
}

std::shared_ptr<GooglePinyinEngineState> live_engine() {
    SharedEngine& shared = shared_engine();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.live.lock();
}

// Whether `text` (covering syllables from `first` on) passes every filter that falls on it.
bool passes(const std::u16string& text, std::size_t first, const std::vector<std::size_t>& filter_syllables,
            const std::vector<PositionFilter>& filters) {
    for (std::size_t f = 0; f < filter_syllables.size(); ++f) {
        const std::size_t k = filter_syllables[f];
        if (k < first || k >= first + text.size()) continue;
        if (!GooglePinyinEngineRef::accept_character(f, text[k - first], &filters)) return false;
    }
    return true;
}

// The stock engine has no filter hook, so filters are met by choosing, word by word, the best
// candidate that passes them and letting the engine decode the rest after it.
std::string filtered_sentence(GooglePinyinEngineState& state, const std::string& pinyin, protocol::SearchResult result,
                              const std::vector<PositionFilter>& filters, bool& late) {
    if (result.syllable_starts.size() < 2) return {};
    const std::size_t syllables = result.syllable_starts.size() - 1;
    std::vector<std::size_t> filter_syllables;
    for (const PositionFilter& filter : filters) {
        // A filter position must start a syllable of the engine's reading.
        const auto found = std::find(result.syllable_starts.begin(), result.syllable_starts.end() - 1, filter.position);
        if (found == result.syllable_starts.end() - 1) return {};
        filter_syllables.push_back(static_cast<std::size_t>(found - result.syllable_starts.begin()));
    }
    for (std::size_t round = 0; round <= syllables; ++round) {
        if (result.candidates.empty()) return {};
        const std::size_t fixed = result.fixed_length;
        const std::u16string& sentence = result.candidates[0];
        if (sentence.size() == syllables && passes(sentence.substr(fixed), fixed, filter_syllables, filters))
            return engine_text(sentence);
        std::optional<std::uint32_t> pick;
        for (std::size_t i = 1; i < result.candidates.size() && !pick; ++i) {
            const std::u16string& word = result.candidates[i];
            if (!word.empty() && fixed + word.size() <= syllables && passes(word, fixed, filter_syllables, filters))
                pick = static_cast<std::uint32_t>(i);
        }
        if (!pick) return {};
        std::optional<protocol::SearchResult> next = state.search_result(
            protocol::Writer().u8(static_cast<std::uint8_t>(protocol::Op::choose)).u32(*pick), pinyin, late);
        if (!next || next->fixed_length <= fixed) return {};
        result = std::move(*next);
    }
    return {};
}

}  // namespace

GooglePinyinEngineRef::GooglePinyinEngineRef(std::filesystem::path system_path, std::filesystem::path user_path)
    : system_path_(std::move(system_path)), user_path_(std::move(user_path)) {
    SharedEngine& shared = shared_engine();
    std::lock_guard<std::mutex> lock(shared.mutex);
    engine_ = shared.live.lock();
    if (engine_) return;
    engine_ = std::make_shared<GooglePinyinEngineState>();
    engine_->helper_program = shared.helper_program;
    shared.live = engine_;
}

GooglePinyinEngineRef::~GooglePinyinEngineRef() = default;

std::string GooglePinyinEngineRef::decode(const std::string& pinyin, const std::vector<PositionFilter>& filters,
                                          bool* late) {
    bool unused = false;
    bool& later = late ? *late : unused;
    later = false;
    if (pinyin.empty() || pinyin.size() > kMaxPinyinBytes || system_path_.empty() || user_path_.empty()) return {};
    GooglePinyinEngineState& state = *engine_;
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const PositionFilter& filter : filters)
        if (filter.position >= pinyin.size()) return {};
    const auto dictionary = GooglePinyinEngineState::DictionaryFile::now(system_path_);
    state.blame_on(dictionary);
    if (state.known_to_fault(pinyin) || state.dictionary_refused(dictionary)) return {};

    if (state.open_stale(dictionary, user_path_)) state.start_open(dictionary, user_path_);
    if (state.opening && !state.open_answered(0ms)) {
        later = true;
        return {};
    }
    if (!state.opened) {
        // No helper could be started or reached, or it ended without a fault before answering: a
        // later decode asks again. A failed open keeps its files and is not asked again.
        later = state.open_system_path.empty();
        return {};
    }

    // Filtered decodes start from the first letter, so no earlier input or choice carries over.
    std::optional<protocol::SearchResult> result = state.search_result(
        protocol::Writer().u8(static_cast<std::uint8_t>(protocol::Op::search)).u8(filters.empty() ? 0 : 1).text(pinyin),
        pinyin, later);
    if (!result) return {};
    if (!filters.empty()) return filtered_sentence(state, pinyin, std::move(*result), filters, later);
    for (const std::u16string& candidate : result->candidates)
        if (!candidate.empty()) return engine_text(candidate);
    return {};
}

bool GooglePinyinEngineRef::open(std::chrono::milliseconds wait) {
    if (system_path_.empty() || user_path_.empty()) return false;
    GooglePinyinEngineState& state = *engine_;
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto dictionary = GooglePinyinEngineState::DictionaryFile::now(system_path_);
    if (state.dictionary_refused(dictionary)) return false;
    if (state.open_stale(dictionary, user_path_)) state.start_open(dictionary, user_path_);
    if (state.opening) state.open_answered(wait);
    return state.opened;
}

platform::FileState GooglePinyinEngineRef::dictionary_state() const { return platform::FileState(system_path_); }

bool GooglePinyinEngineRef::opening() {
    GooglePinyinEngineState& state = *engine_;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.opening) return !state.open_answered(0ms);
    if (!state.restart_held_back()) return false;
    // Held back, and something is to be started once the pause is over.
    const auto dictionary = GooglePinyinEngineState::DictionaryFile::now(system_path_);
    return !state.dictionary_refused(dictionary) && state.open_stale(dictionary, user_path_);
}

bool GooglePinyinEngineRef::accept_character(std::size_t index, char16_t unit, const void* filters) {
    const auto& list = *static_cast<const std::vector<PositionFilter>*>(filters);
    if (index >= list.size() || !list[index].accept) return true;
    return list[index].accept(engine_text(std::u16string_view(&unit, 1)));
}

void GooglePinyinEngineRef::set_helper_program(const std::filesystem::path& program) {
    std::shared_ptr<GooglePinyinEngineState> live;
    {
        SharedEngine& shared = shared_engine();
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.helper_program = program;
        live = shared.live.lock();
    }
    if (!live) return;
    std::lock_guard<std::mutex> lock(live->mutex);
    live->helper_program = program;
}

int GooglePinyinEngineRef::helper_process_id() {
    const std::shared_ptr<GooglePinyinEngineState> live = live_engine();
    if (!live) return -1;
    std::lock_guard<std::mutex> lock(live->mutex);
    return live->helper ? live->helper->pid : -1;
}

}  // namespace decoders
