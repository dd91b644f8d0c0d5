/*
 * Checks two parsers against literal strings. page_rows takes one markup string and gives one row
 * per candidate, with text, gloss and ipa pulled out of the spans. parse_page_state takes
 * tab-separated text and gives either a state with its generation or nothing, so malformed input
 * is told apart from generation 0.
 */
#include "tools/client/candidate_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/text.h"
#include "platform/utf16.h"

namespace client {
namespace {

TEST(CandidatePageRows, SplitsTheMarkupTheServerPublishes) {
    // ASCII commas part the rows, while the full-width comma inside the second row stays in its
    // text, where the entities are decoded too.
    const std::u16string markup = platform::utf8_to_utf16(
        "你好<span class=\"cand-ipa\">ni˨˩˦ xau˨˩˦</span>,"
        "<span style=\"color:#379AD3\">a&amp;b，c 📌</span><span class=\"cand-translation\">&lt;n.&gt; x</span>"
        "<span class=\"cand-ipa\">ɛɪ (preview)</span>,"
        "行<span class=\"cand-ipa\">选择读音</span>,"
        "plain");
    const std::vector<PageRow> rows = page_rows(markup);
    // The loop below indexes want by the row count, so a fifth row would read past its four
    // entries.
    ASSERT_EQ(rows.size(), 4u);
    struct Want {
        const char* text;
        const char* gloss;
        const char* ipa;
    };
    const Want want[] = {{"你好", "", "ni˨˩˦ xau˨˩˦"},
                         {"a&b，c 📌", "<n.> x", "ɛɪ (preview)"},
                         {"行", "", "选择读音"},
                         {"plain", "", ""}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].text, want[i].text);
        EXPECT_EQ(rows[i].gloss, want[i].gloss);
        EXPECT_EQ(rows[i].ipa, want[i].ipa);
    }
}

TEST(CandidatePageRows, EmptyAndUnclosedMarkup) {
    EXPECT_TRUE(page_rows(u"").empty());
    const std::vector<PageRow> rows = page_rows(u"x<span class=\"cand-ipa\">a");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "x");
    EXPECT_EQ(rows[0].ipa, "a");
}

TEST(PageStates, TheGenerationEndsThePageState) {
    // Twenty nines exceed the largest 64-bit value, about 1.8e19, so that case must give nothing.
    const struct {
        std::u16string text;
        std::optional<std::uint64_t> generation;
    } cases[] = {
        {u"\t\u4f60,\u6ce5\t0\t42", 42},
        {u"ni\t\u4f60\t3\t7", 7},
        {u"\t\t0\t1", 1},
        {u"\t", 0},  // the composition ended
        {u"", std::nullopt},
        {u"ni", std::nullopt},
        {u"\tni\t0", std::nullopt},
        {u"\tni\t0\t", std::nullopt},
        {u"\tni\t0\t4x", std::nullopt},
        {u"\tni\t0\t-4", std::nullopt},
        {u"\tni\t0\t" + std::u16string(20, u'9'), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<PageState> state = parse_page_state(c.text);
        // Presence is compared first, so c.generation is dereferenced only when both sides hold a
        // value.
        ASSERT_EQ(state.has_value(), c.generation.has_value()) << platform::utf16_to_utf8(c.text);
        if (state) {
            EXPECT_EQ(state->generation, *c.generation) << platform::utf16_to_utf8(c.text);
        }
    }
}

}  // namespace
}  // namespace client
