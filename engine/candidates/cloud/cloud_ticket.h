#pragma once
// What the cloud worker's front end remembers and is told: the query last submitted, so that a
// late result can be checked against the input the user is still typing, and what the session
// and the client's field say about sending it.

#include <cstdint>
#include <string>

namespace cloud_candidates {

struct CloudTicket {
    std::uint64_t client_id = 0;  // 0 in a cleared ticket
    std::uint64_t epoch = 0;
    std::uint64_t generation = 0;
    std::string text;
};

// What the request needs of the session and the client's field.
struct CloudRequestContext {
    bool japanese = false;       // the session types Japanese romaji
    bool do_not_record = false;  // the client marked the field private (no commit history)
};

}  // namespace cloud_candidates
