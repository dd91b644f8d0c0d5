#pragma once
// The input modes around the scheme: the capital-letter prefix modes armed at the start of a
// composition (K quick phrases, U radicals, T dates and times, E emoji, M kaomoji, S symbols,
// J jianpin, Y English, R Japanese; V numbers without a flag), the IPA input mode with its
// notifications, the mode-state digit, the per-client input-mode memory, the double-pinyin
// display pair of the composition and the script that output text leaves in.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "session/input_session.h"

namespace prefix_mode {

// Lifecycle worker only; armed by key handling, cleared with the composition.
struct Flags {
    bool quick_phrase = false;  // K
    bool unicode_mode = false;  // U
    bool date_time_mode = false;  // T
    bool emoji_mode = false;    // E
    bool kaomoji_mode = false;  // M
    bool symbol_mode = false;   // S
    bool jianpin_mode = false;  // J
    bool y_mode = false;        // Y
    bool r_mode = false;        // R
};
Flags& flags();

// Modifier bits of a key request.
inline constexpr std::uint32_t kShift = 1;
inline constexpr std::uint32_t kCtrl = 2;
inline constexpr std::uint32_t kAlt = 4;
inline constexpr std::uint32_t kModifiers = kShift | kCtrl | kAlt;

// Arms the mode of a Shift+capital letter typed into an empty composition, when the current
// session's scheme allows it, the IPA input mode is off and the letter's setting is on. Returns
// the letter armed, or 0. Arming R only sets its flag: the caller installs the Japanese session
// with Global::enter_r_mode.
char arm_for_key(std::uint32_t virtual_key, std::uint32_t modifiers, char16_t character);

// Tests of the raw input (or the session's input text); only the first byte is the letter, and
// an empty input passes none.
bool is_quick_phrase_input(const std::string& input);
bool is_unicode_input(const std::string& input);
bool is_date_time_input(const std::string& input);
bool is_emoji_input(const std::string& input);
bool is_kaomoji_input(const std::string& input);
bool is_symbol_input(const std::string& input);
bool is_jianpin_input(const std::string& input);
bool is_y_input(const std::string& input);
bool is_y_query(const std::string& input);
bool is_v_input(const std::string& input);
bool is_number_input(const std::string& input);
// Any of K, U, T, E, M, S, J, Y or V (not R).
bool is_prefix_input(const std::string& input);

}  // namespace prefix_mode

namespace Global {

void clear_prefix_mode_flags();
// Saves the current session for the end of the composition and makes `japanese` current.
void enter_r_mode(std::shared_ptr<session::IInputSession> japanese);

// 2 under full pinyin, 1 under double pinyin or Wubi, 0 when V mode is off or Japanese.
std::int32_t v_mode_setting();

bool ipa_mode();
// Switches the IPA input mode: tells the session, the toolbar and every client. Nothing when
// the mode already has that value. The toolbar and the clients hear of it through `window`.
class WindowSide;
void set_ipa_mode(WindowSide& window, bool on);

// Bit 0: the R mode is available; bit 1: the toolbar's IPA input mode.
std::int32_t mode_state_bits();
std::u16string mode_state_text();

// The input-mode state last stored for each client; client 0 is ignored, -1 means none.
void store_client_mode_state(std::uint64_t client_id, std::int32_t state);
std::int32_t lookup_client_mode_state(std::uint64_t client_id);
void forget_client_mode_state(std::uint64_t client_id);

// Refreshes the composition's double-pinyin display pair from the session, only while the
// stored preedit is the session's current one; otherwise the pair is emptied.
void update_shuangpin_preedit();

// The text as it leaves the server: traditional characters when the character set asks for
// them, except from a Japanese session.
std::string to_output_script(const std::string& text);

// The modes as one process-wide record: the prefix-mode flags and the IPA mode belong to the
// lifecycle worker; the toolbar's IPA flag and the clients' mode states are read by other
// threads and kept under the record's mutex.
class InputModes {
public:
    prefix_mode::Flags prefix_flags;
    bool ipa_mode = false;

    void set_toolbar_ipa_mode(bool on);
    bool toolbar_ipa_mode() const;
    void store_client_mode(std::uint64_t client_id, std::int32_t state);
    std::int32_t client_mode(std::uint64_t client_id) const;
    void forget_client_mode(std::uint64_t client_id);
    // Back to the record of a fresh process.
    void clear();

private:
    mutable std::mutex mutex_;
    bool toolbar_ipa_mode_ = false;
    std::unordered_map<std::uint64_t, std::int32_t> client_modes_;
};
InputModes& input_modes();

}  // namespace Global
