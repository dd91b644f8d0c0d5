#pragma once
// The front end through which the cloud query is submitted: it applies the setting and the
// privacy rule, and remembers the query last submitted so that a late result can be checked
// against the input the user is still typing.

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

// Submits `text` when cloud candidates are on and the field is not private, else an empty text
// (a cancel); either way the worker's generation advances. The ticket remembers a non-empty query
// and is cleared otherwise.
void request_cloud_candidates(const std::string& text, std::uint64_t client, std::uint64_t epoch,
                              const CloudRequestContext& context);
// Withdraws the pending query.
void cancel_cloud_candidates();

// A copy of the ticket when it has a client and epoch and its generation and text match; else a
// cleared ticket.
CloudTicket cloud_ticket_if_current(const std::string& text, std::uint64_t generation);

}  // namespace cloud_candidates
