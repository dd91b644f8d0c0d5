#include "engine/candidates/ipa/transcription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/candidates/ipa/rule_selection.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::vector<std::string>>;

// A small rule table: 好 and 行 have several readings, 绿 is written with ü.
ipa::TranscriptionTable small_table() {
    ipa::TranscriptionTable table;
    table.readings["你"] = {{"ni", "ni˨˩˦", 3}};
    table.readings["好"] = {{"hao", "xau˨˩˦", 3}, {"hao", "xau˥˩", 4}};
    table.readings["中"] = {{"zhong", "ʈʂʊŋ˥", 1}};
    table.readings["国"] = {{"guo", "kwo˧˥", 2}};
    table.readings["行"] = {{"xing", "ɕiŋ˧˥", 2}, {"hang", "xaŋ˧˥", 2}};
    table.readings["绿"] = {{"lv", "ly˥˩", 4}};
    table.readings["的"] = {{"de", "tə", 0}, {"di", "ti", -1}};
    table.readings["银"] = {{"yin", "in˧˥", 2}};
    table.readings["同"] = {{"tong", "tʰʊŋ˧˥", 2}, {"tong", "tʰʊŋ˧˥", -1}};
    return table;
}

// The transcription in one line: IPA, then each segment's text, readings and selection.
std::string shown(const ipa::Transcription& t) {
    std::string out = t.ipa + (t.needs_choice ? " ?" : "");
    for (const auto& s : t.segments) {
        out += " [" + s.text;
        for (const auto& r : s.readings) out += " " + r.label + "=" + r.ipa;
        out += " #" + std::to_string(s.selected) + "]";
    }
    return out;
}

TEST(Transcription, CharacterByCharacter) {
    const ipa::TranscriptionTable table = small_table();
    const struct {
        const char* name;
        std::string text;
        std::string pinyin;
        std::string expected;
    } cases[] = {
        {"one reading each", "中国", "zhong'guo", "ʈʂʊŋ˥ kwo˧˥ [中 zhong1=ʈʂʊŋ˥ #0] [国 guo2=kwo˧˥ #0]"},
        {"syllable picks the reading", "银行", "yin'hang", "in˧˥ xaŋ˧˥ [银 yin2=in˧˥ #0] [行 hang2=xaŋ˧˥ #0]"},
        {"tones of one syllable stay open", "你好", "ni'hao",
         " ? [你 ni3=ni˨˩˦ #0] [好 hao3=xau˨˩˦ hao4=xau˥˩ #-1]"},
        {"no pinyin: every distinct reading", "行", "", " ? [行 xing2=ɕiŋ˧˥ hang2=xaŋ˧˥ #-1]"},
        {"same IPA twice is one reading", "同", "tong", "tʰʊŋ˧˥ [同 tong2=tʰʊŋ˧˥ #0]"},
        {"neutral tone is labelled 5, no tone no digit", "的", "", " ? [的 de5=tə di=ti #-1]"},
        {"u: in the candidate's pinyin", "绿", "lu:", "ly˥˩ [绿 lv4=ly˥˩ #0]"},
        {"ü in the candidate's pinyin", "绿", "lü", "ly˥˩ [绿 lv4=ly˥˩ #0]"},
        {"more syllables than characters", "中国", "zhong'guo'ren", ""},
        {"fewer syllables than characters", "中国", "zhongguo", ""},
        {"an unknown character drops everything", "中国人", "zhong'guo'ren", ""},
        {"an unknown syllable drops everything", "中国", "zhong'gou", ""},
        {"empty text", "", "", ""},
        {"text cut short", "中\xE5\x9B", "", ""},
        {"stray continuation byte", "中\x80", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(ipa::transcribe(table, c.text, c.pinyin, {})), c.expected) << c.name;
    }
}

// Characters are cut by their first byte alone; only a last one cut short leaves the candidate
// without characters. A table row written with the same bytes finds an ill-formed character.
TEST(Transcription, CharactersAreCutByTheirFirstByte) {
    ipa::TranscriptionTable table = small_table();
    table.readings["\xED\xA0\x80"] = {{"x", "ʔ", -1}};  // a surrogate written out, as CESU-8 does
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"a character the table writes the same way", "中\xED\xA0\x80",
         "ʈʂʊŋ˥ ʔ [中 zhong1=ʈʂʊŋ˥ #0] [\xED\xA0\x80 x=ʔ #0]"},
        {"an ill-formed character the table lacks", "中\xC0\x80", ""},
        {"the last character cut short", "中\xED\xA0", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(ipa::transcribe(table, c.text, "", {})), c.expected) << c.name;
    }
}

TEST(Transcription, WholeWordReadings) {
    const ipa::TranscriptionTable table = small_table();
    const struct {
        const char* name;
        std::string text;
        std::string pinyin;
        Words words;
        std::string expected;
    } cases[] = {
        {"a word reading covers the word", "你好", "ni'hao", {{"ni3", "hao3"}},
         "ni˨˩˦ xau˨˩˦ [你好 ni3 hao3=ni˨˩˦ xau˨˩˦ #0]"},
        {"without pinyin the word reading still counts", "你好", "", {{"ni3", "hao4"}},
         "ni˨˩˦ xau˥˩ [你好 ni3 hao4=ni˨˩˦ xau˥˩ #0]"},
        {"two different readings need a choice", "你好", "ni'hao", {{"ni3", "hao3"}, {"ni3", "hao4"}},
         " ? [你好 ni3 hao3=ni˨˩˦ xau˨˩˦ ni3 hao4=ni˨˩˦ xau˥˩ #-1]"},
        {"the same reading twice is one", "你好", "ni'hao", {{"ni3", "hao3"}, {"ni", "hao3"}},
         "ni˨˩˦ xau˨˩˦ [你好 ni3 hao3=ni˨˩˦ xau˨˩˦ #0]"},
        {"another syllable's alternative is skipped", "银行", "yin'hang", {{"yin2", "xing2"}, {"yin2", "hang2"}},
         "in˧˥ xaŋ˧˥ [银行 yin2 hang2=in˧˥ xaŋ˧˥ #0]"},
        {"alternatives of another length are skipped", "银行", "yin'hang", {{"yin2"}},
         "in˧˥ xaŋ˧˥ [银 yin2=in˧˥ #0] [行 hang2=xaŋ˧˥ #0]"},
        {"a toneless word syllable with two readings fails the word", "你好", "ni'hao", {{"ni3", "hao"}},
         " ? [你 ni3=ni˨˩˦ #0] [好 hao3=xau˨˩˦ hao4=xau˥˩ #-1]"},
        {"one failing alternative fails them all", "你好", "ni'hao", {{"ni3", "hao3"}, {"ni3", "hao"}},
         " ? [你 ni3=ni˨˩˦ #0] [好 hao3=xau˨˩˦ hao4=xau˥˩ #-1]"},
        {"5 is the neutral tone", "的", "de", {{"de5"}}, "tə [的 de5=tə #0]"},
        {"ü in the word, u: in the candidate", "绿", "lu:", {{"lü4"}}, "ly˥˩ [绿 lü4=ly˥˩ #0]"},
        {"ü in the word, v in the candidate", "绿", "lv", {{"lü4"}}, "ly˥˩ [绿 lü4=ly˥˩ #0]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(ipa::transcribe(table, c.text, c.pinyin, c.words)), c.expected) << c.name;
    }
}

TEST(Transcription, ChoosingAReadingComposesTheText) {
    ipa::Transcription t = ipa::transcribe(small_table(), "你好", "ni'hao", {});
    ASSERT_TRUE(t.needs_choice);
    t.segments[1].selected = 1;
    t.recompose();
    EXPECT_EQ(shown(t), "ni˨˩˦ xau˥˩ [你 ni3=ni˨˩˦ #0] [好 hao3=xau˨˩˦ hao4=xau˥˩ #1]");
    t.segments[1].selected = 2;  // past the readings is no choice
    t.recompose();
    EXPECT_TRUE(t.needs_choice);
    EXPECT_EQ(t.ipa, "");
}

TEST(Transcription, ChosenReadingsWinOverTheTable) {
    ipa::TranscriptionTable table = small_table();
    table.word_readings["你好"] = {{"ni3", "hao4"}};
    ipa::PronunciationCache chosen;
    EXPECT_EQ(ipa::readings_for(chosen, table, "你好", "ni'hao").ipa, "ni˨˩˦ xau˥˩");  // the word reading
    EXPECT_EQ(ipa::readings_for(chosen, table, "好", "hao").ipa, "");

    ipa::Transcription picked = ipa::transcribe(table, "好", "hao", {});
    picked.segments[0].selected = 0;
    picked.recompose();
    chosen[ipa::pronunciation_key("好", "hao")] = picked;
    table.readings.clear();
    EXPECT_EQ(ipa::readings_for(chosen, table, "好", "hao"), picked);
    EXPECT_EQ(ipa::readings_for(chosen, table, "好", "hao3").ipa, "");  // another pinyin is another key
    EXPECT_EQ(ipa::pronunciation_key("好", "hao"), "好\thao");
    EXPECT_NE(ipa::pronunciation_context("hao", "beijing"), ipa::pronunciation_context("hao", "wide"));
}

// The tables that the data folder ships, read through the loaders.
TEST(Transcription, PreparedDataFolder) {
    fs::path folder;
    if (const char* env = std::getenv("CORVANE_PREPARED_DATA")) folder = env;
#ifdef CORVANE_PREPARED_DATA
    if (folder.empty()) folder = CORVANE_PREPARED_DATA;
#endif
    const fs::path ipa_folder = folder / "ipa";
    if (folder.empty() || !fs::is_regular_file(ipa_folder / "hanzi-rules.tsv")) {
        GTEST_SKIP() << "no prepared data folder with IPA tables (run tools/prepare-resources.py --out build/data)";
    }
    const auto rules = ipa::load_rule_catalogue(ipa_folder);
    for (const auto& rule : rules) {
        EXPECT_NO_THROW(ipa::load_transcription_rule(ipa_folder, rule.id, true)) << rule.id;
    }
    ipa::TranscriptionTable built_in;
    ipa::load_rule_table(built_in, ipa_folder / "beijing-toned.tsv", true);
    EXPECT_FALSE(built_in.word_readings.empty());

    const std::string selection = ipa::read_rule_selection(ipa_folder);
    ASSERT_TRUE(std::any_of(rules.begin(), rules.end(), [&](const auto& r) { return r.id == selection; }));
    const auto table = ipa::current_transcription_table(ipa_folder);
    EXPECT_EQ(ipa::readings_for({}, *table, "中国", "zhong'guo").ipa, "ʈʂʊŋ˥ kwo˧˥");
    EXPECT_EQ(ipa::readings_for({}, built_in, "中国", "zhong'guo").ipa, "ʈʂʊŋ˥ kwo˧˥");
    EXPECT_EQ(ipa::readings_for({}, *table, "银行", "yin'hang").ipa, "in˧˥ xaŋ˧˥");
}

}  // namespace
