#include "catalogues/custom_layout_check.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

using custom_scheme::CustomLayoutDefinition;
using custom_scheme::ZeroInitialRule;
using shuangpin::ShuangpinLayout;
using ::testing::ElementsAre;

namespace {

// Xiaohe as a user would write it: with full_pinyin its default codes are exactly Xiaohe's.
CustomLayoutDefinition xiaohe_definition(ZeroInitialRule rule = ZeroInitialRule::full_pinyin) {
    CustomLayoutDefinition d;
    d.name = "custom/mine";
    d.zero_initial_rule = rule;
    d.initials = shuangpin::xiaohe_layout().initials;
    d.finals = shuangpin::xiaohe_layout().finals;
    return d;
}

std::vector<std::string> check(const CustomLayoutDefinition& d) {
    ShuangpinLayout out;
    return custom_scheme::validate_layout(d, out);
}

}  // namespace

TEST(CustomLayoutCheck, XiaoheWrittenByHandPassesAndBecomesTheLayout) {
    ShuangpinLayout out;
    out.name = "untouched";
    CustomLayoutDefinition d = xiaohe_definition();
    d.finals["er"] = "r";
    EXPECT_TRUE(custom_scheme::validate_layout(d, out).empty());
    EXPECT_EQ(out.name, "custom/mine");
    EXPECT_EQ(out.initials, shuangpin::xiaohe_layout().initials);
    EXPECT_EQ(out.zero_initials, shuangpin::xiaohe_layout().zero_initials);
    EXPECT_EQ(out.finals, shuangpin::xiaohe_layout().finals);  // "er" stays out of the finals
}

TEST(CustomLayoutCheck, FailedCheckLeavesTheOutputAlone) {
    ShuangpinLayout out;
    out.name = "untouched";
    CustomLayoutDefinition d = xiaohe_definition();
    d.initials["zh"] = "z";
    EXPECT_FALSE(custom_scheme::validate_layout(d, out).empty());
    EXPECT_EQ(out.name, "untouched");
}

TEST(CustomLayoutCheck, InitialMessages) {
    CustomLayoutDefinition none = xiaohe_definition();
    none.initials.clear();
    EXPECT_THAT(check(none), ElementsAre("缺少声母 zh 的按键"));

    CustomLayoutDefinition unknown = xiaohe_definition();
    unknown.initials.erase("ch");
    unknown.initials["Q2"] = "x";
    EXPECT_THAT(check(unknown), ElementsAre("未知的声母「Q2」"));

    CustomLayoutDefinition shared = xiaohe_definition();
    shared.initials["zh"] = "z";
    EXPECT_THAT(check(shared), ElementsAre("声母 z 和 zh 都在 z 键上"));
    shared.initials["z"] = "v";  // z takes the key zh left: no conflict left
    EXPECT_THAT(check(shared), ElementsAre());

    CustomLayoutDefinition own_letter = xiaohe_definition();
    own_letter.initials["b"] = "b";
    EXPECT_THAT(check(own_letter), ElementsAre());

    CustomLayoutDefinition semicolon = xiaohe_definition();
    semicolon.initials["sh"] = ";";
    EXPECT_THAT(check(semicolon), ElementsAre("声母 sh 的按键必须是一个英文字母，现在是「;」"));

    CustomLayoutDefinition capitals = xiaohe_definition();
    capitals.initials.erase("zh");
    capitals.initials["ZH"] = "V";
    EXPECT_THAT(check(capitals), ElementsAre());
}

TEST(CustomLayoutCheck, FinalMessages) {
    CustomLayoutDefinition er = xiaohe_definition();
    er.finals["er"] = "rr";
    EXPECT_THAT(check(er), ElementsAre("韵母 er 的按键必须是一个英文字母或分号，现在是「rr」"));

    CustomLayoutDefinition semicolon = xiaohe_definition();
    semicolon.finals["ing"] = ";";
    EXPECT_THAT(check(semicolon), ElementsAre());

    CustomLayoutDefinition neither = xiaohe_definition();
    neither.finals.erase("ue");
    neither.finals.erase("ve");
    EXPECT_THAT(check(neither), ElementsAre("缺少韵母的按键：ue、ve"));

    for (const char* given : {"ue", "ve"}) {
        CustomLayoutDefinition one = xiaohe_definition();
        one.finals.erase(given == std::string("ue") ? "ve" : "ue");
        EXPECT_THAT(check(one), ElementsAre()) << given;
    }

    CustomLayoutDefinition both = xiaohe_definition();
    both.finals.erase("iu");
    both.finals.erase("ong");
    both.finals["uu"] = "q";
    both.initials["hh"] = "h";
    EXPECT_THAT(check(both), ElementsAre("未知的声母「hh」", "未知的韵母「uu」", "缺少韵母的按键：iu、ong"));
}

TEST(CustomLayoutCheck, ZeroInitialCodes) {
    // Rule "o": a on key a and o on key o give oa and oo.
    ShuangpinLayout out;
    CustomLayoutDefinition rule_o = xiaohe_definition(ZeroInitialRule::o);
    auto messages = custom_scheme::validate_layout(rule_o, out);
    EXPECT_EQ(messages.size(), 0u) << (messages.empty() ? "" : messages.front());
    EXPECT_EQ(out.zero_initials.at("a"), "oa");
    EXPECT_EQ(out.zero_initials.at("o"), "oo");
    EXPECT_EQ(out.zero_initials.at("er"), "or");  // er's key defaults to r

    CustomLayoutDefinition given = xiaohe_definition();
    given.zero_initials["Ai"] = "Xy";
    given.zero_initials["ing"] = "ai";
    given.zero_initials["an"] = "a";
    EXPECT_THAT(check(given),
                ElementsAre("零声母 an 的编码必须是两个键（第二个可以是分号），现在是「a」",
                            "「ing」不是零声母音节，可以单独指定的只有 a、ai、an、ang、ao、e、ei、en、eng、er、o、ou"));

    CustomLayoutDefinition same = xiaohe_definition();
    same.zero_initials["ou"] = "aa";
    EXPECT_THAT(check(same), ElementsAre("零声母 a 和 ou 的编码都是 aa"));
}

TEST(CustomLayoutCheck, DefaultZeroInitialCodes) {
    using custom_scheme::default_zero_initial_code;
    EXPECT_EQ(default_zero_initial_code(ZeroInitialRule::o, "ai", "d"), "od");
    EXPECT_EQ(default_zero_initial_code(ZeroInitialRule::a, "ang", "g"), "ag");
    EXPECT_EQ(default_zero_initial_code(ZeroInitialRule::first_letter, "ai", "d"), "ad");
    EXPECT_EQ(default_zero_initial_code(ZeroInitialRule::first_letter, "e", "e"), "ee");
    EXPECT_EQ(default_zero_initial_code(ZeroInitialRule::full_pinyin, "ai", "d"), "ai");
    EXPECT_EQ(default_zero_initial_code(ZeroInitialRule::full_pinyin, "ang", "g"), "ag");
}

TEST(CustomLayoutCheck, SplitsSyllables) {
    using Split = std::pair<std::string, std::string>;
    EXPECT_EQ(custom_scheme::split_syllable("zhang"), Split("zh", "ang"));
    EXPECT_EQ(custom_scheme::split_syllable("yuan"), Split("y", "uan"));
    EXPECT_EQ(custom_scheme::split_syllable("ang"), Split("", "ang"));
    EXPECT_EQ(custom_scheme::split_syllable("zh"), Split("z", "h"));
}

TEST(CustomLayoutCheck, ZeroInitialCodeWinsOverAnInitialOnTheSameKeys) {
    CustomLayoutDefinition d = xiaohe_definition(ZeroInitialRule::o);
    d.initials["zh"] = "o";
    const auto messages = check(d);
    EXPECT_THAT(messages, ::testing::Contains("音节 zha 按 oa 输入时会被读成 a"));
    EXPECT_LE(messages.size(), 9u);
}

TEST(CustomLayoutCheck, ReportNamesEightSyllablesThenCountsTheRest) {
    CustomLayoutDefinition d = xiaohe_definition(ZeroInitialRule::o);
    d.initials["sh"] = "o";  // twelve sh syllables collide with the o-codes
    const auto messages = check(d);
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages.front(), "音节 sha 按 oa 输入时会被读成 a");
    for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(messages[i].starts_with("音节 sh")) << messages[i];
    EXPECT_EQ(messages.back(), "另有 4 个音节存在同样的冲突");
}

TEST(CustomLayoutCheck, ExactlyEightProblemsNeedNoClosingLine) {
    ShuangpinLayout layout = shuangpin::xiaohe_layout();
    layout.finals["ei"] = "r";  // uan is on r too: dei reads as duan, and so on
    std::vector<std::string> messages;
    custom_scheme::report_syllable_conflicts(layout, messages);
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(messages.front(), "音节 dei 按 dr 输入时会被读成 duan");
    EXPECT_EQ(messages.back(), "音节 zei 按 zr 输入时会被读成 zuan");
}

TEST(CustomLayoutCheck, CodesThatReadAsNothingAreReported) {
    ShuangpinLayout layout = shuangpin::xiaohe_layout();
    layout.initials["zh"] = "b";  // b now types zh, and zhei is no syllable
    std::vector<std::string> messages;
    custom_scheme::report_syllable_conflicts(layout, messages);
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages[0], "音节 ba 按 ba 输入时会被读成 zha");
    EXPECT_EQ(messages[5], "音节 bei 按 bw 输入时无法识别");
    EXPECT_TRUE(messages.back().starts_with("另有 "));
}
