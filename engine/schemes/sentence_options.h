#pragma once
// How sentences are decoded for one query. The session fills it from the settings; the
// dictionaries and decoders read it from the query request.

#include <cstdint>
#include <string>

#include "catalogues/collocation_defaults.h"

namespace schemes {

struct SentenceOptions {
    bool sentence_wordlattice = false;
    bool sentence_google = false;
    bool sentence_neural_desktop = false;
    bool sentence_neural_keyboard = false;
    bool sentence_show_next_on_duplicate = false;
    std::string neural_model_path;  // set while sentence_neural_desktop is on
    std::string collocation_model_path;
    double collocation_weight = gram::kDefaultCollocationWeight;
    bool collocation_active = false;  // collocation enabled and a model path present
    std::uint32_t collocation_max_length = gram::kDefaultCollocationMaxLength;
    std::uint32_t collocation_min_length = gram::kDefaultCollocationMinLength;
    double penalty = gram::kDefaultCollocationPenalty;
    double non_penalty = gram::kDefaultCollocationNonPenalty;
    double weak_penalty = gram::kDefaultCollocationWeakPenalty;
    double rear_penalty = gram::kDefaultCollocationRearPenalty;

    // Member by member; a NaN never equals itself, so a block holding one always differs.
    friend bool operator==(const SentenceOptions&, const SentenceOptions&) = default;
};

}  // namespace schemes
