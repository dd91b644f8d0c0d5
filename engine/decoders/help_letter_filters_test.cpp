// The help letters a double-pinyin sentence carries become the decoders' character filters.
// Both filter types meet in this file and both libraries in this binary, as they do in the
// double-pinyin providers, so two types under one name cannot come back unnoticed.

#include <gtest/gtest.h>

#include <map>

#include "app/text.h"
#include "engine/decoders/lattice_decoder.h"
#include "engine/decoders/position_filter.h"
#include "engine/schemes/query_request.h"
#include "engine/schemes/shuangpin_scheme.h"
#include "engine/schemes/typed_keys.h"

namespace decoders {
namespace {

// The first help letter of each character of the fixture.
const std::map<std::string, char> kFirstHelpLetter = {{"你", 'r'}, {"拟", 't'}, {"好", 'n'}, {"号", 'k'}};

std::vector<PositionFilter> character_filters(const std::vector<schemes::HelpLetterFilter>& help) {
    std::vector<PositionFilter> filters;
    for (const schemes::HelpLetterFilter& h : help) {
        filters.push_back({h.position, [letter = h.first](const std::string& character) {
                               const auto found = kFirstHelpLetter.find(character);
                               return found != kFirstHelpLetter.end() && found->second == letter;
                           }});
    }
    return filters;
}

std::vector<std::string> decoded(const std::string& keys) {
    schemes::ShuangpinScheme scheme(shuangpin::xiaohe_layout());
    schemes::type_text(scheme, keys);
    const schemes::QueryRequest request = scheme.build_query();

    const std::map<std::string, std::vector<quanpin::LatticeLexeme>> table = {
        {"ni", {{"ni", "你", 1000, 0.0}, {"ni", "拟", 10, 0.0}}},
        {"hao", {{"hao", "好", 2000, 0.0}, {"hao", "号", 1500, 0.0}}},
        {"ni'hao", {{"ni'hao", "你好", 500, 0.0}}},
    };
    const quanpin::LatticeLookup lookup = [&](const std::vector<std::string>& syllables) {
        const auto found = table.find(quanpin::join_syllables(syllables));
        return found == table.end() ? std::vector<quanpin::LatticeLexeme>{} : found->second;
    };
    quanpin::DecodeOptions options;
    options.max_results = 10;
    options.position_filters = character_filters(request.position_filters);
    std::vector<std::string> texts;
    for (const auto& path : quanpin::beam_search(app::split_at_apostrophes(request.pinyin), lookup, options))
        texts.push_back(path.text);
    return texts;
}

TEST(HelpLetterFilters, FilterTheSyllableTheyFollow) {
    EXPECT_EQ(decoded("nihc").front(), "你好");
    EXPECT_EQ(decoded("nihc`k"), (std::vector<std::string>{"你号", "拟号"}));
    EXPECT_EQ(decoded("ni`thc`k"), (std::vector<std::string>{"拟号"}));
    EXPECT_TRUE(decoded("nihc`x").empty());
}

}  // namespace
}  // namespace decoders
