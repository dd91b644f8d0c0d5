#pragma once
// The process's one font configuration: the installed fonts, the font files loaded at start-up
// (the IPA fonts) and stand-ins for the families the skins name (Noto Sans SC and Microsoft
// YaHei find Noto Sans CJK SC, Segoe UI Emoji finds Noto Color Emoji, Segoe UI finds DejaVu
// Sans). Built on first use, kept until the process ends; UI thread only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/media/text_format.h"

namespace orvelui {

struct IconGlyph {
    const char16_t* family = nullptr;  // null: no icon font has the glyph
    std::uint16_t code_point = 0;
};

namespace Fonts {

// Adds one font file; false (and nothing added) unless a face in it loads.
bool LoadPrivateFontFile(const std::filesystem::path& path);
// The load-order index of the first loaded file that holds the family, or -1.
int FindPrivateCollection(std::u16string_view family);
// Installed, directly or through a stand-in.
bool SystemHasFamily(std::u16string_view family);
// "Noto Sans SC" when it can be found, else "Microsoft YaHei"; decided once.
std::u16string_view DefaultFamily();
// What a format falls back to when its family cannot be used.
std::u16string_view FallbackFamily();

void ApplyDefaultFallback(TextFormat& format);
// Empty names are skipped; an empty list leaves fontconfig's chain alone.
void ApplyCustomFallback(TextFormat& format, const std::vector<std::u16string>& families);
// Every family of every loaded file, in load order.
void ApplyPrivateFallback(TextFormat& format);

// The family of the first IPA font, the one IPA annotations are drawn in.
inline constexpr char16_t kIpaFamily[] = u"Doulos SIL";
// The family candidates in IPA are drawn in: the second IPA font, whatever its own family name.
inline constexpr char16_t kIpaPlusFamily[] = u"Zovik IPA Plus";

// The server's start-up step: loads the two IPA fonts of `ipa_folder`, Doulos SIL first, the second
// also under kIpaPlusFamily. Empty when both loaded, else why not; the server then exits with
// platform::kExitIpaResources.
std::string LoadIpaFonts(const std::filesystem::path& ipa_folder);

// The families tried for one character, the format's own family first.
std::vector<std::u16string> FamiliesFor(const TextFormat& format, char32_t code_point);

}  // namespace Fonts

// The icon fonts of the toolbar, when installed: "Segoe Fluent Icons" first, "Segoe MDL2 Assets"
// second. Any thread.
namespace IconFonts {
// The installed ones, in that order; looked up again at each call until one is found.
std::vector<std::u16string> Families();
// The first icon font that has the glyph: the first asked for `code_point`, the second for
// `alternative` when that is not 0. A null family when none has it. Answers are kept once an
// icon font is installed, those that found nothing too.
IconGlyph Resolve(std::uint16_t code_point, std::uint16_t alternative);
}  // namespace IconFonts

}  // namespace orvelui
