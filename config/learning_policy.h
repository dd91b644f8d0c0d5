#pragma once
// How learning moves a picked candidate: the [frequency_adjustment] settings, parsed once here
// so that the engine never compares mode words.

#include <cstdint>
#include <string_view>

namespace config {

struct FrequencyAdjustmentSettings;

// Where a candidate picked often enough moves (learning_target_position gives the row).
enum class LearningMode : std::uint8_t {
    disabled,  // nothing is learned and learned positions are not applied
    pin,       // to the first row
    halve,     // to half its row
    linear,    // up by linear_step rows
    promote,   // up one row, at most to the fifth
};

struct LearningPolicy {
    LearningMode mode = LearningMode::promote;
    std::int64_t trigger_count = 1;  // picks before the candidate moves
    std::int64_t linear_step = 1;

    bool operator==(const LearningPolicy&) const = default;
};

// The candidate action that pins a candidate: mode pin, step and count 1.
inline constexpr LearningPolicy pin_policy{LearningMode::pin, 1, 1};

// "disabled", "pin", "halve", "linear" or "promote"; any other word reads as promote.
LearningMode parse_learning_mode(std::string_view word);
LearningPolicy learning_policy(const FrequencyAdjustmentSettings& settings);
// The policy of the settings in force.
LearningPolicy learning_policy();

}  // namespace config
