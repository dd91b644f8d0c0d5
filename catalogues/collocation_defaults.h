#pragma once
// Collocation scoring by a grammar model, at its defaults: the [association]
// sentence_collocation_* settings start from these, and so do the sentence options and the
// grammar model's options before the session fills them from the settings.

#include <cstdint>

namespace gram {

inline constexpr double kDefaultCollocationWeight = 1.0;
// Longest collocation in code points; sets the context window.
inline constexpr std::int32_t kDefaultCollocationMaxLength = 6;
// Shortest collocation that counts as a full one.
inline constexpr std::int32_t kDefaultCollocationMinLength = 2;
// Added to the value of a full collocation.
inline constexpr double kDefaultCollocationPenalty = -14.0;
// The score when nothing matches, and the floor of every score.
inline constexpr double kDefaultCollocationNonPenalty = -6.0;
// Added to the value of a collocation shorter than the minimum length.
inline constexpr double kDefaultCollocationWeakPenalty = -100.0;
// Added to the value of the end-of-sentence entry.
inline constexpr double kDefaultCollocationRearPenalty = -18.0;

}  // namespace gram
