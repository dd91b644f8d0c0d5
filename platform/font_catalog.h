#pragma once
// The installed fonts as the font-matching service of the desktop sees them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One name of a font family in one language. The locale is a lower-case tag such as "en" or
// "zh-cn"; empty when the font does not say.
struct LocalizedFontName {
    std::string locale;
    std::string name;

    bool operator==(const LocalizedFontName&) const = default;
};

// The family names of the installed font that a regular-weight request for `family` selects,
// typographic names first within each language. nullopt when the match is only a fallback:
// the matched font does not list `family` (ignoring letter case) among its names.
std::optional<std::vector<LocalizedFontName>> match_font_family(const std::string& family);

// One installed font, as far as its characters go.
class InstalledFont {
public:
    // Whether the font draws the character; false for 0.
    bool has_character(char32_t code_point) const;

private:
    friend std::optional<InstalledFont> find_installed_font(const std::string& family);
    explicit InstalledFont(std::shared_ptr<const void> characters) : characters_(std::move(characters)) {}
    std::shared_ptr<const void> characters_;  // the library's character set of the font
};

// The installed font of `family` (its own name, ignoring letter case; a stand-in or a fallback
// does not count), the face nearest to regular weight and upright; nullopt when none is installed.
std::optional<InstalledFont> find_installed_font(const std::string& family);

// Every installed family, each with its localized names.
std::vector<std::vector<LocalizedFontName>> installed_font_families();

// Adds a font file to the fonts that every later match sees. The family names of its faces;
// none (and nothing added) when no face in it loads or it is not a regular file.
std::vector<std::string> add_font_file(const std::filesystem::path& path);

// Makes a request for `alias` find `target`, as if the target were installed under that name
// as well. False when the rule cannot be added.
bool add_family_alias(const std::string& alias, const std::string& target);

// For users whose caches hold the configuration's fonts until the process ends (text drawing):
// the configuration is then left standing at exit instead of being shut down under them.
void keep_font_configuration();

// The user's locale as a lower-case tag ("zh_CN.UTF-8" gives "zh-cn") from LC_ALL, LC_MESSAGES
// or LANG, in that order; "" when none is set or it is "C" or "POSIX".
std::string user_locale_name();

}  // namespace platform
