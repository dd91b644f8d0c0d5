#include "engine/ngram/ngram_model.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace ngram {

namespace {

// A two-word bigram model in the text form the loader also accepts.
const char* const kTinyArpa =
    "\\data\\\n"
    "ngram 1=5\n"
    "ngram 2=2\n"
    "\n"
    "\\1-grams:\n"
    "-1.0\t<unk>\t0\n"
    "-0.5\t<s>\t-0.3\n"
    "-1.0\t</s>\t0\n"
    "-0.7\t你\t-0.2\n"
    "-0.9\t好\t-0.1\n"
    "\n"
    "\\2-grams:\n"
    "-0.2\t你 好\n"
    "-0.4\t<s> 你\n"
    "\n"
    "\\end\\\n";

constexpr float kPenalty = -7.7781513f;

// How many events of `mask` the watch saw since it began, or since the last call.
std::size_t events_seen(int watch, std::uint32_t mask) {
    std::size_t seen = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            seen += (event->mask & mask) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return seen;
}

// Opens and reads of `path` from now on; reads are watched too, or two opens in a row would
// show as one event.
platform::UniqueFd watch_file(const std::filesystem::path& path) {
    platform::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch && ::inotify_add_watch(watch.get(), path.c_str(), IN_OPEN | IN_ACCESS) < 0) watch.reset();
    return watch;
}

TEST(NgramModel, EmptyPathIsNotLoadedAndAnswersWithThePenalty) {
    NgramModel model{std::filesystem::path()};
    EXPECT_FALSE(model.loaded());
    EXPECT_EQ(model.error(), "empty model path");
    EXPECT_EQ(model.word_index("你"), 0u);
    NgramState in;
    NgramState out;
    out.bytes[0] = 7;
    EXPECT_NEAR(model.score(in, 0, out), kPenalty, 1e-6);
    EXPECT_NEAR(model.score(in, 12345, out), kPenalty, 1e-6);
    EXPECT_EQ(out.bytes[0], 7) << "the output state stays untouched";
    EXPECT_EQ(model.null_context_state(), NgramState{});
}

TEST(NgramModel, UnreadableFilesFailWithTheLoadersText) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "garbage.lm", "not a model\n");
    // Orders above three are refused by the library.
    testsupport::write_file(dir / "four.arpa",
                            "\\data\\\nngram 1=4\nngram 2=1\nngram 3=1\nngram 4=1\n\n"
                            "\\1-grams:\n-1.0\t<unk>\t0\n-0.5\t<s>\t-0.3\n-1.0\t</s>\t0\n-0.7\ta\t-0.2\n\n"
                            "\\2-grams:\n-0.2\ta a\t0\n\n\\3-grams:\n-0.2\ta a a\t0\n\n"
                            "\\4-grams:\n-0.2\ta a a a\n\n\\end\\\n");
    for (const auto& path : {dir / "missing.lm", dir / "garbage.lm", dir / "four.arpa"}) {
        NgramModel model(path);
        EXPECT_FALSE(model.loaded()) << path;
        EXPECT_FALSE(model.error().empty()) << path;
    }
}

TEST(NgramModel, TinyModelScoresBigramsAndPenalisesUnknownWords) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "tiny.arpa", kTinyArpa);
    NgramModel model(dir / "tiny.arpa");
    ASSERT_TRUE(model.loaded()) << model.error();
    EXPECT_TRUE(model.error().empty());

    const std::uint32_t ni = model.word_index("你");
    const std::uint32_t hao = model.word_index("好");
    const std::uint32_t unknown = model.word_index("没有");
    EXPECT_NE(ni, unknown);
    EXPECT_NE(hao, unknown);

    NgramState after_ni;
    EXPECT_NEAR(model.score(model.null_context_state(), ni, after_ni), -0.7, 1e-3);
    NgramState after_hao;
    EXPECT_NEAR(model.score(after_ni, hao, after_hao), -0.2, 1e-3);
    // The unknown word costs the model's own <unk> probability and the fixed penalty.
    NgramState scratch;
    EXPECT_NEAR(model.score(model.null_context_state(), unknown, scratch), -1.0 + kPenalty, 1e-3);
}

TEST(NgramModel, ScoringInPlaceEqualsScoringIntoAnotherState) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "tiny.arpa", kTinyArpa);
    NgramModel model(dir / "tiny.arpa");
    ASSERT_TRUE(model.loaded()) << model.error();
    NgramState a;
    model.score(model.null_context_state(), model.word_index("你"), a);
    NgramState b = a;
    NgramState separate;
    const float apart = model.score(a, model.word_index("好"), separate);
    const float in_place = model.score(b, model.word_index("好"), b);
    EXPECT_FLOAT_EQ(apart, in_place);
    EXPECT_EQ(separate, b);
}

// A model file that is broken when the first decoder wants it (cut short, being replaced) is
// loaded again by the next one once it is whole; a good model is loaded once and shared.
TEST(NgramModel, SharedModelsAreKeptOnlyOnceLoadedAndEachFailedLoadIsLogged) {
    testsupport::TempDir dir;
    const testsupport::LogCapture log;
    const auto later = dir / "later.arpa";
    const std::shared_ptr<NgramModel> missing = NgramModel::get_shared(later);
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->loaded());
    testsupport::write_file(later, std::string(kTinyArpa).substr(0, 60));
    const std::shared_ptr<NgramModel> cut = NgramModel::get_shared(later);
    EXPECT_FALSE(cut->loaded());
    EXPECT_NE(cut, missing) << "a failed load is tried again";
    EXPECT_EQ(log.count("Language model not loaded: " + later.string()), 2u) << testing::PrintToString(log.lines());

    testsupport::write_file(later, kTinyArpa);
    const std::shared_ptr<NgramModel> whole = NgramModel::get_shared(later);
    EXPECT_TRUE(whole->loaded()) << whole->error();
    EXPECT_EQ(NgramModel::get_shared(later), whole);

    const auto tiny = dir / "tiny.arpa";
    testsupport::write_file(tiny, kTinyArpa);
    std::shared_ptr<NgramModel> from_a;
    std::shared_ptr<NgramModel> from_b;
    std::thread a([&] { from_a = NgramModel::get_shared(tiny); });
    std::thread b([&] { from_b = NgramModel::get_shared(tiny); });
    a.join();
    b.join();
    EXPECT_EQ(from_a, from_b);
    EXPECT_TRUE(from_a->loaded());
    EXPECT_EQ(log.count("Language model"), 2u) << "a good load says nothing";
}

// Sizes come from the open file, and a file past the cap is refused before a byte of it is read:
// a text model is read whole into memory, and a sparse file of any size costs nothing to make.
// A file marked as binary that the library would not take as one is not parsed as text either,
// nor is one that does not begin as a text model.
TEST(NgramModel, FilesTheLibraryWouldReadAtLengthAreRefusedUnread) {
    constexpr std::uintmax_t kCap = std::uintmax_t{256} << 20;
    const struct {
        const char* name;
        std::string head;
        std::uintmax_t size;
        std::string error;
        bool read;
    } cases[] = {
        {"big.lm", "", kCap + 1, " is larger than 256 MiB", false},
        {"text.lm", std::string(kTinyArpa), kCap + 1, " is larger than 256 MiB", false},
        {"binary.lm", "mmap lm http://kheafield.com/code format version 5\n", kCap + 1, " is larger than 256 MiB",
         false},
        {"foreign.lm", "mmap lm and then anything\n", 1 << 16, ": not a binary language model the library reads",
         true},
        // Neither binary nor text: the library would read it whole as text, however large.
        {"zeros.lm", "", kCap, ": neither a binary nor a text language model", true},
        {"words.lm", "no model\n\\data\\\n", 1 << 16, ": neither a binary nor a text language model", true},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir / c.name;
        testsupport::write_file(path, c.head);
        std::filesystem::resize_file(path, c.size);
        const platform::UniqueFd watch = watch_file(path);
        ASSERT_TRUE(watch);
        const testsupport::LogCapture log;
        const std::shared_ptr<NgramModel> model = NgramModel::get_shared(path);
        EXPECT_FALSE(model->loaded());
        EXPECT_EQ(model->error(), path.string() + c.error);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Language model not loaded: " + path.string() + c.error});
        EXPECT_EQ(events_seen(watch.get(), IN_OPEN), 1u);
        if (!c.read) {
            EXPECT_EQ(events_seen(watch.get(), IN_ACCESS), 0u) << "nothing of it is read";
        }
    }
}

// Each dictionary built on a scheme change asks for the model: a broken file is read and logged
// once while it stays as it is, and again once it changes, until it loads.
TEST(NgramModel, ABrokenModelIsReadAndLoggedOncePerStateOfItsFile) {
    testsupport::TempDir dir;
    const auto path = dir / "sc.lm";
    const std::string line = "Language model not loaded: " + path.string();
    const testsupport::LogCapture log;
    // One dictionary after another; the file is opened by the first alone.
    const auto ask_often = [&] {
        const platform::UniqueFd watch = watch_file(path);
        std::shared_ptr<NgramModel> first = NgramModel::get_shared(path);
        if (watch) events_seen(watch.get(), IN_OPEN);
        for (int scheme_change = 0; scheme_change < 5; ++scheme_change) {
            const std::shared_ptr<NgramModel> again = NgramModel::get_shared(path);
            EXPECT_EQ(again, first) << "the same failed model, not another load";
        }
        if (watch) {
            EXPECT_EQ(events_seen(watch.get(), IN_OPEN), 0u) << "not read again while it stays as it is";
        }
        return first;
    };

    const std::shared_ptr<NgramModel> missing = ask_often();
    EXPECT_FALSE(missing->loaded());
    EXPECT_EQ(log.count(line), 1u) << testing::PrintToString(log.lines());

    testsupport::write_file(path, std::string(kTinyArpa).substr(0, 60));
    const std::shared_ptr<NgramModel> cut = ask_often();
    EXPECT_FALSE(cut->loaded());
    EXPECT_NE(cut, missing);
    EXPECT_EQ(log.count(line), 2u) << testing::PrintToString(log.lines());

    // Another file of the same size put in its place is another state.
    testsupport::write_file(dir / "copy", std::string(kTinyArpa).substr(1, 60));
    std::filesystem::rename(dir / "copy", path);
    EXPECT_NE(ask_often(), cut);
    EXPECT_EQ(log.count(line), 3u) << testing::PrintToString(log.lines());

    testsupport::write_file(path, kTinyArpa);
    const std::shared_ptr<NgramModel> whole = NgramModel::get_shared(path);
    EXPECT_TRUE(whole->loaded()) << whole->error();
    EXPECT_EQ(NgramModel::get_shared(path), whole);
    EXPECT_EQ(log.count("Language model"), 3u) << "a good load says nothing";
}

// Anything at the marker's name but a marker would keep a crash from leaving one, and the crash
// would come back at every start: the load clears it, or says once why no marker can be kept.
TEST(NgramModel, WhatStandsAtTheCrashMarkersNameIsClearedAtTheLoad) {
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "tiny.arpa";
    testsupport::write_file(path, kTinyArpa);
    const std::filesystem::path records = dir / "state";
    const std::filesystem::path marker = records / "tiny.arpa.crashed";
    const std::filesystem::path elsewhere = dir / "elsewhere";
    testsupport::write_file(elsewhere, "kept\n");
    const struct {
        const char* name;
        std::function<void()> make;
        bool cleared;
    } cases[] = {
        {"a link to a file", [&] { std::filesystem::create_symlink(elsewhere, marker); }, true},
        {"a link to nothing", [&] { std::filesystem::create_symlink(dir / "nothing", marker); }, true},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0); }, true},
        {"an empty folder", [&] { std::filesystem::create_directory(marker); }, true},
        {"a folder with a file in it",
         [&] {
             std::filesystem::create_directory(marker);
             testsupport::write_file(marker / "note", "mine\n");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(records);
        std::filesystem::create_directory(records);
        c.make();
        const testsupport::LogCapture log;
        for (int start = 0; start < 2; ++start) {
            const NgramModel model(path, records);
            EXPECT_TRUE(model.loaded()) << model.error();
        }
        std::error_code ignored;
        EXPECT_EQ(std::filesystem::symlink_status(marker, ignored).type() == std::filesystem::file_type::not_found,
                  c.cleared);
        if (c.cleared) {
            EXPECT_TRUE(log.lines().empty()) << testing::PrintToString(log.lines());
        } else {
            const std::string line = "Language model " + path.string() + ": no crash marker can be kept, since " +
                                     marker.string() + " is a folder that cannot be removed (Directory not empty)";
            EXPECT_EQ(log.lines(), std::vector<std::string>{line});
            EXPECT_EQ(testsupport::read_file(marker / "note"), "mine\n") << "what the folder holds stays";
        }
    }
    EXPECT_EQ(testsupport::read_file(elsewhere), "kept\n") << "a link goes, not the file it names";
}

#ifdef CORVANE_REAL_LM
// Runs `body` in a child process whose /proc is an empty folder, as in a chroot or a small
// container; its exit status, or nullopt when this system lets no user make a namespace.
std::optional<int> run_without_proc(const std::function<int()>& body) {
    constexpr int kNoNamespace = 77;
    const std::string uid_map = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
    const std::string gid_map = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1";
    const pid_t child = ::fork();
    if (child == 0) {
        const auto put = [](const char* file, const std::string& text) {
            const platform::UniqueFd fd(::open(file, O_WRONLY | O_CLOEXEC));
            return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        };
        // Our own ids stay ours inside, so that the log file can still be written.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", uid_map) || !put("/proc/self/gid_map", gid_map) ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            std::_Exit(kNoNamespace);
        std::_Exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    if (WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
    return WEXITSTATUS(status);
}

// The kind of a model and its copy come from one open: a file replaced between two opens would
// be taken for a binary model and copied as whatever came in its place.
TEST(NgramModel, ABinaryModelIsCopiedFromTheOpenItsKindWasReadFrom) {
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "sc.lm";
    std::filesystem::copy_file(CORVANE_REAL_LM, path);
    const platform::UniqueFd watch = watch_file(path);
    ASSERT_TRUE(watch);
    const NgramModel model(path);
    ASSERT_TRUE(model.loaded()) << model.error();
    EXPECT_EQ(events_seen(watch.get(), IN_OPEN), 1u);
    EXPECT_EQ(testsupport::mappings_of(path), 0u) << "the file itself is not mapped";
}

// Without /proc the sealed copy has no name the library can open: the model is loaded from its
// file, and the log says so.
TEST(NgramModel, WithoutProcABinaryModelIsLoadedFromItsFile) {
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "sc.lm";
    std::filesystem::copy_file(CORVANE_REAL_LM, path);
    const testsupport::LogCapture log;
    const std::optional<int> status = run_without_proc([&] {
        const NgramModel model(path);
        NgramState state;
        return model.loaded() && model.score(model.null_context_state(), model.word_index("你好"), state) > -10.0f
                   ? 0
                   : 1;
    });
    if (!status) GTEST_SKIP() << "no user namespaces here to hide /proc in";
    EXPECT_EQ(*status, 0) << testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("Language model " + path.string() + ": its copy cannot be opened by name (no /proc)"), 1u)
        << testing::PrintToString(log.lines());
}

TEST(NgramModel, RealChineseModelPrefersCommonWords) {
    NgramModel model{std::filesystem::path(CORVANE_REAL_LM)};
    ASSERT_TRUE(model.loaded()) << model.error();
    NgramState state;
    const float common = model.score(model.null_context_state(), model.word_index("你好"), state);
    const float unknown = model.score(model.null_context_state(), model.word_index("qqzzxx"), state);
    EXPECT_LT(common, 0.0f);
    EXPECT_GT(common, -10.0f);
    EXPECT_LT(unknown, common + kPenalty + 1.0f);
}

// A user who copies a new sc.lm over the one in use truncates it first; the library maps the
// model file it is given, and reading a page of it past the new end would end the process.
TEST(NgramModelDeathTest, AModelFileCutShortUnderALoadedModelLeavesItScoring) {
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "sc.lm";
    std::filesystem::copy_file(CORVANE_REAL_LM, path);
    const NgramModel model(path);
    ASSERT_TRUE(model.loaded()) << model.error();
    EXPECT_EQ(testsupport::mappings_of(path), 0u) << "the file itself is not mapped";
    const auto scores = [&] {
        std::vector<float> out;
        NgramState state = model.null_context_state();
        for (const char* word : {"我们", "今天", "天气", "真", "好", "中华人民共和国", "的", "是"})
            out.push_back(model.score(state, model.word_index(word), state));
        return out;
    };
    const std::vector<float> loaded = scores();
    // In a child, so that the death of the process shows as this test's failure alone.
    EXPECT_EXIT(
        {
            const bool cut = ::truncate(path.c_str(), 100) == 0;
            std::_Exit(cut && scores() == loaded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
// A copy of the real model at `path` with random bytes in its middle, as a bad disk leaves them:
// the library reads outside it on a score.
void write_damaged_model(const std::filesystem::path& path) {
    std::filesystem::copy_file(CORVANE_REAL_LM, path);
    std::mt19937 noise(97);
    std::string bytes(64 << 10, '\0');
    for (char& byte : bytes) byte = static_cast<char>(noise());
    const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), 3'000'000), static_cast<ssize_t>(bytes.size()));
}

// Each word of the vocabulary alone and after a few common words, as the decoders score them.
void score_sentences(const NgramModel& model) {
    for (const char* first : {"", "你", "我们", "的", "是"}) {
        NgramState after = model.null_context_state();
        if (*first) model.score(after, model.word_index(first), after);
        for (std::uint32_t word = 0; word < 200000; ++word) {
            NgramState state = after;
            model.score(state, word, state);
        }
    }
}

// Loads the model with its crash records in a child process, runs `before_scoring` there and
// scores sentences until the damage ends it: the child's pid. It exits with 2 when the model
// does not load, 0 when the scores ran through.
pid_t score_in_child(const std::filesystem::path& path, const std::filesystem::path& records,
                     const std::function<void()>& before_scoring = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        testsupport::no_core_dumps();
        // A sanitizer's report of the expected fault would read as a finding.
        const platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (null) ::dup2(null.get(), STDERR_FILENO);
        const std::shared_ptr<NgramModel> model = NgramModel::get_shared(path, records);
        if (!model->loaded()) std::_Exit(2);
        if (before_scoring) before_scoring();
        score_sentences(*model);
        std::_Exit(0);
    }
    return child;
}

// Damage in the middle of a binary model makes the library read outside it on a score. The first
// process that meets it still ends; the next load of the file as it is refuses it and says why,
// and a changed file is tried again.
TEST(NgramModel, AModelTheLibraryCrashedOnIsRefusedUntilItsFileChanges) {
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "sc.lm";
    const std::filesystem::path records = dir / "state";
    std::filesystem::create_directory(records);
    write_damaged_model(path);
    const pid_t child = score_in_child(path, records);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the damage did not end the first reader";
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the damaged model did not load";

    const testsupport::LogCapture log;
    const std::shared_ptr<NgramModel> refused = NgramModel::get_shared(path, records);
    ASSERT_FALSE(refused->loaded());
    score_sentences(*refused);
    EXPECT_EQ(refused->error(),
              path.string() + ": a process that read this model crashed inside it; the file is damaged: replace it");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Language model not loaded: " + refused->error()});

    // Touched: another state of the file, which might have been mended.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(1));
    const std::shared_ptr<NgramModel> again = NgramModel::get_shared(path, records);
    EXPECT_TRUE(again->loaded()) << again->error();
    EXPECT_FALSE(std::filesystem::exists(records / "sc.lm.crashed")) << "the marker of the old state goes";
}

// A FIFO put at the marker's name after the load takes no marker: the crash still ends the
// process instead of waiting for a reader of the FIFO with the signal blocked. The next load
// clears the FIFO, and the crash after it leaves its marker.
TEST(NgramModel, ACrashWithAFifoAtTheMarkersNameEndsTheProcess) {
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "sc.lm";
    const std::filesystem::path records = dir / "state";
    const std::filesystem::path marker = records / "sc.lm.crashed";
    std::filesystem::create_directory(records);
    write_damaged_model(path);
    const auto crashes = [&](const std::function<void()>& before_scoring) {
        const pid_t child = score_in_child(path, records, before_scoring);
        EXPECT_GT(child, 0);
        const std::optional<int> status = testsupport::wait_for_child(child, std::chrono::seconds(40));
        if (!status) testsupport::stop_child(child, SIGKILL);
        EXPECT_TRUE(status) << "the crash hangs";
        return status && *status != 0 && *status != 2;
    };
    EXPECT_TRUE(crashes([&] { ::mkfifo(marker.c_str(), 0600); }));
    EXPECT_EQ(std::filesystem::symlink_status(marker).type(), std::filesystem::file_type::fifo);

    EXPECT_TRUE(crashes({}));
    EXPECT_EQ(std::filesystem::symlink_status(marker).type(), std::filesystem::file_type::regular);
    EXPECT_FALSE(NgramModel(path, records).loaded()) << "the marker refuses the file as it is";
}
#else
TEST(NgramModel, RealChineseModelPrefersCommonWords) {
    GTEST_SKIP() << "zh_CN.lm (libime-data-language-model) is not installed";
}
#endif

}  // namespace

}  // namespace ngram
