#pragma once
// Configured font names mapped to the family names of installed fonts, and the list of
// installed families. Answers are cached for the life of the process.

#include <string>
#include <vector>

#include "platform/font_catalog.h"

namespace fonts {

// The name chosen by the locale preference: the user's locale, then "zh-cn", then "en-us",
// then the first name. A locale with a region also takes a name tagged with its language
// alone ("en" serves "en-us"). Empty for no names.
std::string pick_localized_name(const std::vector<platform::LocalizedFontName>& names,
                                const std::string& user_locale);

// The family name of the installed font that `name` selects, in the preferred language;
// `name` itself when no installed font carries that name or it is 32 UTF-16 units or longer
// (the limit of a face name); "" for "". Any thread.
std::string resolve_family_name(const std::string& name);

// The installed families under their preferred names, each once, sorted by UTF-16 code units;
// names beginning with "@" are left out. Built on the first call.
const std::vector<std::string>& installed_families();

}  // namespace fonts
