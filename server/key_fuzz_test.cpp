// Seeded typing sessions through the server's key path, over each scheme, on the small fixtures
// and on the prepared data folder; and the byte strings that once ended the server, replayed.
// CORVANE_KEY_FUZZ_SEED and CORVANE_KEY_FUZZ_ACTIONS run other seeds or longer sessions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tests/support/key_fuzzer/key_path_fuzzer.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::key_fuzz::ActionSource;
using testsupport::key_fuzz::describe_run_on_death;
using testsupport::key_fuzz::FuzzData;
using testsupport::key_fuzz::KeyPath;
using testsupport::key_fuzz::Start;
using testsupport::key_fuzz::start_name;

// Actions of one seeded session (keys are most of them; a syllable is one action): enough to
// meet a capital letter after letters that split into no syllables many times over in each
// scheme, within the time of a test on two busy cores.
constexpr std::size_t kFixtureActions = 800;
constexpr std::size_t kPreparedActions = 500;
// Played in rounds, each from the scheme the session started in, so that most keys meet that
// scheme and a failure tells how far the session got.
constexpr std::size_t kRound = 50;

std::optional<FuzzData> data_folder(bool prepared) {
    if (!prepared) return FuzzData::fixtures();
    const char* env = std::getenv("CORVANE_PREPARED_DATA");
    return FuzzData::copy_of(env != nullptr ? env : CORVANE_PREPARED_DATA);
}

void fuzz(Start start, bool prepared, std::uint64_t seed, std::size_t actions) {
    std::optional<FuzzData> data = data_folder(prepared);
    if (!data)
        GTEST_SKIP() << "no prepared data folder with orvel.db (run tools/prepare-resources.py "
                        "--out build/data)";
    seed = testsupport::number_from_environment("CORVANE_KEY_FUZZ_SEED", seed);
    actions = testsupport::number_from_environment("CORVANE_KEY_FUZZ_ACTIONS", actions);
    const std::string run = std::string(start_name(start)) +
                            (prepared ? " on the prepared data" : " on the fixtures") + ", seed " +
                            std::to_string(seed);
    describe_run_on_death(run);
    KeyPath path(data->path(), start, CORVANE_PINYIN_ENGINE);
    ActionSource source(seed);
    for (std::size_t done = 0; done < actions; done += kRound) {
        path.go_home();
        path.play(source.next(kRound));
        ASSERT_THAT(path.escaped_exceptions(), ::testing::IsEmpty())
            << run << ", round of actions " << done;
    }
    std::printf("key fuzzer: %s: %llu keys\n", run.c_str(),
                static_cast<unsigned long long>(path.keys_sent()));
}

// One suite each, so that they run side by side and each stays short.
TEST(KeyFuzzQuanpinFixtures, Typing) { fuzz(Start::quanpin, false, 1, kFixtureActions); }
TEST(KeyFuzzQuanpinPreparedData, Typing) { fuzz(Start::quanpin, true, 2, kPreparedActions); }
TEST(KeyFuzzShuangpinFixtures, Typing) { fuzz(Start::shuangpin, false, 3, kFixtureActions); }
TEST(KeyFuzzShuangpinPreparedData, Typing) { fuzz(Start::shuangpin, true, 4, kPreparedActions); }
TEST(KeyFuzzWubiFixtures, Typing) { fuzz(Start::wubi, false, 5, kFixtureActions); }
TEST(KeyFuzzWubiPreparedData, Typing) { fuzz(Start::wubi, true, 6, kPreparedActions); }
TEST(KeyFuzzJapaneseFixtures, Typing) { fuzz(Start::japanese, false, 7, kFixtureActions); }
TEST(KeyFuzzJapanesePreparedData, Typing) { fuzz(Start::japanese, true, 8, kPreparedActions); }
TEST(KeyFuzzEnglishFixtures, Typing) { fuzz(Start::english, false, 9, kFixtureActions); }
TEST(KeyFuzzEnglishPreparedData, Typing) { fuzz(Start::english, true, 10, kPreparedActions); }

// Inputs that once ended the server, typed through the key path again: the process lives, no
// task fails, and the letters stay in the composition.
TEST(KeyPathReplays, InputsThatEndedTheServer) {
    const std::string ctrl_shift_i(1, static_cast<char>(0x80 + 21));
    struct Case {
        Start start;
        std::string keys;
        std::string composition;
    };
    const Case cases[] = {
        {Start::quanpin, "nihaoI", "nihaoI"},
        {Start::quanpin, "nihaoV", "nihaoV"},
        {Start::quanpin, "woV", "woV"},
        {Start::quanpin, "zhongguoI", "zhongguoI"},
        {Start::quanpin, "AU.U", "U"},  // the full stop commits AU
        {Start::quanpin, "nihao" + ctrl_shift_i, "nihaoI"},
        {Start::english, "zhongguoI", "zhongguoI"},
    };
    FuzzData data = FuzzData::fixtures();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        describe_run_on_death(std::string("the replay of ") + c.keys);
        KeyPath path(data.path(), c.start, CORVANE_PINYIN_ENGINE);
        path.play(std::span(reinterpret_cast<const std::uint8_t*>(c.keys.data()), c.keys.size()));
        EXPECT_THAT(path.escaped_exceptions(), ::testing::IsEmpty());
        EXPECT_EQ(path.composition(), c.composition);
    }
}

}  // namespace
