// Loading dict_japanese.dat and looking words up in it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/japanese/romaji.h"
#include "engine/japanese/sentence_decoder.h"
#include "platform/unique_fd.h"
#include "tests/support/japanese_dictionary_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace field = testsupport::japanese_header;
using japanese::DictionaryWord;
using japanese::JapaneseSentenceDecoder;
using testsupport::JapaneseWord;

// Readings ascend while costs fall, so a result in cost order is the reverse of file order and the
// two cannot be confused: the prefix か gives 仮名 (100), 貝 (200), 蚊 (300).
const std::vector<JapaneseWord> kSmallWords = {
    {"か", "蚊", 1, 1, 300},
    {"かい", "貝", 1, 2, 200},
    {"かな", "仮名", 2, 1, 100},
};

// The index is the entry's position in the file, which tells apart words that share a reading or a
// cost.
std::vector<std::uint32_t> indices_of(const std::vector<DictionaryWord>& words) {
    std::vector<std::uint32_t> out;
    for (const DictionaryWord& w : words) out.push_back(w.index);
    return out;
}

std::vector<std::string> surfaces_of(const std::vector<DictionaryWord>& words) {
    std::vector<std::string> out;
    for (const DictionaryWord& w : words) out.push_back(w.surface);
    return out;
}

// Each call in the same folder overwrites one file. That does not disturb decoders returned
// earlier, since they read their own copy.
JapaneseSentenceDecoder load_bytes(const testsupport::TempDir& dir, const std::string& bytes) {
    testsupport::write_file(dir / "dict_japanese.dat", bytes);
    return JapaneseSentenceDecoder(dir / "dict_japanese.dat");
}

// The ids in kSmallWords go up to 2, so 3 is the smallest matrix side that admits them.
std::string small_file() { return testsupport::japanese_dictionary_bytes(kSmallWords, 3); }

// Takes the bytes by value, so the caller's good file stays intact for the next case. `offset`
// counts from the start of the file.
std::string patched(std::string bytes, std::size_t offset, std::size_t width, std::uint64_t value) {
    testsupport::patch_little_endian(bytes, offset, width, value);
    return bytes;
}

// Gives an empty path when no prepared data is configured or the file is absent; the caller then
// builds a substitute.
fs::path real_dictionary() {
#ifdef CORVANE_PREPARED_DATA
    const fs::path path = fs::path(CORVANE_PREPARED_DATA) / "dict_japanese.dat";
    if (fs::is_regular_file(path)) return path;
#endif
    return {};
}

// A bad file must leave a decoder that answers everything with nothing, and never crash.
void expect_unloaded(const JapaneseSentenceDecoder& decoder, const std::string& name) {
    EXPECT_FALSE(decoder.loaded()) << name;
    EXPECT_TRUE(decoder.lookup_exact("か", 10).empty()) << name;
    EXPECT_TRUE(decoder.lookup_prefix("か", 10).empty()) << name;
    EXPECT_TRUE(decoder.lookup_completions("か", 10).empty()) << name;
    // The arguments are ones the small fixture could answer, as か followed by い is かい. An empty
    // result therefore comes from the decoder not being loaded.
    EXPECT_TRUE(decoder.lookup_continuations(japanese::romaji_to_hiragana("ka"), {"い"}, 10).empty()) << name;
    // The pair (0, 0) lies inside the matrix of a loaded dictionary, so 10000 here shows that
    // loaded_ is tested.
    EXPECT_EQ(decoder.connection_cost(0, 0), 10000) << name;
    EXPECT_TRUE(decoder.decode("kana", 12).empty()) << name;
}

// The baseline for the cases below: the unpatched bytes load, so a refusal of a patched copy is
// due to the patch.
TEST(JapaneseDictionaryFile, TheSmallFixtureLoads) {
    testsupport::TempDir dir;
    const JapaneseSentenceDecoder decoder = load_bytes(dir, small_file());
    ASSERT_TRUE(decoder.loaded());
    EXPECT_EQ(decoder.entry_count(), 3u);
    EXPECT_EQ(decoder.context_count(), 3u);
    EXPECT_EQ(surfaces_of(decoder.lookup_exact("かな", 5)), std::vector<std::string>{"仮名"});
}

TEST(JapaneseDictionaryFile, BadFilesAreNotLoaded) {
    testsupport::TempDir dir;
    const std::string good = small_file();
    // An offset of size + 1 is past the end even for an empty section. A pool of `size` bytes
    // cannot fit either, as it has to start after the header.
    const std::uint64_t size = good.size();

    std::string wrong_magic = good;
    wrong_magic[2] = 'X';
    std::string magic_not_terminated = good;
    // The expected magic ends in a zero byte, so this fails only if all eight bytes are compared.
    magic_not_terminated[7] = '1';

    struct Case {
        std::string name;
        std::string bytes;
    };
    // Most cases sit one step beyond a limit: 55 bytes against a 56-byte header, 4473 squared
    // (20,007,729) against 20,000,000 cells, an id equal to n. The offset near 2^64 would wrap if
    // a length were added to it. 56 + 4 and 56 + 6 are the reading length and surface offset of
    // the first record, which follows the header directly.
    std::vector<Case> cases = {
        {"empty file", ""},
        {"55 bytes", good.substr(0, 55)},
        {"wrong magic byte", wrong_magic},
        {"eighth magic byte not zero", magic_not_terminated},
        {"version 2", patched(good, field::version, 4, 2)},
        {"n = 0", patched(good, field::context_count, 4, 0)},
        {"n = 4473", patched(good, field::context_count, 4, 4473)},
        {"2,000,001 entries", patched(good, field::entry_count, 4, 2'000'001)},
        {"no entries", testsupport::japanese_dictionary_bytes({}, 3)},
        {"pool larger than 2^32", patched(good, field::pool_size, 8, (std::uint64_t{1} << 32) + 1)},
        {"entries offset 55", patched(good, field::entries_offset, 8, 55)},
        {"matrix offset past the end", patched(good, field::matrix_offset, 8, size + 1)},
        {"pool offset past the end", patched(good, field::pool_offset, 8, size + 1)},
        {"pool running past the end", patched(good, field::pool_size, 8, size)},
        {"offset near 2^64", patched(good, field::entries_offset, 8, ~std::uint64_t{0} - 4)},
        {"か after かい", testsupport::japanese_dictionary_bytes({{"かい", "貝"}, {"か", "蚊"}}, 1)},
        {"left context id equal to n", testsupport::japanese_dictionary_bytes({{"か", "蚊", 3, 0, 0}}, 3)},
        {"right context id equal to n", testsupport::japanese_dictionary_bytes({{"か", "蚊", 0, 3, 0}}, 3)},
        {"empty reading", testsupport::japanese_dictionary_bytes({{"", "x"}}, 1)},
        {"reading past the pool", patched(good, 56 + 4, 2, 60000)},
        {"surface past the pool", patched(good, 56 + 6, 4, 0xFFFFFFF0u)},
    };
    // A file cut short, as a download or copy interrupted half-way leaves it.
    const fs::path real = real_dictionary();
    // The substitute needs no distinct words, since equal readings pass the order check. Its 500
    // records take 10,000 bytes and its matrix 3,200, so cutting off a third removes more than
    // 4,400 bytes.
    const std::string whole = real.empty() ? testsupport::japanese_dictionary_bytes(
                                                 std::vector<JapaneseWord>(500, {"かな", "仮名"}), 40)
                                           : testsupport::read_file(real);
    cases.push_back({"truncated copy", whole.substr(0, whole.size() - whole.size() / 3)});

    for (const Case& c : cases) expect_unloaded(load_bytes(dir, c.bytes), c.name);
    // These three depend on the path and not on the bytes, so they cannot go through the table.
    expect_unloaded(JapaneseSentenceDecoder(dir / "missing.dat"), "missing file");
    expect_unloaded(JapaneseSentenceDecoder(dir.path()), "a folder");
    expect_unloaded(JapaneseSentenceDecoder(fs::path()), "empty path");
}

// The accepted side of the limits tested above, so that a check made stricter by mistake is
// noticed.
TEST(JapaneseDictionaryFile, AcceptsTheLimitsAndLooseLayouts) {
    testsupport::TempDir dir;
    // 4472 squared is 19,998,784 cells, or 39,997,568 bytes of matrix, so this case writes and
    // loads a file of about 40 MB.
    EXPECT_TRUE(load_bytes(dir, testsupport::japanese_dictionary_bytes({{"か", "蚊"}}, 4472)).loaded())
        << "n = 4472 is within the matrix limit";
    // The order check refuses a reading below the one before it; an equal one passes.
    EXPECT_TRUE(load_bytes(dir, testsupport::japanese_dictionary_bytes({{"か", "蚊"}, {"か", "香"}}, 1)).loaded())
        << "equal readings";
    // Only the reading must not be empty, because the index takes its key from it. A surface of
    // length 0 passes the pool check.
    EXPECT_TRUE(load_bytes(dir, testsupport::japanese_dictionary_bytes({{"か", ""}}, 1)).loaded())
        << "an empty surface";
    // Sections may overlap and come in any order: point the matrix at the entries.
    const std::string overlapping = patched(small_file(), field::matrix_offset, 8, 56);
    // The 3 x 3 matrix takes 18 bytes, so from offset 56 it lies within the first 20-byte record.
    // Its cells then hold record bytes, which loading does not judge.
    EXPECT_TRUE(load_bytes(dir, overlapping).loaded());
}

// An empty path names dict_japanese.dat of the data folder, when there is one.
TEST(JapaneseDictionaryFile, AnEmptyPathIsTheDataFoldersDictionary) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "dict_japanese.dat", small_file());
    // The folder is passed explicitly, so the constructor's fallback finds the file just written.
    const JapaneseSentenceDecoder decoder(fs::path(), app::DataPaths{dir.path()});
    ASSERT_TRUE(decoder.loaded());
    EXPECT_EQ(surfaces_of(decoder.lookup_exact("かな", 5)), std::vector<std::string>{"仮名"});
    // Without a data folder the fallback has nothing to load, and the decoder stays unloaded.
    EXPECT_FALSE(JapaneseSentenceDecoder(fs::path(), app::DataPaths{}).loaded());
}

TEST(JapaneseDictionaryFile, LoadsWhileAnotherProcessWritesTheFile) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "dict_japanese.dat", small_file());
    // Opened without O_TRUNC, so the contents stay whole. The descriptor lives to the end of the
    // test and is therefore open for writing during the load.
    const platform::UniqueFd writer(::open((dir / "dict_japanese.dat").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer);
    EXPECT_TRUE(JapaneseSentenceDecoder(dir / "dict_japanese.dat").loaded());
}

// The installer puts a new dictionary in place by renaming it over the old one; a decoder in
// use keeps reading the file it mapped.
TEST(JapaneseDictionaryFile, KeepsReadingWhatWasLoadedWhenTheFileIsReplaced) {
    testsupport::TempDir dir;
    const fs::path path = dir / "dict_japanese.dat";
    testsupport::write_file(path, small_file());
    const JapaneseSentenceDecoder decoder(path);
    ASSERT_TRUE(decoder.loaded());
    // Written under another name first, so the rename makes `path` name a different file and
    // leaves the old one's bytes untouched.
    testsupport::write_file(dir / "new.dat", "short");
    fs::rename(dir / "new.dat", path);
    // The order comes from the index in memory, but the texts are still read through the mapping,
    // so this does exercise the loaded copy.
    EXPECT_EQ(surfaces_of(decoder.lookup_prefix("か", 10)), (std::vector<std::string>{"仮名", "貝", "蚊"}));
}

// A user who copies a new dictionary over the old one in place truncates the file, then writes
// other bytes into it: a decoder in use answers as it did before.
TEST(JapaneseDictionaryFile, KeepsAnsweringAsLoadedWhenTheFileIsCopiedOverInPlace) {
    const std::string loaded = small_file();
    // The overwrites are empty, shorter, equally long and longer, so both the loss of bytes and a
    // change of bytes in place are covered.
    const std::vector<std::pair<std::string, std::string>> copied = {
        {"emptied", ""},
        {"cut short", loaded.substr(0, 10)},
        {"other bytes", std::string(loaded.size(), '\xff')},
        {"other bytes past the end", std::string(2 * loaded.size(), '\x7f')},
    };
    // Collects answers that read the records, the pool and the matrix. か is a key of the index
    // while かい is not, so both ways through lookup_prefix are taken.
    const auto answers = [](const JapaneseSentenceDecoder& decoder) {
        std::vector<std::string> out;
        for (const auto& words : {decoder.lookup_exact("か", 10), decoder.lookup_prefix("か", 10),
                                  decoder.lookup_prefix("かい", 10), decoder.lookup_completions("か", 10),
                                  decoder.lookup_continuations(japanese::romaji_to_hiragana("ka"), {"い"}, 10)})
            for (const std::string& surface : surfaces_of(words)) out.push_back(surface);
        // The last cell of the 3 x 3 matrix: cell 8, bytes 16 and 17.
        out.push_back(std::to_string(decoder.connection_cost(2, 2)));
        for (const auto& path : decoder.decode("kanakai", 12)) out.push_back(path.text);
        for (const auto& path : decoder.decode_kana("かなかい", 12)) out.push_back(path.text);
        return out;
    };
    for (const auto& [name, bytes] : copied) {
        // A new folder for each case, declared before the decoder and so removed after it.
        testsupport::TempDir dir;
        const fs::path path = dir / "dict_japanese.dat";
        testsupport::write_file(path, loaded);
        const JapaneseSentenceDecoder decoder(path);
        ASSERT_TRUE(decoder.loaded()) << name;
        // Compared with the decoder's own earlier answers, because the point is that nothing
        // changes, not what the answers are.
        const std::vector<std::string> before = answers(decoder);
        testsupport::write_file(path, bytes);  // opened with O_TRUNC, as cp does
        EXPECT_EQ(answers(decoder), before) << name;
    }
}

TEST(JapaneseDictionaryLookup, CheapestFirstWithTiesInFileOrder) {
    testsupport::TempDir dir;
    // The words before the かな entries move those to indices 7, 8 and 9, so an index in the file
    // cannot pass for a position in the result.
    const std::vector<JapaneseWord> words = {
        {"あ", "亜"}, {"い", "胃"}, {"う", "鵜"}, {"え", "絵"}, {"お", "尾"}, {"か", "蚊"}, {"かい", "貝"},
        {"かな", "仮名", 0, 0, 50}, {"かな", "哉", 0, 0, 20}, {"かな", "金", 0, 0, 20}, {"かなり", "可也", 0, 0, 5},
    };
    const JapaneseSentenceDecoder decoder = load_bytes(dir, testsupport::japanese_dictionary_bytes(words, 1));
    ASSERT_TRUE(decoder.loaded());
    // The heap is full with (50, 7) and (20, 8) when (20, 9) arrives; it displaces entry 7, and
    // the tie at 20 is settled by index.
    EXPECT_EQ(indices_of(decoder.lookup_exact("かな", 2)), (std::vector<std::uint32_t>{8, 9}));
    EXPECT_EQ(indices_of(decoder.lookup_exact("かな", 10)), (std::vector<std::uint32_t>{8, 9, 7}));
    // at() throws on an empty result, so a failed lookup ends the test instead of reading past the
    // vector.
    const DictionaryWord first = decoder.lookup_exact("かな", 1).at(0);
    EXPECT_EQ(first.reading, "かな");
    EXPECT_EQ(first.surface, "哉");
    EXPECT_EQ(first.cost, 20);

    // lower_bound lands on かなり, whose reading differs, so the loop stops before anything is
    // offered.
    EXPECT_TRUE(decoder.lookup_exact("かなら", 10).empty()) << "only a prefix of a reading";
    EXPECT_TRUE(decoder.lookup_exact("か", 0).empty());
    EXPECT_TRUE(decoder.lookup_exact("", 10).empty());
    // lower_bound returns the entry count, so the walk does not start.
    EXPECT_TRUE(decoder.lookup_prefix("ん", 10).empty()) << "after every reading";
    // 蚊 and 貝 come before 可也 at 5; then 哉 and 金 at 20 in file order, and 仮名 at 50.
    EXPECT_EQ(surfaces_of(decoder.lookup_prefix("か", 10)),
              (std::vector<std::string>{"蚊", "貝", "可也", "哉", "金", "仮名"}));
    // The same list without 蚊, whose reading is the text itself.
    EXPECT_EQ(surfaces_of(decoder.lookup_completions("か", 10)),
              (std::vector<std::string>{"貝", "可也", "哉", "金", "仮名"}));
    // The three かな entries match the prefix but are no longer than it, which leaves かなり.
    EXPECT_EQ(surfaces_of(decoder.lookup_completions("かな", 10)), std::vector<std::string>{"可也"});
}

TEST(JapaneseDictionaryLookup, ContinuationsFollowTheKanaWithACandidate) {
    testsupport::TempDir dir;
    const std::vector<JapaneseWord> words = {
        {"か", "蚊"}, {"かき", "柿", 0, 0, 3}, {"かきく", "書く", 0, 0, 2}, {"かきゃ", "x", 0, 0, 9},
        {"かく", "角", 0, 0, 1}, {"かさ", "傘"},
    };
    const JapaneseSentenceDecoder decoder = load_bytes(dir, testsupport::japanese_dictionary_bytes(words, 1));
    const japanese::RomajiConversion ka = japanese::romaji_to_hiragana("ka");
    // After か the readings go on with き, きく, きゃ, く and さ. All but さ start with a candidate, and
    // the costs 1, 2, 3, 9 set the order.
    EXPECT_EQ(surfaces_of(decoder.lookup_continuations(ka, {"き", "く"}, 10)),
              (std::vector<std::string>{"角", "書く", "柿", "x"}));
    // The rest きゃ starts with both candidates. Without く in the list 角 drops out.
    EXPECT_EQ(surfaces_of(decoder.lookup_continuations(ka, {"き", "きゃ"}, 10)),
              (std::vector<std::string>{"書く", "柿", "x"}))
        << "an entry two candidates admit comes once";
    // With no candidates the lookup returns before it searches.
    EXPECT_TRUE(decoder.lookup_continuations(ka, {}, 10).empty());
    EXPECT_TRUE(decoder.lookup_continuations(japanese::romaji_to_hiragana("k"), {"か"}, 10).empty());
}

TEST(JapaneseDictionaryLookup, OneCharacterPrefixesComeFromTheIndex) {
    testsupport::TempDir dir;
    // 100 words beginning with か with costs i % 7, so the 64th and 65th cheapest share a cost.
    std::vector<JapaneseWord> words;
    // 100 is 14 * 7 + 2, so costs 0 and 1 have 15 words and the others 14. The running totals are
    // 15, 30, 44, 58, 72, which puts the 64th and 65th both at cost 4.
    for (int i = 0; i < 100; ++i) {
        // The last byte runs from 0x81 to 0x94, giving 20 kana; with the digits 0 to 4 after them
        // the 100 readings are distinct.
        const std::string second = std::string("\xE3\x81") + static_cast<char>(0x81 + i % 20);
        words.push_back({"か" + second + std::to_string(i / 20), "w" + std::to_string(i), 0, 0, i % 7});
    }
    // std::string compares bytes as unsigned, the order validate_entries() demands.
    std::sort(words.begin(), words.end(),
              [](const JapaneseWord& a, const JapaneseWord& b) { return a.reading < b.reading; });
    // あ sorts before か and き after it, so adding them at the ends keeps the order. The か words now
    // have indices 1 to 100, with another run on either side.
    words.insert(words.begin(), {"あ", "亜"});
    words.push_back({"き", "木"});
    const JapaneseSentenceDecoder decoder = load_bytes(dir, testsupport::japanese_dictionary_bytes(words, 1));
    ASSERT_TRUE(decoder.loaded());

    // A full sort on (cost, index) serves as the reference, reached without the bounded heap under
    // test.
    std::vector<std::pair<std::int32_t, std::uint32_t>> expected;
    for (std::uint32_t i = 1; i <= 100; ++i) expected.emplace_back(words[i].cost, i);
    std::sort(expected.begin(), expected.end());
    // Guards the premise: the tie has to straddle the cut at 64, or the order of equal costs would
    // go untested there.
    ASSERT_EQ(expected[63].first, expected[64].first);
    std::vector<std::uint32_t> cheapest;
    for (std::size_t k = 0; k < 65; ++k) cheapest.push_back(expected[k].second);

    // 64 is the largest limit the index serves; 65 below has to walk the entries, and both must
    // agree on the first 64.
    const std::vector<DictionaryWord> indexed = decoder.lookup_prefix("か", 64);
    EXPECT_EQ(indices_of(indexed), std::vector<std::uint32_t>(cheapest.begin(), cheapest.begin() + 64));
    EXPECT_EQ(indices_of(decoder.lookup_prefix("か", 65)), cheapest) << "by the walk";
    EXPECT_EQ(indices_of(decoder.lookup_prefix("か", 3)), std::vector<std::uint32_t>(cheapest.begin(), cheapest.begin() + 3));
    // The list for き holds one word, so the limit is clamped to its length.
    EXPECT_EQ(surfaces_of(decoder.lookup_prefix("き", 64)), std::vector<std::string>{"木"});
}

TEST(JapaneseDictionaryLookup, AReadingCutInsideACharacterIsIndexedUnderItsBytes) {
    testsupport::TempDir dir;
    // The first two of the three bytes of か. As the shorter string it sorts before か, so the file
    // is in order.
    const std::string cut("\xE3\x81", 2);
    const JapaneseSentenceDecoder decoder =
        load_bytes(dir, testsupport::japanese_dictionary_bytes({{cut, "cut"}, {"か", "蚊"}}, 1));
    ASSERT_TRUE(decoder.loaded());
    // With a limit of 1 only the cheapest entry of the list comes back, here the earlier one.
    EXPECT_EQ(surfaces_of(decoder.lookup_prefix(cut, 1)), std::vector<std::string>{"cut"});
    // か starts with the same two bytes, so it falls into the run of the cut key and is found under
    // it.
    EXPECT_EQ(surfaces_of(decoder.lookup_prefix(cut, 64)), (std::vector<std::string>{"cut", "蚊"}));
}

TEST(JapaneseDictionaryLookup, ConnectionCostsComeFromTheMatrix) {
    testsupport::TempDir dir;
    // Cells are given row by row: 5 and -7 for first id 0, 300 and -32768 for first id 1. As -7
    // and 300 differ, swapped rows and columns would show.
    const JapaneseSentenceDecoder decoder =
        load_bytes(dir, testsupport::japanese_dictionary_bytes({{"か", "蚊", 1, 0, 0}}, 2, {5, -7, 300, -32768}));
    ASSERT_TRUE(decoder.loaded());
    EXPECT_EQ(decoder.connection_cost(0, 0), 5);
    EXPECT_EQ(decoder.connection_cost(0, 1), -7) << "row = earlier word's right id";
    EXPECT_EQ(decoder.connection_cost(1, 0), 300);
    // The lowest 16-bit value, so a cell read as unsigned would fail here.
    EXPECT_EQ(decoder.connection_cost(1, 1), -32768);
    EXPECT_EQ(decoder.connection_cost(2, 0), 10000);
    // Without a check on the second id, (0, 2) would compute cell 2 and return 300 from the next
    // row.
    EXPECT_EQ(decoder.connection_cost(0, 2), 10000);
}

// Each failed load is tried again and leaves its reason in the diagnostic log.
TEST(JapaneseDictionaryRegistry, SharesLoadedDecodersOnlyAndLogsEachFailedLoad) {
    testsupport::TempDir dir;
    // Set up before the first call, so that the failure of that call is captured too.
    const testsupport::LogCapture log;
    const auto absent_first = japanese::make_shared_decoder(dir / "dict_japanese.dat");
    // Three records need 60 bytes from offset 56 or later, so they end at 116 or beyond, past the
    // 100 bytes kept.
    testsupport::write_file(dir / "dict_japanese.dat", small_file().substr(0, 100));
    const auto absent_second = japanese::make_shared_decoder(dir / "dict_japanese.dat");
    EXPECT_FALSE(absent_first->loaded());
    EXPECT_FALSE(absent_second->loaded());
    // Both decoders are still held, so different addresses do mean two separate loads.
    EXPECT_NE(absent_first, absent_second) << "a failed load is tried again";
    // The logged error starts with the path, so the expected line is this text followed by the
    // reason.
    const std::string failed = "Japanese dictionary not loaded: " + (dir / "dict_japanese.dat").string();
    EXPECT_EQ(log.count(failed + ": No such file or directory"), 1u) << testing::PrintToString(log.lines());
    EXPECT_EQ(log.count(failed + ": a section past the end of the file"), 1u) << testing::PrintToString(log.lines());

    // The failed loads stored no decoder, so the repaired file is picked up under the same path.
    testsupport::write_file(dir / "dict_japanese.dat", small_file());
    auto present_first = japanese::make_shared_decoder(dir / "dict_japanese.dat");
    const auto present_second = japanese::make_shared_decoder(dir / "dict_japanese.dat");
    EXPECT_TRUE(present_first->loaded());
    EXPECT_EQ(present_first, present_second);
    EXPECT_EQ(log.count("Japanese dictionary"), 2u) << "a good load says nothing";

    // Kept for comparing addresses. present_second still holds the decoder, so the registry's weak
    // pointer can hand it out again.
    const JapaneseSentenceDecoder* old = present_first.get();
    present_first.reset();
    EXPECT_EQ(japanese::make_shared_decoder(dir / "dict_japanese.dat").get(), old) << "still held";
}

// The file is copied once however many hold the decoder, never mapped itself, and the copy
// goes back to the system with the last holder, not into the heap.
TEST(JapaneseDictionaryRegistry, TheLastHolderGivesTheCopyBack) {
    testsupport::TempDir dir;
    const fs::path path = dir / "dict_japanese.dat";
    testsupport::write_file(path, small_file());
    auto first = japanese::make_shared_decoder(path);
    auto second = japanese::make_shared_decoder(path);
    ASSERT_TRUE(first->loaded());
    // Two holders, one copy: the second call found the first decoder in the registry.
    EXPECT_EQ(testsupport::copies_mapped_of(path), 1u);
    EXPECT_EQ(testsupport::mappings_of(path), 0u);
    first.reset();
    EXPECT_EQ(testsupport::copies_mapped_of(path), 1u) << "still held";
    second.reset();
    EXPECT_EQ(testsupport::copies_mapped_of(path), 0u);

    // With n = 1 the header and section checks pass, but the words use ids 1 and 2. The load thus
    // fails in validate_entries(), after view_ was set, which is the case where the constructor
    // has to let the copy go.
    testsupport::write_file(path, patched(small_file(), field::context_count, 4, 1));
    EXPECT_FALSE(japanese::make_shared_decoder(path)->loaded());
    EXPECT_EQ(testsupport::copies_mapped_of(path), 0u) << "a file whose entries fail the checks is let go at once";
}

}  // namespace
