/*
 * Builds small grammar files in memory and checks the key encoding, the header checks, the scoring
 * and the shared cache against them. build_gram lays out a trie from encoded keys, put_u32 writes
 * its numbers, and the fixtures put the bytes into a temporary directory for GramDb to map.
 * Expected scores are spelled as the stored value divided by 10000 plus a penalty, and -6.0 is the
 * default floor that score returns when nothing better is found.
 */
#include "engine/ngram/gram_db.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

std::string hex(const std::string& bytes) {
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        // char may be signed; without the cast a byte such as 0x8E could shift to a negative
        // index.
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Lowest byte first, the order in which the reader puts the four bytes together.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Builds a grammar file from encoded keys and their values. Every node with children or a
// value gets its own block of 256 units, so no two nodes' children can collide.
std::string build_gram(const std::map<std::string, std::uint32_t>& entries) {
    struct Node {
        std::map<unsigned char, std::size_t> children;
        bool has_value = false;
        std::uint32_t value = 0;
    };
    // Node 0 is the root, the node of the empty key.
    std::vector<Node> nodes(1);
    for (const auto& [key, value] : entries) {
        std::size_t at = 0;
        for (const char c : key) {
            const auto b = static_cast<unsigned char>(c);
            auto found = nodes[at].children.find(b);
            if (found == nodes[at].children.end()) {
                // push_back may move the nodes, so they are addressed by index, and `found` is set
                // again from the new place.
                nodes.push_back({});
                found = nodes[at].children.emplace(b, nodes.size() - 1).first;
            }
            at = found->second;
        }
        nodes[at].has_value = true;
        nodes[at].value = value;
    }
    // One block per node and block 0 for the root's own unit, so next_block cannot run past the
    // end. Unused units stay 0.
    std::vector<std::uint32_t> units(256 * (nodes.size() + 1), 0);
    std::vector<std::size_t> index_of(nodes.size(), 0);
    std::size_t next_block = 1;
    // Goes breadth first, because a node's own index is known only after its parent has been
    // placed.
    std::vector<std::size_t> queue{0};
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const std::size_t id = queue[q];
        const Node& node = nodes[id];
        const std::size_t p = index_of[id];
        // Holds only for the root of an empty map; any other node has a child or a value.
        if (node.children.empty() && !node.has_value) continue;
        const std::size_t base = 256 * next_block++;
        // The reader computes p ^ offset ^ label, so storing p ^ base leads it to base ^ label.
        // For p = 0x141 and base = 0x200 the offset is 0x341, and 0x141 ^ 0x341 = 0x200.
        const std::uint32_t offset = static_cast<std::uint32_t>(p ^ base);
        // |= keeps the label which the parent has already written into this unit. Bit 9 stays
        // clear, so the offset is taken unscaled and must fit in 22 bits.
        units[p] |= (offset << 10) | (node.has_value ? 0x100u : 0u);
        // The value takes slot 0 of the block, free because no encoded key contains a 0 byte. The
        // top bit marks it as a value and is masked off on reading.
        if (node.has_value) units[base] = node.value | 0x80000000u;
        for (const auto& [label, child] : node.children) {
            // The low 8 bits of `base` are zero, so | and ^ with a label give the same index.
            index_of[child] = base | label;
            units[base | label] = label;
            queue.push_back(child);
        }
    }
    std::string file = "Rime::Grammar/1.0";
    // Pads to byte 32; with the zero word after it, the unit count lands at byte 36 and the offset
    // at byte 40.
    file.resize(32, '\0');
    put_u32(file, 0);
    put_u32(file, static_cast<std::uint32_t>(units.size()));
    put_u32(file, 4);  // the units follow the header directly
    for (const std::uint32_t u : units) put_u32(file, u);
    return file;
}

std::string key(const std::string& context, const std::string& word) {
    return gram::encode_key(context) + gram::encode_key(word);
}

TEST(GramEncoding, WorkedValues) {
    // U+3000 lies below the two-byte range, which starts at 0x4000, and splits from the top of 32
    // bits into the groups 6, 0 and 0: 86 80 80 after E3. U+4E00 takes the E1 form because its low
    // byte is 0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A", "41"},
        {"\u00E9", "E2 8E C8"},
        {"\u4E2D", "8E 2D"},
        {"\u4E00", "E1 8E"},
        {"\u3000", "E3 86 80 80"},
        {"\uFF01", "E3 9F F0 88"},
        {"\U0001F600", "E3 BE E0 80"},
        {std::string(1, '\0'), "E0"},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(hex(gram::encode_key(text)), bytes) << bytes;
}

TEST(GramEncoding, UnitLengthsFollowTheFirstByte) {
    for (const std::string text : {"A", "\u00E9", "\u4E2D", "\u4E00", "\u3000", "\U0001F600", "\U00050000"}) {
        const std::string encoded = gram::encode_key(text);
        EXPECT_EQ(gram::encoded_unit_length(static_cast<unsigned char>(encoded[0])), encoded.size()) << text;
        EXPECT_EQ(encoded.find('\0'), std::string::npos);
    }
    // Four groups are needed from 0x40000 on, so this has one byte more than U+1F600. U+07FF is
    // the last code point that fits in two groups.
    EXPECT_EQ(gram::encode_key("\U00050000").size(), 5u);
    EXPECT_EQ(gram::encode_key("\u07FF").size(), 3u);
}

TEST(GramEncoding, LenientUtf8ReadsBrokenSequencesAsCodePoints) {
    // A cut-short lead byte keeps its own bits; a stray continuation byte stands for itself.
    EXPECT_EQ(gram::code_point_count("\xE4\xB8"), 1u);
    EXPECT_EQ(gram::code_point_count("\x80\x80"), 2u);
    // F8 starts no UTF-8 sequence, so it counts alone and does not swallow the z.
    EXPECT_EQ(gram::code_point_count("a\xF8z"), 3u);
    std::size_t pos = 0;
    EXPECT_EQ(gram::next_code_point("\xC3", pos), 0xC0u);  // 0x03 << 6, nothing consumed after it
    EXPECT_EQ(pos, 1u);
    pos = 0;
    EXPECT_EQ(gram::next_code_point("\xE4\xB8\xAD", pos), 0x4E2Du);
    EXPECT_EQ(pos, 3u);
}

// Gives each test its own directory, since gtest makes a new fixture object for every test.
class GramFile : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        testsupport::write_file(path, bytes);
        return path;
    }
    testsupport::TempDir dir_;
};

TEST_F(GramFile, HeaderChecks) {
    // The smallest file that opens: no units, and an offset of 4 that puts their start at byte 44,
    // the very end.
    std::string empty_trie = "Rime::Grammar/";
    empty_trie.resize(36, '\0');
    put_u32(empty_trie, 0);
    put_u32(empty_trie, 4);
    ASSERT_EQ(empty_trie.size(), 44u);

    std::string far_offset = empty_trie;
    far_offset[36] = 1;  // one unit, but nothing after the header
    std::string negative = empty_trie;
    // Byte 43 is the top byte of the offset, so this sets its sign bit.
    negative[43] = static_cast<char>(0x80);
    std::string huge_count = empty_trie;
    // 4 x 0xFFFFFFFF wraps to -4 in 32 bits, which would place the end before the start and let
    // the file pass.
    huge_count.replace(36, 4, "\xFF\xFF\xFF\xFF", 4);
    std::string wrong_magic = empty_trie;
    wrong_magic.replace(0, 14, "Rime::Grammer/");
    // The bytes of a file that is no model never reach the message raw.
    std::string binary_magic = empty_trie;
    // The length is given because the text has a 0 byte inside, where a plain literal would stop.
    binary_magic.replace(0, 14, std::string("/H\xFF\xFE\x00$T\x1B[2J\n\r\t", 14));

    const std::vector<std::pair<std::string, std::string>> cases = {
        {empty_trie, ""},
        {wrong_magic, "format magic mismatch: Rime::Grammer/"},
        {binary_magic, "format magic mismatch: /H\\xFF\\xFE\\x00$T\\x1B[2J\\x0A\\x0D\\x09"},
        {empty_trie.substr(0, 43), "file too small for Metadata"},
        {far_offset, "double-array image out of bounds"},
        {negative, "double-array image out of bounds"},
        {huge_count, "double-array image out of bounds"},
    };
    int n = 0;
    for (const auto& [bytes, error] : cases) {
        // open is meant for a fresh object, so each case has its own.
        gram::GramDb db;
        const bool opened = db.open(write("case" + std::to_string(n++) + ".gram", bytes));
        EXPECT_EQ(opened, error.empty()) << error;
        EXPECT_EQ(db.is_open(), error.empty()) << error;
        EXPECT_EQ(db.last_error(), error);
    }

    gram::GramDb missing;
    EXPECT_FALSE(missing.open(dir_ / "missing.gram"));
    EXPECT_EQ(missing.last_error(), "cannot open file");
    gram::GramDb zero;
    EXPECT_FALSE(zero.open(write("zero.gram", "")));
    EXPECT_EQ(zero.last_error(), "empty file");
}

TEST_F(GramFile, EmptyTrieOpensAndFindsNothing) {
    std::string bytes = "Rime::Grammar/";
    bytes.resize(36, '\0');
    put_u32(bytes, 0);
    put_u32(bytes, 4);
    gram::GramDb db;
    ASSERT_TRUE(db.open(write("empty.gram", bytes))) << db.last_error();
    EXPECT_DOUBLE_EQ(db.score("你好", "世界", true, {}), -6.0);
}

class GramScore : public GramFile {
protected:
    void SetUp() override {
        const std::map<std::string, std::uint32_t> entries = {
            {key("我们", "是"), 200000},                  // 20.0 after a two-character context
            {key("们", "是"), 180000},                    // 18.0 after one character
            {key("的", "人"), 0},                         // a value of 0
            {key("你", "好"), 250000},                    // 25.0, one character each side
            {gram::encode_key("世界") + "$", 300000},    // ends a sentence
            {"$", 220000},                                // the empty word at the end
            {key("一二三四五", "六七"), 400000},           // whole five-character window
        };
        // A fatal failure in SetUp keeps gtest from running the test body on a closed file.
        ASSERT_TRUE(db_.open(write("fixture.gram", build_gram(entries)))) << db_.last_error();
    }
    // Members of the derived class are destroyed first, so the file is unmapped before dir_ goes.
    gram::GramDb db_;
    gram::CollocationOptions options_;
};

TEST_F(GramScore, CollocationsTakeTheBestTermAboveTheFloor) {
    struct Case {
        const char* context;
        const char* word;
        bool is_final;
        double expected;
    };
    // For 我们 + 是 both stored keys match, 我们是 with 20 and 们是 with 18, and the better one counts.
    // The sentence-end keys are found without any context, so "xx" serves there as a text that
    // matches nothing.
    const std::vector<Case> cases = {
        {"我们", "是", false, 20.0 - 14.0},
        {"他们", "是", false, 18.0 - 14.0},  // only the one-character suffix matches; 1 + 1 >= 2
        {"的", "人", false, -6.0},           // 0 + penalty lies below the floor
        {"", "是", true, -6.0},               // no context: the floor, even at the end
        {"我们", "吗", false, -6.0},          // nothing matches
        {"xx", "世界", true, 30.0 - 18.0},    // end of sentence
        {"xx", "世界", false, -6.0},
        {"xx", "", true, 22.0 - 18.0},        // an empty word is scored by "$" alone
        {"你", "好", false, 25.0 - 14.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(db_.score(c.context, c.word, c.is_final, options_), c.expected, 1e-9)
            << c.context << " + " << c.word;
}

TEST_F(GramScore, ShortMatchesTakeTheWeakPenaltyUnlessWhole) {
    // With the default, two code points were enough for the full penalty; now only a whole match
    // of that length gets it.
    options_.min_length = 3;
    // Context 们 (1) + word 是 (1) = 2 < 3, and 们 is not the whole kept context: weak.
    options_.weak_penalty = -1.0;
    EXPECT_NEAR(db_.score("他们", "是", false, options_), 18.0 - 1.0, 1e-9);
    // 你 + 好 is whole (all of the kept context and the word head): full penalty.
    EXPECT_NEAR(db_.score("你", "好", false, options_), 25.0 - 14.0, 1e-9);
    // A value of 0 scores the term alone.
    options_.penalty = 0.0;
    // Two code points are fewer than 3, but the match is whole, so the penalty of 0 applies and
    // not the weak one of -1. The sum, 0, lies above the floor.
    EXPECT_NEAR(db_.score("的", "人", false, options_), 0.0, 1e-9);
}

TEST_F(GramScore, WindowLimitsContextAndWord) {
    // The default window is five code points: the context's last five are kept.
    EXPECT_NEAR(db_.score("〇一二三四五", "六七", false, options_), 40.0 - 14.0, 1e-9);
    // The kept context is now 二三四五, while the stored key begins with 一.
    options_.max_length = 5;  // a window of four no longer reaches the key's start
    EXPECT_NEAR(db_.score("〇一二三四五", "六七", false, options_), -6.0, 1e-9);
    // The window is max_length - 1 = 0, so score returns the floor before any look-up.
    options_.max_length = 1;
    EXPECT_NEAR(db_.score("我们", "是", false, options_), -6.0, 1e-9);
    options_.max_length = 100;  // behaves as 9
    EXPECT_NEAR(db_.score("我们", "是", false, options_), 20.0 - 14.0, 1e-9);

    // A word cut by the window gets no end-of-sentence look-up.
    options_.max_length = 2;
    // The window of 1 keeps only 世, so the stored 世界 with its end mark is not tried.
    EXPECT_NEAR(db_.score("xx", "世界", true, options_), -6.0, 1e-9);
}

TEST_F(GramFile, SharedInstancesArePerPathUntilEvicted) {
    std::string bytes = "Rime::Grammar/";
    bytes.resize(36, '\0');
    put_u32(bytes, 0);
    put_u32(bytes, 4);
    const auto path = write("shared.gram", bytes);
    const auto first = gram::open_shared_gram_db(path);
    EXPECT_TRUE(first->is_open());
    EXPECT_EQ(gram::open_shared_gram_db(path), first);
    gram::evict_shared_gram_db(path);
    const auto second = gram::open_shared_gram_db(path);
    // `first` is still held, so its address cannot have been used again for the new instance.
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->is_open()) << "holders keep their instance";

    const auto missing = gram::open_shared_gram_db(dir_ / "nope.gram");
    EXPECT_FALSE(missing->is_open());
    // The file now exists and is valid, but the failed instance is still in the cache.
    write("nope.gram", bytes);
    EXPECT_FALSE(gram::open_shared_gram_db(dir_ / "nope.gram")->is_open()) << "never retried until evicted";
    gram::evict_shared_gram_db(dir_ / "nope.gram");
    EXPECT_TRUE(gram::open_shared_gram_db(dir_ / "nope.gram")->is_open());
    // The cache is process-wide and would otherwise hold these instances after the test has ended.
    gram::evict_shared_gram_db(path);
    gram::evict_shared_gram_db(dir_ / "nope.gram");
}

// Damaged files must never make a look-up read outside the file (the sanitizers watch this).
TEST_F(GramFile, MutatedFilesAreReadSafely) {
    const std::string good = build_gram({{key("我们", "是"), 50000},
                                         {key("你", "好"), 100000},
                                         {gram::encode_key("世界") + "$", 80000}});
    // A fixed seed, and mt19937 is fully specified by the standard, so every run damages the same
    // bytes.
    std::mt19937 random(20240611);
    // The last query is longer than the window on both sides, so both cuts run on damaged data as
    // well.
    const std::vector<std::pair<const char*, const char*>> queries = {
        {"我们", "是"}, {"你", "好"}, {"xx", "世界"}, {"一二三四五六七八九", "十一二三四五六七八九"}};
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        const int flips = 1 + static_cast<int>(random() % 16);
        for (int f = 0; f < flips; ++f) {
            // Starts at byte 32 to leave the magic whole; otherwise many files would be refused
            // before the count, the offset and the units are used.
            const std::size_t at = 32 + random() % (bytes.size() - 32);
            bytes[at] = static_cast<char>(random());
        }
        // Cuts some files short but keeps the 44 header bytes, so the bounds check on the units
        // decides.
        if (round % 7 == 0) bytes.resize(44 + random() % (bytes.size() - 44));
        // Declared inside the loop, so the mapping is gone before the next round writes the same
        // file again.
        gram::GramDb db;
        if (!db.open(write("mutated.gram", bytes))) continue;
        for (const auto& [context, word] : queries) {
            const double s = db.score(context, word, true, {});
            // Whatever the damaged units hold, a score starts at the floor and can only rise.
            EXPECT_GE(s, -6.0);
        }
    }
}

}  // namespace
