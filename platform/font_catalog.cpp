#include "platform/font_catalog.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

#include <fontconfig/fontconfig.h>

#include "platform/ascii.h"
#include "platform/regular_file.h"
#include "platform/sanitizer.h"

namespace platform {

namespace {

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;
using FontSetPtr = std::unique_ptr<FcFontSet, FontSetDeleter>;
using ObjectSetPtr = std::unique_ptr<FcObjectSet, ObjectSetDeleter>;

}  // namespace
}  // namespace platform

#if defined(CORVANE_ADDRESS_SANITIZER)
// The sanitizer build's leak check: fontconfig keeps its configuration until exit once text
// drawing holds its fonts (shutting it down under cairo's and Pango's caches aborts), and its
// caches are not visible as reachable. Built in, so that every run of a sanitizer binary knows it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Without a list of the suppressions used on standard error, which would mix with the programs'
// own messages.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace platform {
namespace {

// The library's default configuration lives until static destruction, where it is given back
// (without that the library's own start-up allocations would be lost at exit).
class FontconfigLibrary {
public:
    FontconfigLibrary() : ready_(FcInit() == FcTrue) {}
    ~FontconfigLibrary() {
        if (ready_ && !kept) FcFini();
    }
    std::atomic<bool> kept{false};
    FontconfigLibrary(const FontconfigLibrary&) = delete;
    FontconfigLibrary& operator=(const FontconfigLibrary&) = delete;
    bool ready() const { return ready_; }

private:
    bool ready_;
};

FontconfigLibrary& library() {
    static FontconfigLibrary instance;
    return instance;
}

bool fontconfig_ready() { return library().ready(); }

std::vector<LocalizedFontName> family_names(const FcPattern* pattern) {
    std::vector<LocalizedFontName> names;
    for (int i = 0;; ++i) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(pattern, FC_FAMILY, i, &family) != FcResultMatch ||
            family == nullptr)
            break;
        LocalizedFontName entry;
        entry.name = reinterpret_cast<const char*>(family);
        FcChar8* lang = nullptr;
        if (FcPatternGetString(pattern, FC_FAMILYLANG, i, &lang) == FcResultMatch &&
            lang != nullptr)
            entry.locale = ascii_lowercase_copy(reinterpret_cast<const char*>(lang));
        names.push_back(std::move(entry));
    }
    return names;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    return equal_ignoring_ascii_case(a, b);
}

}  // namespace

std::optional<std::vector<LocalizedFontName>> match_font_family(const std::string& family) {
    if (family.empty() || !fontconfig_ready()) return std::nullopt;
    PatternPtr request(FcPatternCreate());
    if (!request) return std::nullopt;
    FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(request.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
    if (FcConfigSubstitute(nullptr, request.get(), FcMatchPattern) != FcTrue) return std::nullopt;
    FcDefaultSubstitute(request.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, request.get(), &result));
    if (!match || result != FcResultMatch) return std::nullopt;

    // Matching always yields some font; only one that carries the asked-for name counts.
    std::vector<LocalizedFontName> names = family_names(match.get());
    for (const LocalizedFontName& entry : names)
        if (equal_ignoring_case(entry.name, family)) return names;
    return std::nullopt;
}

std::vector<std::vector<LocalizedFontName>> installed_font_families() {
    std::vector<std::vector<LocalizedFontName>> families;
    if (!fontconfig_ready()) return families;
    PatternPtr all(FcPatternCreate());
    ObjectSetPtr objects(FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, nullptr));
    if (!all || !objects) return families;
    FontSetPtr set(FcFontList(nullptr, all.get(), objects.get()));
    if (!set) return families;
    for (int i = 0; i < set->nfont; ++i) {
        std::vector<LocalizedFontName> names = family_names(set->fonts[i]);
        if (!names.empty()) families.push_back(std::move(names));
    }
    return families;
}

bool InstalledFont::has_character(char32_t code_point) const {
    return code_point != 0 && characters_ &&
           FcCharSetHasChar(static_cast<const FcCharSet*>(characters_.get()), code_point) == FcTrue;
}

std::optional<InstalledFont> find_installed_font(const std::string& family) {
    if (family.empty() || !fontconfig_ready()) return std::nullopt;
    PatternPtr request(FcPatternCreate());
    ObjectSetPtr objects(FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_CHARSET, nullptr));
    if (!request || !objects) return std::nullopt;
    // A list, not a match: only fonts that carry the name themselves.
    FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FontSetPtr set(FcFontList(nullptr, request.get(), objects.get()));
    if (!set) return std::nullopt;
    FcCharSet* best = nullptr;
    int best_distance = 0;
    for (int i = 0; i < set->nfont; ++i) {
        FcCharSet* characters = nullptr;
        if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &characters) != FcResultMatch || characters == nullptr)
            continue;
        int weight = FC_WEIGHT_REGULAR;
        int slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(set->fonts[i], FC_SLANT, 0, &slant);
        const int distance = std::abs(weight - FC_WEIGHT_REGULAR) + (slant == FC_SLANT_ROMAN ? 0 : 1000);
        if (best == nullptr || distance < best_distance) {
            best = characters;
            best_distance = distance;
        }
    }
    if (best == nullptr) return std::nullopt;
    // A copy of its own, not a reference into the library's cache: a holder kept until exit would
    // otherwise keep the cache from being given back then.
    FcCharSet* own = FcCharSetCreate();
    if (own == nullptr) return std::nullopt;
    std::shared_ptr<const void> characters(own, [](const void* set) {
        FcCharSetDestroy(static_cast<FcCharSet*>(const_cast<void*>(set)));
    });
    if (FcCharSetMerge(own, best, nullptr) != FcTrue) return std::nullopt;
    return InstalledFont(std::move(characters));
}

void keep_font_configuration() { library().kept = true; }

std::vector<std::string> add_font_file(const std::filesystem::path& path) {
    std::vector<std::string> families;
    if (!fontconfig_ready()) return families;
    // The library opens the file itself and would wait for ever on a FIFO; only a regular file
    // goes in.
    if (!open_regular_file(path)) return families;
    FontSetPtr faces(FcFontSetCreate());
    if (!faces) return families;
    const auto* file = reinterpret_cast<const FcChar8*>(path.c_str());
    // Counting the faces first: the library accepts a file in which none loads.
    if (FcFreeTypeQueryAll(file, -1, nullptr, nullptr, faces.get()) == 0 || faces->nfont == 0) return families;
    if (FcConfigAppFontAddFile(nullptr, file) != FcTrue) return families;
    for (int i = 0; i < faces->nfont; ++i)
        for (const LocalizedFontName& name : family_names(faces->fonts[i]))
            if (std::find(families.begin(), families.end(), name.name) == families.end())
                families.push_back(name.name);
    return families;
}

bool add_family_alias(const std::string& alias, const std::string& target) {
    if (!fontconfig_ready()) return false;
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                default: out += c;
            }
        }
        return out;
    };
    // "same" binding keeps the target where the alias stood in a list of families.
    const std::string rules = "<?xml version=\"1.0\"?><fontconfig><alias binding=\"same\"><family>" +
                              escaped(alias) + "</family><accept><family>" + escaped(target) +
                              "</family></accept></alias></fontconfig>";
    return FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(rules.c_str()),
                                          FcFalse) == FcTrue;
}

std::string user_locale_name() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        std::string tag = value;
        tag = tag.substr(0, tag.find_first_of(".@"));
        if (tag == "C" || tag == "POSIX" || tag.empty()) return {};
        for (char& c : tag)
            if (c == '_') c = '-';
        return ascii_lowercase_copy(tag);
    }
    return {};
}

}  // namespace platform
