/*
 * Pins down how a candidate's text and pinyin become IPA by comparing one-line dumps of whole
 * transcriptions with expected strings. The cases build on a small rule table made in memory,
 * which some tests extend with rows of their own; only the last test reads table files, and it
 * skips itself when they are absent. transcribe is called directly where the word readings are
 * passed by hand, and readings_for where the table's own word entries, the kept choices or the
 * candidate's scheme matter. The table-driven loops print the case name with a failed expectation.
 */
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
    // A row is a syllable without its tone, the IPA and the tone number. The expected labels join
    // syllable and tone: this row shows as ni3, a tone of 0 as digit 5 and a tone of -1 as no
    // digit.
    table.readings["你"] = {{"ni", "ni˨˩˦", 3}};
    table.readings["好"] = {{"hao", "xau˨˩˦", 3}, {"hao", "xau˥˩", 4}};
    table.readings["中"] = {{"zhong", "ʈʂʊŋ˥", 1}};
    table.readings["国"] = {{"guo", "kwo˧˥", 2}};
    table.readings["行"] = {{"xing", "ɕiŋ˧˥", 2}, {"hang", "xaŋ˧˥", 2}};
    table.readings["绿"] = {{"lv", "ly˥˩", 4}};
    table.readings["的"] = {{"de", "tə", 0}, {"di", "ti", -1}};
    table.readings["银"] = {{"yin", "in˧˥", 2}};
    // Two rows with one IPA text. The merged reading keeps the label of the first row, so the
    // cases expect tong2 and not the bare tong.
    table.readings["同"] = {{"tong", "tʰʊŋ˧˥", 2}, {"tong", "tʰʊŋ˧˥", -1}};
    return table;
}

// The transcription in one line: IPA, then each segment's text, readings and selection.
std::string shown(const ipa::Transcription& t) {
    // The IPA is empty while a choice is open, so the dump of an open transcription begins with "
    // ?" and its leading blank. No segments, no IPA and no open choice give the empty string,
    // which is how the cases spell "no transcription".
    std::string out = t.ipa + (t.needs_choice ? " ?" : "");
    for (const auto& s : t.segments) {
        out += " [" + s.text;
        for (const auto& r : s.readings) out += " " + r.label + "=" + r.ipa;
        // The selection is printed as stored: #0 is the first reading, #-1 a segment still waiting
        // for the user.
        out += " #" + std::to_string(s.selected) + "]";
    }
    return out;
}

// Shows how far a syllable narrows a character's rows. In yin'hang the piece hang leaves only
// hang2 of the two rows of 行, so the segment is settled with #0. In ni'hao the piece hao fits both
// hao3 and hao4, so 好 stays at #-1, and the IPA of the whole candidate is empty although 你 has its
// single reading.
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
        {"more syllables than characters: each character's own readings", "中国", "zhong'guo'ren",
         "ʈʂʊŋ˥ kwo˧˥ [中 zhong1=ʈʂʊŋ˥ #0] [国 guo2=kwo˧˥ #0]"},
        {"fewer syllables than characters: the letters cut anew", "中国", "zhongguo",
         "ʈʂʊŋ˥ kwo˧˥ [中 zhong1=ʈʂʊŋ˥ #0] [国 guo2=kwo˧˥ #0]"},
        {"an unknown character drops everything", "中国人", "zhong'guo'ren", ""},
        {"another syllable: the character's own reading", "中国", "zhong'gou",
         "ʈʂʊŋ˥ kwo˧˥ [中 zhong1=ʈʂʊŋ˥ #0] [国 guo2=kwo˧˥ #0]"},
        {"empty text", "", "", ""},
        {"text cut short", "中\xE5\x9B", "", ""},
        {"stray continuation byte", "中\x80", "", ""},
    };
    for (const auto& c : cases) {
        // The empty word list keeps whole-word readings out, so each result comes from the
        // characters' own rows.
        EXPECT_EQ(shown(ipa::transcribe(table, c.text, c.pinyin, {})), c.expected) << c.name;
    }
}

// Characters are cut by their first byte alone; only a last one cut short leaves the candidate
// without characters. A table row written with the same bytes finds an ill-formed character.
TEST(Transcription, CharactersAreCutByTheirFirstByte) {
    ipa::TranscriptionTable table = small_table();
    table.readings["\xED\xA0\x80"] = {{"x", "ʔ", -1}};  // a surrogate written out, as CESU-8 does
    // The first byte ED announces three bytes, so ED A0 80 is cut as one character and finds the
    // row added above. ED A0 at the end is one byte short, and that drops 中 as well. C0 80 has the
    // form of a complete two-byte character but has no row, so it ends like any unknown character.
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
        // With empty pinyin no row is ruled out by its syllable, so only the cutting and the table
        // look-up decide the result.
        EXPECT_EQ(shown(ipa::transcribe(table, c.text, "", {})), c.expected) << c.name;
    }
}

// A word alternative holds one label per character. One that differs from the typed syllables or
// has another length is merely passed over, and the rest still count. One that fits but leaves a
// character with two readings, such as hao for hao3 and hao4, discards the whole word path even
// beside a good alternative, and the characters are read one by one. A label without a tone is
// fine while one row fits it: ni with hao3 gives the same IPA as ni3 with hao3, so the two merge
// under the first label.
TEST(Transcription, WholeWordReadings) {
    const ipa::TranscriptionTable table = small_table();
    const struct {
        const char* name;
        std::string text;
        std::string pinyin;
        // Segment labels repeat the spelling used here: lü4 stays lü4 in the expected text,
        // although it is matched with the table's lv row.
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

// Pinyin as typed: a trailing initial, a syllable still being typed, a ü typed as u, a piece
// the table spells otherwise, and pieces cut otherwise than the decoder read the letters.
TEST(Transcription, PiecesTypedInPartOrSpeltOtherwise) {
    ipa::TranscriptionTable table = small_table();
    table.readings["孩"] = {{"hai", "xai˧˥", 2}};
    table.readings["女"] = {{"nv", "ny˨˩˦", 3}};
    table.readings["旅"] = {{"lv", "ly˨˩˦", 3}};
    table.readings["人"] = {{"ren", "ʐən˧˥", 2}};
    // The piece dui is a complete syllable, but it neither equals nor begins duo, so this
    // character falls back to all of its readings, here just one.
    table.readings["敚"] = {{"duo", "two˧˥", 2}};
    // shi equals one row exactly, and that must settle the character on shi2 without offering
    // shen2 as well.
    table.readings["什"] = {{"shen", "ʂən˧˥", 2}, {"shi", "ʂɻ̩˧˥", 2}};
    // Typed alone, m begins me and ma but not yao, so two of the three rows are offered and the
    // choice stays open.
    table.readings["么"] = {{"me", "mɤ", 0}, {"ma", "ma", 0}, {"yao", "jau˥", 1}};
    table.readings["为"] = {{"wei", "wei˥˩", 4}};
    table.readings["档"] = {{"dang", "taŋ˥˩", 4}};
    // Together with 档 this tests cutting the letters anew: dan'gan'ku has three pieces for three
    // characters, but they fit only as dang, an, ku.
    table.readings["案"] = {{"an", "an˥˩", 4}};
    table.readings["哭"] = {{"ku", "kʰu˥", 1}};
    // The single piece we has to serve 玩儿: cut into w and e, its parts begin wan and er.
    table.readings["玩"] = {{"wan", "wan˧˥", 2}};
    table.readings["儿"] = {{"er", "ɚ˧˥", 2}};
    table.readings["嗯"] = {{"n", "", -1}};  // a row without IPA is no reading
    // There is no entry for 为什么 itself. For wei'shen'm this entry for the last two characters
    // settles m as me5, where the rows of 么 alone would leave me5 and ma5 open.
    table.word_readings["什么"] = {{"shen2", "me5"}};
    const struct {
        const char* name;
        std::string text;
        std::string pinyin;
        std::string expected;
    } cases[] = {
        {"a trailing initial", "中国", "zhong'g", "ʈʂʊŋ˥ kwo˧˥ [中 zhong1=ʈʂʊŋ˥ #0] [国 guo2=kwo˧˥ #0]"},
        {"ü typed as u, then an initial", "女孩", "nu'h", "ny˨˩˦ xai˧˥ [女 nv3=ny˨˩˦ #0] [孩 hai2=xai˧˥ #0]"},
        {"filed as lu, the table's lv", "旅人", "lu'ren", "ly˨˩˦ ʐən˧˥ [旅 lv3=ly˨˩˦ #0] [人 ren2=ʐən˧˥ #0]"},
        {"filed as dui, the table's only duo", "敚", "dui", "two˧˥ [敚 duo2=two˧˥ #0]"},
        {"the word table reads the run around an initial", "为什么", "wei'shen'm",
         "wei˥˩ ʂən˧˥ mɤ [为 wei4=wei˥˩ #0] [什 shen2=ʂən˧˥ #0] [么 me5=mɤ #0]"},
        {"an initial alone offers the readings it begins", "么", "m", " ? [么 me5=mɤ ma5=ma #-1]"},
        {"the whole word read through a trailing initial", "什么", "shen'm", "ʂən˧˥ mɤ [什么 shen2 me5=ʂən˧˥ mɤ #0]"},
        {"pieces cut otherwise", "档案哭", "dan'gan'ku",
         "taŋ˥˩ an˥˩ kʰu˥ [档 dang4=taŋ˥˩ #0] [案 an4=an˥˩ #0] [哭 ku1=kʰu˥ #0]"},
        {"fewer pieces than characters", "玩儿", "we", "wan˧˥ ɚ˧˥ [玩 wan2=wan˧˥ #0] [儿 er2=ɚ˧˥ #0]"},
        {"a piece that is a syllable of its character stays exact", "什", "shi", "ʂɻ̩˧˥ [什 shi2=ʂɻ̩˧˥ #0]"},
        {"a character without a reading still drops everything", "中嗯", "zhong'n", ""},
        {"even typed in part", "中嗯", "zhong'", ""},
    };
    for (const auto& c : cases) {
        // readings_for is used because it looks up the table's word readings for the text itself;
        // the empty cache holds no choice that could take precedence.
        EXPECT_EQ(shown(ipa::readings_for({}, table, c.text, c.pinyin)), c.expected) << c.name;
    }
}

// Keys that are no pinyin read as nothing, however the characters could be read: romaji typed in
// the Japanese input mode. A Japanese candidate has no IPA even where its romaji is pinyin; a
// candidate of a Chinese scheme with the same text and keys has its IPA.
TEST(Transcription, KeysThatAreNoPinyinGiveNone) {
    ipa::TranscriptionTable table = small_table();
    table.readings["仮"] = {{"jia", "tɕja˨˩˦", 3}};
    table.readings["名"] = {{"ming", "miŋ˧˥", 2}};
    // Neither row is ji, yet ji is a pinyin syllable, so both readings are offered. kuruma begins
    // no syllable, and the same character then gets nothing.
    table.readings["車"] = {{"che", "ʈʂʰɤ˥", 1}, {"ju", "tɕy˥", 1}};
    table.readings["茶"] = {{"cha", "ʈʂʰa˧˥", 2}};
    const struct {
        const char* name;
        std::string text;
        std::string pinyin;
        schemes::SchemeType scheme;
        std::string expected;
    } cases[] = {
        {"romaji that cuts into no pieces of these characters", "仮名", "kana", schemes::SchemeType::JapaneseRomaji, ""},
        {"the same keys from a Chinese scheme", "仮名", "kana", schemes::SchemeType::Quanpin, ""},
        {"one piece that begins no syllable", "車", "kuruma", schemes::SchemeType::Quanpin, ""},
        {"romaji that is pinyin, from the Japanese input mode", "茶", "cha", schemes::SchemeType::JapaneseRomaji, ""},
        {"the same from full pinyin", "茶", "cha", schemes::SchemeType::Quanpin, "ʈʂʰa˧˥ [茶 cha2=ʈʂʰa˧˥ #0]"},
        {"Wubi gives no pinyin: every reading", "車", "", schemes::SchemeType::Wubi,
         " ? [車 che1=ʈʂʰɤ˥ ju1=tɕy˥ #-1]"},
        {"a Japanese candidate without keys", "車", "", schemes::SchemeType::JapaneseRomaji, ""},
        {"pinyin pieces a character does not have still offer its readings", "車", "ji",
         schemes::SchemeType::Quanpin, " ? [車 che1=ʈʂʰɤ˥ ju1=tɕy˥ #-1]"},
    };
    for (const auto& c : cases) {
        schemes::WordItem candidate(c.pinyin, c.text, 0, schemes::CandidateKind::Word, c.pinyin);
        // The scheme is the only difference within three pairs of rows: 仮名 with kana, 茶 with cha
        // and 車 without keys. For 茶 and 車 it alone decides between IPA and none, while kana fails
        // under either scheme because its letters do not fit the two characters.
        candidate.source_scheme = c.scheme;
        EXPECT_EQ(shown(ipa::readings_for({}, table, c.text, candidate)), c.expected) << c.name;
    }
}

TEST(Transcription, ChoosingAReadingComposesTheText) {
    ipa::Transcription t = ipa::transcribe(small_table(), "你好", "ni'hao", {});
    // Stops the test on failure, because a transcription without an open choice may have no
    // segments and the index below would then be out of range.
    ASSERT_TRUE(t.needs_choice);
    // The selection is a plain field, so ipa and needs_choice follow only after recompose. Index 1
    // is hao4, the second of the two readings, and the composed text ends in xau˥˩.
    t.segments[1].selected = 1;
    t.recompose();
    EXPECT_EQ(shown(t), "ni˨˩˦ xau˥˩ [你 ni3=ni˨˩˦ #0] [好 hao3=xau˨˩˦ hao4=xau˥˩ #1]");
    t.segments[1].selected = 2;  // past the readings is no choice
    t.recompose();
    // The IPA composed a moment ago must be cleared again, not left over from the valid selection.
    EXPECT_TRUE(t.needs_choice);
    EXPECT_EQ(t.ipa, "");
}

TEST(Transcription, ChosenReadingsWinOverTheTable) {
    ipa::TranscriptionTable table = small_table();
    // Without this entry the two tones of 好 would leave 你好 open; the word reading settles it on
    // hao4.
    table.word_readings["你好"] = {{"ni3", "hao4"}};
    ipa::PronunciationCache chosen;
    EXPECT_EQ(ipa::readings_for(chosen, table, "你好", "ni'hao").ipa, "ni˨˩˦ xau˥˩");  // the word reading
    // 好 on its own has no word entry, so its two tones stay open and the IPA is empty.
    EXPECT_EQ(ipa::readings_for(chosen, table, "好", "hao").ipa, "");

    // Goes through the steps of a user's choice: select, recompose, then store under the key of
    // text and pinyin. Recomposing has to come before storing, or the kept copy would still have
    // an empty IPA.
    ipa::Transcription picked = ipa::transcribe(table, "好", "hao", {});
    picked.segments[0].selected = 0;
    picked.recompose();
    chosen[ipa::pronunciation_key("好", "hao")] = picked;
    // With the character rows gone the table has no reading left for 好, so an equal result below
    // can only come from the cache.
    table.readings.clear();
    EXPECT_EQ(ipa::readings_for(chosen, table, "好", "hao"), picked);
    // hao3 misses the entry stored for hao and reaches the emptied table, which gives nothing.
    EXPECT_EQ(ipa::readings_for(chosen, table, "好", "hao3").ipa, "");  // another pinyin is another key
    EXPECT_EQ(ipa::pronunciation_key("好", "hao"), "好\thao");
    // The typed input is the same in both calls, so the difference must come from the rule
    // selection.
    EXPECT_NE(ipa::pronunciation_context("hao", "beijing"), ipa::pronunciation_context("hao", "wide"));
}

// The tables that the data folder ships, read through the loaders.
TEST(Transcription, PreparedDataFolder) {
    fs::path folder;
    // The environment variable takes precedence: the path set at build time is used only while the
    // folder is still empty.
    if (const char* env = std::getenv("CORVANE_PREPARED_DATA")) folder = env;
#ifdef CORVANE_PREPARED_DATA
    if (folder.empty()) folder = CORVANE_PREPARED_DATA;
#endif
    const fs::path ipa_folder = folder / "ipa";
    // An empty folder is checked on its own because ipa_folder would then be the relative path
    // "ipa", which might exist in the working directory.
    if (folder.empty() || !fs::is_regular_file(ipa_folder / "hanzi-rules.tsv")) {
        GTEST_SKIP() << "no prepared data folder with IPA tables (run tools/prepare-resources.py --out build/data)";
    }
    const auto rules = ipa::load_rule_catalogue(ipa_folder);
    // Loads each rule of the catalogue, not just the selected one, and prints the id of a rule
    // whose tables fail to load.
    for (const auto& rule : rules) {
        EXPECT_NO_THROW(ipa::load_transcription_rule(ipa_folder, rule.id, true)) << rule.id;
    }
    ipa::TranscriptionTable built_in;
    ipa::load_rule_table(built_in, ipa_folder / "beijing-toned.tsv", true);
    // The 中国 check below could pass from character rows alone, so the presence of word readings is
    // checked separately.
    EXPECT_FALSE(built_in.word_readings.empty());

    const std::string selection = ipa::read_rule_selection(ipa_folder);
    // The selection read from the folder must name a rule of the catalogue before the current
    // table is worth checking.
    ASSERT_TRUE(std::any_of(rules.begin(), rules.end(), [&](const auto& r) { return r.id == selection; }));
    const auto table = ipa::current_transcription_table(ipa_folder);
    // These strings equal the results that the small table gives for the same words, which ties
    // its hand-written rows to the shipped data.
    EXPECT_EQ(ipa::readings_for({}, *table, "中国", "zhong'guo").ipa, "ʈʂʊŋ˥ kwo˧˥");
    EXPECT_EQ(ipa::readings_for({}, built_in, "中国", "zhong'guo").ipa, "ʈʂʊŋ˥ kwo˧˥");
    EXPECT_EQ(ipa::readings_for({}, *table, "银行", "yin'hang").ipa, "in˧˥ xaŋ˧˥");
}

}  // namespace
