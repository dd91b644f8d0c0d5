/*
 * Checks the page view from single-item markup up to whole pages built from the global candidate
 * list. The fixture writes a small pronunciation table into a temporary folder and gives that
 * folder to a base PageViewServices, so transcriptions come from known rows while glosses and a
 * pending AI candidate stay absent. Most tests fill the list with show, build the page and then
 * compare the returned markup or the items, texts, highlight and reply text left in the list.
 */
#include "session/view/page_texts.h"

#include <gtest/gtest.h>

#include "app/text.h"
#include "platform/utf16.h"
#include "session/global/global_state.h"
#include "session/global/prefix_modes.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/test_support.h"

namespace {

using Global::CandidatePageItem;
using schemes::WordItem;

WordItem word(std::string text, std::string pinyin = "") {
    return WordItem(pinyin, std::move(text), 0, schemes::CandidateKind::Word, std::move(pinyin));
}

// A page over a tiny rule table: 行 has two readings of the toneless syllable xing, 你 one.
class PageTextsTest : public testsupport::GlobalStateTest {
protected:
    PageTextsTest() {
        // The services below merely hold the folder path, so the table can be written after they
        // are constructed, as long as it is there before the first page build.
        testsupport::write_file(
            dir / "beijing-toned.tsv",
            "行\txing\tɕiŋ˧˥\t2\n行\txing\tɕiŋ˥˩\t4\n你\tni\tni˨˩˦\t3\n好\thao\txɑʊ˨˩˦\t3\n");
    }

    // The default of 9 keeps the short lists of most tests on one page.
    void show(std::vector<WordItem> list, std::int32_t page_size = 9) {
        Global::CandidateListState& state = Global::candidate_list();
        state.replace_candidates(std::move(list));
        state.page_size = page_size;
    }

    testsupport::TempDir dir;
    // Declared after dir because it reads dir's path, and members are initialised in declaration
    // order.
    const candidate_view::PageViewServices view_services{dir.path()};
};

TEST_F(PageTextsTest, ItemMarkup) {
    struct Case {
        const char* name;
        CandidatePageItem item;
        std::string markup;
    };
    // Starts from a default item and changes only the fields a case is about, so the other parts
    // of the markup stay out of the expected string.
    const auto item = [](std::string text, auto change) {
        CandidatePageItem i;
        i.text = std::move(text);
        change(i);
        return i;
    };
    // The preview case differs from the one-reading case in leaving ipa_confirmed at false, which
    // adds the suffix. In the pinned case the annotation lies inside the coloured span, because it
    // is joined to the text before the colour is applied.
    const Case cases[] = {
        {"open choice", item("行", [](auto& i) { i.needs_choice = i.has_alternatives = true; }),
         "行<span class=\"cand-ipa\">选择读音</span>"},
        {"one reading", item("你", [](auto& i) { i.ipa = "ni˨˩˦", i.ipa_confirmed = true; }),
         "你<span class=\"cand-ipa\">ni˨˩˦</span>"},
        {"preview", item("你", [](auto& i) { i.ipa = "ni"; }),
         "你<span class=\"cand-ipa\">ni (preview)</span>"},
        {"escaped", item("<", [](auto& i) { i.ipa = "a<b", i.ipa_confirmed = true; }),
         "&lt;<span class=\"cand-ipa\">a&lt;b</span>"},
        {"pinned", item("好", [](auto& i) { i.annotation = " ·", i.pinned = true; }),
         "<span style=\"color:#379AD3\">好 ·</span>"},
        {"gloss", item("好", [](auto& i) { i.gloss = "good & fine"; }),
         "好<span class=\"cand-translation\">good &amp; fine</span>"},
        {"gloss senses", item("做", [](auto& i) { i.gloss = "v. a<b；n. c"; }),
         "做<span class=\"cand-translation\"><span class=\"cand-pos\">v.</span> a&lt;b"
         "<span class=\"cand-sep\">；</span><span class=\"cand-pos\">n.</span> c</span>"},
        {"tone pinyin", item("好", [](auto& i) { i.tone_pinyin = " hǎo"; }), "好 hǎo"},
        {"no transcription", item("x", [](auto&) {}), "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(candidate_markup::to_window_markup(c.item), c.markup) << c.name;
}

TEST_F(PageTextsTest, ChineseCandidatesShowTheirTranscription) {
    // 行 has two rows for xing and invites a choice, 你 has one and shows it, and the last two have
    // no row and get no IPA span. The comma inside 1,000 comes out full-width, so splitting the
    // markup at commas still yields four items.
    show({word("行", "xing"), word("你", "ni"), word("<"), word("1,000")});
    EXPECT_EQ(candidate_markup::build_page_texts(view_services),
              "行<span class=\"cand-ipa\">选择读音</span>,"
              "你<span class=\"cand-ipa\">ni˨˩˦</span>,"
              "&lt;,"
              "1，000");
    const Global::CandidateListState& list = Global::candidate_list();
    ASSERT_EQ(list.page_items.size(), 4u);
    EXPECT_TRUE(list.page_items[0].needs_choice);
    EXPECT_TRUE(list.page_items[0].has_alternatives);
    EXPECT_FALSE(list.page_items[1].has_alternatives);
    // The comma is changed only where the client splits the page.
    EXPECT_EQ(list.page_texts[3], u"1,000");
    // The page is already built, so this joins the stored texts; unlike the markup they carry
    // neither IPA nor escaping, and < stays as it is.
    EXPECT_EQ(candidate_markup::page_texts_joined(view_services), u"行,你,<,1，000");
    // The highlight is on the first item, whose plain text becomes the reply.
    EXPECT_EQ(list.reply_text, u"行");
}

TEST_F(PageTextsTest, NonspacingMarksSitOnADottedCircleInIpaMode) {
    Global::set_ipa_mode(window_side, true);
    struct Case {
        std::string text;
        std::string shown;
    };
    // Three lone combining marks get the circle. The letter, and the letter followed by a mark, do
    // not, because only the first character is tested.
    const Case cases[] = {
        {"\u0303", "◌\u0303"},  {"\u0325", "◌\u0325"}, {"\u0361", "◌\u0361"}, {"ɑ", "ɑ"},
        {"a\u0303", "a\u0303"},
    };
    std::vector<WordItem> list;
    for (const Case& c : cases)
        list.push_back(WordItem(c.text, c.text, 0, schemes::CandidateKind::Symbol, ""));
    show(std::move(list));
    candidate_markup::build_page_texts(view_services);
    const Global::CandidateListState& state = Global::candidate_list();
    ASSERT_EQ(state.page_items.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(state.page_items[i].text, cases[i].shown) << i;
        EXPECT_TRUE(state.page_items[i].ipa_mode);
        // The table folder is set, yet IPA mode skips the transcription, since the candidates are
        // IPA symbols themselves.
        EXPECT_TRUE(state.page_items[i].ipa.empty());
        EXPECT_EQ(state.page_texts[i], platform::utf8_to_utf16(cases[i].text))
            << i;  // without the circle
    }
}

TEST_F(PageTextsTest, TheVisiblePageAndItsHighlight) {
    struct Case {
        std::int32_t page_index;
        std::int32_t highlighted;
        std::size_t items;
        std::int32_t clamped;
        std::u16string first;
    };
    // With 20 candidates and 9 per page, the first page is full and keeps highlight 3, while page
    // 2 starts at 18 and holds c18 and c19.
    const Case cases[] = {
        {0, 3, 9, 3, u"c0"},
        {2, 5, 2, 1, u"c18"},  // a short last page clamps the highlight to its last item
        {3, 0, 0, 0, u""},     // past the end: nothing
    };
    for (const Case& c : cases) {
        std::vector<WordItem> list;
        for (int i = 0; i < 20; ++i) list.push_back(word("c" + std::to_string(i)));
        show(std::move(list));
        // Set after show, so the values of the case stand whatever replacing the list does to
        // them.
        Global::candidate_list().page_index = c.page_index;
        Global::candidate_list().highlighted_index = c.highlighted;
        candidate_markup::build_page_texts(view_services);
        const Global::CandidateListState& state = Global::candidate_list();
        EXPECT_EQ(state.page_texts.size(), c.items) << c.page_index;
        EXPECT_EQ(state.rendered_item_count, static_cast<std::int32_t>(c.items));
        EXPECT_EQ(state.highlighted_index, c.clamped) << c.page_index;
        if (!c.first.empty()) {
            EXPECT_EQ(state.page_texts.front(), c.first);
            EXPECT_EQ(state.reply_text, state.page_texts[static_cast<std::size_t>(c.clamped)]);
        } else {
            // The preceding case left a reply text behind; a page without items must not go on
            // offering it.
            EXPECT_TRUE(state.reply_text.empty());
        }
    }
}

TEST_F(PageTextsTest, MarksBadgesAndCorrections) {
    WordItem pinned = word("你好", "ni'hao");
    // A fixed position is what makes this item pinned, giving it both the colour and, with the dot
    // style set below, the " ·" annotation.
    pinned.fixed_position = 1;
    WordItem corrected = word("你", "ni");
    // A non-empty comment is what puts the star after the text.
    corrected.comment = "nu";
    WordItem cloud = word("拟好");
    cloud.kind = schemes::CandidateKind::Cloud;
    settings([](config::Settings& s) { s.appearance.candidate_fixed_badge_style = "dot"; });
    show({pinned, corrected, cloud});
    candidate_markup::build_page_texts(view_services);
    const auto& items = Global::candidate_list().page_items;
    ASSERT_EQ(items.size(), 3u);
    // The word has no row of its own, so its IPA is put together from the rows of 你 and 好, with a
    // space between them. The dot is inside the coloured span and the IPA outside it.
    EXPECT_EQ(
        candidate_markup::to_window_markup(items[0]),
        "<span style=\"color:#379AD3\">你好 ·</span><span class=\"cand-ipa\">ni˨˩˦ xɑʊ˨˩˦</span>");
    EXPECT_EQ(items[1].text, "你*");
    EXPECT_EQ(items[2].annotation, " ☁️");
    EXPECT_TRUE(items[2].ipa.empty());
}

TEST_F(PageTextsTest, ThePronunciationPageOffersTheOpenReadings) {
    // Three candidates against two readings: the first two only lend their positions and have
    // their text replaced, the third has no reading to offer.
    show({word("a"), word("b"), word("c")});
    Global::substitute_lists().pronunciation_page_active = true;
    Global::PronunciationPage& page = Global::pronunciation_page();
    page.active = true;
    // 你 has its reading 0 selected and is passed over; 行 with -1 is the first open segment, so
    // positions 0 and 1 map to xing2 and xing4.
    page.transcription.segments = {
        {"你", {{"ni3", "ni˨˩˦"}}, 0},
        {"行", {{"xing2", "ɕiŋ˧˥"}, {"xing4", "ɕiŋ˥˩"}}, -1},
    };
    candidate_markup::build_page_texts(view_services);
    const auto& items = Global::candidate_list().page_items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "行 · xing2");
    EXPECT_EQ(items[0].ipa, "ɕiŋ˧˥");
    EXPECT_TRUE(items[0].ipa_confirmed);
    EXPECT_EQ(items[1].text, "行 · xing4");
    EXPECT_EQ(items[2].text, "c");  // beyond the readings: the item as it is
    for (const auto& item : items) EXPECT_TRUE(item.pronunciation_choice);
}

TEST_F(PageTextsTest, PageTextsAreBuiltWhenFirstNeeded) {
    // With no candidates there is nothing to build, and joining no texts gives an empty string.
    EXPECT_EQ(candidate_markup::page_texts_joined(view_services), u"");
    show({word("你好"), word("拟好")});
    // Filling the list leaves the page view unbuilt; the call below has to build it before it can
    // join the texts.
    EXPECT_TRUE(Global::candidate_list().page_texts.empty());
    EXPECT_EQ(candidate_markup::page_texts_joined(view_services), u"你好,拟好");
}

}  // namespace
