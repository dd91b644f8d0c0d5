/*
 * Turns the frequency adjustment settings into a LearningPolicy: the mode word is matched exactly,
 * with promote as the fallback, and both numbers are carried over unchanged.
 */
#include "config/learning_policy.h"

#include "config/config.h"
#include "config/settings.h"

namespace config {

LearningMode parse_learning_mode(std::string_view word) {
    if (word == "disabled") return LearningMode::disabled;
    if (word == "pin") return LearningMode::pin;
    if (word == "halve") return LearningMode::halve;
    if (word == "linear") return LearningMode::linear;
    return LearningMode::promote;
}

LearningPolicy learning_policy(const FrequencyAdjustmentSettings& settings) {
    // The braces fill LearningPolicy by position, so the order of its fields matters.
    return {parse_learning_mode(settings.mode), settings.trigger_count, settings.linear_step};
}

LearningPolicy learning_policy() { return learning_policy(current_settings()->frequency_adjustment); }

}  // namespace config
