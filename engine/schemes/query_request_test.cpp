/*
 * Checks how a request changes between the scheme that builds it and the providers that query with
 * it. Double-pinyin requests are typed through a real scheme, so the texts under test are what it
 * produces, while the full-pinyin ones are filled in by hand. Most tests then run
 * apply_query_options and look at which help-code flags survive. The last one sets the trailing
 * flag itself to study the split alone.
 */
#include "engine/schemes/query_request.h"

#include <gtest/gtest.h>

#include "catalogues/shuangpin_layout.h"
#include "engine/schemes/shuangpin_scheme.h"
#include "engine/schemes/typed_keys.h"

namespace schemes {

namespace {

// The named flags must start false, since code that fills a request sets just those it needs.
TEST(QueryRequest, DefaultHasOnlyTheSlashSwitchOn) {
    const QueryRequest r;
    EXPECT_TRUE(r.direct_helpcode_slash);
    for (bool flag : {r.trailing_helpcode, r.quanpin_helpcode, r.mid_sentence_helpcode,
                      r.shuangpin_analyzed, r.direct_helpcode, r.direct_helpcode_uppercase,
                      r.autocorrect_transposition, r.autocorrect_neighbor, r.wildcard, r.has_input})
        EXPECT_FALSE(flag);
    EXPECT_EQ(r.sentence_options.collocation_weight, 1.0);
    EXPECT_EQ(r.sentence_options.collocation_max_length, 6u);
    EXPECT_EQ(r.sentence_options.collocation_min_length, 2u);
    EXPECT_EQ(r.sentence_options.penalty, -14.0);
    EXPECT_EQ(r.sentence_options.non_penalty, -6.0);
    EXPECT_EQ(r.sentence_options.weak_penalty, -100.0);
    EXPECT_EQ(r.sentence_options.rear_penalty, -18.0);
}

// Returns the request as the scheme leaves it, before any session option is applied, so each
// caller decides what to switch on.
QueryRequest shuangpin_request(const std::string& keys) {
    ShuangpinScheme scheme(shuangpin::xiaohe_layout());
    type_text(scheme, keys);
    return scheme.build_query();
}

// The same options object gathers switches from step to step, so each stage shows a later switch
// overruling an earlier one. The typed code "ab" survives only in the first stage, where help
// codes are on but not typed straight after the pairs.
TEST(QueryOptions, HelpCodeSwitchesDecideWhatTheRequestKeeps) {
    QueryOptions options;
    options.shuangpin_helpcode = true;
    QueryRequest r = shuangpin_request("vhgo|ab");
    apply_query_options(r, options);
    EXPECT_EQ(r.helpcode, "ab");
    EXPECT_FALSE(r.trailing_helpcode);

    options.shuangpin_helpcode_direct = true;
    r = shuangpin_request("vhgo|ab");
    apply_query_options(r, options);
    EXPECT_EQ(r.helpcode, "");
    EXPECT_TRUE(r.trailing_helpcode);

    options.shuangpin_direct_helpcode = true;
    options.shuangpin_mid_sentence_helpcode = true;
    options.shuangpin_direct_helpcode_slash = false;
    options.shuangpin_direct_helpcode_uppercase = true;
    // The trailing and mid-sentence switches are both still on in the options, yet direct mode
    // must clear both flags in the request.
    r = shuangpin_request("vhgo");
    apply_query_options(r, options);
    EXPECT_TRUE(r.direct_helpcode);
    EXPECT_FALSE(r.trailing_helpcode);
    EXPECT_FALSE(r.mid_sentence_helpcode);
    EXPECT_FALSE(r.direct_helpcode_slash);
    EXPECT_TRUE(r.direct_helpcode_uppercase);

    // A default request is full pinyin, so the direct switch is ignored and the mid-sentence flag
    // is copied as it stands.
    r = QueryRequest{};  // direct help-code mode applies to double pinyin only
    apply_query_options(r, options);
    EXPECT_FALSE(r.direct_helpcode);
    EXPECT_TRUE(r.mid_sentence_helpcode);
}

// Help letters at the end need both the switches and a table with codes; either one missing turns
// them off.
TEST(QueryOptions, EndHelpLettersNeedATableWithCodes) {
    struct Case {
        bool switches_on;
        bool table_has_codes;
        bool reads;
    };
    for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        QueryOptions options;
        options.shuangpin_helpcode = options.shuangpin_helpcode_direct = options.quanpin_helpcode = c.switches_on;
        options.help_table_has_codes = c.table_has_codes;
        QueryRequest r;
        r.input = "xian";
        r.raw_input = "XIAN";
        apply_query_options(r, options);
        // This flag is set without regard to the scheme, so it is true even for this full-pinyin
        // request; split_trailing_helpcode checks the scheme itself.
        EXPECT_EQ(r.trailing_helpcode, c.reads) << c.switches_on << c.table_has_codes;
        EXPECT_EQ(r.quanpin_helpcode, c.reads) << c.switches_on << c.table_has_codes;
        // All four letters of "XIAN" are capitals, but just the last two count as help letters,
        // which leaves "xi" as pinyin.
        EXPECT_EQ(quanpin_help_letters(r), c.reads ? 2 : 0) << c.switches_on << c.table_has_codes;
    }
}

// One autocorrect switch is on and the other off, so copying either into the wrong field would
// show. The help-code flag passes because the options assume a table with codes by default.
TEST(QueryOptions, SessionValuesAreCopied) {
    QueryOptions options;
    options.quanpin_helpcode = true;
    options.autocorrect_neighbor = true;
    options.fuzzy_options = 9;
    options.sentence_options.sentence_google = true;
    options.context = "你好";
    QueryRequest r;
    apply_query_options(r, options);
    EXPECT_TRUE(r.quanpin_helpcode);
    EXPECT_TRUE(r.autocorrect_neighbor);
    EXPECT_FALSE(r.autocorrect_transposition);
    EXPECT_EQ(r.fuzzy_options, 9u);
    EXPECT_TRUE(r.sentence_options.sentence_google);
    EXPECT_EQ(r.context, "你好");
}

TEST(QueryRequest, TrailingHelpCodeIsShownApart) {
    QueryRequest r = shuangpin_request("vhgoAb");
    // Set by hand, because this request never goes through apply_query_options and the split does
    // nothing without the flag.
    r.trailing_helpcode = true;
    r.split_trailing_helpcode(shuangpin::xiaohe_layout());
    EXPECT_EQ(r.display_text, "vh'go'Ab");
    EXPECT_EQ(r.pinyin, "zhang'guo'Ab");
    EXPECT_EQ(r.query_pinyin, r.pinyin);
    // The split must leave these two alone: they still hold the letters as one run, including the
    // help code.
    EXPECT_EQ(r.input, "vhgoab");
    EXPECT_EQ(r.raw_input, "vhgoAb");

    // None of these ends in a help code to set apart: the first has no capitals, the second is
    // already divided by apostrophes, and the third leaves the three letters "vhg", which do not
    // make whole pairs.
    for (const char* keys : {"vhgoab", "vh'go'Ab", "vhgAb"}) {
        QueryRequest unchanged = shuangpin_request(keys);
        unchanged.trailing_helpcode = true;
        const QueryRequest before = unchanged;
        unchanged.split_trailing_helpcode(shuangpin::xiaohe_layout());
        EXPECT_EQ(unchanged.display_text, before.display_text) << keys;
        EXPECT_EQ(unchanged.pinyin, before.pinyin) << keys;
    }

    // With the flag off the same keys are read as pinyin throughout, so A and b become two
    // separate syllables.
    QueryRequest off = shuangpin_request("vhgoAb");
    off.split_trailing_helpcode(shuangpin::xiaohe_layout());
    EXPECT_EQ(off.display_text, "vh'go'A'b");
    EXPECT_EQ(off.pinyin, "zhang'guo'a'b");
}

}  // namespace

}  // namespace schemes
