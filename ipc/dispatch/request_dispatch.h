#pragma once
// Where one key stroke of a client meets the engine. In a fixed order of tests the key is taken
// as a mode chord, a direct IPA symbol, a pronunciation or transcription command, an Enter
// variant, the start of a prefix mode, Escape, punctuation that commits the highlighted
// candidate, an editing key, a selection key or a paging key; the session, the candidate build
// and the selection are driven accordingly, and the client gets at most one reply. Lifecycle
// worker only, one key at a time.

#include <cstdint>

#include "ipc/protocol/pipe_messages.h"

namespace lifecycle {

// Flag bits of a key request beyond the modifiers.
inline constexpr std::uint32_t kFlagHorizontalHighlight = 0x01000000;  // Left/Right move the highlight
inline constexpr std::uint32_t kFlagNoCommitHistory = 0x02000000;
inline constexpr std::uint32_t kFlagLanguageTarget2 = 0x04000000;  // second target of the lone-Shift cycle
inline constexpr std::uint32_t kFlagLanguageTarget1 = 0x08000000;  // first target
inline constexpr std::uint32_t kFlagLoneShift = 0x10000000;        // the lone-Shift language toggle

// The key of that request, for that client and epoch.
void dispatch_request(std::uint64_t client, std::uint64_t epoch, const ipc::ClientRequestPacket& request);

// Connects candidate selection to the client's state, the transcription commit, the local-mode
// lists and the queue; the slots of services not built yet stay as they are. Called once at
// start-up, before the worker runs.
void install_selection_services();

}  // namespace lifecycle
