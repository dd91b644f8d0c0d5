#pragma once
// The emoji, kaomoji and symbol local modes: pinyin keys and letter codes looked up in the
// shared read-only others.db. A database that is missing or fails gives an empty list and a
// fixed English error text, never an exception; input that fits no mode gives an empty list
// without error.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/data_paths.h"
#include "catalogues/scheme_type.h"
#include "engine/schemes/candidate_query_result.h"

namespace shuangpin {
struct ShuangpinLayout;
}

namespace tarnwick::local_modes {

using schemes::CandidateQueryResult;

// Every ASCII capital lower-cased; "" when any byte is not an ASCII letter.
std::string normalize_letter_code(const std::string& input);

// Emoji under the typed pinyin key (prefix: longer keys too, the exact key ranked first).
// Double pinyin (scheme type 1) also looks up the full pinyin the keys read as. Weights n..1.
CandidateQueryResult query_emoji(const app::DataPaths& data, const std::string& input,
                                 schemes::SchemeType scheme_type, const std::filesystem::path& path,
                                 int limit, const shuangpin::ShuangpinLayout& layout, bool exact);
CandidateQueryResult query_emoji_prefix(const app::DataPaths& data, const std::string& input,
                                        schemes::SchemeType scheme_type,
                                        const std::filesystem::path& path, int limit,
                                        const shuangpin::ShuangpinLayout& layout);
CandidateQueryResult query_emoji_exact(const app::DataPaths& data, const std::string& input,
                                       schemes::SchemeType scheme_type,
                                       const std::filesystem::path& path, int limit,
                                       const shuangpin::ShuangpinLayout& layout);
CandidateQueryResult query_emoji_in_data_folder(const app::DataPaths& data,
                                                const std::string& input,
                                                schemes::SchemeType scheme_type, int limit,
                                                const shuangpin::ShuangpinLayout& layout);

// Kaomoji whose pinyin or jianpin key starts with the input; an exact pinyin key ranks first.
CandidateQueryResult query_kaomoji(const app::DataPaths& data, const std::string& input,
                                   schemes::SchemeType scheme_type,
                                   const std::filesystem::path& path, int limit,
                                   const shuangpin::ShuangpinLayout& layout);
CandidateQueryResult query_kaomoji_in_data_folder(const app::DataPaths& data,
                                                  const std::string& input,
                                                  schemes::SchemeType scheme_type, int limit,
                                                  const shuangpin::ShuangpinLayout& layout);

enum class SymbolQuery {
    prefix,       // codes starting with the code: exact first, then shorter codes
    exact_mixed,  // the code itself, only symbols that may mix into ordinary candidates
};
// Symbols under a letter code; up to four times the limit rows are read to make up for
// symbols listed under several codes.
CandidateQueryResult query_symbols(const app::DataPaths& data, const std::string& input,
                                   const std::filesystem::path& path, SymbolQuery query, int limit);
CandidateQueryResult query_mixed_symbols(const app::DataPaths& data, const std::string& code,
                                         const std::filesystem::path& path, int limit);
CandidateQueryResult query_symbols_in_data_folder(const app::DataPaths& data, const std::string& code, int limit);

// The SQL row limit of a symbol query for a caller's limit.
std::int64_t symbol_row_limit(int limit);

}  // namespace tarnwick::local_modes
