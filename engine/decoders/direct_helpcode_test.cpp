// Direct help codes under the xiaohe layout: ni is typed ni, hao hc, cai cd. In the fixture
// 你 has the help code hc and 好 dz, so "nihc" may be two syllables or ni with the code hc.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "catalogues/shuangpin_layout.h"
#include "engine/decoders/direct_helpcode_resolver.h"
#include "engine/decoders/help_lattice.h"
#include "engine/decoders/help_lattice_decoder.h"
#include "engine/schemes/helpcode.h"
#include "engine/schemes/query_request.h"

namespace direct_helpcode {
namespace {

const shuangpin::ShuangpinLayout& xiaohe() { return shuangpin::xiaohe_layout(); }

// Each call makes a new table object. The resolver compares tables by pointer, so two calls count
// as different tables although their contents match.
helpcode::HelpcodeTable fixture_table() {
    return std::make_shared<const helpcode::HelpcodeMap>(
        helpcode::HelpcodeMap{{"你", "hc"}, {"泥", "sh"}, {"好", "dz"}, {"才", "fm"}});
}

// The syllables whose characters take these codes, as the resolver's index would know them.
bool fixture_has_helpcode(const std::string& syllable, char first, char second) {
    // Every code here has two letters, which the loop below relies on when it reads code[1].
    static const std::map<std::string, std::vector<std::string>> codes = {
        {"ni", {"hc", "sh"}}, {"hao", {"dz"}}, {"cai", {"fm"}}};
    const auto found = codes.find(syllable);
    if (found == codes.end()) return false;
    for (const std::string& code : found->second)
        if (code[0] == first && (second == 0 || code[1] == second)) return true;
    return false;
}

// The keys are syllables joined by apostrophes, the form that join_syllables gives. The map is
// static, so the returned reference stays valid.
const std::map<std::string, std::vector<quanpin::LatticeLexeme>>& fixture_words() {
    static const std::map<std::string, std::vector<quanpin::LatticeLexeme>> words = {
        {"ni", {{"ni", "你", 1000, 0.0}, {"ni", "泥", 300, 0.0}}},
        {"hao", {{"hao", "好", 2000, 0.0}}},
        {"cai", {{"cai", "才", 1000, 0.0}}},
        {"ni'hao", {{"ni'hao", "你好", 500, 0.0}}},
    };
    return words;
}

// The wide flag is ignored, so tests that care about it record it in a wrapper. Unknown syllables
// such as zou give an empty list.
std::vector<quanpin::LatticeLexeme> fixture_lookup(const std::vector<std::string>& syllables, bool) {
    const auto found = fixture_words().find(quanpin::join_syllables(syllables));
    return found == fixture_words().end() ? std::vector<quanpin::LatticeLexeme>{} : found->second;
}

// The typed stretches of the only path, space-separated; "-" when there is none.
std::string only_path(const std::string& input, HelpFlags flags) {
    const HelpLattice lattice = make_lattice(input, xiaohe(), fixture_has_helpcode, flags);
    std::vector<LatticeEdge> path;
    // No single path gives "-", while a single path without segments gives the empty string; input
    // made of separators depends on that difference.
    if (!unique_path(lattice, path)) return "-";
    std::string out;
    for (const LatticeEdge& edge : path) {
        if (!out.empty()) out += ' ';
        // The stretch runs to the edge's end, so it includes help letters and a closing slash, but
        // not separators between edges.
        out += input.substr(edge.start, edge.end - edge.start);
    }
    return out;
}

TEST(HelpLattice, ReadsKeysAndHelpLetters) {
    constexpr HelpFlags slash{true, false};
    constexpr HelpFlags upper{false, true};
    constexpr HelpFlags neither{false, false};
    struct Case {
        const char* input;
        HelpFlags flags;
        const char* path;
    };
    // In "nihcd" the reading ni + hcd needs d as a help letter of hao, and nih + cd needs h as one
    // of ni. The fixture grants both, so there is no single path.
    const Case cases[] = {
        {"nihc", slash, "ni hc"},    // two pairs beat an untriggered two-letter code
        {"nihc/", slash, "nihc/"},   // the slash closes the code
        {"nihC", upper, "nihC"},     // so does an upper-case second letter
        {"nihc/", neither, "ni hc"}, // without the slash variant the relaxed lattice steps over it
        {"nIhc", upper, "nI hc"},    // a capital that can be no second letter: relaxed, case ignored
        {"nih", slash, "nih"},       // one help letter
        {"nic", slash, "-"},         // ni'c or n'i'c: lone keys survive when nothing else reads it
        {"ni'hc", slash, "ni hc"},
        {"'''", slash, ""},          // only separators: one empty path
        {"nihcd", slash, "-"},       // ni + hcd, or nih + cd: two paths
        {"ni3", slash, "-"},         // a digit is covered by nothing
    };
    for (const Case& c : cases) EXPECT_EQ(only_path(c.input, c.flags), c.path) << c.input;
}

TEST(HelpLattice, EmptyAndUnreadableInputsGiveTheEmptyLattice) {
    EXPECT_TRUE(make_lattice("", xiaohe(), fixture_has_helpcode, {}).empty());
    EXPECT_TRUE(make_lattice("ni3", xiaohe(), fixture_has_helpcode, {}).empty());
    // Separators alone make a lattice that is not empty: it has two positions without edges, and
    // next_position steps over both to 2. An unreadable input, by contrast, gives the empty
    // lattice.
    const HelpLattice separators = make_lattice("''", xiaohe(), fixture_has_helpcode, {});
    ASSERT_EQ(separators.edges.size(), 2u);
    EXPECT_TRUE(separators.edges[0].empty() && separators.is_separator(0) && separators.is_separator(1));
    EXPECT_EQ(separators.next_position(0), 2u);

    auto has_single_key = [](const HelpLattice& lattice) {
        for (const auto& list : lattice.edges)
            for (const LatticeEdge& edge : list)
                if (edge.kind == EdgeKind::single_key) return true;
        return false;
    };
    // "nic" has an odd key that no help code explains, so lone keys have to cover it. "nihc"
    // divides into two pairs, and its lattice carries no lone keys.
    EXPECT_TRUE(has_single_key(make_lattice("nic", xiaohe(), fixture_has_helpcode, {})));
    EXPECT_FALSE(has_single_key(make_lattice("nihc", xiaohe(), fixture_has_helpcode, {})));
}

TEST(HelpLattice, WithoutATestNoHelpLetterEdges) {
    // The slash variant is on, so the missing test alone accounts for the absence of help-letter
    // edges.
    const HelpLattice lattice = make_lattice("nihc/", xiaohe(), nullptr, {true, false});
    for (const auto& list : lattice.edges)
        for (const LatticeEdge& edge : list) EXPECT_EQ(edge.help1, 0) << edge.keys;
}

// A lattice built by hand, without separators.
HelpLattice straight_lattice(const std::vector<LatticeEdge>& edges, std::uint64_t length) {
    HelpLattice lattice;
    lattice.length = length;
    // There is one edge list per typed position, indexed by where the edge starts, so each edge
    // must start below length.
    lattice.edges.resize(length);
    lattice.separators.assign(length, false);
    for (const LatticeEdge& edge : edges) lattice.edges[edge.start].push_back(edge);
    return lattice;
}

TEST(HelpLatticeDecoder, PathsWithoutWordsScoreTheirRawEdges) {
    const DecodeOptions options;
    // The fields are start, end, keys, syllable, the two help letters and the kind. The three
    // edges form one chain of lone keys.
    const HelpLattice keys = straight_lattice({{0, 1, "n", "n", 0, 0, EdgeKind::single_key},
                                               {1, 2, "h", "h", 0, 0, EdgeKind::single_key},
                                               {2, 3, "d", "d", 0, 0, EdgeKind::single_key}},
                                              3);
    // The filter and the word cache are both optional and are passed as null here.
    const auto lone = decode_lattice(keys, fixture_lookup, nullptr, options, nullptr);
    ASSERT_TRUE(lone);
    // None of the three keys gives a word, so each adds the raw edge score once.
    EXPECT_DOUBLE_EQ(lone->score, 3 * options.raw_edge_score);
    EXPECT_EQ(lone->text, "");
    EXPECT_EQ(lone->key, "");
    EXPECT_FALSE(lone->all_words);
    EXPECT_EQ(lone->path.size(), 3u);

    // A syllable without words passes at twice the penalty; a longer chain without words adds nothing.
    const HelpLattice pairs = straight_lattice(
        {{0, 2, "zz", "zou", 0, 0, EdgeKind::syllable}, {2, 4, "zz", "zou", 0, 0, EdgeKind::syllable}}, 4);
    const auto unknown = decode_lattice(pairs, fixture_lookup, nullptr, options, nullptr);
    ASSERT_TRUE(unknown);
    // Two syllables without words at twice the raw score each make four.
    EXPECT_DOUBLE_EQ(unknown->score, 4 * options.raw_edge_score);
    EXPECT_EQ(unknown->path.size(), 2u);
}

TEST(HelpLatticeDecoder, WordsMustFitTheHelpLetters) {
    const LatticeEdge ni{0, 2, "ni", "ni", 0, 0, EdgeKind::syllable};
    const LatticeEdge hao{2, 4, "hc", "hao", 0, 0, EdgeKind::syllable};
    const helpcode::HelpcodeTable table = fixture_table();
    const CharacterFilter filter = [&table](const std::string& character, char first, char second) {
        return helpcode::character_matches(table.get(), character, first, second);
    };
    // Records the syllables and the wide flag of each look-up, since the fixture itself ignores
    // the flag.
    std::vector<std::pair<std::vector<std::string>, bool>> asked;
    const LexemeLookup lookup = [&](const std::vector<std::string>& syllables, bool wide) {
        asked.emplace_back(syllables, wide);
        return fixture_lookup(syllables, wide);
    };
    const DecodeOptions options;

    // The fixture has 你好 under ni'hao, so one word covers both edges and pieces has a single
    // entry.
    const auto sentence = decode_lattice(straight_lattice({ni, hao}, 4), lookup, filter, options, nullptr);
    ASSERT_TRUE(sentence);
    EXPECT_EQ(sentence->text, "你好");
    EXPECT_EQ(sentence->key, "ni'hao");
    EXPECT_EQ(sentence->pieces, std::vector<std::string>{"你好"});
    EXPECT_TRUE(sentence->all_words);

    // The help letter s on ni admits 泥 only, and asks for the wide look-up.
    LatticeEdge ni_s = ni;
    // The edge now ends after the help letter, at 3, while its keys remain "ni".
    ni_s.end = 3;
    ni_s.help1 = 's';
    ni_s.kind = EdgeKind::one_letter;
    // The first decode has filled the record, so it is emptied to count this run alone.
    asked.clear();
    const auto filtered = decode_lattice(straight_lattice({ni_s}, 3), lookup, filter, options, nullptr);
    ASSERT_TRUE(filtered);
    // 你 has the higher weight, 1000 against 300, but its code hc does not begin with s; 泥 has sh.
    EXPECT_EQ(filtered->text, "泥");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].second);

    // Without a filter a chain with help letters takes no word.
    const auto unfiltered = decode_lattice(straight_lattice({ni_s}, 3), lookup, nullptr, options, nullptr);
    ASSERT_TRUE(unfiltered);
    // The path is still found, as a raw edge without a word.
    EXPECT_FALSE(unfiltered->all_words);
}

TEST(HelpLatticeDecoder, BudgetAndWordCacheBoundTheWork) {
    const HelpLattice lattice = straight_lattice(
        {{0, 2, "ni", "ni", 0, 0, EdgeKind::syllable}, {2, 4, "hc", "hao", 0, 0, EdgeKind::syllable}}, 4);
    DecodeOptions options;
    options.expansion_budget = 1;  // ni alone: the chain ni'hao is never tried
    const auto short_words = decode_lattice(lattice, fixture_lookup, nullptr, options, nullptr);
    ASSERT_TRUE(short_words);
    // The two-edge chain is where 你好 would come from. Without it, each syllable supplies its own
    // best word.
    EXPECT_EQ(short_words->pieces, (std::vector<std::string>{"你", "好"}));

    WordCache cache;
    int lookups = 0;
    // Counts the look-ups that reach the word source, so an answer taken from the cache leaves the
    // number unchanged.
    const LexemeLookup counting = [&](const std::vector<std::string>& syllables, bool wide) {
        ++lookups;
        return fixture_lookup(syllables, wide);
    };
    decode_lattice(lattice, counting, nullptr, DecodeOptions{}, &cache);
    const int first = lookups;
    // Position 0 holds the ni edge and position 2 the hc edge, so this is the key of the two-edge
    // chain.
    EXPECT_EQ(cache.count(chain_key({&lattice.edges[0][0], &lattice.edges[2][0]})), 1u);
    decode_lattice(lattice, counting, nullptr, DecodeOptions{}, &cache);
    EXPECT_EQ(lookups, first);  // every chain answered from the cache
}

TEST(HelpLatticeDecoder, ScorerSeesTheContextAndTheEnd) {
    const HelpLattice lattice = straight_lattice(
        {{0, 2, "ni", "ni", 0, 0, EdgeKind::syllable}, {2, 4, "hc", "hao", 0, 0, EdgeKind::syllable}}, 4);
    std::vector<std::tuple<std::string, std::string, bool>> calls;
    DecodeOptions options;
    // The arguments are copied into strings because a string_view may not outlive the call. The
    // constant score favours no word.
    options.scorer = [&](std::string_view context, std::string_view word, bool at_end) {
        calls.emplace_back(std::string(context), std::string(word), at_end);
        return 0.0;
    };
    options.scorer_weight = 1.0;
    decode_lattice(lattice, fixture_lookup, nullptr, options, nullptr);
    // 你 and 泥 end at position 2, so they are not at the end, while 你好 reaches 4 and is. 好 is then
    // scored once after each of the two earlier words, which shows that both are carried forward
    // as contexts.
    const std::vector<std::tuple<std::string, std::string, bool>> expected = {
        {"", "你", false}, {"", "泥", false}, {"", "你好", true}, {"你", "好", true}, {"泥", "好", true}};
    EXPECT_EQ(calls, expected);
}

// Both input fields start with the typed text, so a test can tell from either whether resolve
// rewrote the request.
schemes::QueryRequest request_for(const std::string& typed, HelpFlags flags) {
    schemes::QueryRequest request;
    request.scheme_type = schemes::SchemeType::Shuangpin;
    request.raw_input = typed;
    request.input = typed;
    request.direct_helpcode = true;
    request.direct_helpcode_slash = flags.slash;
    request.direct_helpcode_uppercase = flags.uppercase;
    return request;
}

// The options keep their defaults. A null table may be passed to turn help codes off.
ResolveContext fixture_context(helpcode::HelpcodeTable table) {
    ResolveContext context;
    context.lookup = fixture_lookup;
    // These rows feed the syllable index: ni gets the first letters h and s and the pairs hc and
    // sh.
    context.all_entries = [] {
        return std::vector<std::pair<std::string, std::string>>{{"ni", "你"}, {"ni", "泥"}, {"hao", "好"}, {"cai", "才"}};
    };
    context.helpcode_table = std::move(table);
    return context;
}

TEST(DirectHelpcodeResolver, TwoPairsStayPlainUnlessTheCodeIsMarked) {
    const ResolveContext context = fixture_context(fixture_table());
    Resolver resolver(xiaohe());

    // The one path is ni and hc, the same as the plain split, so resolve returns false and leaves
    // the request alone.
    schemes::QueryRequest plain = request_for("nihc", {true, false});
    EXPECT_FALSE(resolver.resolve(plain, context));
    EXPECT_EQ(plain.input, "nihc");
    EXPECT_FALSE(plain.shuangpin_analyzed);

    struct Case {
        const char* typed;
        HelpFlags flags;
        const char* help_text;
    };
    // Both inputs mark the code hc, one with a slash and one with a capital. The filter comes out
    // the same, while the segment text keeps what was typed.
    for (const Case& c : {Case{"nihc/", {true, false}, "hc/"}, Case{"nihC", {false, true}, "hC"}}) {
        schemes::QueryRequest request = request_for(c.typed, c.flags);
        ASSERT_TRUE(resolver.resolve(request, context)) << c.typed;
        EXPECT_EQ(request.input, "ni");
        EXPECT_EQ(request.raw_input, "ni");
        EXPECT_EQ(request.shuangpin_text, c.typed);
        EXPECT_EQ(request.position_filters, (std::vector<schemes::HelpLetterFilter>{{0, 'h', 'c'}}));
        EXPECT_EQ(request.segment_marks, (std::vector<schemes::SegmentMark>{{0, c.help_text}}));
        // For "nihc/" the offsets are 0 and 1 for the keys and 5 for the end, three entries for
        // two keys.
        EXPECT_EQ(request.source_offsets.size(), request.input.size() + 1);
        EXPECT_EQ(request.source_offsets.back(), std::string(c.typed).size());
        EXPECT_TRUE(request.mid_sentence_helpcode && request.shuangpin_analyzed && request.has_input);
        EXPECT_EQ(request.pinyin, "ni");
        EXPECT_EQ(request.letters, "ni");
    }
}

TEST(DirectHelpcodeResolver, DecodesAmbiguousInputsAndKeepsTheSentence) {
    const ResolveContext context = fixture_context(fixture_table());
    Resolver resolver(xiaohe());
    schemes::QueryRequest request = request_for("nihcd", {true, false});
    // The input reads as ni + hcd or nih + cd, so the decoder has to choose. It takes the first,
    // where 你好 is one word and 好, with the code dz, fits the letter d.
    ASSERT_TRUE(resolver.resolve(request, context));
    EXPECT_EQ(request.input, "nihc");  // two plain-started pairs stay one run
    // Offset 4 is the help letter d, which is no key, so the list goes from 3 to the end at 5.
    EXPECT_EQ(request.source_offsets, (std::vector<std::uint64_t>{0, 1, 2, 3, 5}));
    EXPECT_EQ(request.position_filters, (std::vector<schemes::HelpLetterFilter>{{1, 'd', 0}}));
    EXPECT_EQ(request.pinyin, "ni'hao");
    ASSERT_NE(resolver.last_sentence(), nullptr);
    EXPECT_EQ(resolver.last_sentence()->text, "你好");
    EXPECT_EQ(resolver.last_sentence()->key, "ni'hao");

    // A plain input returns false, and a later clear drops the sentence.
    schemes::QueryRequest plain = request_for("nihc", {true, false});
    EXPECT_FALSE(resolver.resolve(plain, context));
    resolver.clear_caches();
    EXPECT_EQ(resolver.last_sentence(), nullptr);
    // Clearing also drops the stored results, among them the one that held the sentence.
    EXPECT_EQ(resolver.result_cache_size(), 0u);
}

TEST(DirectHelpcodeResolver, NewFlagsOrTableResolveAfresh) {
    int lookups = 0;
    ResolveContext context = fixture_context(fixture_table());
    // The wrapper counts look-ups that get past the resolver's own caches. The counter is captured
    // by reference and has to outlive the context.
    context.lookup = [&lookups](const std::vector<std::string>& syllables, bool wide) {
        ++lookups;
        return fixture_lookup(syllables, wide);
    };
    Resolver resolver(xiaohe());
    schemes::QueryRequest with_slash = request_for("nihc/", {true, false});
    ASSERT_TRUE(resolver.resolve(with_slash, context));
    EXPECT_EQ(with_slash.position_filters.size(), 1u);

    // The same text without the slash variant: "/" becomes a separator, no help letters.
    schemes::QueryRequest without = request_for("nihc/", {false, false});
    ASSERT_TRUE(resolver.resolve(without, context));
    EXPECT_EQ(without.input, "nihc");
    // The slash sits at 4 and gives no key, so the end offset 5 follows 3. The keys stay one run
    // because nothing lies between the two pairs.
    EXPECT_EQ(without.source_offsets, (std::vector<std::uint64_t>{0, 1, 2, 3, 5}));
    EXPECT_TRUE(without.position_filters.empty());

    // A single help letter needs no slash or capital, so this input is ambiguous without either
    // variant and makes the decoder look words up.
    schemes::QueryRequest ambiguous = request_for("nihcd", {false, false});
    resolver.resolve(ambiguous, context);
    const int before = lookups;
    EXPECT_GT(resolver.lexeme_cache_size(), 0u);
    context.helpcode_table = fixture_table();  // same content, another table
    // The first request was rewritten by resolve, so a new one is made from the typed text.
    schemes::QueryRequest again = request_for("nihcd", {false, false});
    ASSERT_TRUE(resolver.resolve(again, context));
    // The results for "nihc/" and "nihcd" were both stored before the table changed; after the
    // reset only the new one remains.
    EXPECT_EQ(resolver.result_cache_size(), 1u);
    EXPECT_GT(lookups, before);  // the look-ups were made anew
}

TEST(DirectHelpcodeResolver, WithoutATableHelpLettersAreKeys) {
    const ResolveContext context = fixture_context(nullptr);
    Resolver resolver(xiaohe());
    schemes::QueryRequest request = request_for("nihc/", {true, false});
    // Without a table no syllable takes a help code, so the slash closes nothing and the letters
    // read as ni and hc. resolve still returns true, because the typed slash makes the plain split
    // differ from this reading.
    ASSERT_TRUE(resolver.resolve(request, context));
    EXPECT_EQ(request.input, "nihc");
    EXPECT_TRUE(request.position_filters.empty());
    // Empty input is turned down before the table or the caches are looked at.
    schemes::QueryRequest empty = request_for("", {true, false});
    EXPECT_FALSE(resolver.resolve(empty, context));
}

}  // namespace
}  // namespace direct_helpcode
