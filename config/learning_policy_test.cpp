/*
 * Checks that mode words are matched byte for byte, with promote for the rest, and that a policy
 * takes its three values from the settings.
 */
#include "config/learning_policy.h"

#include <gtest/gtest.h>

#include "config/settings.h"

namespace {

using config::LearningMode;

TEST(LearningPolicy, ModeWordsParseAndOthersPromote) {
    // "Pin" and "pin " give promote because case is not folded and blanks are not trimmed.
    const struct {
        const char* word;
        LearningMode mode;
    } cases[] = {
        {"disabled", LearningMode::disabled}, {"pin", LearningMode::pin},   {"halve", LearningMode::halve},
        {"linear", LearningMode::linear},     {"promote", LearningMode::promote}, {"Pin", LearningMode::promote},
        {"", LearningMode::promote},          {"pin ", LearningMode::promote},
    };
    for (const auto& c : cases) EXPECT_EQ(config::parse_learning_mode(c.word), c.mode) << '"' << c.word << '"';
}

TEST(LearningPolicy, TakesTheFrequencyAdjustmentKeys) {
    config::FrequencyAdjustmentSettings settings;
    EXPECT_EQ(config::learning_policy(settings), (config::LearningPolicy{LearningMode::promote, 1, 1}));
    // 3 and 2 differ from the default 1 and from each other, so swapping the two numbers would
    // fail.
    settings.mode = "linear";
    settings.trigger_count = 3;
    settings.linear_step = 2;
    const config::LearningPolicy policy = config::learning_policy(settings);
    EXPECT_EQ(policy.mode, LearningMode::linear);
    EXPECT_EQ(policy.trigger_count, 3);
    EXPECT_EQ(policy.linear_step, 2);
}

}  // namespace
