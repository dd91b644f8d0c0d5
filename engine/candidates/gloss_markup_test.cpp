#include "engine/candidates/gloss_markup.h"

#include <gtest/gtest.h>

namespace {

using candidate_markup::GlossRun;
using Kind = candidate_markup::GlossRunKind;

TEST(GlossMarkup, SplitsSensesLabelsAndSeparators) {
    struct Case {
        const char* gloss;
        std::vector<GlossRun> runs;
    };
    const Case cases[] = {
        {"", {}},
        {"n. 词；v. 做",
         {{Kind::PartOfSpeech, "n."}, {Kind::Text, " 词"}, {Kind::Separator, "；"}, {Kind::PartOfSpeech, "v."},
          {Kind::Text, " 做"}}},
        // A label with nothing after it is plain text.
        {"n. ", {{Kind::Text, "n. "}}},
        // Two separators in a row are one run; no empty sense after them.
        {" adj. big;;small",
         {{Kind::Text, " "}, {Kind::PartOfSpeech, "adj."}, {Kind::Text, " big"}, {Kind::Separator, ";;"},
          {Kind::Text, "small"}}},
        {"word;", {{Kind::Text, "word"}, {Kind::Separator, ";"}}},
        // The longest label that matches: "proper n." before "n.".
        {"proper n. Paris", {{Kind::PartOfSpeech, "proper n."}, {Kind::Text, " Paris"}}},
        // A label inside a sense is not a label.
        {"a n. b", {{Kind::Text, "a n. b"}}},
        // A truncated full-width semicolon at the end is text.
        {"x\xEF\xBC", {{Kind::Text, "x\xEF\xBC"}}},
    };
    for (const Case& c : cases) {
        const auto runs = candidate_markup::split_gloss(c.gloss);
        EXPECT_EQ(runs, c.runs) << c.gloss;
        std::string joined;
        for (const GlossRun& run : runs) joined += run.text;
        EXPECT_EQ(joined, c.gloss);
    }
}

TEST(GlossMarkup, FormatsTheLineBySettings) {
    struct Case {
        const char* gloss;
        bool pos;
        bool single;
        bool local;
        const char* line;
    };
    const Case cases[] = {
        {"n. 词；v. 做", true, false, false, "n. 词；v. 做"},
        {"n. 词；v. 做", false, false, false, "词；做"},
        {"n. 词；v. 做", true, true, false, "n. 词"},
        {"n. 词；v. 做", false, true, false, "词"},
        // The local dictionary lists words of one sense with commas: single sense keeps the first.
        {"good, fine; well", true, true, true, "good"},
        {"good, fine; well", true, true, false, "good, fine"},
        {"hello (greeting, informal), hi", true, true, true, "hello (greeting, informal)"},
        {"a; b, c", true, true, true, "a"},
        {"  word  ;x", true, true, false, "  word"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(candidate_markup::format_gloss_line(c.gloss, c.pos, c.single, c.local), c.line)
            << c.gloss << " pos=" << c.pos << " single=" << c.single << " local=" << c.local;
}

TEST(GlossMarkup, MarkupEscapesEveryRun) {
    EXPECT_EQ(candidate_markup::gloss_markup("n. a<b;c"),
              "<span class=\"cand-translation\"><span class=\"cand-pos\">n.</span> a&lt;b"
              "<span class=\"cand-sep\">;</span>c</span>");
    EXPECT_EQ(candidate_markup::gloss_markup(""), "<span class=\"cand-translation\"></span>");
}

}  // namespace
