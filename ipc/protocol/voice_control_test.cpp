/*
 * Checks the voice command parser on accepted and refused texts, then the step from a parsed
 * command to its action. The parser tests share the expected values kA, kB and kC, so a text is
 * accepted only if it ends in those three numbers. The last test records the calls in a string to
 * show which actions ran and in what order.
 */
#include "ipc/protocol/voice_control.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Widens char by char, which is right for ASCII only; a UTF-8 sequence would not become its UTF-16
// form.
std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

constexpr std::uint64_t kA = 11;
constexpr std::uint64_t kB = 22;
constexpr std::uint64_t kC = 18446744073709551615ull;  // the largest value still fits

TEST(VoiceControl, ParseCommand) {
    struct Case {
        std::string text;
        bool ok;
        std::uint64_t command;
    };
    // Each refused text stops at a different point. "ORVEL_VOICE" fails the prefix, which includes
    // the bar; "ORVEL_VOICE|" passes it but has no bar after the first field; the text without a
    // third number runs out of bars one field later; "1||11" has an empty second field. Commands 0
    // and 4 lie just outside the known range.
    for (const Case& c : {
             Case{"ORVEL_VOICE|1|11|22|18446744073709551615", true, 1},
             Case{"ORVEL_VOICE|2|11|22|18446744073709551615", true, 2},
             Case{"ORVEL_VOICE|3|011|22|18446744073709551615", true, 3},  // leading zeros are digits
             Case{"ORVEL_VOICE|3|11|22|18446744073709551615|", false, 0},
             Case{"ORVEL_VOICE|4|11|22|18446744073709551615", false, 0},
             Case{"ORVEL_VOICE|0|11|22|18446744073709551615", false, 0},
             Case{"ORVEL_VOICE|1||11|22|18446744073709551615", false, 0},
             Case{"ORVEL_VOICE|+1|11|22|18446744073709551615", false, 0},
             Case{"ORVEL_VOICE| 1|11|22|18446744073709551615", false, 0},
             Case{"ORVEL_VOICE|1|11|22|18446744073709551616", false, 0},  // overflows
             Case{"ORVEL_VOICE|1|11|23|18446744073709551615", false, 0},  // b does not match
             Case{"ORVEL_VOICE|1|11|22", false, 0},
             Case{"ORVEL_VOICE|", false, 0},
             Case{"ORVEL_VOICE", false, 0},
             Case{"orvel_voice|1|11|22|18446744073709551615", false, 0},
         }) {
        const voice_control::ParsedCommand parsed = voice_control::parse_command(ascii(c.text), kA, kB, kC);
        EXPECT_EQ(parsed.ok, c.ok) << c.text;
        // The command number means something only when ok is set.
        if (c.ok) {
            EXPECT_EQ(parsed.command, c.command) << c.text;
        }
    }
}

TEST(VoiceControl, LengthLimitCountsUnits) {
    // Leading zeros pad a well-formed command to exactly 96 units, then one more.
    const std::string tail = "|11|22|18446744073709551615";
    // The prefix takes 12 units, the command digit 1 and the tail 27, which leaves 56 zeros to
    // reach 96.
    std::string text = "ORVEL_VOICE|" + std::string(96 - 12 - 1 - tail.size(), '0') + "1" + tail;
    ASSERT_EQ(text.size(), 96u);
    EXPECT_TRUE(voice_control::parse_command(ascii(text), kA, kB, kC).ok);
    // One more zero right after the prefix leaves the command's value at 1, so only the length can
    // refuse the text.
    text.insert(12, "0");
    EXPECT_FALSE(voice_control::parse_command(ascii(text), kA, kB, kC).ok);
}

TEST(VoiceControl, ZeroExpectedValueRefusesEverything) {
    // Each text carries a 0 where 0 is expected, so a plain comparison would accept it; the
    // refusal has to come from the check for zero.
    EXPECT_FALSE(voice_control::parse_command(u"ORVEL_VOICE|1|0|22|33", 0, 22, 33).ok);
    EXPECT_FALSE(voice_control::parse_command(u"ORVEL_VOICE|1|11|0|33", 11, 0, 33).ok);
    EXPECT_FALSE(voice_control::parse_command(u"ORVEL_VOICE|1|11|22|0", 11, 22, 0).ok);
}

TEST(VoiceControl, RunCommandCallsTheMatchingAction) {
    std::string calls;
    voice_control::VoiceActions actions;
    actions.start_recording = [&] { calls += "start "; };
    actions.stop_recording = [&] { calls += "stop "; };
    actions.cancel = [&] { calls += "cancel "; };
    // Stop comes before start, so the recorded order follows the texts and not the order of the
    // members.
    EXPECT_TRUE(voice_control::run_command(u"ORVEL_VOICE|2|1|2|3", 1, 2, 3, actions));
    EXPECT_TRUE(voice_control::run_command(u"ORVEL_VOICE|1|1|2|3", 1, 2, 3, actions));
    EXPECT_TRUE(voice_control::run_command(u"ORVEL_VOICE|3|1|2|3", 1, 2, 3, actions));
    // The last number differs from the expected 3, so "cancel " must appear only once in calls.
    EXPECT_FALSE(voice_control::run_command(u"ORVEL_VOICE|3|1|2|4", 1, 2, 3, actions));
    EXPECT_EQ(calls, "stop start cancel ");
    // Without a voice service the command is still understood, and nothing runs.
    EXPECT_TRUE(voice_control::run_command(u"ORVEL_VOICE|1|1|2|3", 1, 2, 3, {}));
}

}  // namespace
