/*
 * Tests the provider from typed text to finished list: the real romaji scheme turns the text into
 * a request, and the provider answers it from a small dictionary file and database in a temporary
 * folder. The fixture writes both files anew for each test with an empty lexicon table, and
 * add_lexicon() fills it where rows matter. The expectations cover place, weight, kind and key,
 * since the list is not sorted by weight. Later tests lock, cut short, replace or leave out the
 * files to pin down when they are opened, shared and read again.
 */
#include "engine/japanese/candidate_provider.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "engine/japanese/romaji_scheme.h"
#include "engine/schemes/typed_keys.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/japanese_dictionary_fixture.h"
#include "tests/support/sqlite_locking.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using japanese::JapaneseCandidateProvider;

constexpr schemes::SchemeType kJapanese = schemes::SchemeType::JapaneseRomaji;

// The last number is the cost that the expected weights subtract. か and かな have two words each,
// which shows the order within one reading; かなしい and かなり extend かな and serve as its completions.
const std::vector<testsupport::JapaneseWord> kWords = {
    {"あ", "亜", 0, 0, 100},       {"か", "蚊", 0, 0, 500},          {"か", "可", 0, 0, 600},
    {"かき", "柿", 0, 0, 20},      {"かく", "角", 0, 0, 10},         {"かな", "仮名", 0, 0, 100},
    {"かな", "哉", 0, 0, 300},     {"かなしい", "悲しい", 0, 0, 200}, {"かなり", "可也", 0, 0, 50},
};

// Typing through the scheme fills in both forms of the input: "KA" keeps its capitals in raw_input
// and becomes "ka" in input.
schemes::QueryRequest request_for(const std::string& typed) {
    auto scheme = japanese::make_romaji_scheme();
    schemes::type_text(*scheme, typed);
    return scheme->build_query();
}

// Kinds are written as numbers in the tests: 0 is a word, 2 the cloud candidate and 8 a literal
// form.
struct Expected {
    std::string text;
    std::int64_t weight;
    std::int32_t kind;
    std::string key;
};

void expect_item(const schemes::WordItem& item, const Expected& e) {
    EXPECT_EQ(item.text, e.text);
    EXPECT_EQ(item.weight, e.weight) << e.text;
    EXPECT_EQ(item.kind, e.kind) << e.text;
    EXPECT_EQ(item.key, e.key) << e.text;
    EXPECT_EQ(item.pinyin, e.key) << e.text << ": the key is also the reading";
    EXPECT_EQ(item.source_scheme, kJapanese) << e.text;
}

std::vector<std::string> texts_of(const std::vector<schemes::WordItem>& items) {
    std::vector<std::string> out;
    for (const schemes::WordItem& item : items) out.push_back(item.text);
    return out;
}

class JapaneseProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<testsupport::JapaneseWord> words = kWords;
        // The sort orders the readings by their bytes. It is stable so that words sharing a
        // reading, such as 蚊 and 可, stay in the order of kWords.
        std::stable_sort(words.begin(), words.end(),
                         [](const auto& a, const auto& b) { return a.reading < b.reading; });
        testsupport::write_japanese_dictionary(dir_ / "dict_japanese.dat", words, 1);
        testsupport::execute_sql(dir_ / "orvel.db",
                                 "CREATE TABLE japanese_lexicon(code TEXT, value TEXT, weight INTEGER)");
    }

    // `values` is SQL text holding one or more rows in the order code, value, weight.
    void add_lexicon(const std::string& values) {
        testsupport::execute_sql(dir_ / "orvel.db", "INSERT INTO japanese_lexicon(code, value, weight) VALUES " + values);
    }

    // The provider can be neither copied nor moved; returning the temporary builds it directly in
    // the caller's variable.
    JapaneseCandidateProvider provider() { return JapaneseCandidateProvider(dir_ / "orvel.db", dir_ / "dict_japanese.dat"); }

    testsupport::TempDir dir_;
};

TEST_F(JapaneseProviderTest, OnlyJapaneseRequestsWithInput) {
    JapaneseCandidateProvider p = provider();
    EXPECT_TRUE(p.query(request_for("")).empty());
    for (schemes::SchemeType type : {schemes::SchemeType::Quanpin, schemes::SchemeType::Shuangpin,
                                     schemes::SchemeType::Wubi}) {
        // The request is a good one apart from its type, so the empty answer can come only from
        // the scheme check.
        schemes::QueryRequest request = request_for("ka");
        request.scheme_type = type;
        EXPECT_TRUE(p.query(request).empty()) << schemes::scheme_type_name(type);
    }
}

TEST_F(JapaneseProviderTest, AHyphenIsTheLongVowelMarkOrItself) {
    JapaneseCandidateProvider p = provider();
    // The placement is accepted, yet it must not show: the hyphen is answered before placed
    // candidates are looked at.
    ASSERT_EQ(p.adjust_word(kJapanese, "-", "cloud", 2), 0);
    const std::vector<schemes::WordItem> items = p.query(request_for("-"));
    ASSERT_EQ(items.size(), 2u);
    expect_item(items[0], {"ー", 1000000, 8, "-"});
    expect_item(items[1], {"-", 999999, 8, "-"});
}

TEST_F(JapaneseProviderTest, ASingleKanaComesFirstInBothScripts) {
    JapaneseCandidateProvider p = provider();
    std::vector<schemes::WordItem> items = p.query(request_for("a"));
    ASSERT_GE(items.size(), 3u);
    expect_item(items[0], {"あ", 1000000, 8, "a"});
    expect_item(items[1], {"ア", 999999, 8, "a"});
    // One kana is below the two-kana bound, so 亜 arrives as a decoded path and not from the exact
    // look-up.
    expect_item(items[2], {"亜", 900000 - 100, 0, "a"});

    ASSERT_EQ(p.adjust_word(kJapanese, "a", "雲", 2), 0);
    items = p.query(request_for("a"));
    ASSERT_GE(items.size(), 4u);
    // Its weight of 1 is the lowest in the list, but the slot right after the two literal forms is
    // fixed. 亜 moves down by one.
    expect_item(items[2], {"雲", 1, 2, "a"});
    EXPECT_EQ(items[3].text, "亜");
}

TEST_F(JapaneseProviderTest, TwoKanaGiveTheSentenceExactWordsAndCappedCompletions) {
    // The first row repeats a text of the dictionary; the second matches because its code begins
    // with the input.
    add_lexicon("('kana', '仮名', 5), ('kanai', '家内', 7)");
    JapaneseCandidateProvider p = provider();
    const std::vector<schemes::WordItem> items = p.query(request_for("kana"));
    ASSERT_GE(items.size(), 5u);
    // 仮名 is both the best sentence and an exact word; it is listed once.
    expect_item(items[0], {"仮名", 900000 - 100, 0, "kana"});
    expect_item(items[1], {"哉", 900000 - 300, 0, "kana"});
    // Completions rank no higher than the lowest exact candidate appended before them.
    expect_item(items[2], {"可也", 900000 - 300, 0, "kana"});
    // 悲しい has a cost of 200 and would weigh 979800 as a completion. The lowest exact candidate, 哉
    // at 899700, caps it.
    expect_item(items[3], {"悲しい", 900000 - 300, 0, "kana"});
    // The word of the prefix か is keyed by the romaji that produced it.
    const auto mosquito = std::find_if(items.begin(), items.end(), [](const schemes::WordItem& i) { return i.text == "蚊"; });
    ASSERT_NE(mosquito, items.end());
    expect_item(*mosquito, {"蚊", 900000 - 500, 0, "ka"});
    // The lexicon repeats 仮名, which keeps its dictionary weight and place; its new row follows.
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const schemes::WordItem& i) { return i.text == "仮名"; }), 1);
    // かな itself already came as a sentence of two passed-through kana, so only カナ is added.
    const auto kana = std::find_if(items.begin(), items.end(), [](const schemes::WordItem& i) { return i.text == "かな"; });
    ASSERT_NE(kana, items.end());
    // The path costs 24000 and weighs 876000. It was appended first, so the literal form with its
    // weight of 1000000 is dropped as a repeat.
    expect_item(*kana, {"かな", 900000 - 24000, 0, "kana"});
    // A weight of 7 stands before one of 999999 because lexicon rows are appended before the kana
    // forms.
    expect_item(items[items.size() - 2], {"家内", 7, 0, "kanai"});
    expect_item(items[items.size() - 1], {"カナ", 999999, 8, "kana"});
}

TEST_F(JapaneseProviderTest, PendingRomajiGivesPrefixWordsFirstAndKanaFormsLast) {
    JapaneseCandidateProvider p = provider();
    const std::vector<schemes::WordItem> items = p.query(request_for("kak"));
    ASSERT_GE(items.size(), 4u);
    // 柿 weighs 979980 and 角 979990, yet 柿 leads: words come in the order of the completions き and
    // く.
    expect_item(items[0], {"柿", 980000 - 20, 0, "kak"});
    expect_item(items[1], {"角", 980000 - 10, 0, "kak"});
    // This path covers か and leaves the "k" pending, so its key is the romaji of か alone.
    expect_item(items[2], {"蚊", 900000 - 500, 0, "ka"});
    const std::vector<std::string> texts = texts_of(items);
    // か is offered as a decoded path and again as a literal form; the second is dropped, which
    // leaves カ as the last item.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "か"), 1);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "仮名"), texts.end()) << "な cannot follow k";
    expect_item(items.back(), {"カ", 999999, 8, "ka"});
}

TEST_F(JapaneseProviderTest, CapitalsKeepTheirKeysAndShareTheLowerCaseCache) {
    // For the input "KA" the rows match in turn as typed, in lower case, and behind a "q". "kx"
    // shares just the first letter and must stay out.
    add_lexicon("('KA', '大', 10), ('ka', '小', 20), ('qka', 'q', 30), ('kx', 'no', 40)");
    JapaneseCandidateProvider p = provider();
    // The request files the candidate under its lower-case input, so typing "ka" finds it as well.
    ASSERT_EQ(p.adjust_word_in_query(request_for("KA"), "雲", 2), 0);
    const std::vector<schemes::WordItem> lower = p.query(request_for("ka"));
    ASSERT_GE(lower.size(), 3u);
    EXPECT_EQ(lower[2].text, "雲");

    const std::vector<schemes::WordItem> items = p.query(request_for("KA"));
    ASSERT_GE(items.size(), 3u);
    expect_item(items[0], {"か", 1000000, 8, "KA"});
    expect_item(items[1], {"カ", 999999, 8, "KA"});
    // The placed item keeps the lower-case code it was stored with, while the literal forms carry
    // the capitals typed.
    expect_item(items[2], {"雲", 1, 2, "ka"});
    const std::vector<std::string> texts = texts_of(items);
    for (const char* text : {"大", "小", "q"}) EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "no"), texts.end());
}

TEST_F(JapaneseProviderTest, PlacedCandidatesAreRememberedPerInputUntilCleared) {
    JapaneseCandidateProvider p = provider();
    // Each of these four calls breaks one condition: the kind, the scheme, the code, the text.
    // None may store anything.
    EXPECT_EQ(p.adjust_word(kJapanese, "ka", "x", 0), -1) << "only the cloud kind";
    EXPECT_EQ(p.adjust_word(schemes::SchemeType::Quanpin, "ka", "x", 2), -1);
    EXPECT_EQ(p.adjust_word(kJapanese, "", "x", 2), -1);
    EXPECT_EQ(p.adjust_word(kJapanese, "ka", "", 2), -1);
    EXPECT_EQ(p.add_word(kJapanese, "ka", "x"), 0);
    EXPECT_EQ(p.promote_word(kJapanese, "ka", "x"), 0);
    EXPECT_EQ(p.delete_word(kJapanese, "ka", "x"), 0);

    ASSERT_EQ(p.adjust_word(kJapanese, "kaki", "first", 2), 0);
    // A second placement for the same input replaces the first instead of joining it.
    ASSERT_EQ(p.adjust_word(kJapanese, "kaki", "second", 2), 0);
    std::vector<std::string> texts = texts_of(p.query(request_for("kaki")));
    ASSERT_GE(texts.size(), 2u);
    // "kaki" is two kana, so the placed item takes the second slot, behind the best dictionary
    // candidate.
    EXPECT_EQ(texts[1], "second");
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "first"), texts.end());

    p.clear_caches();
    texts = texts_of(p.query(request_for("kaki")));
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "second"), texts.end());
    EXPECT_EQ(texts.front(), "柿") << "the dictionary stays loaded";
}

TEST_F(JapaneseProviderTest, FindWordLooksUpTheLexicon) {
    // The three wanted rows match exactly, behind a "q" and by prefix. "xka" matches none of
    // these, and a NULL code fails every comparison.
    add_lexicon("('ka', '蚊', 1), ('qka', 'q蚊', 2), ('kab', 'kab蚊', 3), ('xka', 'no', 4), (NULL, 'null', 5)");
    JapaneseCandidateProvider p = provider();
    for (const char* text : {"蚊", "q蚊", "kab蚊"}) EXPECT_TRUE(p.find_word(kJapanese, "ka", text).has_value()) << text;
    const std::optional<schemes::WordItem> found = p.find_word(kJapanese, "ka", "q蚊");
    ASSERT_TRUE(found.has_value());
    // The key is the row's own code, "qka", and not the "ka" that was asked for.
    expect_item(*found, {"q蚊", 2, 0, "qka"});
    EXPECT_FALSE(p.find_word(kJapanese, "ka", "no").has_value());
    EXPECT_FALSE(p.find_word(kJapanese, "ka", "null").has_value());
    EXPECT_FALSE(p.find_word(schemes::SchemeType::Quanpin, "ka", "蚊").has_value());
}

TEST_F(JapaneseProviderTest, LikePatternsEscapeTheirWildcards) {
    EXPECT_EQ(japanese::like_prefix_pattern("ka"), "ka%");
    // Each of the three special characters gets a "#" before it, the escape character itself
    // included; the closing "%" is the one real wildcard.
    EXPECT_EQ(japanese::like_prefix_pattern("a_b%c#"), "a#_b#%c##%");
    // Unescaped, the pattern for "a_" would take in "axb" too, since "_" matches any one
    // character.
    add_lexicon("('a_b', 'underscore', 1), ('axb', 'other', 2)");
    JapaneseCandidateProvider p = provider();
    EXPECT_TRUE(p.find_word(kJapanese, "a_", "underscore").has_value());
    EXPECT_FALSE(p.find_word(kJapanese, "a_", "other").has_value());
}

// Empty paths stand for the data folder's orvel.db and dict_japanese.dat.
TEST_F(JapaneseProviderTest, EmptyPathsAreTheDataFoldersFiles) {
    add_lexicon("('kana', 'カナ語', 5)");
    JapaneseCandidateProvider p({}, {}, app::DataPaths{dir_.path()});
    const std::vector<std::string> texts = texts_of(p.query(request_for("kana")));
    // Comparing with a provider given explicit paths shows that both empty paths lead to the same
    // two files.
    EXPECT_EQ(texts, texts_of(provider().query(request_for("kana"))));
    for (const char* text : {"仮名", "カナ語"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    EXPECT_TRUE(p.find_word(kJapanese, "kana", "カナ語").has_value());
}

// The lexicon is read without a busy time-out: while a writer holds orvel.db, a query gets the
// rows read so far (none) at once, and the next query reads them again.
TEST_F(JapaneseProviderTest, ALockedLexiconIsNotWaitedFor) {
    add_lexicon("('kak', '格', 5)");
    const testsupport::SqliteBusyWaits waits;
    JapaneseCandidateProvider p = provider();
    const auto has_row = [](const std::vector<schemes::WordItem>& items) {
        return std::any_of(items.begin(), items.end(),
                           [](const schemes::WordItem& item) { return item.text == "格"; });
    };
    // This query opens the connection and prepares the statement before the lock is taken, so the
    // calls below meet the lock while reading rows.
    ASSERT_TRUE(has_row(p.query(request_for("kak"))));
    {
        // The lock lasts as long as `writer`, which ends with this block.
        const std::shared_ptr<void> writer = testsupport::SqliteBusyWaits::lock_exclusively(dir_ / "orvel.db");
        ASSERT_TRUE(writer);
        const std::vector<schemes::WordItem> items = p.query(request_for("kak"));
        EXPECT_FALSE(has_row(items));
        EXPECT_EQ(texts_of(items).back(), "カ") << "the rest of the list still comes";
        EXPECT_FALSE(p.find_word(kJapanese, "kak", "格").has_value());
    }
    EXPECT_EQ(waits.sleeps(), 0) << "a locked lexicon was waited for";
    // The same prepared statement works again after the failed read, because it is reset before
    // each binding.
    EXPECT_TRUE(has_row(p.query(request_for("kak"))));
}

// Sessions come and go with every change of mode; the dictionary is copied once for all the
// providers that use it and given back when the last of them goes. The file itself is never
// mapped.
TEST_F(JapaneseProviderTest, ProvidersShareOneDictionaryCopyWhileTheyLive) {
    const fs::path dictionary = dir_ / "dict_japanese.dat";
    auto first = std::make_unique<JapaneseCandidateProvider>(dir_ / "orvel.db", dictionary);
    auto second = std::make_unique<JapaneseCandidateProvider>(dir_ / "orvel.db", dictionary);
    // Both providers exist by now, but the dictionary is loaded by query() and not by the
    // constructor.
    EXPECT_EQ(testsupport::copies_mapped_of(dictionary), 0u) << "nothing is loaded before the first query";
    ASSERT_EQ(texts_of(first->query(request_for("kana"))).at(0), "仮名");
    ASSERT_EQ(texts_of(second->query(request_for("kana"))).at(0), "仮名");
    EXPECT_EQ(testsupport::copies_mapped_of(dictionary), 1u);
    EXPECT_EQ(testsupport::mappings_of(dictionary), 0u);
    // The second provider still holds the shared copy, so it has to survive this.
    first.reset();
    EXPECT_EQ(testsupport::copies_mapped_of(dictionary), 1u);
    second.reset();
    EXPECT_EQ(testsupport::copies_mapped_of(dictionary), 0u);
}

// Copying a dictionary over the one in use truncates it first. The providers that loaded it,
// and those made while one of them lives, keep its words until the last of them goes, even
// once the file is whole again; the next load reads the file as it is then.
TEST_F(JapaneseProviderTest, ADictionaryCutShortInUseKeepsItsWords) {
    const fs::path dictionary = dir_ / "dict_japanese.dat";
    // Several pages long, so that the cut both leaves a partial page and takes whole pages.
    std::vector<testsupport::JapaneseWord> words = kWords;
    // These readings run from ん1000 to ん1399. They make the file longer without adding candidates
    // for "kana".
    for (int i = 0; i < 400; ++i) words.push_back({"ん" + std::to_string(1000 + i), "n" + std::to_string(i)});
    std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.reading < b.reading; });
    testsupport::write_japanese_dictionary(dictionary, words, 1);
    ASSERT_GT(fs::file_size(dictionary), 12000u);

    auto first = std::make_unique<JapaneseCandidateProvider>(dir_ / "orvel.db", dictionary);
    // The query has to run before the file is cut, since it is what loads the dictionary. Its list
    // is the yardstick for the checks that follow.
    const std::vector<std::string> loaded = texts_of(first->query(request_for("kana")));
    ASSERT_EQ(std::vector<std::string>(loaded.begin(), loaded.begin() + 4),
              (std::vector<std::string>{"仮名", "哉", "可也", "悲しい"}));

    // The cut changes the file in place. Had the words been read through a mapping of it, touching
    // a page beyond the new end would raise SIGBUS.
    ASSERT_EQ(::truncate(dictionary.c_str(), 100), 0);
    EXPECT_EQ(texts_of(first->query(request_for("kana"))), loaded);
    // A provider made after the cut gets the copy that `first` still holds and does not read the
    // shortened file.
    auto second = std::make_unique<JapaneseCandidateProvider>(dir_ / "orvel.db", dictionary);
    EXPECT_EQ(texts_of(second->query(request_for("kana"))), loaded) << "from the registry";

    testsupport::write_japanese_dictionary(dictionary, {{"かな", "金", 0, 0, 10}}, 1);
    // `second` alone now keeps the old copy alive, although the file on disk already has different
    // words.
    first.reset();
    EXPECT_EQ(texts_of(second->query(request_for("kana"))), loaded) << "the file back, the old one still held";
    // With the last holder gone, the next provider has to load the file again and sees 金.
    second.reset();
    JapaneseCandidateProvider third(dir_ / "orvel.db", dictionary);
    const std::vector<std::string> reloaded = texts_of(third.query(request_for("kana")));
    EXPECT_EQ(reloaded.at(0), "金");
    EXPECT_EQ(std::count(reloaded.begin(), reloaded.end(), "仮名"), 0);
}

TEST(JapaneseProvider, MissingFilesLeaveTheKanaForms) {
    testsupport::TempDir dir;
    testsupport::execute_sql(dir / "orvel.db", "CREATE TABLE other(x)");
    // Three ways to have no lexicon: a database without the table, a missing file and an empty
    // path with no data folder behind it.
    for (const fs::path& database : {dir / "orvel.db", dir / "missing.db", fs::path()}) {
        JapaneseCandidateProvider p(database, dir / "missing.dat");
        // With no dictionary and no lexicon, what remains comes from the romaji conversion alone.
        EXPECT_EQ(texts_of(p.query(request_for("kana"))), (std::vector<std::string>{"かな", "カナ"})) << database;
        EXPECT_FALSE(p.find_word(kJapanese, "kana", "かな").has_value());
        // The read-only open mode must not leave an empty database behind.
        EXPECT_FALSE(fs::exists(dir / "missing.db")) << "never created";
    }
}

TEST(JapaneseProvider, TheLexiconIsFoundOnceItAppears) {
    testsupport::TempDir dir;
    JapaneseCandidateProvider p(dir / "orvel.db", fs::path());
    // The failure must not be remembered: the same provider has to find the row once the file and
    // table exist.
    EXPECT_FALSE(p.find_word(kJapanese, "ka", "蚊").has_value());
    testsupport::execute_sql(dir / "orvel.db", "CREATE TABLE japanese_lexicon(code TEXT, value TEXT, weight INTEGER);"
                                               "INSERT INTO japanese_lexicon VALUES ('ka', '蚊', 1)");
    EXPECT_TRUE(p.find_word(kJapanese, "ka", "蚊").has_value());
}

// On the dictionary built from mecab-ipadic, when the data folder has been prepared.
TEST(JapaneseProvider, RealDictionaryConvertsCommonWords) {
#ifdef CORVANE_PREPARED_DATA
    const fs::path data(CORVANE_PREPARED_DATA);
    // A data folder that is configured but not prepared skips the test instead of failing it.
    if (!fs::is_regular_file(data / "dict_japanese.dat")) GTEST_SKIP() << "data folder not prepared";
    JapaneseCandidateProvider p(data / "orvel.db", data / "dict_japanese.dat");
    const std::vector<std::string> tokyo = texts_of(p.query(request_for("toukyou")));
    // The search below reaches to begin() + 3, which needs at least three items.
    ASSERT_GE(tokyo.size(), 3u);
    // Any of the first three places will do for 東京, whereas 日本語 has to come first.
    EXPECT_NE(std::find(tokyo.begin(), tokyo.begin() + 3, "東京"), tokyo.begin() + 3);
    const std::vector<std::string> nihongo = texts_of(p.query(request_for("nihongo")));
    ASSERT_FALSE(nihongo.empty());
    EXPECT_EQ(nihongo.front(), "日本語");
#else
    GTEST_SKIP() << "no data folder configured";
#endif
}

}  // namespace
