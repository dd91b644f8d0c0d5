// The lists made while the PinyinIME engine cannot answer yet (its helper still opening it,
// starting again after it died, or not started at all) get the engine's sentence once it can,
// however often they were asked for meanwhile. The stand-in helper reads each syllable of its
// pinyin as one UTF-16 unit in hexadecimal, and answers an open only once its gate file exists.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "catalogues/shuangpin_layout.h"
#include "engine/dictionaries/quanpin_dictionary.h"
#include "engine/dictionaries/shuangpin_dictionary.h"
#include "platform/child_channel.h"
#include "platform/process.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace quanpin {
namespace {

using namespace std::chrono_literals;
using schemes::WordItem;

// However busy the machine, the stand-in starts and opens well within this.
constexpr auto kOpenWait = 30s;

bool has_engine_sentence(const std::vector<WordItem>& list, const std::string& text) {
    return std::any_of(list.begin(), list.end(), [&](const WordItem& item) {
        return item.text == text && item.kind == schemes::CandidateKind::Sentence && item.from_decoder;
    });
}

std::filesystem::path fake_helper() { return testsupport::build_dir() / "tests" / "corvane-fake-pinyin-engine"; }

// Puts the stand-in in place of the helper for the life of the test.
struct FakeHelper {
    FakeHelper() { decoders::GooglePinyinEngineRef::set_helper_program(fake_helper()); }
    ~FakeHelper() { decoders::GooglePinyinEngineRef::set_helper_program({}); }
    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;
};

class LateEngineSentenceTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::build_main_dictionary(dir / "orvel.db", {{"ba", "八", 100}}); }
    user_dictionary::RuntimeDirectories data() const {
        return user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()});
    }
    std::filesystem::path gate() const { return dir / "opened"; }

    testsupport::TempDir dir;
    FakeHelper helper;
    testsupport::ScopedEnv gate_env{"CORVANE_FAKE_PINYIN_OPEN_GATE", (dir / "opened").string()};
};

schemes::SentenceOptions with_engine_sentence() {
    schemes::SentenceOptions options;
    options.sentence_google = true;
    return options;
}

// A dictionary of one scheme, which alone holds the engine: its query of `bade`, and the placing
// of a late candidate (a cloud word) in that query's list.
struct Opened {
    std::shared_ptr<void> dictionary;
    decoders::GooglePinyinEngineRef* engine;
    std::function<std::vector<WordItem>()> query;
    std::function<int(const std::string&)> place;
};

Opened open_quanpin(const user_dictionary::RuntimeDirectories& data) {
    auto dictionary = std::make_shared<QuanpinDictionary>("", data);
    dictionary->set_sentence_options(with_engine_sentence());
    return {dictionary, &dictionary->pinyin_engine(),
            [d = dictionary.get()] { return d->query_candidates("bade", "", 0, 0); },
            [d = dictionary.get()](const std::string& text) {
                return d->adjust_word_in_query("bade", "", 0, text, schemes::CandidateKind::Cloud);
            }};
}

Opened open_shuangpin(const user_dictionary::RuntimeDirectories& data) {
    auto dictionary = std::make_shared<shuangpin::ShuangpinDictionary>(shuangpin::xiaohe_layout(), data);
    dictionary->set_sentence_options(with_engine_sentence());
    return {dictionary, &dictionary->pinyin_engine(),
            [d = dictionary.get()] { return d->generate_series("bade", "ba'de", "bade"); },
            [d = dictionary.get()](const std::string& text) {
                return d->adjust_word("bade", text, schemes::CandidateKind::Cloud);
            }};
}

// The double-pinyin query of `bade` ranked by the end help letter x, which reads the engine's
// sentence of `bade` too.
Opened open_shuangpin_help_letter(const user_dictionary::RuntimeDirectories& data) {
    auto dictionary = std::make_shared<shuangpin::ShuangpinDictionary>(shuangpin::xiaohe_layout(), data);
    dictionary->set_sentence_options(with_engine_sentence());
    return {dictionary, &dictionary->pinyin_engine(),
            [d = dictionary.get()] { return d->series_with_end_helpcode("bade", "ba'de", "badex", "x"); },
            [d = dictionary.get()](const std::string& text) {
                return d->adjust_word_with_helpcode("badex", text, schemes::CandidateKind::Cloud, "x");
            }};
}

struct Scheme {
    const char* name;
    const char* sentence;  // the stand-in's reading of the pinyin the dictionary sends
    Opened (*open)(const user_dictionary::RuntimeDirectories&);
};

const Scheme kSchemes[] = {
    {"quanpin", "\uBADE", open_quanpin},             // the letters whole: one unit
    {"shuangpin", "\u00BA\u00DE", open_shuangpin},  // the syllables ba'de
    {"shuangpin help letter", "\u00BA\u00DE", open_shuangpin_help_letter},
};

TEST_F(LateEngineSentenceTest, ListsMadeWhileTheEngineOpensGetItsSentenceOnceItIsOpen) {
    for (const Scheme& scheme : kSchemes) {
        std::filesystem::remove(gate());
        const Opened opened = scheme.open(data());
        EXPECT_FALSE(has_engine_sentence(opened.query(), scheme.sentence)) << scheme.name << ": still opening";
        EXPECT_FALSE(has_engine_sentence(opened.query(), scheme.sentence)) << scheme.name << ": still opening";
        testsupport::write_file(gate(), "");
        EXPECT_TRUE(testsupport::poll_until([&] { return has_engine_sentence(opened.query(), scheme.sentence); }))
            << scheme.name;
    }
}

TEST_F(LateEngineSentenceTest, ListsMadeWhileTheHelperRestartsGetTheSentenceOnceItIsBack) {
    for (const Scheme& scheme : kSchemes) {
        testsupport::write_file(gate(), "");
        const Opened opened = scheme.open(data());
        ASSERT_TRUE(opened.engine->open(kOpenWait)) << scheme.name;
        const int pid = decoders::GooglePinyinEngineRef::helper_process_id();
        ASSERT_GT(pid, 0);
        platform::kill_now(pid);
        ASSERT_TRUE(testsupport::poll_until([&] { return platform::process_executable(pid).empty(); }))
            << "the helper has ended";
        std::filesystem::remove(gate());
        // The first query finds the helper gone, the next ones find it starting again.
        EXPECT_FALSE(has_engine_sentence(opened.query(), scheme.sentence)) << scheme.name << ": helper gone";
        EXPECT_FALSE(has_engine_sentence(opened.query(), scheme.sentence)) << scheme.name << ": restarting";
        testsupport::write_file(gate(), "");
        EXPECT_TRUE(testsupport::poll_until([&] { return has_engine_sentence(opened.query(), scheme.sentence); }))
            << scheme.name;
    }
}

// A helper that could not be started at one key is started at a later one.
TEST_F(LateEngineSentenceTest, ListsMadeWhenTheHelperCouldNotStartGetTheSentenceOnceItRuns) {
    testsupport::write_file(gate(), "");
    for (const Scheme& scheme : kSchemes) {
        decoders::GooglePinyinEngineRef::set_helper_program(dir / "no-such-helper");
        const Opened opened = scheme.open(data());
        EXPECT_FALSE(has_engine_sentence(opened.query(), scheme.sentence)) << scheme.name << ": no helper";
        decoders::GooglePinyinEngineRef::set_helper_program(fake_helper());
        EXPECT_TRUE(testsupport::poll_until([&] { return has_engine_sentence(opened.query(), scheme.sentence); }))
            << scheme.name;
    }
}

// A dictionary file refused (the engine could not open it, or crashed opening it three times),
// then mended in place while the dictionary lives: an input asked for while it was refused gets
// the engine's sentence when it is asked for again, not only inputs the dictionary has not seen.
TEST_F(LateEngineSentenceTest, ListsMadeWhileTheDictionaryWasRefusedGetTheSentenceOnceItIsMended) {
    testsupport::write_file(gate(), "");
    const std::filesystem::path file = dir / "dict_pinyin.dat";
    const struct {
        const char* content;  // what the stand-in makes of the file
        const char* line;     // what the log says of it
    } refusals[] = {
        {"unreadable", ": the PinyinIME engine cannot open this dictionary"},
        {"damaged", ": the PinyinIME engine crashed 3 times on this dictionary"},
    };
    for (const auto& refused : refusals) {
        for (const Scheme& scheme : kSchemes) {
            SCOPED_TRACE(std::string(refused.content) + ", " + scheme.name);
            testsupport::write_file(file, refused.content);
            const testsupport::LogCapture log;
            const Opened opened = scheme.open(data());
            ASSERT_TRUE(testsupport::poll_until([&] {
                opened.query();
                return log.count(file.string() + refused.line) == 1;
            })) << testing::PrintToString(log.lines());
            EXPECT_FALSE(has_engine_sentence(opened.query(), scheme.sentence)) << "refused";
            testsupport::write_file(file, "mended");
            EXPECT_TRUE(testsupport::poll_until([&] { return has_engine_sentence(opened.query(), scheme.sentence); }));
        }
    }
}

// A cloud word that comes after the open was answered, before the next key, joins the list made
// again with the engine's sentence; it neither stands alone nor goes with the list it was put in.
TEST_F(LateEngineSentenceTest, ACandidatePlacedOnceTheEngineIsOpenJoinsTheListWithItsSentence) {
    for (const Scheme& scheme : kSchemes) {
        std::filesystem::remove(gate());
        const Opened opened = scheme.open(data());
        EXPECT_FALSE(has_engine_sentence(opened.query(), scheme.sentence)) << scheme.name << ": still opening";
        testsupport::write_file(gate(), "");
        ASSERT_TRUE(opened.engine->open(kOpenWait)) << scheme.name;
        ASSERT_EQ(opened.place("云"), 0) << scheme.name;
        const std::vector<WordItem> list = opened.query();
        EXPECT_TRUE(has_engine_sentence(list, scheme.sentence)) << scheme.name;
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const WordItem& item) { return item.text == "云"; }))
            << scheme.name;
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const WordItem& item) { return item.text == "八"; }))
            << scheme.name << ": the words stay";
    }
}

}  // namespace
}  // namespace quanpin
