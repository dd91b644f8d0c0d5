#pragma once
// The three mode switches a client drives by key or request: the input-language cycle on a lone
// Shift (Chinese, Japanese, English), simplified/traditional output on Ctrl+Shift+F, and the IPA
// input mode. Each tells the client and the floating toolbar what changed. Lifecycle worker only.

#include <cstdint>
#include <memory>

#include "ipc/dispatch/dispatch_sides.h"

namespace session {
class IInputSession;
}

namespace lifecycle {

// Targets of the lone-Shift cycle; the digit that starts the reply.
enum class LanguageTarget : int { Chinese = 0, Japanese = 1, English = 2 };

// The native-language bit of a client's mode state.
inline constexpr int kModeStateNativeBit = 4;

// The language a lone Shift asks for: with the trilingual cycle the client names the next
// language (bit 27 clear: Chinese; set: Japanese, or English with bit 26); without it bit 27
// chooses between English and the active native language.
LanguageTarget language_target(bool trilingual_cycle, bool japanese_active, bool bit27, bool bit26);

// The lone-Shift switch: changes the active language when asked, resets the composition, keeps
// the session of the language, and replies kind 15 with the target and the composition text.
void switch_input_language(const DispatchSides& sides, std::uint64_t client, std::uint64_t epoch,
                           std::uint64_t request, bool target_bit27, bool target_bit26);
// Ctrl+Shift+F: flips the output script outside English, showing the new one at the caret of
// the key's request to a client that asks for it. No reply.
void toggle_character_set(const WorkerState& worker, std::uint64_t client, std::int32_t caret_x,
                          std::int32_t caret_y);
// The IPA-mode toggle queued by the UI: waits until nothing is composed.
void toggle_ipa_mode_task(const Global::SessionSides& sides, bool keep_composition);
// The IPA-mode toggle by key or request: flips the mode and ends the composition. No reply.
void toggle_ipa_mode_now(const Global::SessionSides& sides);
// Makes the session of the effective scheme current, reusing the spare one when it fits.
void ensure_session_for_language(SessionMakers& makers);

// How new sessions are made: the session factory in the server, fakes in tests. Handed to the
// dispatch by whoever runs the lifecycle worker; called on the worker thread only.
class SessionMakers {
public:
    virtual ~SessionMakers() = default;
    virtual std::shared_ptr<session::IInputSession> create_session() = 0;
    virtual std::shared_ptr<session::IInputSession> create_japanese_session() = 0;
};

// The session factory on the data folder of the settings.
class FactorySessionMakers final : public SessionMakers {
public:
    std::shared_ptr<session::IInputSession> create_session() override;
    std::shared_ptr<session::IInputSession> create_japanese_session() override;
};

}  // namespace lifecycle
