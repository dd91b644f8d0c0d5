/*
 * Checks the OpenCC wrapper at two levels: a Converter built directly over a chosen folder, and
 * the process-wide conversion that loads once from beside the executable. Tests that depend on
 * whether OpenCC data is installed skip themselves when the folder does not suit them.
 */
#include "session/global/script_converter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(ScriptConverter, ConvertsWithTheDataTheBuildInstalls) {
    const fs::path folder = testsupport::build_dir() / "bin" / "assets" / "opencc";
    if (!fs::is_regular_file(folder / "s2t.json")) GTEST_SKIP() << "no OpenCC data in " << folder;
    const script_converter::Converter converter(folder);
    ASSERT_TRUE(converter.ready());
    EXPECT_EQ(converter.convert("汉字"), "漢字");
    EXPECT_EQ(converter.convert("abc 123"), "abc 123");
    // Empty text is returned before OpenCC is called.
    EXPECT_EQ(converter.convert(""), "");
}

// OpenCC reports these with exceptions outside std::exception; none may escape.
TEST(ScriptConverter, UnusableDataLeavesTextUnchanged) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "broken" / "s2t.json", "{ \"name\": ");
    testsupport::write_file(dir / "no-dictionary" / "s2t.json",
                            R"({"name":"x","conversion_chain":[{"dict":{"type":"ocd2","file":"Missing.ocd2"}}]})");
    // The folders fail at different points: an empty path returns before loading, two have no
    // configuration file, one holds cut-off JSON, and the last holds valid JSON naming a
    // dictionary that does not exist.
    for (const fs::path& folder : {fs::path(), dir / "absent", dir.path(), dir / "broken", dir / "no-dictionary"}) {
        const script_converter::Converter converter(folder);
        EXPECT_FALSE(converter.ready()) << folder;
        EXPECT_EQ(converter.convert("汉字"), "汉字") << folder;
    }
}

TEST(ScriptConverter, DataFolderIsBesideTheExecutable) {
    // Compares path names alone, so the folder need not exist.
    const fs::path folder = script_converter::data_folder();
    EXPECT_EQ(folder.filename(), "opencc");
    EXPECT_EQ(folder.parent_path().filename(), "assets");
}

// Test binaries live in tests/, where no assets are installed: the process-wide converter
// fails once, on every thread alike, and the text survives.
TEST(ScriptConverter, ProcessWideConversionWithoutAssetsKeepsText) {
    if (fs::exists(script_converter::data_folder() / "s2t.json")) GTEST_SKIP() << "assets installed beside the tests";
    // Empty text returns before the load, so the threads below still compete for the first one.
    EXPECT_EQ(script_converter::convert_to_traditional(""), "");
    // Sized in advance: each thread writes its own element and the vector never reallocates under
    // them.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = script_converter::convert_to_traditional("汉字"); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "汉字");
    // The load has already been attempted, so this call reuses the converter that is not ready.
    EXPECT_EQ(script_converter::convert_to_traditional("汉字"), "汉字");
}

}  // namespace
