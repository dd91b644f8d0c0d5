#pragma once
// The shared n-gram language model of the sentence decoders: log10 probabilities of a word
// after a model state, with a fixed penalty for words the model does not know.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ngram {

// One model state, copied bytewise; all zero stands for "no state".
struct alignas(8) NgramState {
    unsigned char bytes[32] = {};
    friend bool operator==(const NgramState&, const NgramState&) = default;
};

class NgramModel {
public:
    // Loads the model file; a failure never throws and leaves a model that is not loaded. A file
    // above the size cap, or that begins as neither a binary nor a text model, is refused before
    // anything more of it is read.
    // With a `crash_records` folder, a fault while the library reads the model leaves
    // "<file name>.crashed" there, naming the state of the model file; a later load of the file in
    // that same state refuses it, and one of a changed file removes the marker and loads it.
    // Anything else at the marker's name (a link, a FIFO, an empty folder) is removed at the load;
    // what cannot be removed is logged once, and then no marker is kept.
    explicit NgramModel(const std::filesystem::path& path, const std::filesystem::path& crash_records = {});
    ~NgramModel();
    NgramModel(const NgramModel&) = delete;
    NgramModel& operator=(const NgramModel&) = delete;

    // The process-wide model of this path, loaded on first use and kept until the process
    // ends. Never null. A load that failed is written to the diagnostic log once: later calls
    // get the same model, not loaded, until the file at the path changes (written, replaced,
    // added or removed), and the next call then loads it again.
    static std::shared_ptr<NgramModel> get_shared(const std::filesystem::path& path,
                                                  const std::filesystem::path& crash_records = {});

    bool loaded() const;
    // Why the load failed; empty after a good load.
    const std::string& error() const;

    // The vocabulary index of a UTF-8 word; unknown words get the unknown-word index.
    // 0 without a model.
    std::uint32_t word_index(std::string_view word) const;
    const NgramState& null_context_state() const;
    // log10 probability of `word` after `in`; writes the next state to `out` (may be `in`).
    // Without a model: the unknown-word penalty, `out` untouched.
    float score(const NgramState& in, std::uint32_t word, NgramState& out) const;
    // Added to the score of every unknown word, about -7.78.
    float unknown_penalty() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ngram
