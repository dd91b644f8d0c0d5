#pragma once
// Whether the user's applications use the light theme.

namespace platform {

// CORVANE_THEME=light or dark decides when set to one of those. Otherwise the DWORD
// AppsUseLightTheme under HKCU "Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
// in the registry substitute: non-zero is light. Anything unknown (no value, another type)
// counts as dark.
bool apps_use_light_theme();

}  // namespace platform
