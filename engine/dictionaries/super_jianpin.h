#pragma once
// The super-jianpin local mode: one typed letter per syllable, answered with whole words of
// the main dictionary's pinyin tables. Double pinyin reads a letter as the initial its layout
// puts on that key (v is zh under xiaohe).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/data_paths.h"
#include "catalogues/scheme_type.h"
#include "engine/schemes/candidate_query_result.h"

namespace shuangpin {
struct ShuangpinLayout;
}

namespace tarnwick::local_modes {

// The first initial the layout puts on the key, or the key itself.
std::string shuangpin_initial_for_key(char key, const shuangpin::ShuangpinLayout& layout);
// One initial per typed letter; empty when the input is not all ASCII letters.
std::vector<std::string> super_jianpin_initials(const std::string& input,
                                                schemes::SchemeType scheme_type,
                                                const shuangpin::ShuangpinLayout& layout);
// The key under which super-jianpin words are offered and learned: the initials joined by "'".
std::string super_jianpin_code(const std::string& input, schemes::SchemeType scheme_type,
                               const shuangpin::ShuangpinLayout& layout);
// "zh", "ch" or "sh" when the syllable starts with one, else its first letter.
std::string syllable_initial(const std::string& syllable);
bool key_matches_initials(const std::string& key, const std::vector<std::string>& initials);

// Words by weight, at most `limit`; kind 0, the row's key as reading.
schemes::CandidateQueryResult query_super_jianpin(const app::DataPaths& data,
                                                  const std::string& input,
                                                  schemes::SchemeType scheme_type,
                                                  const std::filesystem::path& path, int limit,
                                                  const shuangpin::ShuangpinLayout& layout);
schemes::CandidateQueryResult query_super_jianpin_in_data_folder(
    const app::DataPaths& data, const std::string& input, schemes::SchemeType scheme_type,
    int limit, const shuangpin::ShuangpinLayout& layout);
// The SQL row limit: double pinyin reads extra rows for its initials filter.
std::int64_t super_jianpin_row_limit(schemes::SchemeType scheme_type, int limit);

}  // namespace tarnwick::local_modes
