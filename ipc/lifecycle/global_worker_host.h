#pragma once
// The lifecycle worker's host over the server-wide state: the Global records, the page view and
// the window requests. What no layer provides yet (request dispatch, the page tasks) keeps the
// defaults of WorkerHost.

#include <string>
#include <string_view>

#include "ipc/lifecycle/lifecycle_worker.h"
#include "session/view/session_sides.h"

namespace lifecycle {

class GlossTranslator;

// The four tool windows through the desktop's window channel: all that replaying a deferred
// activation on the UI thread asks of a host.
class WindowPostingHost : public WorkerHost {
public:
    bool window_exists(ImeWindow window) override;
    // A caret position travels in lParam as x in the low and y in the high 32 bits.
    bool post(const WindowPost& message) override;
};

class GlobalWorkerHost : public WindowPostingHost {
public:
    // The records' changes, the pages and the replies go out through `sides`; page glosses the
    // English worker lacks go on to `translator`. Both outlive the host; without a translator the
    // glosses stay empty.
    explicit GlobalWorkerHost(const Global::SessionSides& sides,
                              GlossTranslator* translator = nullptr)
        : sides_(sides), translator_(translator) {}

    const Global::SessionSides& session_sides() const { return sides_; }

    // The one tracked state, shared with the desktop's key hook; a change reaches the toolbar.
    bool caps_lock_active() override;
    void set_caps_lock_active(bool on) override;

    void acknowledge_rendered_page() override;
    void take_request(const ipc::ClientRequestPacket& request) override;
    bool is_candidate_client(std::uint64_t client, std::uint64_t epoch) override;
    std::size_t raw_input_units() override;
    std::shared_ptr<session::IInputSession> input_session() override;
    void build_candidates(std::uint64_t client, std::uint64_t epoch,
                          std::u16string_view request_text) override;
    void request_show_candidates() override;
    void publish_empty_page() override;
    void reset_composition_state() override;
    void set_ipa_mode(bool on) override;
    void post_caret_indicator(const std::u16string& text, char16_t badge, std::int32_t x,
                              std::int32_t y) override;
    int lookup_client_mode_state(std::uint64_t client) override;
    void store_client_mode_state(std::uint64_t client, int state) override;
    void post_mode_state(int state) override;
    // The late results of the background workers join the global candidate list.
    void run_result_task(LifecycleTask& task) override;

    // The text of the last task's request that carried one (empty before the first): what a
    // list built by a task without a request of its own offers when nothing matches.
    const std::u16string& request_text() const { return request_text_; }

private:
    const Global::SessionSides& sides_;
    GlossTranslator* translator_;
    std::u16string request_text_;
};

}  // namespace lifecycle
