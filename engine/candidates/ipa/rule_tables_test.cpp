/*
 * Checks the loaders and lookups of rule tables against small files written into temporary
 * folders, one folder per test or per case, so that no case sees another's leftovers. Catalogue
 * tests come first, then rule tables and word readings, then the path from a rule id through the
 * catalogue to its table. The last two tests touch no files and check syllable spelling and
 * character lookup in memory. Failures are compared by exact message text, so rewording a loader's
 * error breaks these tests.
 */
#include "engine/candidates/ipa/rule_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

// The message of what the call threw, or "" when it returned.
std::string error_of(const std::function<void()>& call) {
    // Taking the call as a function lets one table of cases hold both loads that succeed and loads
    // that throw, each checked by a single string comparison.
    try {
        call();
    } catch (const std::exception& e) {
        // Catching the base class covers std::invalid_argument and std::out_of_range from bad
        // tones as well as std::runtime_error.
        return e.what();
    }
    return "";
}

// Id and file name come from the same argument because the catalogue accepts a row only when its
// file is hanzi-rule-<id>.tsv. A bad id therefore fails on the id itself and not on a mismatched
// file name.
std::string rule_line(const std::string& id) { return id + "\tName " + id + "\tShort\thanzi-rule-" + id + ".tsv\n"; }

TEST(RuleCatalogue, WithoutAFileTheOnlyRuleIsTheBuiltInOne) {
    TempDir dir;
    // The folder is still empty here: the built-in catalogue is returned without its table having
    // to exist.
    const auto rules = ipa::load_rule_catalogue(dir.path());
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].id, "beijing");
    EXPECT_EQ(rules[0].file_name, "beijing-toned.tsv");
    EXPECT_EQ(rules[0].name, "Standard Chinese Beijing 宽");

    // With the table in place the same folder loads by id, still without a catalogue file.
    write_file(dir / "beijing-toned.tsv", "中\tzhong\tʈʂʊŋ˥\t1\n");
    EXPECT_EQ(ipa::load_transcription_rule(dir.path(), "beijing", false).readings.at("中").at(0).ipa, "ʈʂʊŋ˥");
}

TEST(RuleCatalogue, RowsAreCheckedOneByOne) {
    std::string sixty_four;
    // Ids r0 to r63 fill the catalogue exactly to kMaxRules; the case that appends one more row
    // must fail.
    for (int i = 0; i < 64; ++i) sixty_four += rule_line("r" + std::to_string(i));
    const std::string invalid = "Invalid transcription rule catalog";
    const struct {
        const char* name;
        std::string text;
        std::string error;  // "" when the catalogue loads
        std::size_t rules;
    } cases[] = {
        {"two rules, comments and blank lines", "# rules\n\n" + rule_line("a") + "\r\n" + rule_line("b-2"), "", 2},
        {"CR LF line ends", "a\tA\tS\thanzi-rule-a.tsv\r\n", "", 1},
        {"a fifth field is ignored", "a\tA\tS\thanzi-rule-a.tsv\textra\tmore\n", "", 1},
        {"no final LF", "a\tA\tS\thanzi-rule-a.tsv", "", 1},
        {"sixty-four rules", sixty_four, "", 64},
        {"comments only", "# one\n\n#two\r\n", "Empty transcription rule catalog", 0},
        {"empty file", "", "Empty transcription rule catalog", 0},
        {"sixty-five rules", sixty_four + rule_line("last"), invalid, 0},
        {"upper-case id", rule_line("Beijing"), invalid, 0},
        {"file name differs in case", "a\tA\tS\thanzi-rule-a.TSV\n", invalid, 0},
        {"file name of another id", "a\tA\tS\thanzi-rule-b.tsv\n", invalid, 0},
        {"the built-in table's name", "beijing\tA\tS\tbeijing-toned.tsv\n", invalid, 0},
        {"second row with the same id", rule_line("a") + rule_line("a"), invalid, 0},
        {"three fields", "a\tA\tS\n", invalid, 0},
        {"empty fourth field", "a\tA\tS\t\n", invalid, 0},
        {"empty name", "a\t\tS\thanzi-rule-a.tsv\n", invalid, 0},
        {"blank before the comment sign", " # not a comment\n", invalid, 0},
        {"byte-order mark", "\xEF\xBB\xBF" + rule_line("a"), invalid, 0},
        {"id of 65 bytes", rule_line(std::string(65, 'a')), invalid, 0},
        {"name of 257 bytes", "a\t" + std::string(257, 'n') + "\tS\thanzi-rule-a.tsv\n", invalid, 0},
        {"short name of 97 bytes", "a\tA\t" + std::string(97, 's') + "\thanzi-rule-a.tsv\n", invalid, 0},
        {"a bad row after good ones", rule_line("a") + "b\tB\n", invalid, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "hanzi-rules.tsv", c.text);
        // Assigned only if the load returns, so a case that throws leaves it at 0, which is why
        // the failing rows expect 0 rules.
        std::size_t count = 0;
        EXPECT_EQ(error_of([&] { count = ipa::load_rule_catalogue(dir.path()).size(); }), c.error) << c.name;
        EXPECT_EQ(count, c.rules) << c.name;
    }
}

TEST(RuleCatalogue, RulesKeepFileOrderAndFields) {
    TempDir dir;
    // z stands before a-1 so that a loader that sorted by id would fail the checks below.
    write_file(dir / "hanzi-rules.tsv", "z\tZed rule\tZ\thanzi-rule-z.tsv\na-1\tA rule\tA\thanzi-rule-a-1.tsv\n");
    const auto rules = ipa::load_rule_catalogue(dir.path());
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0], (ipa::TranscriptionRuleInfo{"z", "Zed rule", "Z", "hanzi-rule-z.tsv"}));
    EXPECT_EQ(rules[1].id, "a-1");
}

TEST(RuleCatalogue, SizeLimitIsSixtyFourKiB) {
    // This row is 32 bytes long. For the 65536 case the filler is 65502 x's, the 2 subtracted
    // being the # and its LF.
    const std::string row = rule_line("a");
    for (const std::size_t size : {std::size_t{65536}, std::size_t{65537}}) {
        TempDir dir;
        // Comment lines fill the file up to the size, the rule row last.
        std::string text = "#" + std::string(size - row.size() - 2, 'x') + "\n" + row;
        // Guards the arithmetic above: a file one byte off would test the wrong side of the limit.
        ASSERT_EQ(text.size(), size);
        write_file(dir / "hanzi-rules.tsv", text);
        EXPECT_EQ(error_of([&] { ipa::load_rule_catalogue(dir.path()); }),
                  size == 65536 ? "" : "Transcription rule catalog exceeds 64 KiB");
    }
}

TEST(RuleCatalogue, AFolderInPlaceOfTheFileIsAFilesystemError) {
    TempDir dir;
    fs::create_directory(dir / "hanzi-rules.tsv");
    // The entry exists, so the built-in catalogue does not step in. The exact type matters: a
    // plain std::runtime_error, as thrown for bad content, would not satisfy this check.
    EXPECT_THROW(ipa::load_rule_catalogue(dir.path()), fs::filesystem_error);
}

TEST(RuleTable, RowsAreReadAsWritten) {
    TempDir dir;
    write_file(dir / "t.tsv",
               "女\tnü\tny˨˩˦\t3\r\n"
               "女\tnu:\tny\n"
               "绿\tlv\tly˥˩\t4x\n"
               "中\tzhong\tʈʂʊŋ˥\t\n"
               "的\tde\tt\t 0\n"
               "女\tnv\tn\n");  // a character's rows need not be together
    ipa::TranscriptionTable table;
    // Word readings are asked for though the folder has no word file; that must not be an error.
    ipa::load_rule_table(table, dir / "t.tsv", true);
    using Row = ipa::RuleReading;
    // Both spellings, nü and nu:, are stored as nv, and a missing tone field becomes -1. The CR of
    // the first row must not reach its tone.
    EXPECT_EQ(table.readings.at("女"), (std::vector<Row>{{"nv", "ny˨˩˦", 3}, {"nv", "ny", -1}, {"nv", "n", -1}}));
    // The tone is the number the field starts with: 4x is read as 4, while a field starting with a
    // letter fails the load.
    EXPECT_EQ(table.readings.at("绿"), (std::vector<Row>{{"lv", "ly˥˩", 4}}));
    // An empty fourth field counts as no tone, the same as a row of three fields.
    EXPECT_EQ(table.readings.at("中"), (std::vector<Row>{{"zhong", "ʈʂʊŋ˥", -1}}));
    // Leading blanks before the tone are skipped, and 0 stays distinct from the -1 of a toneless
    // row.
    EXPECT_EQ(table.readings.at("的"), (std::vector<Row>{{"de", "t", 0}}));
    EXPECT_TRUE(table.word_readings.empty());  // no word file beside it
}

// Unlike the catalogue, a rule table has no blank lines or comments to skip: an empty line is a
// row with too few fields, even at the end of the file.
TEST(RuleTable, BadRowsFailTheLoad) {
    const std::string invalid = "Invalid Beijing IPA row";
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"empty line in the middle", "中\tzhong\tx\n\n国\tguo\ty\n", invalid},
        {"empty line at the end", "中\tzhong\tx\n\n", invalid},
        {"CR-only line", "中\tzhong\tx\n\r\n", invalid},
        {"two fields", "中\tzhong\n", invalid},
        {"five fields", "中\tzhong\tx\t1\t2\n", invalid},
        {"tone that starts with a letter", "中\tzhong\tx\tone\n", "Invalid tone in Beijing IPA row"},
        {"tone past 32 bits", "中\tzhong\tx\t99999999999\n", "Tone out of range in Beijing IPA row"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "t.tsv", c.text);
        ipa::TranscriptionTable table;
        EXPECT_EQ(error_of([&] { ipa::load_rule_table(table, dir / "t.tsv", false); }), c.error) << c.name;
    }
    TempDir dir;
    ipa::TranscriptionTable table;
    EXPECT_EQ(error_of([&] { ipa::load_rule_table(table, dir / "missing.tsv", false); }),
              "Cannot read Beijing IPA table");
    // A folder in the table's place gives the same message as a missing file, where the catalogue
    // loader throws a filesystem_error.
    fs::create_directory(dir / "folder.tsv");
    EXPECT_EQ(error_of([&] { ipa::load_rule_table(table, dir / "folder.tsv", false); }),
              "Cannot read Beijing IPA table");
}

TEST(RuleTable, WordReadingsComeFromTheFileBesideIt) {
    TempDir dir;
    write_file(dir / "t.tsv", "爱\tai\tai˥˩\t4\n");
    write_file(dir / "word-readings.tsv", "爱好\tai4'hao4\r\n爱好\tai4'hao3\n一''\ta''b'\n");
    ipa::TranscriptionTable table;
    ipa::load_rule_table(table, dir / "t.tsv", true);
    using Sequences = std::vector<std::vector<std::string>>;
    // Repeated rows for one word add alternatives in file order, and tone digits stay on the
    // syllables.
    EXPECT_EQ(table.word_readings.at("爱好"), (Sequences{{"ai4", "hao4"}, {"ai4", "hao3"}}));
    // Apostrophes split the second field only; the word keeps its own. The doubled one inside
    // a''b' leaves an empty syllable between a and b.
    EXPECT_EQ(table.word_readings.at("一''"), (Sequences{{"a", "", "b"}}));  // a trailing apostrophe adds nothing

    ipa::TranscriptionTable without;
    ipa::load_rule_table(without, dir / "t.tsv", false);
    EXPECT_TRUE(without.word_readings.empty());

    const struct {
        const char* name;
        std::string text;
    } bad[] = {{"one field", "爱好\n"}, {"empty syllables", "爱好\t\n"}, {"three fields", "爱好\tai'hao\tx\n"},
               {"empty line", "爱好\tai'hao\n\n"}};
    // The rule table itself is good each time, so the error can only come from the word file: it
    // may be absent, but when present it must be well formed.
    for (const auto& c : bad) {
        write_file(dir / "word-readings.tsv", c.text);
        EXPECT_EQ(error_of([&] { ipa::load_rule_table(table, dir / "t.tsv", true); }),
                  "Invalid word pronunciation row")
            << c.name;
    }
    // Called directly, the word loader needs its file; skipping an absent one is done by
    // load_rule_table.
    EXPECT_EQ(error_of([&] { ipa::load_word_readings(table, dir / "missing.tsv"); }),
              "Cannot read word pronunciation table");
}

TEST(RuleTable, RulesLoadByIdThroughTheCatalogue) {
    TempDir dir;
    write_file(dir / "hanzi-rules.tsv", rule_line("beijing") + rule_line("wide"));
    write_file(dir / "hanzi-rule-beijing.tsv", "中\tzhong\tA\n");
    // Both tables exist with different IPA, so reading A proves that a catalogue, once present,
    // decides the file even for the built-in id.
    write_file(dir / "beijing-toned.tsv", "中\tzhong\tB\n");
    EXPECT_EQ(ipa::load_transcription_rule(dir.path(), "beijing", false).readings.at("中").at(0).ipa, "A");
    EXPECT_EQ(error_of([&] { ipa::load_transcription_rule(dir.path(), "Beijing", false); }),
              "Unknown transcription rule: Beijing");
    // The catalogue lists wide though its table is absent: listing does not check the tables, so
    // the failure appears when the rule is loaded.
    EXPECT_EQ(error_of([&] { ipa::load_transcription_rule(dir.path(), "wide", false); }),
              "Cannot read Beijing IPA table");
}

TEST(RuleTable, NormalisedSyllablesSpellUmlautAsV) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"nü", "nv"}, {"nu:", "nv"}, {"lüe", "lve"}, {"nv", "nv"}, {"u:u:", "vv"}, {"üu:", "vv"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(ipa::normalize_syllable(c.in), c.out) << c.in;
}

TEST(RuleTable, ReadingsForACharacterMatchSyllableAndTone) {
    ipa::TranscriptionTable table;
    // Five rows give three readings when syllable and tone are open: heng has no IPA, and the last
    // row repeats the IPA of the first.
    table.readings["行"] = {{"xing", "ɕiŋ˧˥", 2}, {"hang", "xaŋ˧˥", 2}, {"hang", "xaŋ˥˩", 4}, {"heng", "", 2},
                           {"xing2", "ɕiŋ˧˥", -1}};
    // The neutral tone is stored as 0 but labelled with 5, so de is offered as de5; di has no tone
    // and its label gets no digit.
    table.readings["的"] = {{"de", "tə", 0}, {"di", "ti", -1}};
    using R = ipa::Reading;
    const struct {
        const char* character;
        const char* syllable;
        int tone;
        std::vector<R> expected;
    } cases[] = {
        {"行", "", -1, {{"xing2", "ɕiŋ˧˥"}, {"hang2", "xaŋ˧˥"}, {"hang4", "xaŋ˥˩"}}},
        {"行", "hang", -1, {{"hang2", "xaŋ˧˥"}, {"hang4", "xaŋ˥˩"}}},
        {"行", "hang", 4, {{"hang4", "xaŋ˥˩"}}},
        {"行", "heng", -1, {}},  // empty IPA is no reading
        {"行", "xing", 3, {}},
        {"的", "de", -1, {{"de5", "tə"}}},
        {"的", "di", 2, {}},  // a toneless row only matches any tone
        {"的", "di", -1, {{"di", "ti"}}},
        {"国", "", -1, {}},
    };
    for (const auto& c : cases) {
        // Whole vectors are compared, so the order and the labels of the readings count as well as
        // their IPA.
        EXPECT_EQ(table.readings_for_char(c.character, c.syllable, c.tone), c.expected)
            << c.character << " " << c.syllable << " " << c.tone;
    }
}

}  // namespace
