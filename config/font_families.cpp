/*
 * Finds the installed family behind a configured font name and lists the installed families. A
 * lookup first tries a shared map under its mutex, then asks the platform with the mutex released,
 * and stores the answer. Both the lookup and the list choose among a family's localized names with
 * pick_localized_name. Names without a match are stored too, so a font installed later is not
 * noticed for a name already asked for.
 */
#include "config/font_families.h"

#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/ascii.h"
#include "platform/utf16.h"

namespace fonts {

namespace {

constexpr std::size_t kFaceNameLimit = 32;  // UTF-16 units including the terminator

struct NameCache {
    std::mutex mutex;
    std::map<std::string, std::string> resolved;
};

NameCache& name_cache() {
    static NameCache cache;
    return cache;
}

// Stores name -> result unless the name is there already; returns what is stored.
std::string cache_resolved_name(const std::string& name, const std::string& result) {
    NameCache& cache = name_cache();
    std::lock_guard lock(cache.mutex);
    // emplace leaves an existing entry alone, so all threads get the same answer for a name.
    return cache.resolved.emplace(name, result).first->second;
}

// Works one way only: "en" serves "en-us", but "en-us" does not serve "en-gb". The comparison is
// exact and the wanted locale is in lower case, so the entry tags must be too.
bool locale_serves(const std::string& entry_locale, const std::string& wanted) {
    if (entry_locale == wanted) return true;
    const std::size_t dash = wanted.find('-');
    return dash != std::string::npos && entry_locale == std::string_view(wanted).substr(0, dash);
}

std::string resolve_uncached(const std::string& name) {
    // 31 units still go to the font query; 32 leave no room for the terminator.
    if (platform::utf8_to_utf16(name).size() >= kFaceNameLimit) return name;
    const auto names = platform::match_font_family(name);
    if (!names) return name;
    std::string picked = pick_localized_name(*names, platform::user_locale_name());
    return picked.empty() ? name : picked;
}

}  // namespace

std::string pick_localized_name(const std::vector<platform::LocalizedFontName>& names,
                                const std::string& user_locale) {
    if (names.empty()) return {};
    // The outer loop runs over the preferences, so a better locale wins wherever its name stands
    // in the list.
    std::vector<std::string> preference;
    if (!user_locale.empty()) preference.push_back(platform::ascii_lowercase_copy(user_locale));
    preference.emplace_back("zh-cn");
    preference.emplace_back("en-us");
    for (const std::string& wanted : preference)
        for (const platform::LocalizedFontName& entry : names)
            if (locale_serves(entry.locale, wanted)) return entry.name;
    return names.front().name;
}

std::string resolve_family_name(const std::string& name) {
    if (name.empty()) return {};
    {
        NameCache& cache = name_cache();
        std::lock_guard lock(cache.mutex);
        const auto it = cache.resolved.find(name);
        if (it != cache.resolved.end()) return it->second;
    }
    // The font query runs unlocked; when two threads race, the first stored answer wins.
    return cache_resolved_name(name, resolve_uncached(name));
}

const std::vector<std::string>& installed_families() {
    // Initialised once, even when several threads make the first call together.
    static const std::vector<std::string> families = [] {
        const std::string locale = platform::user_locale_name();
        std::set<std::u16string> names;
        for (const auto& family : platform::installed_font_families()) {
            const std::string picked = pick_localized_name(family, locale);
            // The empty test must come first, since front() on an empty string is undefined.
            if (picked.empty() || picked.front() == '@') continue;
            names.insert(platform::utf8_to_utf16(picked));
        }
        std::vector<std::string> out;
        out.reserve(names.size());
        for (const std::u16string& name : names) out.push_back(platform::utf16_to_utf8(name));
        return out;
    }();
    return families;
}

}  // namespace fonts
