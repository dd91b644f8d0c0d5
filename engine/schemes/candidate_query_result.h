#pragma once
// The answer of a candidate query over a database: the candidates, or the reason there are none.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/schemes/word_item.h"

namespace schemes {

struct CandidateQueryResult {
    std::vector<WordItem> candidates;
    std::optional<std::string> error;  // set only when the query failed; the list is then empty

    static CandidateQueryResult failure(std::string message) { return {{}, std::move(message)}; }
};

}  // namespace schemes
