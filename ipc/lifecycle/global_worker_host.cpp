/*
 * Answers the lifecycle worker's calls by passing them on to the global records, the candidate
 * builder and the windows. The host keeps just the sides, the translator and the text of the last
 * request; that text is stored when a request is taken and used when a late result is run, so the
 * request has to be taken first. Window handles are looked up at each call and not kept, so a
 * window that is set or replaced later is reached without telling the host.
 */
#include "ipc/lifecycle/global_worker_host.h"

#include "app/text.h"
#include "ipc/lifecycle/worker_results.h"
#include "ipc/protocol/pipe_messages.h"
#include "platform/utf16.h"
#include "platform/window_messages.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/global/prefix_modes.h"
#include "session/view/window_requests.h"

namespace lifecycle {
namespace {

// The switch has no default, which lets a compiler warn when a window is added to the enumeration.
// The 0 after it stands for no window.
platform::WindowHandle handle_of(ImeWindow window) {
    switch (window) {
        case ImeWindow::Candidate:
            return Global::candidate_host_window();
        case ImeWindow::CaretState:
            return Global::caret_state_window();
        case ImeWindow::Menu:
            return Global::menu_window();
        case ImeWindow::Toolbar:
            return Global::toolbar_window();
    }
    return 0;
}

}  // namespace

bool WindowPostingHost::window_exists(ImeWindow window) {
    return platform::is_window(handle_of(window));
}

// Only wparam and the packed caret position travel; the key code and modifiers of the message are
// left out. With no such window the result is false.
bool WindowPostingHost::post(const WindowPost& message) {
    return platform::post_window_message(handle_of(message.window), message.message,
                                         static_cast<std::uintptr_t>(message.wparam),
                                         platform::caret_param(message.x, message.y));
}

bool GlobalWorkerHost::caps_lock_active() { return Global::caps_lock_active(); }
void GlobalWorkerHost::set_caps_lock_active(bool on) { Global::set_caps_lock_active(on); }

void GlobalWorkerHost::acknowledge_rendered_page() { Global::acknowledge_rendered_page(); }

// The text is replaced even by an empty one, so that the text of an earlier key cannot turn up in
// a list built later.
void GlobalWorkerHost::take_request(const ipc::ClientRequestPacket& request) {
    Global::update_uiless_mode(
        sides_,
        {.type = request.type, .key_code = request.body.key_code, .flags = request.body.flags});
    request_text_ = ipc::body_text(request.body);
}

bool GlobalWorkerHost::is_candidate_client(std::uint64_t client, std::uint64_t epoch) {
    return Global::is_candidate_client({client, epoch});
}

// The record holds UTF-8 while the caller counts UTF-16 units: "ni好" is five bytes but three
// units.
std::size_t GlobalWorkerHost::raw_input_units() {
    return platform::utf8_to_utf16(Global::composition().raw_input).size();
}

std::shared_ptr<session::IInputSession> GlobalWorkerHost::input_session() {
    return Global::input_session();
}

void GlobalWorkerHost::build_candidates(std::uint64_t client, std::uint64_t epoch,
                                        std::u16string_view request_text) {
    candidate_build::build_candidates(sides_, client, epoch, request_text);
}

void GlobalWorkerHost::request_show_candidates() { Global::request_show_candidates(); }

void GlobalWorkerHost::publish_empty_page() { Global::publish_empty_page(sides_.window); }

void GlobalWorkerHost::reset_composition_state() { Global::reset_composition_state(sides_); }

void GlobalWorkerHost::set_ipa_mode(bool on) { Global::set_ipa_mode(sides_.window, on); }

void GlobalWorkerHost::post_caret_indicator(const std::u16string& text, char16_t badge,
                                            std::int32_t x, std::int32_t y) {
    Global::post_caret_indicator({.text = text, .mark = badge}, x, y);
}

int GlobalWorkerHost::lookup_client_mode_state(std::uint64_t client) {
    return Global::lookup_client_mode_state(client);
}

void GlobalWorkerHost::store_client_mode_state(std::uint64_t client, int state) {
    Global::store_client_mode_state(client, state);
}

void GlobalWorkerHost::post_mode_state(int state) { Global::post_mode_state(state); }

// The qualified name is needed: without it the lookup would stop at this member and never find the
// free function. A late result brings no request of its own, so the stored text goes with it.
void GlobalWorkerHost::run_result_task(LifecycleTask& task) {
    lifecycle::run_result_task(sides_, task, translator_, request_text_);
}

}  // namespace lifecycle
