/*
 * Checks candidate marks, gloss requests, escaping and page joining through tables of small cases.
 * A helper builds candidates that differ only in text, kind, fixed position and decoder flag, and
 * each case states the exact text expected, including the leading blank of a mark. The joining
 * cases run the UTF-8 and UTF-16 versions on the same items, so the two cannot drift apart
 * unnoticed.
 */
#include "engine/candidates/page_markup.h"

#include <gtest/gtest.h>

#include "app/text.h"
#include "platform/utf16.h"

namespace {

using candidate_markup::MarkOptions;
using schemes::WordItem;
namespace kind = schemes::CandidateKind;

// Each candidate gets the non-empty key "key". An English candidate would therefore ask for a
// gloss of "key", which is why the gloss test sets or clears that field itself.
WordItem candidate(std::string text, std::int32_t kind_, std::int32_t fixed = 0,
                   bool decoder = false) {
    WordItem w("key", std::move(text), 0, kind_, "");
    w.fixed_position = fixed;
    w.from_decoder = decoder;
    return w;
}

// The apostrophe and the comma pass through unchanged; commas are dealt with only when items are
// joined.
TEST(PageMarkup, EscapesTheFourMarkupCharactersOnly) {
    EXPECT_EQ(candidate_markup::escape_html("a<b>&\"c'd,e"), "a&lt;b&gt;&amp;&quot;c'd,e");
    EXPECT_EQ(candidate_markup::escape_html(""), "");
}

TEST(PageMarkup, SourceMarksAndBadges) {
    MarkOptions plain;
    MarkOptions badges;
    badges.sentence_source_badge = true;
    badges.collocation_label = "散文";
    MarkOptions ai;
    ai.pending_ai_text = "你好";
    ai.ai_model_name = "Ond";
    // A copy of the previous options, so the flag set next is the only reason for its case to lose
    // the model mark.
    MarkOptions ai_on_substitute = ai;
    ai_on_substitute.substitute_list_active = true;
    MarkOptions dot;
    dot.fixed_badge_style = "dot";
    MarkOptions badge_off = dot;
    badge_off.fixed_badge = false;
    MarkOptions whale;
    whale.ai_badge_style = "whale";
    MarkOptions unknown_styles;
    unknown_styles.ai_badge_style = "cat";
    unknown_styles.fixed_badge_style = "star";

    struct Case {
        const char* name;
        WordItem item;
        // A reference, so the option sets above must outlive the cases and must not change once
        // the table is built.
        const MarkOptions& options;
        std::string annotation;
    };
    // The rows differ in one respect where order or precedence matters. The word 你好 equal to the
    // pending text shows the model name, but with position 2 it shows only the paperclip, since a
    // fixed position excludes the model mark. A decoder's literal is marked only with sentence
    // badges on, and a literal not from the decoder stays bare even then. Position -1 earns no
    // badge.
    const Case cases[] = {
        {"dictionary word", candidate("你好", kind::Word), plain, ""},
        {"cloud", candidate("你好", kind::Cloud), plain, " ☁️"},
        {"ai robot", candidate("你好", kind::Ai), plain, " 🤖"},
        {"ai whale", candidate("你好", kind::Ai), whale, " 🐳"},
        {"ai unknown style", candidate("你好", kind::Ai), unknown_styles, " 🤖"},
        {"trigram without badges", candidate("你好", kind::Literal, 0, true), plain, ""},
        {"trigram", candidate("你好", kind::Literal, 0, true), badges, " 〔Trigram〕"},
        {"literal", candidate("你好", kind::Literal), badges, ""},
        {"unigram", candidate("你好", kind::Sentence, 0, true), badges, " 〔Unigram〕"},
        {"neural d", candidate("你好", kind::NeuralD), badges, " 〔神经D〕"},
        {"neural k", candidate("你好", kind::NeuralK), badges, " 〔神经K〕"},
        {"collocation", candidate("你好", kind::Grammar), badges, " 〔散文〕"},
        {"word equal to pending ai", candidate("你好", kind::Word), ai, " 〔Ond〕"},
        {"other text", candidate("拟好", kind::Word), ai, ""},
        {"pinned word equal to pending ai", candidate("你好", kind::Word, 2), ai, " 📎"},
        {"english equal to pending ai", candidate("你好", kind::English), ai, ""},
        {"on the pronunciation page", candidate("你好", kind::Word), ai_on_substitute, ""},
        {"pinned dot", candidate("好", kind::Word, 1), dot, " ·"},
        {"pinned badge off", candidate("好", kind::Word, 1), badge_off, ""},
        {"pinned unknown style", candidate("好", kind::Word, 1), unknown_styles, ""},
        {"pinned cloud", candidate("好", kind::Cloud, 3), plain, " ☁️ 📎"},
        {"negative position", candidate("好", kind::Word, -1), plain, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(candidate_markup::annotation_for(c.item, c.options), c.annotation) << c.name;
    // Tested directly, because none of the option sets above uses the pushpin style.
    EXPECT_EQ(candidate_markup::fixed_position_badge("pushpin"), " 📌");
}

TEST(PageMarkup, GlossRequests) {
    struct Case {
        const char* name;
        WordItem item;
        bool wanted;
        std::string text;
        std::int32_t direction;
    };
    WordItem english = candidate("Hello", kind::English);
    english.key = "hello";
    // With the key cleared, an English candidate takes the path of plain letters: "Hi there" is
    // requested as "hi there".
    WordItem english_without_key = candidate("Hi there", kind::English);
    english_without_key.key.clear();
    // "Hi!" keeps its capital because the exclamation mark ends the letter check and the original
    // text is sent. " - " consists of permitted characters but has no letter, so it too goes out
    // unchanged as Chinese to English.
    const Case cases[] = {
        {"english word asks for its key", english, true, "hello", english_ime::kEnglishToChinese},
        {"english without key reads its text", english_without_key, true, "hi there",
         english_ime::kEnglishToChinese},
        {"capitalised words", candidate("New York", kind::Word), true, "new york",
         english_ime::kEnglishToChinese},
        {"apostrophe and hyphen", candidate("don't-stop", kind::Word), true, "don't-stop",
         english_ime::kEnglishToChinese},
        {"exclamation ends the letters", candidate("Hi!", kind::Word), true, "Hi!",
         english_ime::kChineseToEnglish},
        {"chinese", candidate("你好", kind::Word), true, "你好", english_ime::kChineseToEnglish},
        {"blanks only", candidate(" - ", kind::Word), true, " - ", english_ime::kChineseToEnglish},
        {"empty", candidate("", kind::Word), false, "", 0},
        {"emoji", candidate("😀", kind::Emoji), false, "", 0},
        {"kaomoji", candidate("(^_^)", kind::Kaomoji), false, "", 0},
        {"local mode", candidate("2026年", kind::LocalMode), false, "", 0},
        {"ipa symbol", candidate("ɑ", kind::Symbol), false, "", 0},
    };
    for (const Case& c : cases) {
        // The request starts with values that no case expects, so a wanted case has to overwrite
        // both fields, and a refused one shows that its text was left alone.
        english_ime::TranslationRequest request{"unchanged", 7};
        EXPECT_EQ(candidate_markup::translation_request_for(c.item, request), c.wanted) << c.name;
        if (c.wanted) {
            EXPECT_EQ(request.text, c.text) << c.name;
            EXPECT_EQ(request.direction, c.direction) << c.name;
        } else {
            EXPECT_EQ(request.text, "unchanged") << c.name;
        }
    }
}

TEST(PageMarkup, PageTextsSplitOnTheClientOnlyBetweenItems) {
    struct Case {
        std::vector<std::string> items;
        std::string joined;
    };
    // In the last case the comma item turns into a full-width comma, and the one plain comma after
    // it separates it from the empty second item, so the client still finds two items.
    const Case cases[] = {
        {{}, ""},
        {{"你好"}, "你好"},
        {{"你好", "拟好"}, "你好,拟好"},
        {{"1,000", "一千"}, "1，000,一千"},
        {{",", ""}, "，,"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(candidate_markup::join_page_markup(c.items), c.joined);
        // The wide items are converted from the same UTF-8 input, and the expected text is
        // converted as a whole, so both versions must place the same separators and replacements.
        std::vector<std::u16string> wide;
        for (const std::string& item : c.items) wide.push_back(platform::utf8_to_utf16(item));
        EXPECT_EQ(candidate_markup::join_page_texts(wide), platform::utf8_to_utf16(c.joined));
    }
}

}  // namespace
