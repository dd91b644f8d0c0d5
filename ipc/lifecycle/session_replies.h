#pragma once
// The server-wide candidate state's side of the client pipes and the shared section, built at
// start-up before the workers that reply run and handed to them.

#include "session/view/client_replies.h"
#include "session/view/window_requests.h"

namespace lifecycle {

// Replies and the uiless page-state push through the client pipes, the page text into the
// shared section.
class PipeClientSide : public Global::ClientSide {
public:
    Global::ReplyOutcome send_reply(std::uint64_t client, std::uint64_t epoch, std::int32_t kind,
                                    std::uint64_t request, std::u16string_view text) override;
    bool push_page_state(std::uint64_t client, std::uint64_t epoch, std::u16string_view text) override;
    bool is_current_client(std::uint64_t client, std::uint64_t epoch) override;
    void publish_candidate_text(const std::u16string& text, std::uint64_t generation) override;
};

// The window side of a server whose page text is published in the shared section: forgetting it
// empties the section's copy. The mode state goes to every client through its push pipe.
class PublishingWindowSide : public Global::WindowRequests {
public:
    using WindowRequests::WindowRequests;
    void forget_published_page_text() override;
    void broadcast_mode_state(const std::u16string& digit) override;
};

}  // namespace lifecycle
