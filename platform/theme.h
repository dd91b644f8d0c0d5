#pragma once
// Whether the user's applications use the light theme, and whether the desktop's transparency
// effects are on.

namespace platform {

// CORVANE_THEME=light or dark decides when set to one of those. Otherwise the desktop portal's
// colour scheme while a ColorSchemeWatcher follows it and it prefers one. Otherwise the DWORD
// AppsUseLightTheme under HKCU "Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
// in the registry substitute: non-zero is light. Anything unknown (no value, another type)
// counts as dark.
bool apps_use_light_theme();

// The DWORD EnableTransparency under the same key: only 0 turns the effects off; a missing or
// unreadable value counts as on.
bool transparency_effects_enabled();

}  // namespace platform
