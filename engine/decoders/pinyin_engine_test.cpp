#include "engine/decoders/pinyin_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <utf8.h>

#include "engine/decoders/pinyin_engine_protocol.h"
#include "platform/child_channel.h"
#include "platform/process.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace {

namespace protocol = decoders::pinyin_engine_protocol;
using namespace std::chrono_literals;

// However busy the machine, a helper starts and opens its engine well within this.
constexpr auto kOpenWait = 30s;

std::filesystem::path fake_helper() { return testsupport::build_dir() / "tests" / "corvane-fake-pinyin-engine"; }

TEST(PinyinEngineProtocol, SearchResultsRoundTripAndShortMessagesAreRefused) {
    protocol::SearchResult result;
    result.decoded_length = 6;
    result.fixed_length = 1;
    result.syllable_starts = {0, 3, 6};
    result.candidates = {u"你好", u"", u"你"};
    protocol::Writer out;
    protocol::write_search_result(out, result);
    const std::string framed = out.framed();
    ASSERT_EQ(protocol::message_length(framed.data()), framed.size() - 4);

    protocol::Reader in(std::string_view(framed).substr(4));
    const protocol::SearchResult back = protocol::read_search_result(in);
    EXPECT_EQ(back.decoded_length, 6u);
    EXPECT_EQ(back.fixed_length, 1u);
    EXPECT_EQ(back.syllable_starts, result.syllable_starts);
    EXPECT_EQ(back.candidates, result.candidates);

    for (std::size_t cut = 0; cut + 4 < framed.size(); ++cut) {
        protocol::Reader shorter(std::string_view(framed).substr(4, cut));
        EXPECT_THROW(protocol::read_search_result(shorter), std::runtime_error) << cut;
    }
}

TEST(PinyinEngine, AcceptCharacterAsksTheFilterOfItsIndex) {
    std::vector<decoders::PositionFilter> filters = {{0, [](const std::string& c) { return c == "好"; }}, {3, {}}};
    EXPECT_TRUE(decoders::GooglePinyinEngineRef::accept_character(0, u'好', &filters));
    EXPECT_FALSE(decoders::GooglePinyinEngineRef::accept_character(0, u'号', &filters));
    EXPECT_TRUE(decoders::GooglePinyinEngineRef::accept_character(1, u'号', &filters)) << "no test accepts all";
    EXPECT_TRUE(decoders::GooglePinyinEngineRef::accept_character(2, u'号', &filters)) << "out of range accepts all";
    // Half a surrogate pair is no character: an error, never a test of an empty text.
    EXPECT_THROW(decoders::GooglePinyinEngineRef::accept_character(0, char16_t(0xD800), &filters),
                 utf8::invalid_utf16);
    EXPECT_TRUE(decoders::GooglePinyinEngineRef::accept_character(1, char16_t(0xD800), &filters))
        << "a filter without a test is not asked";
}

// Engine text that is not valid UTF-16 is an error out of decode, never dropped or replaced;
// the next decode is served as before. The stand-in engine spells its sentence unit by unit.
TEST(PinyinEngine, EngineTextThatIsNotUtf16IsAnError) {
    decoders::GooglePinyinEngineRef::set_helper_program(fake_helper());
    const std::vector<decoders::PositionFilter> on_second = {{5, [](const std::string& c) { return !c.empty(); }}};
    struct Case {
        const char* pinyin;
        bool filtered;        // a filter on the second unit
        const char* decoded;  // null: the error
    };
    const Case cases[] = {
        {"0061'0062", false, "ab"},
        {"d83d'de00", false, "\U0001F600"},
        {"0061'dc00'0062", false, nullptr},  // a lone low surrogate
        {"0061'd800'0062", false, nullptr},  // a high surrogate before a letter
        {"0061'd800", false, nullptr},       // a high surrogate at the end
        {"0061'0062", true, "ab"},
        {"0061'dc00", true, nullptr},        // the filter would be asked about half a pair
    };
    decoders::GooglePinyinEngineRef engine("system.dat", "user.dat");
    ASSERT_TRUE(engine.open(kOpenWait));
    for (const Case& c : cases) {
        const std::vector<decoders::PositionFilter> filters =
            c.filtered ? on_second : std::vector<decoders::PositionFilter>{};
        if (c.decoded) {
            EXPECT_EQ(engine.decode(c.pinyin, filters), c.decoded) << c.pinyin;
        } else {
            EXPECT_THROW(engine.decode(c.pinyin, filters), utf8::invalid_utf16) << c.pinyin;
        }
    }
    decoders::GooglePinyinEngineRef::set_helper_program({});
}

// Starting the helper and opening its engine take seconds on a busy machine, and the keys that
// ask for sentences meanwhile must not wait: they find none until the engine is open.
TEST(PinyinEngine, ADecodeNeverWaitsForTheHelperToOpen) {
    decoders::GooglePinyinEngineRef::set_helper_program(fake_helper());
    testsupport::TempDir dir;
    const testsupport::ScopedEnv gate("CORVANE_FAKE_PINYIN_OPEN_GATE", (dir / "opened").string());
    {
        decoders::GooglePinyinEngineRef engine("system.dat", "user.dat");
        EXPECT_EQ(engine.decode("0061", {}), "") << "the helper is still opening";
        EXPECT_EQ(engine.decode("0062", {}), "");
        testsupport::write_file(dir / "opened", "");
        EXPECT_TRUE(testsupport::poll_until([&] { return engine.decode("0061", {}) == "a"; }));
    }
    decoders::GooglePinyinEngineRef::set_helper_program({});
}

// An empty answer says whether it is only late, so that nothing built on it is kept: while the
// helper opens, and when it is found gone, a later decode may still find the sentence.
TEST(PinyinEngine, ADecodeSaysWhenItsAnswerIsOnlyLate) {
    decoders::GooglePinyinEngineRef::set_helper_program(fake_helper());
    testsupport::TempDir dir;
    const testsupport::ScopedEnv gate("CORVANE_FAKE_PINYIN_OPEN_GATE", (dir / "opened").string());
    {
        decoders::GooglePinyinEngineRef engine("system.dat", "user.dat");
        bool late = false;
        EXPECT_EQ(engine.decode("0061", {}, &late), "");
        EXPECT_TRUE(late) << "the helper is still opening";
        EXPECT_TRUE(engine.opening());
        testsupport::write_file(dir / "opened", "");
        EXPECT_TRUE(testsupport::poll_until([&] { return !engine.opening(); }));
        EXPECT_EQ(engine.decode("0061", {}, &late), "a");
        EXPECT_FALSE(late);
        EXPECT_EQ(engine.decode(std::string(decoders::GooglePinyinEngineRef::kMaxPinyinBytes + 1, 'a'), {}, &late),
                  "");
        EXPECT_FALSE(late) << "refused for good";

        const int pid = decoders::GooglePinyinEngineRef::helper_process_id();
        ASSERT_GT(pid, 0);
        platform::kill_now(pid);
        ASSERT_TRUE(testsupport::poll_until([&] { return platform::process_executable(pid).empty(); }));
        EXPECT_EQ(engine.decode("0062", {}, &late), "");
        EXPECT_TRUE(late) << "the helper was found gone";
        EXPECT_FALSE(engine.opening()) << "nothing starts it until the next decode";
        EXPECT_TRUE(testsupport::poll_until([&] { return engine.decode("0062", {}, &late) == "b"; }));
        EXPECT_FALSE(late);
    }
    decoders::GooglePinyinEngineRef::set_helper_program({});
}

// The state of the process `pid` as /proc/<pid>/stat gives it (T stopped, Z ended but not yet
// reaped); 0 when there is no such process.
char state_of(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(") ");
    return name_end == std::string::npos || name_end + 2 >= line.size() ? 0 : line[name_end + 2];
}

// A helper may stall from outside (stopped, or starved on a busy machine): that costs the input its
// sentence once, and the next helper decodes it and its extensions. Only when a second helper
// stalls on it too, with no answer past it between, does the engine itself hang there, and it is
// not asked again.
TEST(PinyinEngine, AnInputIsBlamedForAStallOnlyWhenTwoHelpersStallOnIt) {
    decoders::GooglePinyinEngineRef::set_helper_program(fake_helper());
    {
        decoders::GooglePinyinEngineRef engine("system.dat", "user.dat");
        const auto stop_helper = [&] {
            if (!engine.open(kOpenWait)) return false;
            const int pid = decoders::GooglePinyinEngineRef::helper_process_id();
            return pid > 0 && ::kill(pid, SIGSTOP) == 0 &&
                   testsupport::poll_until([&] { return state_of(pid) == 'T'; });
        };
        bool late = false;
        ASSERT_TRUE(stop_helper());
        EXPECT_EQ(engine.decode("0061", {}, &late), "");
        EXPECT_TRUE(late) << "one stall proves nothing against the input";
        EXPECT_TRUE(testsupport::poll_until([&] { return engine.decode("0061'0062", {}) == "ab"; }))
            << "the next helper decodes its extensions";

        ASSERT_TRUE(stop_helper());
        EXPECT_EQ(engine.decode("0061'0063", {}, &late), "");
        EXPECT_TRUE(late) << "the engine answered past the first stall";

        ASSERT_TRUE(stop_helper());
        EXPECT_EQ(engine.decode("0061'0063'0064", {}, &late), "");
        EXPECT_FALSE(late) << "a second helper stalled on its start";
        EXPECT_EQ(engine.decode("0061'0063'0065", {}, &late), "");
        EXPECT_FALSE(late);
        EXPECT_EQ(decoders::GooglePinyinEngineRef::helper_process_id(), -1) << "no helper is asked about it again";
        EXPECT_TRUE(testsupport::poll_until([&] { return engine.decode("0061'0064", {}) == "ad"; }));
    }
    decoders::GooglePinyinEngineRef::set_helper_program({});
}

// A helper that ends before it answers is replaced at once, but one that keeps ending is started
// less and less often, with no decode waiting for it; once it works again it is back.
TEST(PinyinEngine, AHelperThatKeepsEndingIsStartedLessAndLessOften) {
    decoders::GooglePinyinEngineRef::set_helper_program(fake_helper());
    testsupport::TempDir dir;
    const std::filesystem::path starts = dir / "starts";  // a line per start
    const auto started = [&] {
        std::ifstream in(starts);
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    };
    {
        std::optional<testsupport::ScopedEnv> broken(std::in_place, "CORVANE_FAKE_PINYIN_EXIT", starts.string());
        decoders::GooglePinyinEngineRef engine("system.dat", "user.dat");
        for (int key = 0; key < 40; ++key) {
            bool late = false;
            EXPECT_EQ(engine.decode("0061", {}, &late), "");
            EXPECT_TRUE(late) << key;
            // Keys come slower than the helper ends.
            const int pid = decoders::GooglePinyinEngineRef::helper_process_id();
            if (pid > 0) {
                ASSERT_TRUE(testsupport::poll_until([&] { return state_of(pid) == 'Z'; }));
            }
        }
        EXPECT_GE(started(), 2) << "the first lost helper is replaced at once";
        EXPECT_LE(started(), 6) << "not one start every other key";
        broken.reset();
        EXPECT_TRUE(testsupport::poll_until([&] { return engine.decode("0061", {}) == "a"; }))
            << "the pause between starts is bounded";
    }
    decoders::GooglePinyinEngineRef::set_helper_program({});
}

// A damaged dictionary makes the engine crash on most searches, each on another input, with
// answers between them: the first crash on each state of the file is logged, and after the third
// no helper is started for it, and no sentence looked for, until the file changes.
TEST(PinyinEngine, AfterThreeCrashesOnOneStateOfTheDictionaryTheEngineWaitsForAnotherFile) {
    decoders::GooglePinyinEngineRef::set_helper_program(fake_helper());
    testsupport::TempDir dir;
    const std::filesystem::path dictionary = dir / "dict_pinyin.dat";
    testsupport::write_file(dictionary, "damaged");
    const testsupport::LogCapture log;
    const std::string crashed = "PinyinIME engine crashed on a search in " + dictionary.string();
    const std::string replace = dictionary.string() + ": the PinyinIME engine crashed 3 times on this dictionary; "
                                                      "the file is damaged and the engine is not started again "
                                                      "until it changes: replace it";
    {
        decoders::GooglePinyinEngineRef engine(dictionary, dir / "user_dict.dat");
        const auto answers = [&] {
            return testsupport::poll_until([&] { return engine.decode("0061", {}) == "a"; });
        };
        for (const char* faulting : {"ffff'0061", "ffff'0062", "ffff'0063"}) {
            ASSERT_TRUE(answers()) << "an answer between the crashes";
            bool late = true;
            EXPECT_EQ(engine.decode(faulting, {}, &late), "");
            EXPECT_FALSE(late) << faulting;
        }
        for (int key = 0; key < 5; ++key) {
            bool late = true;
            EXPECT_EQ(engine.decode("0061", {}, &late), "");
            EXPECT_FALSE(late) << "no sentence comes later either";
            EXPECT_FALSE(engine.opening());
            EXPECT_EQ(decoders::GooglePinyinEngineRef::helper_process_id(), -1) << "no helper is started";
        }
        EXPECT_FALSE(engine.open(kOpenWait));
        EXPECT_EQ(log.count(crashed), 1u) << testing::PrintToString(log.lines());
        EXPECT_EQ(log.count(replace), 1u) << testing::PrintToString(log.lines());

        testsupport::write_file(dictionary, "replaced");
        EXPECT_TRUE(answers()) << "another file is tried";
        EXPECT_EQ(engine.decode("ffff'0064", {}), "");
        EXPECT_EQ(log.count(crashed), 2u) << "the first crash on the new state is logged";
    }
    decoders::GooglePinyinEngineRef::set_helper_program({});
}

TEST(PinyinEngine, RefusesWithoutAsking) {
    decoders::GooglePinyinEngineRef no_paths("", "");
    EXPECT_EQ(no_paths.decode("ni'hao", {}), "");
    decoders::GooglePinyinEngineRef engine("system.dat", "user.dat");
    EXPECT_EQ(engine.decode("", {}), "");
    EXPECT_EQ(engine.decode(std::string(decoders::GooglePinyinEngineRef::kMaxPinyinBytes + 1, 'a'), {}), "");
}

#ifdef CORVANE_PINYIN_DICT

class PinyinEngineWithDictionary : public ::testing::Test {
protected:
    void SetUp() override {
        decoders::GooglePinyinEngineRef::set_helper_program(testsupport::build_dir() / "bin" / "corvane-pinyin-engine");
    }
    std::filesystem::path user_dict() const { return dir_ / "user_dict.dat"; }
    testsupport::TempDir dir_;
};

TEST_F(PinyinEngineWithDictionary, DecodesTheBestSentence) {
    decoders::GooglePinyinEngineRef engine(CORVANE_PINYIN_DICT, user_dict());
    ASSERT_TRUE(engine.open(kOpenWait));
    EXPECT_EQ(engine.decode("ni'hao", {}), "你好");
    EXPECT_EQ(engine.decode("zhong'guo'ren'min", {}), "中国人民");
    EXPECT_EQ(engine.decode("ni'hao'shi'jie", {}), "你好世界");
    // The longest input the engine reads whole is still decoded.
    const std::string longest = "ni'hao'shi'jie'ni'hao'shi'jie'ni'hao'ma";
    ASSERT_EQ(longest.size(), decoders::GooglePinyinEngineRef::kMaxPinyinBytes);
    EXPECT_FALSE(engine.decode(longest, {}).empty());
}

TEST_F(PinyinEngineWithDictionary, ReferencesShareOneEngineUntilTheLastGoes) {
    auto first = std::make_unique<decoders::GooglePinyinEngineRef>(CORVANE_PINYIN_DICT, user_dict());
    auto second = std::make_unique<decoders::GooglePinyinEngineRef>(CORVANE_PINYIN_DICT, user_dict());
    ASSERT_TRUE(first->open(kOpenWait));
    EXPECT_EQ(first->decode("ni'hao", {}), "你好");
    const int pid = decoders::GooglePinyinEngineRef::helper_process_id();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(second->decode("ni'hao", {}), "你好");
    EXPECT_EQ(decoders::GooglePinyinEngineRef::helper_process_id(), pid);
    first.reset();
    EXPECT_EQ(second->decode("shi'jie", {}), "世界");
    second.reset();
    decoders::GooglePinyinEngineRef third(CORVANE_PINYIN_DICT, user_dict());
    EXPECT_TRUE(third.open(kOpenWait)) << "reopened after the last reference closed it";
    EXPECT_EQ(third.decode("ni'hao", {}), "你好");
}

TEST_F(PinyinEngineWithDictionary, MissingDictionaryIsNotRetried) {
    decoders::GooglePinyinEngineRef broken(dir_ / "missing.dat", user_dict());
    EXPECT_FALSE(broken.open(kOpenWait));
    EXPECT_EQ(broken.decode("ni'hao", {}), "");
    EXPECT_EQ(decoders::GooglePinyinEngineRef::helper_process_id(), -1) << "no helper was started again";
    decoders::GooglePinyinEngineRef good(CORVANE_PINYIN_DICT, user_dict());
    EXPECT_TRUE(good.open(kOpenWait)) << "other files reopen the engine";
    EXPECT_EQ(good.decode("ni'hao", {}), "你好");
}

TEST_F(PinyinEngineWithDictionary, FiltersChooseCharactersTheyAccept) {
    decoders::GooglePinyinEngineRef engine(CORVANE_PINYIN_DICT, user_dict());
    const auto only = [](std::string wanted) {
        return [wanted](const std::string& c) { return c == wanted; };
    };
    ASSERT_TRUE(engine.open(kOpenWait));
    EXPECT_EQ(engine.decode("ni'hao", {{3, only("号")}}), "你号");
    EXPECT_EQ(engine.decode("ni'hao", {{0, only("泥")}}), "泥好");
    EXPECT_EQ(engine.decode("ni'hao'shi'jie", {{7, only("是")}}).substr(0, 9), "你好是");
    EXPECT_EQ(engine.decode("ni'hao", {{4, only("号")}}), "") << "inside a syllable";
    EXPECT_EQ(engine.decode("ni'hao", {{6, only("号")}}), "") << "at the end of the input";
    EXPECT_EQ(engine.decode("ni'hao", {{3, [](const std::string&) { return false; }}}), "");
    EXPECT_EQ(engine.decode("ni'hao", {{3, {}}}), "你好") << "a filter without a test accepts all";
    EXPECT_EQ(engine.decode("ni'hao", {}), "你好") << "no choice survives into the next decode";
}

TEST_F(PinyinEngineWithDictionary, EngineFaultsCostOneSentence) {
    decoders::GooglePinyinEngineRef engine(CORVANE_PINYIN_DICT, user_dict());
    ASSERT_TRUE(engine.open(kOpenWait));
    ASSERT_EQ(engine.decode("ni'hao", {}), "你好");

    // A helper ended from outside: the next decode finds it gone, the one after starts anew.
    const int first = decoders::GooglePinyinEngineRef::helper_process_id();
    ASSERT_GT(first, 0);
    platform::kill_now(first);
    EXPECT_EQ(engine.decode("ni'hao", {}), "");
    EXPECT_EQ(decoders::GooglePinyinEngineRef::helper_process_id(), -1);
    EXPECT_EQ(engine.decode("ni'hao", {}), "") << "a new helper is still opening";
    EXPECT_NE(decoders::GooglePinyinEngineRef::helper_process_id(), first);
    ASSERT_TRUE(engine.open(kOpenWait));
    EXPECT_EQ(engine.decode("ni'hao", {}), "你好");

    // The stock engine aborts on this input; its extensions are not tried again.
    const std::string faulting(27, 'a');
    EXPECT_EQ(engine.decode(faulting, {}), "");
    EXPECT_EQ(engine.decode(faulting + "a", {}), "");
    EXPECT_EQ(decoders::GooglePinyinEngineRef::helper_process_id(), -1) << "no helper was started for a known fault";
    ASSERT_TRUE(engine.open(kOpenWait));
    EXPECT_EQ(engine.decode("ni'hao", {}), "你好");
}

// A reference may end as late as the process does, after every static made since it was: the
// engine goes with the last reference and leaves nothing behind that the reference still touches.
TEST(PinyinEngineLifetime, AReferenceMayEndAfterEveryStatic) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing of the engine made yet
    testsupport::TempDir dir;
    EXPECT_EXIT(
        {
            // Made before anything of the engine, so ended after all of it.
            static std::unique_ptr<decoders::GooglePinyinEngineRef> late;
            decoders::GooglePinyinEngineRef::set_helper_program(testsupport::build_dir() / "bin" /
                                                                "corvane-pinyin-engine");
            late = std::make_unique<decoders::GooglePinyinEngineRef>(CORVANE_PINYIN_DICT, dir / "user_dict.dat");
            const bool decoded = late->open(kOpenWait) && late->decode("ni'hao", {}) == "你好";
            std::filesystem::remove_all(dir.path());  // this process never unwinds to its own clean-up
            std::exit(decoded ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

#else
TEST(PinyinEngineWithDictionary, DecodesTheBestSentence) {
    GTEST_SKIP() << "dict_pinyin.dat (libgooglepinyin0) is not installed";
}
#endif

}  // namespace
