#include "engine/decoders/pinyin_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

// The stock engine aborts on some ordinary inputs: each crash on a search costs that input, and its
// extensions, their sentence, never the dictionary, however many inputs crash. Inputs blamed on
// one state of the file are tried again once it changes.
TEST(PinyinEngine, ACrashOnAnInputCostsThatInputAloneHoweverManyDo) {
    decoders::GooglePinyinEngineRef::set_helper_program(fake_helper());
    testsupport::TempDir dir;
    const std::filesystem::path dictionary = dir / "dict_pinyin.dat";
    testsupport::write_file(dictionary, "sound");
    const testsupport::LogCapture log;
    {
        decoders::GooglePinyinEngineRef engine(dictionary, dir / "user_dict.dat");
        const auto answers = [&] {
            return testsupport::poll_until([&] { return engine.decode("0061", {}) == "a"; });
        };
        const std::vector<std::string> faulting = {"ffff'0061", "ffff'0062", "ffff'0063", "ffff'0064",
                                                   "ffff'0065", "ffff'0066", "ffff'0067"};
        for (int round = 0; round < 3; ++round) {
            for (const std::string& input : faulting) {
                ASSERT_TRUE(answers()) << input << " round " << round;
                bool late = true;
                EXPECT_EQ(engine.decode(input, {}, &late), "");
                EXPECT_FALSE(late) << input;
                EXPECT_EQ(engine.decode(input + "'0061", {}, &late), "") << "an extension is not tried";
                EXPECT_FALSE(late);
            }
        }
        const int pid = decoders::GooglePinyinEngineRef::helper_process_id();
        ASSERT_TRUE(answers());
        EXPECT_EQ(engine.decode("ffff'0061", {}), "");
        EXPECT_EQ(decoders::GooglePinyinEngineRef::helper_process_id(), pid) << "a blamed input is not asked again";
        EXPECT_EQ(log.count("the PinyinIME engine crashed 3 times"), 0u) << testing::PrintToString(log.lines());

        testsupport::write_file(dictionary, "mended");  // this stand-in crashes on no input of a mended file
        EXPECT_TRUE(testsupport::poll_until([&] { return engine.decode("ffff'0061", {}) == "\uffffa"; }))
            << "a blamed input is asked again of the changed file";
    }
    decoders::GooglePinyinEngineRef::set_helper_program({});
}

// A damaged dictionary makes the engine crash while it opens: the first crash on each state of the
// file is logged, and after the third no helper is started for it, and no sentence looked for,
// until the file changes. A file the engine cannot open is named once per state, and tried again
// once it changes.
TEST(PinyinEngine, ADictionaryTheEngineCrashesOnOrCannotOpenWaitsForAnotherFile) {
    decoders::GooglePinyinEngineRef::set_helper_program(fake_helper());
    testsupport::TempDir dir;
    const std::filesystem::path dictionary = dir / "dict_pinyin.dat";
    const testsupport::LogCapture log;
    const std::string crashed = "PinyinIME engine crashed opening " + dictionary.string();
    const std::string replace = dictionary.string() + ": the PinyinIME engine crashed 3 times on this dictionary; "
                                                      "the file is damaged and the engine is not started again "
                                                      "until it changes: replace it";
    const std::string unopenable = dictionary.string() + ": the PinyinIME engine cannot open this dictionary";
    {
        decoders::GooglePinyinEngineRef engine(dictionary, dir / "user_dict.dat");
        const auto answers = [&] {
            return testsupport::poll_until([&] { return engine.decode("0061", {}) == "a"; });
        };
        const auto refused = [&] {
            bool late = true;
            return engine.decode("0061", {}, &late).empty() && !late && !engine.opening() &&
                   decoders::GooglePinyinEngineRef::helper_process_id() == -1;
        };
        std::size_t states = 0;
        for (const char* damaged : {"damaged", "damaged again"}) {
            testsupport::write_file(dictionary, damaged);
            ++states;
            ASSERT_TRUE(testsupport::poll_until([&] {
                engine.decode("0061", {});
                return log.count(replace) == states;
            })) << damaged;
            for (int key = 0; key < 5; ++key) EXPECT_TRUE(refused()) << "no sentence comes later either";
            EXPECT_FALSE(engine.open(kOpenWait));
            EXPECT_EQ(log.count(crashed), states) << "the first crash on each state: " << testing::PrintToString(log.lines());
            EXPECT_EQ(log.count(replace), states);
            testsupport::write_file(dictionary, "sound");
            EXPECT_TRUE(answers()) << "another file is tried";
        }

        states = 0;
        for (const char* unreadable : {"unreadable", "unreadable again"}) {
            testsupport::write_file(dictionary, unreadable);
            ++states;
            ASSERT_TRUE(testsupport::poll_until([&] {
                engine.decode("0061", {});
                return log.count(unopenable) == states;
            })) << unreadable;
            for (int key = 0; key < 5; ++key) EXPECT_TRUE(refused()) << "not tried again";
            EXPECT_EQ(log.count(unopenable), states) << "named once per state";
        }
        testsupport::write_file(dictionary, "sound");
        EXPECT_TRUE(answers()) << "a mended file is opened";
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

// Ordinary inputs, each with its sentence on a fresh engine.
std::vector<std::pair<std::string, std::string>> fresh_sentences(const std::filesystem::path& user_dict) {
    const std::vector<std::string> inputs = {"tiananmenshangtaiyangsheng",
                                             "nihao",
                                             "zhongguo",
                                             "women",
                                             "xiexie",
                                             "jintiantianqihenhao",
                                             "wo'ai'ni",
                                             "shi'jie",
                                             "beijing",
                                             "dianhua",
                                             "pengyou"};
    std::vector<std::pair<std::string, std::string>> out;
    decoders::GooglePinyinEngineRef engine(CORVANE_PINYIN_DICT, user_dict);
    if (!engine.open(kOpenWait)) return out;
    for (const std::string& input : inputs) out.emplace_back(input, engine.decode(input, {}));
    return out;
}

// Whether every input comes to its sentence, once a restarted helper has opened its engine.
bool sentences_back(decoders::GooglePinyinEngineRef& engine,
                    const std::vector<std::pair<std::string, std::string>>& sentences) {
    return std::all_of(sentences.begin(), sentences.end(), [&](const auto& sentence) {
        return testsupport::poll_until([&] { return engine.decode(sentence.first, {}) == sentence.second; });
    });
}

// Types `text` key by key as the dictionaries ask for it, at a pace that lets a restarted helper
// open its engine between keys.
void type_keys(decoders::GooglePinyinEngineRef& engine, const std::string& text) {
    for (std::size_t end = 1; end <= text.size(); ++end) {
        if (text[end - 1] == '\'') continue;
        const std::string typed = text.substr(0, end);
        ASSERT_TRUE(testsupport::poll_until([&] {
            bool late = false;
            engine.decode(typed, {}, &late);
            return !late;
        })) << typed;
    }
}

std::string repeated(const std::string& syllable, int times, const char* separator) {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? separator : "") + syllable;
    return out;
}

// The stock engine aborts on these ordinary inputs, in full pinyin as typed and syllable by
// syllable as double pinyin spells them: each costs its own sentence, typed again and again, and
// never the engine.
TEST_F(PinyinEngineWithDictionary, InputsTheEngineAbortsOnCostOnlyTheirOwnSentence) {
    const auto sentences = fresh_sentences(user_dict());
    ASSERT_FALSE(sentences.empty());
    ASSERT_EQ(sentences[0].second, "天安门上台养生");
    struct Laughter {
        const char* syllable;
        int letters;    // times typed as letters
        int syllables;  // times typed as syllables, within the longest input
    };
    const Laughter inputs[] = {{"ha", 14, 13}, {"he", 18, 13}, {"xi", 18, 13}, {"wu", 18, 13},
                               {"la", 18, 13}, {"ne", 18, 13}, {"an", 9, 13},  {"ang", 8, 9},
                               {"eng", 8, 9},  {"er", 16, 13}, {"a", 27, 20},  {"o", 35, 20}};
    const testsupport::LogCapture log;
    decoders::GooglePinyinEngineRef engine(CORVANE_PINYIN_DICT, user_dict());
    ASSERT_TRUE(engine.open(kOpenWait));
    int aborted = 0;  // texts whose typing the helper did not live through the first time
    for (int round = 0; round < 3; ++round) {
        for (const Laughter& input : inputs) {
            for (const std::string& text :
                 {repeated(input.syllable, input.letters, ""), repeated(input.syllable, input.syllables, "'")}) {
                type_keys(engine, text);
                if (round == 0 && decoders::GooglePinyinEngineRef::helper_process_id() == -1) ++aborted;
            }
        }
    }
    EXPECT_GE(aborted, 12) << "the stock engine aborted on each typed as letters";
    EXPECT_TRUE(sentences_back(engine, sentences));
    EXPECT_EQ(log.count("the PinyinIME engine crashed"), 0u) << testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("PinyinIME engine crashed opening"), 0u);
}

// dict_pinyin.dat with its bytes from `offset` on replaced by `length` random ones, or cut there.
void damage(const std::filesystem::path& file, std::size_t offset, std::size_t length, unsigned seed) {
    std::string bytes = testsupport::read_file(CORVANE_PINYIN_DICT);
    if (length == 0) {
        bytes.resize(offset);
    } else {
        std::mt19937 random(seed);
        for (std::size_t i = offset; i < offset + length && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(random() & 0xFF);
    }
    testsupport::write_file(file, bytes);
}

// A damaged dictionary is refused with its line in the log, and a sound copy put in its place
// brings every input back.
TEST_F(PinyinEngineWithDictionary, ADamagedDictionaryIsRefusedUntilItIsMended) {
    const auto sentences = fresh_sentences(user_dict());
    ASSERT_FALSE(sentences.empty());
    struct Damage {
        std::size_t offset;
        std::size_t length;  // 0: the file cut short there
        unsigned seed;
        const char* line;  // null: either, as the build goes (a sanitizer ends the helper where an
                           // allocation fails in other builds)
    };
    const char* const crashed = "the PinyinIME engine crashed 3 times on this dictionary; the file is damaged and "
                                "the engine is not started again until it changes: replace it";
    const char* const unopenable = "the PinyinIME engine cannot open this dictionary";
    const Damage damages[] = {{918735, 65536, 1, crashed},
                              {918735, 65536, 2, crashed},
                              {950000, 65536, 1, unopenable},
                              {1000000, 0, 0, unopenable},
                              {0, 65536, 1, nullptr}};
    const std::filesystem::path dictionary = dir_ / "dict_pinyin.dat";
    for (const Damage& d : damages) {
        SCOPED_TRACE(testing::Message() << d.offset << " " << d.length << " " << d.seed);
        const testsupport::LogCapture log;
        damage(dictionary, d.offset, d.length, d.seed);
        decoders::GooglePinyinEngineRef engine(dictionary, user_dict());
        const auto named = [&] {
            std::size_t lines = 0;
            for (const char* line : {crashed, unopenable})
                if (!d.line || line == d.line) lines += log.count(dictionary.string() + ": " + line);
            return lines;
        };
        ASSERT_TRUE(testsupport::poll_until([&] {
            engine.decode("ni'hao", {});
            return named() == 1;
        })) << testing::PrintToString(log.lines());
        bool late = true;
        EXPECT_EQ(engine.decode("ni'hao", {}, &late), "");
        EXPECT_FALSE(late);
        EXPECT_EQ(decoders::GooglePinyinEngineRef::helper_process_id(), -1);

        std::filesystem::copy_file(CORVANE_PINYIN_DICT, dictionary, std::filesystem::copy_options::overwrite_existing);
        EXPECT_TRUE(sentences_back(engine, sentences));
        EXPECT_EQ(named(), 1u);
    }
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
TEST(PinyinEngineWithDictionary, InputsTheEngineAbortsOnCostOnlyTheirOwnSentence) {
    GTEST_SKIP() << "dict_pinyin.dat (libgooglepinyin0) is not installed";
}
TEST(PinyinEngineWithDictionary, ADamagedDictionaryIsRefusedUntilItIsMended) {
    GTEST_SKIP() << "dict_pinyin.dat (libgooglepinyin0) is not installed";
}
#endif

}  // namespace
