/*
 * Declares the association keys as one macro list and expands it into a settings record and its
 * accessors, so the two can't fall out of step. The numeric collocation keys take their defaults
 * from constants in the catalogue header, which keeps these numbers in one place. Those keys are
 * marked get, while the switches and the model name are marked set.
 */
#pragma once
// [association]: its keys, its record and the accessors of its keys.

#include <string>

#include "config/sections/key_list.h"
#include "catalogues/collocation_defaults.h"

// clang-format off
#define CONFIG_ASSOCIATION_KEYS(KEY, T)                                                            \
    KEY(T, sentence_wordlattice, bool, true, set, any())                                           \
    KEY(T, sentence_google, bool, true, set, any())                                                \
    KEY(T, sentence_neural_desktop, bool, false, set, any())                                       \
    KEY(T, sentence_neural_keyboard, bool, true, set, any())                                       \
    KEY(T, sentence_show_next_on_duplicate, bool, false, set, any())                               \
    KEY(T, sentence_collocation_enabled, bool, false, set, any())                                  \
    KEY(T, sentence_collocation_model, text, "", set, any())                                       \
    KEY(T, sentence_collocation_weight, double, gram::kDefaultCollocationWeight, get, any())        \
    KEY(T, sentence_collocation_max_length, int, gram::kDefaultCollocationMaxLength, get, any())   \
    KEY(T, sentence_collocation_min_length, int, gram::kDefaultCollocationMinLength, get, any())   \
    KEY(T, sentence_collocation_penalty, double, gram::kDefaultCollocationPenalty, get, any())     \
    KEY(T, sentence_collocation_non_penalty, double, gram::kDefaultCollocationNonPenalty, get,     \
        any())                                                                                     \
    KEY(T, sentence_collocation_weak_penalty, double, gram::kDefaultCollocationWeakPenalty, get,   \
        any())                                                                                     \
    KEY(T, sentence_collocation_rear_penalty, double, gram::kDefaultCollocationRearPenalty, get,   \
        any())                                                                                     \
    KEY(T, sentence_source_badge, bool, false, set, any())
// clang-format on

namespace config {

// Equality covers each key and compares the double values exactly, without a tolerance. A NaN in
// one of them would make a record unequal even to its own copy.
struct AssociationSettings {
    CONFIG_ASSOCIATION_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const AssociationSettings&) const = default;
};

// The parenthesised pair travels through the list as the single argument T and reaches the
// accessor macro in each row, whereas the record above passes only a placeholder.
CONFIG_ASSOCIATION_KEYS(CONFIG_DECLARE_ACCESSOR, (association, association))

}  // namespace config
