#include "tools/client/candidate_page.h"

#include <gtest/gtest.h>

#include "app/text.h"
#include "platform/utf16.h"

namespace client {
namespace {

TEST(CandidatePageRows, SplitsTheMarkupTheServerPublishes) {
    const std::u16string markup = platform::utf8_to_utf16(
        "你好<span class=\"cand-ipa\">ni˨˩˦ xau˨˩˦</span>,"
        "<span style=\"color:#379AD3\">a&amp;b，c 📌</span><span class=\"cand-translation\">&lt;n.&gt; x</span>"
        "<span class=\"cand-ipa\">ɛɪ (preview)</span>,"
        "行<span class=\"cand-ipa\">选择读音</span>,"
        "plain");
    const std::vector<PageRow> rows = page_rows(markup);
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

}  // namespace
}  // namespace client
