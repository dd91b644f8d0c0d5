// The pinyin provider routes by scheme type and stamps what it returns.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "catalogues/shuangpin_layout.h"
#include "engine/dictionaries/pinyin_candidate_provider.h"
#include "engine/schemes/query_request.h"
#include "platform/ascii.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace quanpin {
namespace {

using schemes::QueryRequest;
using schemes::SchemeType;
using schemes::WordItem;
namespace CandidateKind = schemes::CandidateKind;
using V = std::vector<std::string>;

using testsupport::texts;

// Thirty one-syllable words of n fill more than the first page of the letter.
std::vector<testsupport::PinyinRow> provider_rows() {
    // The letter n gets 32 one-syllable entries in all: 你, 泥 and the thirty words of na below. 好
    // is filed under h and 你好 has two syllables, so neither adds to them.
    std::vector<testsupport::PinyinRow> rows = {
        {"ni'hao", "你好", 500}, {"hao", "好", 2000}, {"ni", "你", 1000}, {"ni", "泥", 300}};
    for (int i = 0; i < 30; ++i) {
        const char32_t c = U'\u4E00' + static_cast<char32_t>(i);
        // UTF-8 is built by hand in its three-byte form, which is enough for U+4E00 to U+4E1D. For
        // i = 0 the bytes come out as E4 B8 80.
        const std::string text{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (c & 0x3F))};
        rows.push_back({"na", text, 100 - i});
    }
    return rows;
}

QueryRequest request_for(SchemeType scheme, const std::string& input, const std::string& pinyin = "") {
    QueryRequest request;
    request.scheme_type = scheme;
    request.input = request.raw_input = input;
    request.query_pinyin = request.pinyin = pinyin;
    request.has_input = true;
    return request;
}

class PinyinCandidateProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The database must be on disk before the provider is built, because a dictionary opens it
        // only in its constructor.
        testsupport::build_main_dictionary(dir / "orvel.db", provider_rows());
        provider = std::make_unique<PinyinCandidateProvider>(
            shuangpin::xiaohe_layout(), user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()}));
    }
    shuangpin::ShuangpinDictionary& shuangpin_dictionary() { return provider->shuangpin_engine().dictionary(); }
    // The provider is declared after the directory, so it is destroyed first and lets go of the
    // database before the directory object goes.
    testsupport::TempDir dir;
    std::unique_ptr<PinyinCandidateProvider> provider;
};

TEST_F(PinyinCandidateProviderTest, QueriesGoToTheSchemesEngineAndCarryItsScheme) {
    struct Case {
        QueryRequest request;
        V expected;
    };
    // In this layout nihc spells ni'hao, so both pinyin schemes must give one list: the whole
    // word, then the words of the first syllable by weight, 你 at 1000 before 泥 at 300. The other
    // two schemes must get nothing.
    const Case cases[] = {
        {request_for(SchemeType::Quanpin, "nihao", "ni'hao"), {"你好", "你", "泥"}},
        {request_for(SchemeType::Shuangpin, "nihc"), {"你好", "你", "泥"}},
        {request_for(SchemeType::Wubi, "nihc"), {}},
        {request_for(SchemeType::JapaneseRomaji, "nihc"), {}},
    };
    for (const Case& c : cases) {
        const std::vector<WordItem> list = provider->query(c.request);
        EXPECT_EQ(texts(list), c.expected) << static_cast<int>(c.request.scheme_type);
        for (const WordItem& item : list) EXPECT_EQ(item.source_scheme, c.request.scheme_type) << item.text;
    }
}

TEST_F(PinyinCandidateProviderTest, ARequestWithoutLettersReachesNoEngine) {
    for (SchemeType scheme : {SchemeType::Quanpin, SchemeType::Shuangpin}) {
        QueryRequest r = request_for(scheme, "'");
        r.has_input = false;
        // The context is the trace to look for. Both dictionaries must still report an empty one
        // at the end, which shows that the request was turned back before its context was handed
        // on.
        r.context = "前文";
        EXPECT_TRUE(provider->query(r).empty());
        // Asking for the help-code rewrite changes nothing: full pinyin has none, and double
        // pinyin has no letters to rewrite here.
        QueryRequest direct = r;
        direct.direct_helpcode = true;
        EXPECT_FALSE(provider->resolve_direct_helpcode(direct));
    }
    EXPECT_EQ(shuangpin_dictionary().context(), "");
    EXPECT_EQ(provider->quanpin_engine().dictionary().context(), "");
    EXPECT_EQ(shuangpin_dictionary().series_cache.size(), 0u);
}

TEST_F(PinyinCandidateProviderTest, FoundWordsCarryTheSchemeTheyWereAskedFor) {
    struct Case {
        SchemeType scheme;
        const char* code;
        SchemeType stamped;
    };
    // The code is full pinyin in every row, even for double pinyin, because find_word looks up the
    // stored key. Wubi is treated as full pinyin, and the word comes back stamped so, not as Wubi.
    const Case cases[] = {
        {SchemeType::Quanpin, "ni'hao", SchemeType::Quanpin},
        {SchemeType::Shuangpin, "ni'hao", SchemeType::Shuangpin},
        {SchemeType::Wubi, "ni'hao", SchemeType::Quanpin},
    };
    for (const Case& c : cases) {
        const auto word = provider->find_word(c.scheme, c.code, "你好");
        ASSERT_TRUE(word) << static_cast<int>(c.scheme);
        EXPECT_EQ(word->source_scheme, c.stamped);
        EXPECT_EQ(word->weight, 500);
    }
    EXPECT_FALSE(provider->find_word(SchemeType::Shuangpin, "ni'hao", "不在"));
}

TEST_F(PinyinCandidateProviderTest, ExpandingALetterRestampsTheWholeList) {
    for (SchemeType scheme : {SchemeType::Quanpin, SchemeType::Shuangpin}) {
        const QueryRequest r = request_for(scheme, "n", "n");
        std::vector<WordItem> list = provider->query(r);
        // The first page holds 24 of the 32 entries of n, so it is full, which the expansion
        // requires.
        ASSERT_EQ(list.size(), 24u) << static_cast<int>(scheme);
        // A foreign item with another scheme and kind stands first, to show that expansion keeps
        // what did not come from the letter and restamps it too.
        WordItem before("x", "先前", 1, CandidateKind::Ai, "");
        before.source_scheme = SchemeType::Wubi;
        list.insert(list.begin(), before);
        ASSERT_TRUE(provider->expand_single_letter(r, list)) << static_cast<int>(scheme);
        // The 24 page entries give way to all 32 and the foreign item stays, which makes 33.
        // Appending instead would give 57.
        EXPECT_EQ(list.size(), 33u);
        for (const WordItem& item : list) EXPECT_EQ(item.source_scheme, scheme) << item.text;
    }
    std::vector<WordItem> none;
    EXPECT_FALSE(provider->expand_single_letter(request_for(SchemeType::Wubi, "n"), none));
}

TEST_F(PinyinCandidateProviderTest, WordEditsFollowTheScheme) {
    const auto db = dir / "orvel.db";
    // The double-pinyin code nihc and the full-pinyin code ni'hao file one word alike.
    EXPECT_EQ(provider->add_word(SchemeType::Shuangpin, "nihc", "拟好"), 0);
    EXPECT_EQ(provider->add_word(SchemeType::Quanpin, "nihc", "拟好"), -1);  // not full pinyin
    EXPECT_EQ(testsupport::query_value(db, "SELECT count(*) FROM tbl_2_n WHERE value='拟好'"), "1");
    EXPECT_EQ(provider->promote_word(SchemeType::Wubi, "ni", "泥"), 0);  // other types: full pinyin
    // Promotion lifts 泥 from 300 to one above the heaviest word of ni, 你 at 1000.
    EXPECT_EQ(testsupport::query_value(db, "SELECT weight FROM tbl_1_n WHERE value='泥'"), "1001");
    EXPECT_EQ(provider->delete_word(SchemeType::Shuangpin, "nihc", "拟好"), 0);
    EXPECT_EQ(testsupport::query_value(db, "SELECT count(*) FROM tbl_2_n WHERE value='拟好'"), "0");
}

TEST_F(PinyinCandidateProviderTest, AdjustingInAQueryFindsTheListTheHelpCodeBuilt) {
    // The input is lowercased while raw_input keeps the typed case, the only place in these
    // requests where an upper-case help letter can still be told from a lower-case one.
    auto adjust = [&](const std::string& raw, bool end_helpcode) {
        QueryRequest r = request_for(SchemeType::Shuangpin, raw);
        r.input = platform::ascii_lowercase_copy(r.input);
        r.trailing_helpcode = end_helpcode;
        return r;
    };
    // Without the end help code the series of the input takes the word, cached or not.
    EXPECT_EQ(provider->adjust_word_in_query(adjust("nihcd", false), "X", CandidateKind::Ai), 0);
    EXPECT_TRUE(shuangpin_dictionary().series_cache.get("nihcd"));

    // Help letters need a table with codes; 你 takes hc.
    provider->set_helpcode_table(std::make_shared<const helpcode::HelpcodeMap>(helpcode::HelpcodeMap{{"你", "hc"}}));
    struct Case {
        const char* raw;
        const char* cache;  // the list the query left and the adjustment patches
    };
    const Case cases[] = {
        {"nihcd", "lower"},   // one help letter after aligned pairs, its case choosing the list
        {"nihcXy", "pair"},  // a two-letter code, passed as yx
    };
    // With a help code the adjustment patches only a list that is there, so it fails until the
    // query has built one. Without the end help code, as above, it succeeded with nothing cached.
    for (const Case& c : cases) {
        const QueryRequest r = adjust(c.raw, true);
        EXPECT_EQ(provider->adjust_word_in_query(r, "X", CandidateKind::Ai), -1) << c.raw;  // nothing cached yet
        provider->query(r);
        EXPECT_EQ(provider->adjust_word_in_query(r, "X", CandidateKind::Ai), 0) << c.raw;
    }
    // The key is the lowercased input, a colon and the two help letters in swapped order, so
    // nihcXy is found under nihcxy:yx.
    EXPECT_TRUE(shuangpin_dictionary().pair_helpcode_cache.get("nihcxy:yx"));
    EXPECT_EQ(shuangpin_dictionary().lower_helpcode_cache.get("nihcd")->at(2).text, "X");

    // Without codes the query read every letter as a key and built the series: the word goes
    // there, and the next query shows it.
    for (const helpcode::HelpcodeTable& table :
         {helpcode::HelpcodeTable{}, std::make_shared<const helpcode::HelpcodeMap>()}) {
        // Both ways of having no codes are tried: a default-constructed table and a pointer to an
        // empty map. Setting either also drops the caches, so no list of the earlier round can
        // answer.
        provider->set_helpcode_table(table);
        for (const char* raw : {"nihcd", "nihcXy", "nihcD"}) {
            const QueryRequest r = adjust(raw, true);
            ASSERT_FALSE(provider->query(r).empty()) << raw;
            EXPECT_EQ(provider->adjust_word_in_query(r, "X", CandidateKind::Ai), 0) << raw;
            const V list = texts(provider->query(r));
            EXPECT_NE(std::find(list.begin(), list.end(), "X"), list.end()) << raw;
            // Even nihcXy, which made a pair list above, must not make one now.
            EXPECT_EQ(shuangpin_dictionary().pair_helpcode_cache.size(), 0u) << raw;
        }
    }

    EXPECT_EQ(provider->adjust_word_in_query(request_for(SchemeType::Wubi, "nihc"), "X", CandidateKind::Ai), -1);
    EXPECT_EQ(provider->adjust_word_in_query(request_for(SchemeType::JapaneseRomaji, "ni"), "X", CandidateKind::Ai),
              -1);
}

TEST_F(PinyinCandidateProviderTest, ClearingCandidateCachesKeepsTheWords) {
    provider->query(request_for(SchemeType::Shuangpin, "nihc"));
    // Both caches must hold something first, or the size checks below would pass without any
    // clearing.
    ASSERT_GT(shuangpin_dictionary().series_cache.size(), 0u);
    ASSERT_GT(shuangpin_dictionary().word_cache.size(), 0u);
    provider->clear_candidate_caches();
    EXPECT_EQ(shuangpin_dictionary().series_cache.size(), 0u);
    EXPECT_GT(shuangpin_dictionary().word_cache.size(), 0u);
    provider->clear_caches();
    EXPECT_EQ(shuangpin_dictionary().word_cache.size(), 0u);
}

// This test stands outside the fixture, whose SetUp would build the database that has to be
// missing here.
TEST(PinyinCandidateProviderMissingDatabaseTest, FindsNothingCreatesNoFileAndUsesAFileInstalledLaterFromTheNextStart) {
    testsupport::TempDir dir;
    const auto directories = user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()});
    PinyinCandidateProvider provider(shuangpin::xiaohe_layout(), directories);
    for (SchemeType scheme : {SchemeType::Quanpin, SchemeType::Shuangpin}) {
        QueryRequest r = request_for(scheme, "nihc", "ni'hc");
        r.fuzzy_options = 8;  // double pinyin then makes its full-pinyin dictionary too
        EXPECT_TRUE(provider.query(r).empty()) << static_cast<int>(scheme);
        EXPECT_FALSE(provider.find_word(scheme, "ni'hao", "你好"));
    }
    // The fallback dictionary was made although no file was there, so it too had the chance to
    // create one before the check below.
    EXPECT_NE(provider.shuangpin_engine().quanpin_fallback(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "orvel.db"));

    // Installed while the provider lives, the file waits for the next start: the running
    // dictionaries keep the state they were built in.
    testsupport::build_main_dictionary(dir / "orvel.db", {{"ni'hao", "你好", 100}});
    const QueryRequest requests[] = {request_for(SchemeType::Quanpin, "nihao", "ni'hao"),
                                     request_for(SchemeType::Shuangpin, "nihc")};
    for (const QueryRequest& r : requests) EXPECT_TRUE(provider.query(r).empty()) << r.input;
    EXPECT_FALSE(provider.find_word(SchemeType::Quanpin, "ni'hao", "你好"));

    // A second provider over the same folders stands for the restart; its constructor finds the
    // file and opens it.
    PinyinCandidateProvider restarted(shuangpin::xiaohe_layout(), directories);
    for (const QueryRequest& r : requests) {
        const auto list = restarted.query(r);
        ASSERT_FALSE(list.empty()) << r.input;
        EXPECT_EQ(list.front().text, "你好") << r.input;
    }
}

}  // namespace
}  // namespace quanpin
