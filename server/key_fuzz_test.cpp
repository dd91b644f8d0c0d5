// Seeded typing sessions through the server's key path, over each scheme, on the small fixtures
// and on the prepared data folder; and the byte strings that once ended the server, replayed.
// CORVANE_KEY_FUZZ_SEED and CORVANE_KEY_FUZZ_ACTIONS run other seeds or longer sessions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/candidates/ipa/rule_selection.h"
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

namespace {

// The keys played as typed, then the page the candidate window would show.
void type_and_show(KeyPath& path, std::string_view keys) {
    path.play(std::span(reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size()));
    path.show_candidates();
}

// Typed as a user types ordinary words, once the engine's helper has answered (the key path
// waits for its open): a trailing initial, a last syllable still being typed, a syllable the
// dictionary spells otherwise than the IPA table (旅 and 律 filed as lu), pieces the engine read
// otherwise (dan'gan'ku). The first candidate, and the word named, show their IPA, and Space
// commits the first one's; with Caps Lock on, Space commits its text. 嗯, which the table lacks,
// shows none, and its digit leaves the input composed.
TEST(KeyPathPreparedData, CandidatesTypedInPartShowAndCommitTheirIpa) {
    std::optional<FuzzData> data = data_folder(true);
    if (!data)
        GTEST_SKIP() << "no prepared data folder with orvel.db (run tools/prepare-resources.py "
                        "--out build/data)";
    struct Case {
        std::string keys;
        std::string text;  // on the page with its IPA
    };
    struct Scheme {
        Start start;
        std::vector<Case> cases;
    };
    const Scheme schemes[] = {
        {Start::shuangpin,
         {{"vsg", "中国"}, {"nvh", "女孩"}, {"wom", "我们"}, {"woain", "我爱你"}, {"wwufm", "为什么"},
          {"uitaw", "是他我"}, {"uzjnyuder", "受教育的人"}, {"dhanku", "档案库"}, {"lurf", "旅人"},
          {"lurf", "律人"}, {"rje", "然而"}, {"zua", "阻碍"}}},
        {Start::quanpin,
         {{"zhongg", "中国"}, {"nvh", "女孩"}, {"wom", "我们"}, {"woain", "我爱你"}, {"weishenm", "为什么"},
          {"shitaw", "是他我"}, {"shitawe", "是他玩儿"}, {"shoujiaoyuder", "受教育的人"}, {"danganku", "档案哭"},
          {"luren", "旅人"}, {"luren", "律人"}, {"rane", "然而"}, {"zua", "阻碍"}}},
    };
    for (const Scheme& scheme : schemes) {
        SCOPED_TRACE(start_name(scheme.start));
        KeyPath path(data->path(), scheme.start, CORVANE_PINYIN_ENGINE);
        path.go_home();
        for (const bool caps_lock : {false, true}) {
            path.set_caps_lock(caps_lock);
            for (const Case& c : scheme.cases) {
                SCOPED_TRACE(c.keys + (caps_lock ? " with Caps Lock on" : ""));
                type_and_show(path, c.keys);
                const std::vector<KeyPath::ShownCandidate> page = path.shown_page();
                ASSERT_FALSE(page.empty());
                const auto named = std::find_if(page.begin(), page.end(),
                                                [&](const KeyPath::ShownCandidate& s) { return s.text == c.text; });
                path.take_commits();
                type_and_show(path, " ");
                if (caps_lock) {
                    EXPECT_THAT(path.take_commits(), ::testing::ElementsAre(page.front().text));
                } else {
                    EXPECT_NE(page.front().ipa, "") << page.front().text;
                    ASSERT_NE(named, page.end()) << c.text << " is on the page";
                    EXPECT_NE(named->ipa, "") << c.text;
                    EXPECT_THAT(path.take_commits(), ::testing::ElementsAre(page.front().ipa));
                }
                EXPECT_EQ(path.composition(), "");
                type_and_show(path, "\x1b");
            }
        }
        path.set_caps_lock(false);
        type_and_show(path, "en");
        const std::vector<KeyPath::ShownCandidate> page = path.shown_page();
        ASSERT_FALSE(page.empty());
        const auto missing = std::find_if(page.begin(), page.end(),
                                          [](const KeyPath::ShownCandidate& s) { return s.text == "嗯"; });
        ASSERT_NE(missing, page.end()) << "嗯 is on the page";
        EXPECT_EQ(missing->ipa, "");
        EXPECT_FALSE(missing->needs_choice);
        path.take_commits();
        type_and_show(path, std::to_string(missing - page.begin() + 1));
        EXPECT_THAT(path.take_commits(), ::testing::IsEmpty());
        EXPECT_EQ(path.composition(), "en");
    }
}

// Characters as the page shows them, cut by their first byte.
std::vector<std::string> characters_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.push_back(text.substr(at, length));
        at += length;
    }
    return out;
}

// Ordinary inputs of every scheme, Caps Lock off and on, as a user meets their pages: each
// Chinese candidate whose characters all have readings shows its IPA (or asks for a choice of
// reading), text without readings shows none, and no Japanese candidate (the Japanese input mode,
// or the R prefix in Chinese) shows one. A digit commits the first candidate's IPA with Caps Lock
// off and its text with Caps Lock on; on a Japanese candidate with Caps Lock off it commits
// nothing and the input stays composed.
TEST(KeyPathPreparedData, EveryPageShowsTheIpaOfItsChineseCandidatesOnly) {
    std::optional<FuzzData> data = data_folder(true);
    if (!data)
        GTEST_SKIP() << "no prepared data folder with orvel.db (run tools/prepare-resources.py "
                        "--out build/data)";
    const std::shared_ptr<const ipa::TranscriptionTable> table = ipa::current_transcription_table(data->path() / "ipa");
    ASSERT_FALSE(table->readings.empty());
    const auto has_readings = [&](const std::string& text) {
        const std::vector<std::string> characters = characters_of(text);
        return !characters.empty() && std::all_of(characters.begin(), characters.end(), [&](const std::string& c) {
            return !table->readings_for_char(c, {}, -1).empty();
        });
    };
    struct Input {
        std::string keys;
        bool japanese;
    };
    struct Scheme {
        Start start;
        std::vector<Input> inputs;
    };
    const Scheme schemes[] = {
        {Start::quanpin, {{"nihao", false}, {"zhongguo", false}, {"shitaw", false}, {"Rkana", true}}},
        {Start::shuangpin, {{"nihk", false}, {"vsgo", false}, {"womf", false}, {"Rnihongo", true}}},
        {Start::wubi, {{"wq", false}, {"kh", false}, {"tr", false}}},
        {Start::japanese, {{"kana", true}, {"nihongo", true}, {"kuruma", true}, {"sakura", true}}},
    };
    for (const Scheme& scheme : schemes) {
        SCOPED_TRACE(start_name(scheme.start));
        KeyPath path(data->path(), scheme.start, CORVANE_PINYIN_ENGINE);
        path.go_home();
        for (const bool caps_lock : {false, true}) {
            path.set_caps_lock(caps_lock);
            for (const Input& input : scheme.inputs) {
                SCOPED_TRACE(input.keys + (caps_lock ? " with Caps Lock on" : ""));
                type_and_show(path, input.keys);
                const std::vector<KeyPath::ShownCandidate> page = path.shown_page();
                ASSERT_FALSE(page.empty());
                const std::string composed = path.composition();
                for (const KeyPath::ShownCandidate& row : page) {
                    if (!input.japanese && has_readings(row.text)) {
                        EXPECT_TRUE(!row.ipa.empty() || row.needs_choice) << row.text << " shows no IPA";
                    } else {
                        EXPECT_EQ(row.ipa, "") << row.text;
                        EXPECT_FALSE(row.needs_choice) << row.text;
                    }
                }
                path.take_commits();
                type_and_show(path, "1");
                const std::vector<std::string> commits = path.take_commits();
                if (caps_lock) {
                    EXPECT_THAT(commits, ::testing::ElementsAre(page.front().text));
                } else if (input.japanese) {
                    EXPECT_THAT(commits, ::testing::IsEmpty()) << page.front().text;
                    EXPECT_EQ(path.composition(), composed);
                } else if (!page.front().ipa.empty()) {
                    EXPECT_THAT(commits, ::testing::ElementsAre(page.front().ipa));
                } else {
                    EXPECT_THAT(commits, ::testing::IsEmpty()) << "the choice of reading opens";
                }
                type_and_show(path, "\x1b");
                type_and_show(path, "\x1b");
            }
        }
    }
}

}  // namespace
