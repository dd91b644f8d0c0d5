#pragma once
// Every window message number of the product and the names of the registered ones. The numbers
// keep their Win32 values, so handlers read them exactly as the desktop layer delivers them.

#include <cstdint>
#include <string>

namespace platform {

// The system's messages that the toolkit windows handle.
namespace wm {
inline constexpr std::uint32_t null = 0x0000;
inline constexpr std::uint32_t destroy = 0x0002;
// lParam: the window's new top-left, packed as caret_param packs a point.
inline constexpr std::uint32_t move = 0x0003;
inline constexpr std::uint32_t size = 0x0005;
inline constexpr std::uint32_t set_focus = 0x0007;
inline constexpr std::uint32_t kill_focus = 0x0008;
inline constexpr std::uint32_t paint = 0x000F;
inline constexpr std::uint32_t close = 0x0010;
// The window is about to be shown or hidden by Desktop::show_window, which sends it only when that
// changes something. wParam: 1 shown, 0 hidden; lParam: 0, the program's own call.
inline constexpr std::uint32_t show_window = 0x0018;
inline constexpr std::uint32_t quit = 0x0012;
inline constexpr std::uint32_t erase_background = 0x0014;
// A setting of the system changed. wParam: what, for the work area setting_work_area; lParam: 0,
// or a NUL-ended UTF-16 name of static storage, as immersive_color_set for the colour scheme.
inline constexpr std::uint32_t setting_change = 0x001A;
inline constexpr std::uint32_t set_cursor = 0x0020;
// The monitors changed: added, removed, moved or resized.
inline constexpr std::uint32_t display_change = 0x007E;
inline constexpr std::uint32_t nc_hit_test = 0x0084;
inline constexpr std::uint32_t key_down = 0x0100;
inline constexpr std::uint32_t char_ = 0x0102;
inline constexpr std::uint32_t timer = 0x0113;
inline constexpr std::uint32_t mouse_move = 0x0200;
inline constexpr std::uint32_t lbutton_down = 0x0201;
inline constexpr std::uint32_t lbutton_up = 0x0202;
inline constexpr std::uint32_t lbutton_dblclk = 0x0203;
inline constexpr std::uint32_t rbutton_down = 0x0204;
inline constexpr std::uint32_t rbutton_up = 0x0205;
inline constexpr std::uint32_t mouse_wheel = 0x020A;
inline constexpr std::uint32_t capture_changed = 0x0215;
inline constexpr std::uint32_t power_broadcast = 0x0218;
// The user's move of a window with the pointer starts and ends.
inline constexpr std::uint32_t enter_size_move = 0x0231;
inline constexpr std::uint32_t exit_size_move = 0x0232;
inline constexpr std::uint32_t mouse_leave = 0x02A3;
// The scale changed. wParam: the new DPI in both words (x low, y high); lParam: 0, no suggested
// rectangle.
inline constexpr std::uint32_t dpi_changed = 0x02E0;
// A compositing manager started or stopped: whether what lies below shows through the windows'
// transparent pixels.
inline constexpr std::uint32_t dwm_composition_changed = 0x031E;

// wParam of setting_change when the work area changed.
inline constexpr std::uintptr_t setting_work_area = 0x002F;
// The name setting_change carries when the system's colour scheme (light or dark) changed.
inline constexpr char16_t immersive_color_set[] = u"ImmersiveColorSet";
// wParam of dpi_changed for a DPI: the same value in both words.
inline constexpr std::uintptr_t dpi_param(std::uint32_t dpi) {
    return (static_cast<std::uintptr_t>(dpi & 0xFFFF) << 16) | (dpi & 0xFFFF);
}
}  // namespace wm

// The first message number free for a program's own use (WM_APP).
inline constexpr std::uint32_t kAppMessageBase = 0x8000;
// The numbers that registered message names are given, in order of registration.
inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;

// What the server tells the settings program's window.
inline constexpr std::uint32_t kOpenSettingsMessage = kAppMessageBase + 1;
inline constexpr std::uint32_t kOpenSettingsAboutMessage = kAppMessageBase + 2;
inline constexpr std::uint32_t kServerExitingMessage = kAppMessageBase + 5;

// Voice input's message window: what the push-to-talk hook and the overlay's buttons ask of the
// controller, one message per command.
inline constexpr std::uint32_t kVoiceStartMessage = kAppMessageBase + 181;
inline constexpr std::uint32_t kVoiceStopMessage = kAppMessageBase + 182;
inline constexpr std::uint32_t kVoiceToggleMessage = kAppMessageBase + 183;
inline constexpr std::uint32_t kVoiceLockMessage = kAppMessageBase + 184;
inline constexpr std::uint32_t kVoiceCancelMessage = kAppMessageBase + 185;
// The wave overlay window repaints what another thread changed.
inline constexpr std::uint32_t kWaveOverlayRefreshMessage = kAppMessageBase + 186;

// Numbered messages of the server's own windows. A heap record in lParam is the receiver's once
// the post succeeded; dispose_message_record frees those that are never delivered.
inline constexpr std::uint32_t kSessionMaintenanceMessage = 1124;  // candidate host window
inline constexpr std::uint32_t kDeleteCandidateMessage = 1125;  // candidate host window; wParam: slot 1…8
inline constexpr std::uint32_t kOpenLangbarMenuMessage = 1126;  // menu window; lParam: the caret, x low, y high
inline constexpr std::uint32_t kClientActivatedMessage = 1127;  // candidate host window
inline constexpr std::uint32_t kClientDeactivatedMessage = 1128;
inline constexpr std::uint32_t kToolbarChineseModeMessage = 1129;  // wParam: Chinese mode on
inline constexpr std::uint32_t kToolbarPunctuationMessage = 1130;  // wParam: Chinese punctuation on
inline constexpr std::uint32_t kToolbarFullWidthMessage = 1131;    // wParam: full width on
inline constexpr std::uint32_t kToolbarModeStateMessage = 1132;  // wParam: the mode-state bits
inline constexpr std::uint32_t kMoveCandidateToTopMessage = 1133;  // wParam: the candidate slot
inline constexpr std::uint32_t kSelectCandidateMessage = 1134;   // wParam: the candidate slot
inline constexpr std::uint32_t kMaintenanceKeyMessage = 1135;    // the session-maintenance key
inline constexpr std::uint32_t kFixCandidatePositionMessage = 1137;    // wParam: slot; lParam: position 1…5
inline constexpr std::uint32_t kUnfixCandidatePositionMessage = 1138;  // wParam: the candidate slot
inline constexpr std::uint32_t kToolbarIpaModeMessage = 1139;    // wParam: 1 in IPA input mode
inline constexpr std::uint32_t kConfigChangedMessage = 1140;     // wParam 0: settings, 1: candidate skin
inline constexpr std::uint32_t kToolbarCapsLockMessage = 1141;   // wParam: 1 while Caps Lock is on
inline constexpr std::uint32_t kInputSchemeChangedMessage = 1142;
inline constexpr std::uint32_t kCharacterSetChangedMessage = 1143;  // "ConfigChanged" from the character-set setter
inline constexpr std::uint32_t kWheelPageMessage = 1144;  // wParam 1: next page, else previous; lParam: count
inline constexpr std::uint32_t kShowCaretIndicatorMessage = 1145;  // lParam: a CaretIndicatorRecord
inline constexpr std::uint32_t kHideCaretIndicatorMessage = 1146;
inline constexpr std::uint32_t kMoveCaretIndicatorMessage = 1147;  // lParam: the caret, x low, y high
inline constexpr std::uint32_t kPageArrowMessage = 1148;  // wParam 1: next page, else previous; lParam: count
inline constexpr std::uint32_t kToolbarLanguageMessage = 1149;     // wParam: 1 Japanese, 0 Chinese
inline constexpr std::uint32_t kSelectCandidateTextMessage = 1150;  // wParam: slot; lParam: a std::u16string
inline constexpr std::uint32_t kLoadMoreCandidatesMessage = 1151;   // candidate host window: more expanded rows
inline constexpr std::uint32_t kExpandToggleMessage = 1152;       // candidate window: the expand toggle clicked

// The record behind the caret indicator's show message.
struct CaretIndicatorRecord {
    std::u16string text;
    char16_t mark = 0;
    std::int32_t x = 0;  // caret in screen pixels
    std::int32_t y = 0;
    bool uiless = false;  // uiless mode when it was posted
};
inline constexpr std::uint32_t kRuleChangedMessage = 1153;
// Posted by the server's own key hooks only: a left or right click somewhere on the screen
// (lParam: the point, x low, y high), which closes the open menu when it lies outside it.
inline constexpr std::uint32_t kClickElsewhereMessage = 1160;
// Posted to the toolbar window when another program's window became the foreground or moved
// (lParam: that window).
inline constexpr std::uint32_t kForegroundChangedMessage = 1161;

// Registered messages of the candidate host window.
inline constexpr const char* kShowMainWindowMessageName = "WM_SHOW_MAIN_WINDOW";
inline constexpr const char* kHideMainWindowMessageName = "WM_HIDE_MAIN_WINDOW";
inline constexpr const char* kMoveCandidateWindowMessageName = "WM_MOVE_CANDIDATE_WINDOW";
// Registered by every program that changes the transcription rule; the candidate host window
// then queues the rule-changed task.
inline constexpr const char* kRuleChangedMessageName = "Corvane.RuleChanged.v1";

// Packs a caret point into lParam as the windows read it: x in the low, y in the high 32 bits.
inline constexpr std::intptr_t caret_param(std::int32_t x, std::int32_t y) {
    return static_cast<std::intptr_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32) |
                                      static_cast<std::uint32_t>(x));
}
inline constexpr std::int32_t caret_x(std::intptr_t lparam) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(lparam)));
}
inline constexpr std::int32_t caret_y(std::intptr_t lparam) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(lparam) >> 32));
}

}  // namespace platform
