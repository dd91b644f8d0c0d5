#pragma once
// How sentences are decoded for one query. The session fills it from the settings; the
// dictionaries and decoders read it from the query request.

#include <cstdint>
#include <string>

namespace schemes {

struct SentenceOptions {
    bool sentence_wordlattice = false;
    bool sentence_google = false;
    bool sentence_neural_desktop = false;
    bool sentence_neural_keyboard = false;
    bool sentence_show_next_on_duplicate = false;
    std::string neural_model_path;  // set while sentence_neural_desktop is on
    std::string collocation_model_path;
    double collocation_weight = 1.0;
    bool collocation_active = false;  // collocation enabled and a model path present
    std::uint32_t collocation_max_length = 6;
    std::uint32_t collocation_min_length = 2;
    double penalty = -14.0;
    double non_penalty = -6.0;
    double weak_penalty = -100.0;
    double rear_penalty = -18.0;

    // Member by member; a NaN never equals itself, so a block holding one always differs.
    friend bool operator==(const SentenceOptions&, const SentenceOptions&) = default;
};

}  // namespace schemes
