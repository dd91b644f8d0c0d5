#pragma once
// The lifecycle worker's host over the server-wide state: the Global records, the page view and
// the window requests. What no layer provides yet (request dispatch, the page tasks, the
// toolbar window) keeps the defaults of WorkerHost.

#include <atomic>

#include "ipc/lifecycle/lifecycle_worker.h"

namespace lifecycle {

class GlobalWorkerHost : public WorkerHost {
public:
    // Candidate host, caret-state and menu windows through the desktop's window channel.
    bool window_exists(ImeWindow window) override;
    // A caret position travels in lParam as x in the low and y in the high 32 bits.
    bool post(const WindowPost& message) override;
    bool caps_lock_active() override { return caps_lock_.load(); }
    void set_caps_lock_active(bool on) override { caps_lock_.store(on); }

    void acknowledge_rendered_page() override;
    void update_uiless_mode(const ipc::ClientRequestPacket& request) override;
    bool is_candidate_client(std::uint64_t client, std::uint64_t epoch) override;
    std::size_t raw_input_units() override;
    std::shared_ptr<session::IInputSession> input_session() override;
    void build_candidates(std::uint64_t client, std::uint64_t epoch) override;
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

private:
    std::atomic<bool> caps_lock_{false};
};

}  // namespace lifecycle
