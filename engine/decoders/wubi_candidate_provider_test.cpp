/*
 * Runs the Wubi candidate provider against small dictionary databases and compares the rows it
 * returns by text, key and weight. The fixture passes an empty path, so the provider settles on
 * the same file that build() writes. Nothing is opened before the first query, which is why a test
 * can fill the table after the provider has been constructed. Changes made through the provider
 * are checked in the next query's list and in the journal of the user database.
 */
#include "engine/decoders/wubi_candidate_provider.h"

#include <gtest/gtest.h>

#include "app/diagnostic_log.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/user_database_fixture.h"

namespace decoders {
namespace {

using schemes::SchemeType;
using schemes::WordItem;
using testsupport::query_rows;
using Rows = std::vector<std::vector<std::string>>;

// text, key and weight of each item.
Rows shown(const std::vector<WordItem>& items) {
    // Weights become text so that expected lists and the rows read back by query_rows share the
    // one type Rows.
    Rows out;
    for (const WordItem& item : items) out.push_back({item.text, item.key, std::to_string(item.weight)});
    return out;
}

// Input and letters carry the same code and has_input follows from it, so request("") is the
// request without input.
schemes::QueryRequest request(const std::string& code, bool wildcard = false) {
    schemes::QueryRequest r;
    r.scheme_type = SchemeType::Wubi;
    r.input = code;
    r.letters = code;
    r.has_input = !code.empty();
    r.wildcard = wildcard;
    return r;
}

// The paths come from the base class, which is constructed first; the provider's initialiser below
// already reads `data`.
class WubiProvider : public testsupport::UserDatabaseTest {
protected:
    void build(const std::vector<testsupport::CodeRow>& rows) { testsupport::build_main_dictionary(main, {}, rows); }
    WubiCandidateProvider provider{"", user_dictionary::RuntimeDirectories::defaults(data)};
};

TEST_F(WubiProvider, ExactCodesComeFirstThenWeightAndEachWordOnce) {
    build({{"gglla", "甲", 100}, {"ggll", "乙", 1}, {"ggllb", "丙", 50}, {"ggll", "丁", 2},
           {"gg", "甲", 1}, {"ggm", "戊", 500}, {"gh", "己", 900}});
    EXPECT_EQ(provider.database_path(), main);
    // An exact code outranks weight: 丁 with 2 and 乙 with 1 stand before 甲 with 100, whose code
    // only begins with ggll.
    EXPECT_EQ(shown(provider.query(request("ggll"))),
              (Rows{{"丁", "ggll", "2"}, {"乙", "ggll", "1"}, {"甲", "gglla", "100"}, {"丙", "ggllb", "50"}}));
    // 甲 matches twice, exactly with weight 1 and through gglla with 100. The exact row sorts first
    // and the later one is dropped, so the word shows weight 1.
    EXPECT_EQ(shown(provider.query(request("gg"))), (Rows{{"甲", "gg", "1"},
                                                           {"戊", "ggm", "500"},
                                                           {"丙", "ggllb", "50"},
                                                           {"丁", "ggll", "2"},
                                                           {"乙", "ggll", "1"}}))
        << "甲 once, at its first row";
    const auto items = provider.query(request("gh"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, schemes::CandidateKind::Word);
    EXPECT_EQ(items[0].source_scheme, SchemeType::Wubi);
    EXPECT_TRUE(items[0].pinyin.empty());
}

TEST_F(WubiProvider, ReadsAtMostFiftyRows) {
    std::vector<testsupport::CodeRow> rows;
    // No code is exactly aa, so weight alone decides and the cut keeps weights 59 down to 10. Rows
    // 45 to 59 hold words 0 to 14 and rows 10 to 44 hold words 10 to 44; words 10 to 14 are in
    // both.
    for (int i = 0; i < 60; ++i) rows.push_back({"aa" + std::string(1, char('a' + i % 26)), "字" + std::to_string(i % 45), i});
    build(rows);
    EXPECT_EQ(provider.query(request("aa")).size(), 45u) << "50 rows, five of them repeats";
}

TEST_F(WubiProvider, WildcardPatterns) {
    const std::pair<std::string, std::string> cases[] = {
        {"gzz", "g??*"}, {"zzzz", "????*"}, {"g*", "g[*]*"}, {"a?[", "a[?][[]*"}, {"a]", "a]*"}, {"", "*"}};
    // A typed *, ? or [ is put in brackets, where GLOB takes it literally. A lone ] has no special
    // meaning outside brackets and stays bare.
    for (const auto& [code, pattern] : cases) EXPECT_EQ(wubi_wildcard_pattern(code), pattern) << code;
}

TEST_F(WubiProvider, ZStandsForOneCharacterAndNothingElseIsAWildcard) {
    build({{"gxy", "甲", 5}, {"ga", "乙", 9}, {"gabc", "丙", 7}, {"hxy", "丁", 8}, {"g*", "戊", 1}});
    // gzz asks for g and at least two more characters: ga is too short despite its weight of 9,
    // and so is g*.
    EXPECT_EQ(shown(provider.query(request("gzz", true))), (Rows{{"丙", "gabc", "7"}, {"甲", "gxy", "5"}}));
    // Left unquoted, the star would also bring in the other codes that begin with g.
    EXPECT_EQ(shown(provider.query(request("g*", true))), (Rows{{"戊", "g*", "1"}}));
    EXPECT_EQ(shown(provider.query(request("g?", true))), Rows{});
    EXPECT_EQ(shown(provider.query(request("gzz"))), Rows{}) << "without the flag z is a letter";
}

TEST_F(WubiProvider, NothingIsOpenedForRequestsItDoesNotAnswer) {
    build({{"a", "工", 1}});
    auto other = request("a");
    other.scheme_type = SchemeType::Quanpin;
    auto no_letters = request("a");
    // The letters stay in the request, so the flag alone has to stop the query.
    no_letters.has_input = false;
    for (const auto& r : {request(""), other, no_letters}) {
        EXPECT_TRUE(provider.query(r).empty());
        EXPECT_FALSE(provider.is_open());
    }
    EXPECT_EQ(provider.query(request("a")).size(), 1u);
    EXPECT_TRUE(provider.is_open());
    provider.clear_caches();
    EXPECT_FALSE(provider.is_open());
}

TEST_F(WubiProvider, AMissingDatabaseIsNotCreatedAndIsFoundOnceItExists) {
    EXPECT_TRUE(provider.query(request("a")).empty());
    EXPECT_FALSE(std::filesystem::exists(main));
    build({{"a", "工", 1}});
    // The failed open left no connection behind, so the same provider tries again here and finds
    // the new file.
    EXPECT_EQ(shown(provider.query(request("a"))), (Rows{{"工", "a", "1"}}));
}

TEST_F(WubiProvider, PromotionAndDeletionAreJournalledAndSeenAtTheNextQuery) {
    build({{"aaaa", "工", 500}, {"aaaa", "式", 100}});
    ASSERT_EQ(provider.query(request("aaaa")).front().text, "工");
    // Promotion goes one above the highest weight of the code: 工 has 500, so 式 rises from 100 to
    // 501.
    EXPECT_EQ(provider.promote_word(SchemeType::Wubi, "aaaa", "式"), 0);
    EXPECT_EQ(shown(provider.query(request("aaaa"))), (Rows{{"式", "aaaa", "501"}, {"工", "aaaa", "500"}}));
    EXPECT_EQ(provider.delete_word(SchemeType::Wubi, "aaaa", "工"), 0);
    EXPECT_EQ(shown(provider.query(request("aaaa"))), (Rows{{"式", "aaaa", "501"}}));
    EXPECT_EQ(query_rows(user, "SELECT dictionary,key,value,operation FROM user_dictionary_operations ORDER BY rowid"),
              (Rows{{"wubi", "aaaa", "式", "upsert"}, {"wubi", "aaaa", "工", "delete"}}));

    // Both words are absent from the table, 无 from the start and 工 since its deletion, and -1
    // reports that.
    EXPECT_EQ(provider.promote_word(SchemeType::Wubi, "aaaa", "无"), -1);
    EXPECT_EQ(provider.delete_word(SchemeType::Wubi, "aaaa", "工"), -1);
    // These three calls report success without changing the table: the last query of the test
    // still finds a single word, so 新 was not stored.
    EXPECT_EQ(provider.add_word(SchemeType::Wubi, "aaaa", "新"), 0);
    EXPECT_EQ(provider.adjust_word(SchemeType::Wubi, "aaaa", "新", 2), 0);
    EXPECT_EQ(provider.adjust_word_in_query(request("aaaa"), "新", 2), 0);
    // Empty even for a word the table holds.
    EXPECT_FALSE(provider.find_word(SchemeType::Wubi, "aaaa", "式"));
    EXPECT_EQ(provider.query(request("aaaa")).size(), 1u);
}

TEST_F(WubiProvider, ABusyDatabaseIsLoggedNotTakenForNoCandidates) {
    build({{"a", "工", 1}});
    const auto log = dir / "diagnostic.log";
    testsupport::fresh_log(log);
    diagnostic_log::set_enabled(true);
    // Opens the connection before the lock is taken, so the failure below comes from reading, not
    // from opening.
    ASSERT_EQ(provider.query(request("a")).size(), 1u);
    {
        const auto writer = app::sqlite::open(main, app::sqlite::OpenMode::read_write, 0);
        ASSERT_TRUE(app::sqlite::execute(writer.get(), "BEGIN EXCLUSIVE"));
        // The caller gets the same empty list as for a code without words; only the log line tells
        // the two apart.
        EXPECT_TRUE(provider.query(request("a")).empty());
        app::sqlite::execute(writer.get(), "ROLLBACK");
    }
    EXPECT_EQ(provider.query(request("a")).size(), 1u);
    diagnostic_log::set_enabled(false);
    testsupport::fresh_log();
    const std::string text = testsupport::read_file(log);
    EXPECT_NE(text.find("Wubi look-up failed: " + main + ": database is locked"), std::string::npos) << text;
}

}  // namespace
}  // namespace decoders
