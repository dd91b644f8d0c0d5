/*
 * Tests the converter against small dictionaries written to a temporary folder, against the
 * generated ones, and through the shared instance. The small ones give some characters one reading
 * alone and another inside a word, so a result shows which table supplied it. The shared converter
 * is process-wide state, so tests that touch it can affect one another when run in one process.
 */
#include "engine/schemes/tone_pinyin.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

using tone::PinyinConverter;

namespace {

// 行 is xíng alone but háng in 银行, and 长 is cháng alone but zhǎng in 长大. One line ends in CR LF, so
// its reading would carry a stray carriage return if that were not removed.
std::filesystem::path write_small_dict(const testsupport::TempDir& dir) {
    testsupport::write_file(dir / "dict/chars.txt", "银\tyín\n行\txíng\n长\tcháng\n大\tdà\r\n");
    testsupport::write_file(dir / "dict/words.txt", "银行\tyín háng\n行长\tháng zhǎng\n长大\tzhǎng dà\n");
    return dir / "dict";
}

}  // namespace

TEST(ToneConverter, TakesTheLongestWordFirstThenSingleCharacters) {
    testsupport::TempDir dir;
    const PinyinConverter converter(write_small_dict(dir));
    EXPECT_EQ(converter.convert("银行"), "yín háng");
    EXPECT_EQ(converter.convert("行"), "xíng");
    // 行长 is a word too, but 银行 has already taken 行 when the search moves on, leaving 长大.
    EXPECT_EQ(converter.convert("银行长大"), "yín háng zhǎng dà");
    // Neither pair is a word in this order, so both readings come from chars.txt.
    EXPECT_EQ(converter.convert("大银"), "dà yín");
}

// The file holds a line without text, one without a tab and one without a reading, and its last
// line has no line feed. In words.txt the two 长行 lines are separated by another word, so the later
// one wins only if sorting keeps their file order.
TEST(ToneConverter, TheLastLineOfATextGivesItsReadingAndLinesWithoutOneAreSkipped) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "dict/chars.txt", "行\txíng\n\t银\n银\n长\t\n行\tháng\r\n长\tcháng");
    testsupport::write_file(dir / "dict/words.txt", "长行\tzhǎng xíng\n行长\txíng zhǎng\n长行\tcháng háng\n");
    const PinyinConverter converter(dir / "dict");
    EXPECT_EQ(converter.convert("行"), "háng");
    EXPECT_EQ(converter.convert("长"), "cháng");
    EXPECT_EQ(converter.convert("长行"), "cháng háng");
    // 行长 is matched from the left, and the remaining 行 takes its own reading, although 长行 is a
    // word as well.
    EXPECT_EQ(converter.convert("行长行"), "xíng zhǎng háng");
    EXPECT_EQ(converter.convert("银"), std::nullopt);
}

TEST(ToneConverter, AnyCharacterWithoutAReadingGivesNothing) {
    testsupport::TempDir dir;
    const PinyinConverter converter(write_small_dict(dir));
    // One unknown character discards the whole result, even after 银行 was found. "\xE9\x93" is the
    // first two bytes of 银, which is not valid UTF-8.
    for (const char* text : {"银行A", "银 行", "银行。", "\xE9\x93", ""})
        EXPECT_EQ(converter.convert(text), std::nullopt) << text;
}

TEST(ToneConverter, MissingCharacterReadingsFailTheBuild) {
    testsupport::TempDir dir;
    EXPECT_THROW(PinyinConverter{dir / "dict"}, std::runtime_error);
    // An empty file can be read but yields no lines, a different path to the same exception as the
    // missing file.
    testsupport::write_file(dir / "dict/chars.txt", "");
    EXPECT_THROW(PinyinConverter{dir / "dict"}, std::runtime_error);
    // mkfifo fails on an existing path, so the empty file has to go first. Opening a FIFO for
    // reading normally blocks until a writer appears, so a plain open would hang the test.
    std::filesystem::remove(dir / "dict/chars.txt");
    ASSERT_EQ(::mkfifo((dir / "dict/chars.txt").c_str(), 0600), 0);
    EXPECT_THROW(PinyinConverter{dir / "dict"}, std::runtime_error) << "a FIFO, not waited on";
}

// The dictionaries that the build generates beside the executables.
TEST(ToneConverter, GeneratedDictionariesGiveDictionaryReadings) {
    const PinyinConverter converter(testsupport::build_dir() / "bin" / "dict");
    struct Case {
        const char* text;
        const char* pinyin;
    };
    // 一下子 and 不是 keep the dictionary tones yī and bù, not the changed tones heard in speech before
    // a fourth tone.
    for (const Case& c : {Case{"中国", "zhōng guó"}, Case{"银行", "yín háng"}, Case{"重庆", "chóng qìng"},
                          Case{"绿", "lǜ"}, Case{"女", "nǚ"}, Case{"一下子", "yī xià zi"}, Case{"不是", "bù shì"},
                          Case{"中國", "zhōng guó"}, Case{"音乐", "yīn yuè"}}) {
        EXPECT_EQ(converter.convert(c.text).value_or("<none>"), c.pinyin) << c.text;
    }
}

TEST(ToneConverter, AStoppedBuildThrowsAndTheSharedOneStaysUnbuilt) {
    testsupport::TempDir dir;
    const auto dict = write_small_dict(dir);
    std::stop_source stop;
    stop.request_stop();
    // The dictionary has far fewer than 4096 lines, so it is the check after both reads that
    // throws.
    EXPECT_THROW(PinyinConverter(dict, stop.get_token()), tone::LoadStopped);
    // The same files build without a token, so the exception above came from the stop request.
    EXPECT_EQ(PinyinConverter(dict).convert("银行"), "yín háng");
    EXPECT_EQ(tone::preload_converter(stop.get_token()), nullptr);
}

TEST(ToneConverter, SharedConverterAnswersEmptyTextWithoutBuilding) {
    EXPECT_EQ(tone::to_tone_pinyin(""), "");
}

TEST(ToneConverter, ExecutableFolderIsThisTestsFolder) {
    const auto folder = tone::executable_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// Tests live in tests/, with no dictionaries beside them: the shared converter fails once,
// consistently across threads, and stays failed.
TEST(ToneConverter, SharedConverterWithoutDictionariesGivesEmptyResultsOnEveryThread) {
    // With dictionaries beside the test program the shared converter could succeed, and the
    // expected nulls would not hold.
    if (std::filesystem::exists(tone::executable_folder() / "dict" / "chars.txt")) GTEST_SKIP();
    std::vector<std::string> results(4);
    std::vector<const PinyinConverter*> converters(4);
    std::vector<std::thread> threads;
    // Both vectors have their full size before the threads start, and each thread writes only its
    // own index, so no lock is needed.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            converters[i] = tone::preload_converter();
            results[i] = tone::to_tone_pinyin("中国");
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(converters[i], nullptr);
        EXPECT_EQ(results[i], "");
    }
}
