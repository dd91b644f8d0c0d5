#pragma once
// Quick phrases: texts the user keeps under a short key of lower-case letters in the
// quick_parases table of orvel.db, offered as candidates when the key is typed.

#include <filesystem>
#include <string>
#include <vector>

#include "app/data_paths.h"
#include "engine/schemes/candidate_query_result.h"

namespace quick_phrase {

inline constexpr const char* kUnavailable = "Quick phrase database is unavailable.";
inline constexpr const char* kQueryFailed = "Quick phrase database could not be queried.";

// Phrases under the input (exact) or under every key that begins with it, by weight. Input
// that is not lower-case letters, or a limit of 0, gives an empty result without touching the
// database; an unusable database gives one of the two error texts above and no candidates.
schemes::CandidateQueryResult query(const app::DataPaths& data, const std::string& input,
                                    const std::filesystem::path& path, int limit, bool exact);
schemes::CandidateQueryResult query_prefix(const app::DataPaths& data, const std::string& input,
                                           const std::filesystem::path& path, int limit);
schemes::CandidateQueryResult query_exact(const app::DataPaths& data, const std::string& input,
                                          const std::filesystem::path& path, int limit);
schemes::CandidateQueryResult query_prefix_in_data_folder(const app::DataPaths& data, const std::string& input,
                                                          int limit);
schemes::CandidateQueryResult query_exact_in_data_folder(const app::DataPaths& data, const std::string& input,
                                                         int limit);

// Puts the phrases into the list after its slot-th dictionary candidate (0: in front), while
// pinned candidates keep their places. Earlier quick phrases, and candidates that repeat a
// new phrase's text, leave the list first; the phrases are consumed.
void merge_into(std::vector<schemes::WordItem>& list, std::vector<schemes::WordItem>&& phrases, int slot);

}  // namespace quick_phrase
