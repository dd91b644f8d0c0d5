#include "engine/ngram/ngram_model.h"

#include <libime/core/languagemodel.h>
#include <libime/core/lattice.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "app/diagnostic_log.h"
#include "platform/fd_io.h"
#include "platform/file_state.h"
#include "platform/regular_file.h"
#include "platform/sealed_file_copy.h"

namespace ngram {

// The library trusts the model file: damage in the middle of it (a bad disk, a copy cut and
// patched) makes it read far outside the model and fault, at every start, on the first key that
// needs a score. A fault while the library reads a model leaves a marker with the state of the
// model file, and the next load of the file as it still is refuses it instead of crashing again.
// Outside the unnamed namespace: the model's own state holds one.
struct CrashMarker {
    std::string path;  // empty: no marker is kept
    std::string text;  // the state of the model file that was loaded
};

static_assert(sizeof(libime::State) <= sizeof(NgramState), "model state must fit the opaque block");

namespace {

// A model file larger than this is refused before anything of it is read, binary or text: the
// library reads a text model whole into memory, and a binary one is copied whole.
constexpr std::size_t kMaxModelFileSize = std::size_t{256} << 20;
// The first bytes of the library's binary model files, up to their format version. The library
// parses a file that does not begin with all of them as a text model, to its end.
constexpr std::string_view kBinaryModelHeader = "mmap lm http://kheafield.com/code format version";
// A file that begins with "mmap lm ", the first words of that header, is meant as a binary model.
constexpr std::string_view kBinaryModelMarker = kBinaryModelHeader.substr(0, 8);
// The first line of a text model. Anything else would be read to its end before the library
// finds out that it is no model.
constexpr std::string_view kTextModelHeader = "\\data\\";

// One in sixty million, in single precision like the model's own scores.
const float kUnknownPenalty = std::log10(1.6666666e-8f);

libime::State to_model_state(const NgramState& state) {
    libime::State out;
    std::memcpy(out.data(), state.bytes, out.size());
    return out;
}

void from_model_state(const libime::State& state, NgramState& out) {
    std::memcpy(out.bytes, state.data(), state.size());
}

// The state of an opened model file, as the marker holds it.
std::string marker_text(const struct stat& st) {
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
}

// The marker of the model that this thread's library call is reading; null outside such calls.
// The fault handler reads it, so it is a lock-free atomic of the thread itself.
constinit thread_local std::atomic<const CrashMarker*> t_reading{nullptr};

// The handlers that were in place before ours, called after the marker is written so that a
// sanitizer still reports the fault and the process still ends of it.
struct sigaction g_previous_segv {};
struct sigaction g_previous_bus {};

void on_fault(int signal, siginfo_t* info, void* context) {
    // Async-signal-safe calls only: the marker was laid out when the model loaded.
    if (const CrashMarker* marker = t_reading.exchange(nullptr, std::memory_order_relaxed)) {
        // Never waits: a FIFO put there since the load would hold the crash with the signal
        // blocked, and the process would neither end nor serve. Only a regular file is written.
        const int fd = ::open(marker->path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0) {
                [[maybe_unused]] const ssize_t written = ::write(fd, marker->text.data(), marker->text.size());
            }
            ::close(fd);
        }
    }
    const struct sigaction& previous = signal == SIGBUS ? g_previous_bus : g_previous_segv;
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else {
        // The default action ends the process: at once for a signal sent, on return for a fault.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
    }
}

void install_fault_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ours {};
        ours.sa_sigaction = on_fault;
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&ours.sa_mask);
        // The previous handlers are known before ours can run.
        ::sigaction(SIGSEGV, nullptr, &g_previous_segv);
        ::sigaction(SIGBUS, nullptr, &g_previous_bus);
        ::sigaction(SIGSEGV, &ours, nullptr);
        ::sigaction(SIGBUS, &ours, nullptr);
    });
}

// Marks this thread as reading the model of `marker` for its life.
class ReadingModel {
public:
    // A load and a store, not an exchange: this is on the path of every score.
    explicit ReadingModel(const CrashMarker& marker) : outer_(t_reading.load(std::memory_order_relaxed)) {
        t_reading.store(marker.path.empty() ? nullptr : &marker, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~ReadingModel() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        t_reading.store(outer_, std::memory_order_relaxed);
    }
    ReadingModel(const ReadingModel&) = delete;
    ReadingModel& operator=(const ReadingModel&) = delete;

private:
    const CrashMarker* outer_;
};

// Removes what stands at the marker's name and is no marker: a link, a FIFO, a socket, a device
// or an empty folder would keep a crash from leaving one, and the crash would come back at every
// start. The name is the model's own. False, said once for each name, when it cannot be removed.
bool clear_marker_place(const std::filesystem::path& model, const std::string& marker, bool folder) {
    std::error_code error;
    std::filesystem::remove(marker, error);
    if (!error) return true;
    static std::mutex mutex;
    static std::set<std::string> told;
    const std::lock_guard<std::mutex> lock(mutex);
    if (told.insert(marker).second)
        diagnostic_log::log("Language model {}: no crash marker can be kept, since {}{} cannot be removed ({})",
                            model.string(), marker, folder ? " is a folder that" : "", error.message());
    return false;
}

}  // namespace

struct NgramModel::Impl {
    std::unique_ptr<libime::LanguageModel> model;
    std::string error;
    NgramState null_state;
    float unknown_penalty = kUnknownPenalty;
    CrashMarker crash_marker;
};

NgramModel::NgramModel(const std::filesystem::path& path, const std::filesystem::path& crash_records)
    : impl_(std::make_unique<Impl>()) {
    if (path.empty()) {
        impl_->error = "empty model path";
        return;
    }
    // The library maps a binary model file for the model's life, shared, and the process would
    // die of SIGBUS on the next score once a user copies a new model over that file in place.
    // It is given a sealed copy of our own instead, which nothing can cut short; its mapping
    // keeps the copy after the name goes. A text model is read into memory as it loads, beside
    // temporary files named after it, so it is given the file itself.
    // The size and kind are taken from one open file, and a binary model is copied from it too.
    std::optional<platform::SealedFileCopy> copy;
    {
        const platform::UniqueFd file = platform::open_regular_file(path);
        if (!file) {
            const int error = errno;
            impl_->error = path.string() + ": " +
                           (error == EINVAL ? std::string("not a regular file") : std::generic_category().message(error));
            return;
        }
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0) {
            impl_->error = path.string() + ": " + std::generic_category().message(errno);
            return;
        }
        if (static_cast<std::uintmax_t>(opened.st_size) > kMaxModelFileSize) {
            impl_->error = path.string() + " is larger than " + std::to_string(kMaxModelFileSize >> 20) + " MiB";
            return;
        }
        if (!crash_records.empty()) {
            CrashMarker& marker = impl_->crash_marker;
            marker = {(crash_records / path.filename()).string() + ".crashed", marker_text(opened)};
            struct stat there {};
            if (::lstat(marker.path.c_str(), &there) != 0) {
                // Nothing there: the place is free for a marker.
            } else if (S_ISREG(there.st_mode)) {
                if (platform::read_whole_file(marker.path, 4096, false) == marker.text) {
                    impl_->error = path.string() +
                                   ": a process that read this model crashed inside it; the file is damaged: replace it";
                    return;
                }
                // Left by a file that has been replaced since.
                std::error_code ignored;
                std::filesystem::remove(marker.path, ignored);
            } else if (!clear_marker_place(path, marker.path, S_ISDIR(there.st_mode))) {
                marker.path.clear();
            }
            if (!marker.path.empty()) install_fault_handler();
        }
        char head[kBinaryModelHeader.size()];
        const std::string_view seen(head, platform::read_up_to(file.get(), head, sizeof head).value_or(0));
        if (seen.starts_with(kBinaryModelMarker)) {
            // Meant as binary: the library would take it for text and parse it to its end.
            if (seen != kBinaryModelHeader) {
                impl_->error = path.string() + ": not a binary language model the library reads";
                return;
            }
            copy = platform::SealedFileCopy::make(file.get(), path, kMaxModelFileSize, &impl_->error);
            if (!copy) return;
        } else if (!seen.starts_with(kTextModelHeader)) {
            impl_->error = path.string() + ": neither a binary nor a text language model";
            return;
        }
    }
    std::filesystem::path load_from = path;
    if (copy) {
        if (std::optional<std::filesystem::path> name = copy->name_in_process()) {
            load_from = std::move(*name);
        } else {
            // Without /proc the copy has no name the library could open; the file itself serves,
            // steady only as long as nobody writes over it.
            diagnostic_log::log("Language model {}: its copy cannot be opened by name (no /proc); loading the file itself",
                                path.string());
            copy.reset();
        }
    }
    try {
        const ReadingModel reading(impl_->crash_marker);
        auto model = std::make_unique<libime::LanguageModel>(load_from.c_str());
        // The penalty is added here, so that it is the same with and without a model.
        model->setUnknownPenalty(0.0f);
        from_model_state(model->nullState(), impl_->null_state);
        impl_->model = std::move(model);
    } catch (const std::exception& e) {
        impl_->model.reset();
        // The library may name the copy, not the file.
        impl_->error = path.string() + ": " + e.what();
    } catch (...) {
        impl_->model.reset();
        impl_->error = "unknown error while loading language model";
    }
}

NgramModel::~NgramModel() = default;

std::shared_ptr<NgramModel> NgramModel::get_shared(const std::filesystem::path& path,
                                                   const std::filesystem::path& crash_records) {
    struct Failed {
        platform::FileState state;
        std::shared_ptr<NgramModel> model;
    };
    static struct {
        std::mutex mutex;
        std::map<std::string, std::shared_ptr<NgramModel>> models;
        // The last failed load of each path, with the state its file had before it.
        std::map<std::string, Failed> failed;
    } cache;
    std::lock_guard<std::mutex> lock(cache.mutex);
    const std::string key = path.string();
    if (const auto kept = cache.models.find(key); kept != cache.models.end()) return kept->second;
    // Every dictionary built on a scheme change asks again; a file that failed as it still is
    // would fail the same way, so it is neither read nor logged again.
    const platform::FileState state(path);
    if (const auto failed = cache.failed.find(key); failed != cache.failed.end() && failed->second.state == state)
        return failed->second.model;
    // Loading under the lock makes a second caller wait instead of loading the file twice.
    auto model = std::make_shared<NgramModel>(path, crash_records);
    if (model->loaded()) {
        cache.failed.erase(key);
        cache.models.emplace(key, model);
    } else {
        // Kept only as long as its file stays as it was: one that was broken or in the middle of
        // being replaced is loaded again once it changes, instead of leaving every decoder
        // without a model until the end.
        diagnostic_log::log("Language model not loaded: {}", model->error());
        cache.failed.insert_or_assign(key, Failed{std::move(state), model});
    }
    return model;
}

bool NgramModel::loaded() const {
    return impl_->model != nullptr;
}

const std::string& NgramModel::error() const {
    return impl_->error;
}

std::uint32_t NgramModel::word_index(std::string_view word) const {
    if (!impl_->model) return 0;
    const ReadingModel reading(impl_->crash_marker);
    return impl_->model->index(word);
}

const NgramState& NgramModel::null_context_state() const {
    return impl_->null_state;
}

float NgramModel::score(const NgramState& in, std::uint32_t word, NgramState& out) const {
    if (!impl_->model) return impl_->unknown_penalty;
    // The model needs distinct input and output states; copying also covers in == out.
    const libime::State from = to_model_state(in);
    libime::State to{};
    // An empty text keeps the node free of allocation; the model reads only the index.
    const libime::WordNode node(std::string_view{}, word);
    const ReadingModel reading(impl_->crash_marker);
    float result = impl_->model->score(from, node, to);
    from_model_state(to, out);
    if (word == impl_->model->unknown()) result += impl_->unknown_penalty;
    return result;
}

float NgramModel::unknown_penalty() const {
    return impl_->unknown_penalty;
}

}  // namespace ngram
