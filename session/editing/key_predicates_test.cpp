/*
 * Runs the key predicates and the commit text functions over tables of inputs with their expected
 * answers. A KeyState is filled by hand, usually pointing at a fake session whose scheme,
 * composition, input and reply the test sets; the rest of the context comes from the settings held
 * by config. Because the state keeps only a pointer, a change to the fake is seen by the next call
 * without rebuilding the state. Several tests change one condition at a time and build on the
 * values left by the lines before, so the order of statements within a test matters.
 */
#include "session/editing/key_predicates.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/settings.h"
#include "engine/candidates/ipa/cin_table.h"
#include "engine/schemes/virtual_keys.h"
#include "engine/schemes/word_item.h"
#include "tests/support/fake_input_session.h"
#include "tests/support/fresh_settings.h"

namespace {

using editing::KeyState;

using FakeSession = testsupport::FakeInputSession;

// The predicates read settings through config instead of taking them as arguments, so a layout or
// trigger chosen in one test could change the answers in another. Refreshing both before and after
// keeps each test independent of the order in which they run.
class KeyPredicates : public ::testing::Test {
protected:
    void SetUp() override { testsupport::fresh_settings(); }
    void TearDown() override { testsupport::fresh_settings(); }
};

// Each expected value is the offset just past the last mark, so 0 means that no mark was found. In
// "ab'cd" the apostrophe sits at offset 2 and the answer is 3.
TEST_F(KeyPredicates, MarkedPrefixLength) {
    struct Case {
        std::string text;
        std::uint64_t length;
        std::uint32_t flags;
        std::uint64_t expected;
    };
    // The two flags differ in what may follow a pair of plain keys. Mid-sentence mode reads the
    // upper-case letters themselves as help codes, so "abCDe" gives 4; trigger mode reads the
    // upper-case letter as the trigger and takes one more letter after it, so "abCd" gives 4 as
    // well.
    const std::uint32_t mid = editing::kMarkMidSentenceUppercase;
    const std::uint32_t trigger = editing::kMarkUppercaseTrigger;
    for (const Case& c : {
             // After a backtick the first help letter may have either case, but a second counts
             // only in upper case: "ab`xcd" stops at 4 where "ab`xCd" reaches 5. A bar takes up to
             // two letters whatever their case, so "ab|xyzd" stops at 5 with z and d left over.
             Case{"ab'cd", 5, 0, 3},
             Case{"ab`xcd", 6, 0, 4},
             Case{"ab`xCd", 6, 0, 5},  // a second, upper-case help letter
             Case{"ab|xycd", 7, 0, 5},
             Case{"ab|xyzd", 7, 0, 5},  // at most two letters after the bar
             Case{"abCd", 4, mid, 3},
             Case{"abCd", 4, 0, 0},
             Case{"abCd", 4, trigger, 4},  // the trigger takes one letter of any case
             Case{"aCd", 3, mid, 0},       // one plain key is not a pair
             Case{"abCDe", 5, mid, 4},
             Case{"ab'cd", 2, 0, 0},  // only the first `length` bytes count
             // Marks at the very end read nothing past the text, whatever length is claimed.
             Case{"ab`", 3, 0, 3},
             Case{"abC", 3, mid, 3},
             Case{"ab|", 40, 0, 3},
             Case{"abC", 40, trigger, 3},
             Case{"", 10, mid | trigger, 0},
         }) {
        // The length is passed separately from the text so that a claim of 40 bytes for a
        // three-byte string can be tested; the answer must stay at 3.
        EXPECT_EQ(editing::marked_prefix_length(c.text, c.length, c.flags), c.expected)
            << c.text << " length " << c.length << " flags " << c.flags;
    }
}

// The whole text has to be valid UTF-8 before any character is returned. A scan for the first
// ideograph that stopped at its first hit would wrongly answer "中" for the text with a stray \xFF
// after it.
TEST_F(KeyPredicates, PickCharacter) {
    struct Case {
        std::string text;
        std::optional<std::string> first;
        std::optional<std::string> last;
    };
    for (const Case& c : {
             // A text with a single ideograph gives the same one for both directions, as the
             // four-byte U+20000 between x and y shows. The last literal is split after \xE6
             // because 'a' is a hexadecimal digit and would otherwise be read as part of the
             // escape.
             Case{"中文", "中", "文"},
             Case{"ab", std::nullopt, std::nullopt},
             Case{"", std::nullopt, std::nullopt},
             Case{"a〇b的c", "〇", "的"},
             Case{"x\xF0\xA0\x80\x80y", "\xF0\xA0\x80\x80", "\xF0\xA0\x80\x80"},  // U+20000
             Case{"ア中", "中", "中"},                                           // kana is no ideograph
             // Ill-formed anywhere gives nothing, also after a good ideograph.
             Case{"中\xFF文", std::nullopt, std::nullopt},
             Case{"\xFF", std::nullopt, std::nullopt},
             Case{"中\xE6\x96", std::nullopt, std::nullopt},  // cut short by the end
             Case{"中\xE6" "a\x87", std::nullopt, std::nullopt},
         }) {
        EXPECT_EQ(editing::pick_character(c.text, false), c.first) << c.text;
        EXPECT_EQ(editing::pick_character(c.text, true), c.last) << c.text;
    }
}

// The answer depends on how many keys stand between the last mark and the key position: an odd
// number leaves a pair half typed, which ';' can finish.
TEST_F(KeyPredicates, SemicolonCompletesPairInALayoutWithASemicolonKey) {
    // The help-code settings are fixed here so that the expected values don't rest on their
    // defaults. The schema must be one with a ';' key, or every case would be false.
    config::update_settings([](config::Settings& s) {
        s.input.shuangpin_schema = "microsoft";
        s.helpcode.shuangpin_direct_helpcode = false;
        s.helpcode.shuangpin_helpcode_trigger_uppercase = false;
        s.helpcode.shuangpin_mid_sentence_helpcode = false;
    });
    FakeSession session;
    session.scheme = schemes::SchemeType::Shuangpin;
    KeyState state;
    state.session = &session;
    struct Case {
        std::string input;
        std::uint64_t position;
        bool expected;
    };
    // In "bd'a" the marked prefix ends at 3, so position 4 leaves one key and gives true, while
    // position 3 leaves none and gives false. "bdf" at 1 is true because only the keys before the
    // position count. "b" at 2 is false: a position past the input isn't pulled back to 1, which
    // would have given true.
    for (const Case& c : {Case{"b", 1, true}, Case{"bd", 2, false}, Case{"bd'a", 4, true}, Case{"bd'a", 3, false},
                          Case{"bdf", 1, true}, Case{"b", 2, false}, Case{"", 0, false}}) {
        EXPECT_EQ(editing::semicolon_completes_pair(state, schemes::vk::semicolon, u';', c.input, c.position), c.expected)
            << c.input << " at " << c.position;
    }
    // A '|' mark counts help letters as marked: "b|xy" then one key makes a pair start.
    EXPECT_FALSE(editing::semicolon_completes_pair(state, schemes::vk::semicolon, u';', "b|xy", 4));
    // The marked prefix of "b|xyc" is 4 bytes long, the bar and its two help letters included, so
    // only c remains before position 5. At position 4 of "b|xy" nothing remains and no pair is
    // open.
    EXPECT_TRUE(editing::semicolon_completes_pair(state, schemes::vk::semicolon, u';', "b|xyc", 5));

    // Only double pinyin, only the semicolon key with its character.
    EXPECT_FALSE(editing::semicolon_completes_pair(state, schemes::vk::semicolon, u':', "b", 1));
    // The input and position stay those that gave true in the table, so each false below comes
    // from the one condition that was changed.
    session.scheme = schemes::SchemeType::Quanpin;
    EXPECT_FALSE(editing::semicolon_completes_pair(state, schemes::vk::semicolon, u';', "b", 1));
    session.scheme = schemes::SchemeType::Shuangpin;
    state.session = nullptr;
    EXPECT_FALSE(editing::semicolon_completes_pair(state, schemes::vk::semicolon, u';', "b", 1));

    // A layout without a ';' key never completes a pair with it.
    config::update_settings([](config::Settings& s) { s.input.shuangpin_schema = "xiaohe"; });
    // The session has to be put back first; with a null one the answer would be false whatever the
    // layout, and the schema would not be tested.
    state.session = &session;
    EXPECT_FALSE(editing::semicolon_completes_pair(state, schemes::vk::semicolon, u';', "b", 1));
}

// One KeyState goes through changes of layout, caret, session reply and mode. Conditions are
// restored between steps so that one reason at a time accounts for each refusal.
TEST_F(KeyPredicates, HelpCodeKeys) {
    config::update_settings([](config::Settings& s) {
        s.input.shuangpin_schema = "xiaohe";
        s.helpcode.shuangpin_helpcode = true;
        s.helpcode.shuangpin_helpcode_direct = false;
        s.helpcode.shuangpin_direct_helpcode = false;
        s.helpcode.shuangpin_helpcode_trigger_backtick = true;
        s.helpcode.shuangpin_helpcode_trigger_semicolon = true;
    });
    FakeSession session;
    session.scheme = schemes::SchemeType::Shuangpin;
    KeyState state;
    state.session = &session;
    // Because the raw input equals the input passed in, the caret sets the key position. The query
    // must therefore reach the session with 3 and not with the full length of 5.
    state.raw_input = "nihao";
    state.caret = 3;
    EXPECT_TRUE(editing::is_end_help_code_key(state, schemes::vk::back_quote, u'`', "nihao"));
    EXPECT_EQ(session.asked_at, 3u) << "asked at the caret";
    EXPECT_TRUE(editing::is_end_help_code_key(state, schemes::vk::semicolon, u';', "nihao"));
    // Key and character must both match: Shift turns the semicolon key into ':', and a ';'
    // reported for the backquote key is refused as well.
    EXPECT_FALSE(editing::is_end_help_code_key(state, schemes::vk::semicolon, u':', "nihao"));
    EXPECT_FALSE(editing::is_end_help_code_key(state, schemes::vk::back_quote, u';', "nihao"));
    EXPECT_TRUE(editing::is_slash_help_code_key(state, schemes::vk::slash, u'/', "nihao"));

    // In a layout with a ';' key, ';' after an odd number of keys types the pair instead.
    config::update_settings([](config::Settings& s) { s.input.shuangpin_schema = "microsoft"; });
    // With the caret at 3 the keys "nih" leave a pair open, so ';' belongs to the pair. Moving the
    // caret to 4 closes the pair, and the same key is a trigger again.
    EXPECT_FALSE(editing::is_end_help_code_key(state, schemes::vk::semicolon, u';', "nihao"));
    state.caret = 4;
    EXPECT_TRUE(editing::is_end_help_code_key(state, schemes::vk::semicolon, u';', "nihao"));

    // The session has the last word: when it refuses, neither the backtick nor the slash is a
    // help-code key, although settings and scheme are unchanged.
    session.answer = false;
    EXPECT_FALSE(editing::is_end_help_code_key(state, schemes::vk::back_quote, u'`', "nihao"));
    EXPECT_FALSE(editing::is_slash_help_code_key(state, schemes::vk::slash, u'/', "nihao"));
    // The reply goes back to true before IPA mode is switched on, so that the mode alone explains
    // the refusals that follow.
    session.answer = true;
    state.ipa_mode = true;
    EXPECT_FALSE(editing::is_end_help_code_key(state, schemes::vk::back_quote, u'`', "nihao"));
    EXPECT_FALSE(editing::is_slash_help_code_key(state, schemes::vk::slash, u'/', "nihao"));
    state.ipa_mode = false;
    state.session = nullptr;
    EXPECT_FALSE(editing::is_end_help_code_key(state, schemes::vk::back_quote, u'`', "nihao"));

    // The mid-sentence backtick takes the key from the end trigger.
    config::update_settings([](config::Settings& s) { s.helpcode.shuangpin_mid_sentence_helpcode = true; });
    // This is the same key, input and scheme that the end trigger accepted at the start of the
    // test. Just one of the two predicates may claim it, or a single backtick would count as two
    // kinds of trigger.
    state.session = &session;
    EXPECT_FALSE(editing::is_end_help_code_key(state, schemes::vk::back_quote, u'`', "nihao"));
    EXPECT_TRUE(editing::is_mid_sentence_help_code_key(state, schemes::vk::back_quote, u'`', "nihao"));
}

TEST_F(KeyPredicates, ApostropheSeparatesOnlyWhileComposingOutsideWubi) {
    FakeSession session;
    KeyState state;
    state.session = &session;
    // The composition is still empty here, so there are no syllables to part and the apostrophe
    // stays ordinary punctuation.
    EXPECT_FALSE(editing::is_apostrophe_separator(state, schemes::vk::apostrophe, u'\''));
    session.composition_text = "xian";
    EXPECT_TRUE(editing::is_apostrophe_separator(state, schemes::vk::apostrophe, u'\''));
    // The double quote comes from the same physical key, so the key code alone can't decide.
    EXPECT_FALSE(editing::is_apostrophe_separator(state, schemes::vk::apostrophe, u'"'));
    session.scheme = schemes::SchemeType::Wubi;
    EXPECT_FALSE(editing::is_apostrophe_separator(state, schemes::vk::apostrophe, u'\''));
}

// In kana input '-' and '=' give up their paging role and become long vowel keys. The test reaches
// kana input in two ways, through R mode and through the language state.
TEST_F(KeyPredicates, MinusAndEqualsPageExceptInKanaInput) {
    KeyState state;
    for (std::uint32_t key : {schemes::vk::minus, schemes::vk::equals}) {
        EXPECT_TRUE(editing::is_paging_key(state, key)) << key;
        EXPECT_TRUE(editing::is_navigation_key(state, key)) << key;
        EXPECT_FALSE(editing::is_japanese_long_vowel_key(state, key)) << key;
    }
    // R mode typed in a pinyin scheme is kana input too.
    state.mode_state = 1;
    // R mode needs both the enabled bit in mode_state and a raw input that shows it, here the
    // leading 'R'.
    state.raw_input = "Rka";
    for (std::uint32_t key : {schemes::vk::minus, schemes::vk::equals}) {
        EXPECT_FALSE(editing::is_paging_key(state, key)) << key;
        EXPECT_FALSE(editing::is_navigation_key(state, key)) << key;
        EXPECT_TRUE(editing::is_japanese_long_vowel_key(state, key)) << key;
    }
    // 3 sets bit 0 and bit 1 together. Bit 1 wins, so '-' pages again although R mode is enabled
    // and the raw input still starts with 'R'.
    state.mode_state = 3;  // IPA mode on: no R mode
    EXPECT_TRUE(editing::is_paging_key(state, schemes::vk::minus));

    config::set_language_state(2);
    // Resetting the state drops the mode bits and the raw input, so only the language state can
    // make '-' stop paging. Page Down is unaffected by it.
    state = KeyState{};
    EXPECT_FALSE(editing::is_paging_key(state, schemes::vk::minus));
    EXPECT_TRUE(editing::is_paging_key(state, schemes::vk::page_down));
    // The language state is held by config and not by the local state, so it must be set back for
    // whatever runs next.
    config::set_language_state(0);
}

TEST_F(KeyPredicates, PagingAndNavigationKeys) {
    KeyState state;
    // Left and Right move, they do not page; comma, period and brackets page but navigate only
    // when their setting is on.
    struct Case {
        std::uint32_t key;
        bool paging;
        bool navigation;
    };
    // The two predicates are not subsets of each other: Left navigates without paging, while comma
    // pages without navigating as long as its setting is off.
    for (const Case& c : {Case{schemes::vk::left, false, true}, Case{schemes::vk::right, false, true}, Case{schemes::vk::up, true, true},
                          Case{schemes::vk::down, true, true}, Case{schemes::vk::tab, true, true}, Case{schemes::vk::page_up, true, true},
                          Case{schemes::vk::comma, true, false}, Case{schemes::vk::close_bracket, true, false},
                          Case{schemes::vk::space, false, false}, Case{schemes::vk::letter_a, false, false}}) {
        EXPECT_EQ(editing::is_paging_key(state, c.key), c.paging) << c.key;
        EXPECT_EQ(editing::is_navigation_key(state, c.key), c.navigation) << c.key;
    }
    config::update_settings([](config::Settings& s) {
        s.general.paging_comma_period = true;
        s.general.paging_brackets = true;
    });
    EXPECT_TRUE(editing::is_navigation_key(state, schemes::vk::period));
    EXPECT_TRUE(editing::is_navigation_key(state, schemes::vk::open_bracket));
}

TEST_F(KeyPredicates, DirectPunctuation) {
    int count = 0;
    // Each true result adds 1, so the sum is the size of the set within ASCII: 32 punctuation
    // characters less the four excluded ones make 28.
    for (char16_t ch = 0; ch < 0x80; ++ch) count += editing::is_direct_punctuation_char(ch);
    EXPECT_EQ(count, 28);
    for (char16_t ch : {u'{', u'|', u'}', u'~', u'a', u'0', u' '}) {
        EXPECT_FALSE(editing::is_direct_punctuation_char(ch)) << static_cast<int>(ch);
    }

    FakeSession session;
    KeyState state;
    state.session = &session;
    EXPECT_TRUE(editing::is_direct_punctuation(state, schemes::vk::comma, u','));
    // The '!' is in the set, but Tab is a navigation key, so the key is looked at as well as the
    // character.
    EXPECT_FALSE(editing::is_direct_punctuation(state, schemes::vk::tab, u'!'));
    EXPECT_FALSE(editing::is_direct_punctuation(state, schemes::vk::minus, u'-'));  // '-' pages
    config::update_settings([](config::Settings& s) { s.general.paging_comma_period = true; });
    EXPECT_TRUE(editing::is_direct_punctuation(state, schemes::vk::comma, u','));  // nothing to page
    // Once there is a composition, the enabled comma setting takes the key for paging. The bracket
    // setting is still off, so '[' remains direct punctuation in the same state.
    session.composition_text = "ni";
    EXPECT_FALSE(editing::is_direct_punctuation(state, schemes::vk::comma, u','));
    EXPECT_TRUE(editing::is_direct_punctuation(state, schemes::vk::open_bracket, u'['));
}

// The character right after the V decides whether a calculation has begun. When nothing follows
// the V yet, the current key is judged in that place.
TEST_F(KeyPredicates, VModeCharacters) {
    FakeSession session;
    KeyState state;
    state.session = &session;
    struct Case {
        int v_mode;
        char16_t ch;
        std::string input;
        bool expected;
    };
    // The raw input and caret are left empty, so the key position is the end of the input. For
    // "V12" the 1 has already started a number and '+' may follow; for "Va" the 'a' has not, and
    // '+' is refused.
    for (const Case& c : {
             Case{1, u'+', "V12", true},
             Case{1, u'+', "Va", false},
             Case{1, u'1', "V", true},   // the first key after V decides by itself
             Case{1, u'(', "V", true},
             Case{1, u'+', "V", false},
             Case{1, u'1', "v", false},  // setting 1: a lower-case v never starts it
             Case{2, u'1', "v", true},
             Case{0, u'1', "V", false},
             Case{1, u'a', "V1", false},
             Case{1, u'1', "", false},
             Case{1, u'\u4E2D', "V1", false},
         }) {
        state.v_mode = c.v_mode;
        EXPECT_EQ(editing::is_v_mode_char(state, c.ch, c.input), c.expected)
            << c.v_mode << " " << static_cast<int>(c.ch) << " " << c.input;
    }
    // The caret inside the raw input is the key position: right after the V the key itself
    // must start a number.
    state.v_mode = 1;
    // With matching raw input the caret 1 puts the key directly after the V, before the 'a'. An
    // opening bracket can start a calculation there and '+' can't.
    state.raw_input = "Va";
    state.caret = 1;
    EXPECT_FALSE(editing::is_v_mode_char(state, u'+', "Va"));
    EXPECT_TRUE(editing::is_v_mode_char(state, u'(', "Va"));
    state.raw_input = "V1a";
    state.caret = 2;
    EXPECT_TRUE(editing::is_v_mode_char(state, u'+', "V1a"));
    // "V12" with '+' was accepted in the table, so the refusal is due to the missing session
    // alone.
    state.session = nullptr;
    EXPECT_FALSE(editing::is_v_mode_char(state, u'+', "V12"));
}

TEST_F(KeyPredicates, KeyPosition) {
    KeyState state;
    state.raw_input = "nihao";
    state.caret = 2;
    EXPECT_EQ(editing::key_position(state, "nihao"), 2u);
    // The caret 2 lies beyond the one byte of "n", so the position is limited to 1.
    EXPECT_EQ(editing::key_position(state, "n"), 1u);  // never past the input
    state.caret = 0;
    // A caret of 0 is ambiguous. For the raw input itself it means the start, but for a different
    // text of five bytes the position is its end.
    EXPECT_EQ(editing::key_position(state, "nihao"), 0u);
    EXPECT_EQ(editing::key_position(state, "other"), 5u);
}

// The digit is given twice, as the key code and as the state's character, because the V mode check
// looks at the character.
TEST_F(KeyPredicates, SelectsByKey) {
    KeyState state;
    state.character = u'3';
    EXPECT_TRUE(editing::selects_by_key(state, schemes::vk::space));
    EXPECT_TRUE(editing::selects_by_key(state, '3'));  // no session: an empty input
    EXPECT_FALSE(editing::selects_by_key(state, schemes::vk::letter_a));
    FakeSession session;
    session.input = "V1";
    state.session = &session;
    state.v_mode = 1;
    EXPECT_FALSE(editing::selects_by_key(state, '3'));  // the calculator takes it
    // V mode is still enabled, but "ni" doesn't start with a V, so the digit goes back to choosing
    // a candidate.
    session.input = "ni";
    EXPECT_TRUE(editing::selects_by_key(state, '3'));
}

// The configured pair alone takes part, and any modifier cancels it: with Ctrl (flag 2) '=' gives
// 0 although it gives 1 when pressed bare.
TEST_F(KeyPredicates, WordToCharacterDirection) {
    struct Case {
        std::string keys;
        std::uint32_t key;
        char16_t ch;
        std::uint32_t flags;
        int expected;
    };
    for (const Case& c : {
             Case{"brackets", schemes::vk::open_bracket, u'[', 0, -1},
             Case{"brackets", schemes::vk::close_bracket, u']', 0, 1},
             Case{"brackets", schemes::vk::minus, u'-', 0, 0},
             Case{"brackets", schemes::vk::open_bracket, u'{', 1, 0},  // Shift
             Case{"minus_equal", schemes::vk::minus, u'-', 0, -1},
             Case{"minus_equal", schemes::vk::equals, u'=', 0, 1},
             Case{"minus_equal", schemes::vk::open_bracket, u'[', 0, 0},
             Case{"minus_equal", schemes::vk::equals, u'=', 2, 0},  // Ctrl
         }) {
        config::update_settings([&](config::Settings& s) {
            s.input.word_to_character = true;
            s.input.word_to_character_keys = c.keys;
        });
        EXPECT_EQ(editing::word_to_character_direction(c.key, c.ch, c.flags, false, false), c.expected)
            << c.keys << " " << c.key;
    }
    // The loop leaves "minus_equal" in force, so a bare '-' would give −1. Each call sets one of
    // the two last arguments, which shows that either is enough to cancel it.
    EXPECT_EQ(editing::word_to_character_direction(schemes::vk::minus, u'-', 0, true, false), 0);
    EXPECT_EQ(editing::word_to_character_direction(schemes::vk::minus, u'-', 0, false, true), 0);
    config::update_settings([](config::Settings& s) { s.input.word_to_character = false; });
    EXPECT_EQ(editing::word_to_character_direction(schemes::vk::minus, u'-', 0, false, false), 0);
}

// Collecting the accepted kinds in one string checks all fifteen numbers at once, and a failure
// prints exactly which ones were gained or lost. Kinds 4, 6, 7, 9, 12 and 14 are left out.
TEST_F(KeyPredicates, FirstWordStatisticsKinds) {
    std::string counted;
    for (std::int32_t kind = 0; kind <= 14; ++kind) {
        schemes::WordItem item("k", "t", 0, kind, "");
        if (editing::counts_for_first_word_statistics(item)) counted += std::to_string(kind) + " ";
    }
    EXPECT_EQ(counted, "0 1 2 3 5 8 10 11 13 ");
    schemes::WordItem unigram("k", "t", 0, schemes::CandidateKind::Sentence, "");
    // The decoder flag is set by hand after construction, since the constructor call here doesn't
    // give it.
    unigram.from_decoder = true;
    EXPECT_TRUE(editing::counts_for_first_word_statistics(unigram));
}

TEST_F(KeyPredicates, TextHelpers) {
    const std::vector<std::u16string> page = {u"你", u"好"};
    EXPECT_EQ(editing::page_text_at(page, 1), u"好");
    // An index equal to the page size is already outside, and the index is signed so that −1 can
    // be passed and answered with an empty text.
    EXPECT_EQ(editing::page_text_at(page, 2), u"");
    EXPECT_EQ(editing::page_text_at(page, -1), u"");
    // The pushed text is the code length 4, a tab and then the committed text.
    EXPECT_EQ(editing::commit_push_text(u"工"), u"4\t工");

    // An empty table forces the fall-back to Chao letters, where '1' is the lowest level and '5'
    // the highest. Keys just outside that range give an empty string.
    ipa::IpaCinTable table;
    EXPECT_EQ(editing::ipa_tone_for_digit(table, '3'), "˧");
    EXPECT_EQ(editing::ipa_tone_for_digit(table, '1'), "˩");
    EXPECT_EQ(editing::ipa_tone_for_digit(table, '5'), "˥");
    EXPECT_EQ(editing::ipa_tone_for_digit(table, '6'), "");
    EXPECT_EQ(editing::ipa_tone_for_digit(table, '0'), "");
    // The hotkey is stored under Shift (1) and the digit, and it replaces the letter "˧" that the
    // same key gave above.
    table.hotkeys[{1, '3'}] = "ꜧ";
    EXPECT_EQ(editing::ipa_tone_for_digit(table, '3'), "ꜧ");

    EXPECT_TRUE(editing::is_ipa_symbol_char(true, u'5', 0, false));
    EXPECT_FALSE(editing::is_ipa_symbol_char(true, u'5', 2, false));  // a tone digit after a code
    // The prefix argument lets a digit through at length 6, although without it a digit is refused
    // at length 2.
    EXPECT_TRUE(editing::is_ipa_symbol_char(true, u'5', 6, true));
    EXPECT_FALSE(editing::is_ipa_symbol_char(false, u'a', 0, false));
    EXPECT_FALSE(editing::is_ipa_symbol_char(true, u' ', 0, false));
}

}  // namespace
