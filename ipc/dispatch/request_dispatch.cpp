/*
 * Turns one pipe record into a key request and runs it through key handling, which calls back here
 * for whatever it needs from the connection layer. dispatch_request decodes the record, wraps the
 * borrowed sides in a DispatchKeyServices on its own stack and passes that to keys::handle_key.
 * DispatchSelection is the second bridge, answering candidate selection from the client registry,
 * the desktop and the learning queue. Both bridges end in the same commit_candidate_transcription,
 * so a transcription commit follows one path whichever of them is asked.
 */
#include "ipc/dispatch/request_dispatch.h"

#include <memory>
#include <string>
#include <utility>

#include "ipc/clients/client_registry.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/dispatch/candidate_navigation.h"
#include "ipc/dispatch/language_switches.h"
#include "ipc/dispatch/transcription_commit.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "platform/pipe_kinds.h"
#include "session/editing/candidate_selection.h"
#include "session/editing/learning_jobs.h"
#include "session/keys/key_latency.h"
#include "session/keys/key_services.h"
#include "session/keys/key_steps.h"

namespace lifecycle {
namespace {

// What key handling asks of this layer: the client's worker pipe, the mode switches, the
// transcription commit and the paging keys.
class DispatchKeyServices final : public keys::KeyServices {
public:
    // Stores only a reference, so the sides must live as long as this object; dispatch_request
    // keeps to that by making one for a single call.
    explicit DispatchKeyServices(const DispatchSides& sides) : sides_(sides) {}
    bool push(std::uint64_t client, std::uint64_t epoch, std::int32_t kind, const std::u16string& text) override {
        return tsf_clients::send(client, epoch, kind, text);
    }
    void suppress_next_hide(std::uint64_t client, std::uint64_t epoch) override {
        // The namespace must be spelled out: inside the class the bare name finds this member
        // first, and the call would recurse without end.
        lifecycle::suppress_next_hide(client, epoch);
    }
    void switch_input_language(const keys::KeyRequest& key) override {
        // The two target bits are tested in key.context because decoding has already removed them
        // from key.flags.
        lifecycle::switch_input_language(sides_, key.client, key.epoch, key.request,
                                         (key.context & keys::kFlagLanguageTarget1) != 0,
                                         (key.context & keys::kFlagLanguageTarget2) != 0);
    }
    void toggle_character_set(const keys::KeyRequest& key) override {
        lifecycle::toggle_character_set(sides_.worker, key.client, key.caret_x, key.caret_y);
    }
    void toggle_ipa_mode() override { toggle_ipa_mode_now(sides_.session_sides); }
    bool commit_transcription(int slot, const keys::KeyRequest& key) override {
        return commit_candidate_transcription(sides_.session_sides, slot, key.client, key.epoch,
                                              key.text);
    }
    void restore_saved_candidate_page() override { lifecycle::restore_saved_candidate_page(sides_.pages); }
    void navigate(const keys::KeyRequest& key, bool arrow_moves_highlight) override {
        navigate_candidates(sides_.pages, key.client, key.epoch, key.request, key.key, key.flags,
                            arrow_moves_highlight);
    }
    std::shared_ptr<session::IInputSession> create_japanese_session() override {
        return sides_.sessions.create_japanese_session();
    }
    SelectionSide& selection() override { return sides_.selection; }

private:
    const DispatchSides& sides_;
};

}  // namespace

keys::KeyRequest decode_key_request(std::uint64_t client, std::uint64_t epoch, const ipc::ClientRequestPacket& packet) {
    std::uint32_t key = packet.body.key_code;
    // Keypad 3 arrives as 0x63 and becomes 0x33, the character code of '3', so later steps need to
    // test only one range of digit keys.
    if (key >= 0x60 && key <= 0x69) key -= 0x30;
    // Bit 31 goes first, so it can land in neither half of the split below. For 0x9F000001 this
    // leaves 0x1F000001, which then parts into context 0x1F000000 and flags 1.
    const std::uint32_t flags = packet.body.flags & 0x7FFFFFFFu;
    // The features are looked up once here and travel with the key, so the steps that read them
    // from the request all see the same answer for this key.
    return {.client = client,
            .epoch = epoch,
            .request = packet.request_id,
            .toggle_ipa = packet.type == platform::kRequestToggleIpa,
            .key = key,
            .character = packet.body.character,
            .flags = flags & ~keys::kContextFlags,
            .context = flags & keys::kContextFlags,
            .caret_x = packet.body.caret_x,
            .caret_y = packet.body.caret_y,
            .text = ipc::body_text(packet.body),
            .features = {.trilingual_cycle = client_registry::has_feature(client, ipc::kFeatureTrilingualCycle),
                         .ipa_toggle = client_registry::has_feature(client, ipc::kFeatureIpaToggle),
                         .mode_state = client_registry::has_feature(client, ipc::kFeatureModeState),
                         .caret_in_composition =
                             client_registry::has_feature(client, ipc::kFeatureCaretInComposition)}};
}

bool DispatchSelection::caps_lock_active() { return desktop_.caps_lock_active(); }

bool DispatchSelection::client_follows_caret(std::uint64_t client) {
    return client_registry::has_feature(client, ipc::kFeatureCaretInComposition);
}

bool DispatchSelection::commit_transcription(int slot, std::uint64_t client, std::uint64_t epoch,
                                             std::u16string_view request_text) {
    return commit_candidate_transcription(sides_, slot, client, epoch, request_text);
}

void DispatchSelection::open_local_mode_list(const std::string& input) {
    lifecycle::open_local_mode_list(pages_, input);
}

void DispatchSelection::learn_word(const std::string& code, const std::string& text, bool pinyin,
                                   std::shared_ptr<session::IInputSession> session) {
    // The caller's share of the session is moved into the learning call, so this function keeps no
    // hold on it afterwards.
    post_learning_call(code, text, pinyin, std::move(session));
}

void dispatch_request(std::uint64_t client, std::uint64_t epoch, const ipc::ClientRequestPacket& request,
                      const DispatchSides& sides) {
    // Writes the whole key's latency line on every way out, an exception included.
    HandleLatencyGuard whole(client, epoch, request.request_id);
    // Declared outside the block because the block exists to end the reading stage before key
    // handling starts; the decoded key has to outlive it.
    keys::KeyRequest key;
    {
        KeyLatencyStage stage(client, epoch, request.request_id, kStageReadPacket);
        key = decode_key_request(client, epoch, request);
    }
    DispatchKeyServices services(sides);
    keys::handle_key(key, services, sides.session_sides);
}

}  // namespace lifecycle
