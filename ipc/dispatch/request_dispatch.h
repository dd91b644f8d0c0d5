#pragma once
// The connection layer's side of a key: the pipe record is decoded into a key request, handed
// to key handling (session/keys) with the services of this layer, and answered through the
// replies and pushes those steps send. Lifecycle worker only, one key at a time.

#include <cstdint>

#include "ipc/protocol/pipe_messages.h"
#include "session/keys/key_request.h"

namespace lifecycle {

// The key request of that record: keypad digits folded onto the digits, the context bits apart
// from the modifiers, bit 31 dropped, and the client's announced features.
keys::KeyRequest decode_key_request(std::uint64_t client, std::uint64_t epoch, const ipc::ClientRequestPacket& packet);

// The key of that request, for that client and epoch.
void dispatch_request(std::uint64_t client, std::uint64_t epoch, const ipc::ClientRequestPacket& request);

// Connects candidate selection to the client's state, the transcription commit, the local-mode
// lists and the queue; the slots of services not built yet stay as they are. Called once at
// start-up, before the worker runs.
void install_selection_services();

}  // namespace lifecycle
