#include "ui/toolkit/media/fonts.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "platform/ascii.h"
#include "platform/font_catalog.h"
#include "platform/utf16.h"
#include "ui/toolkit/media/gobject_ptr.h"
#include "ui/toolkit/media/pango_fonts.h"

namespace orvelui {

namespace {

constexpr std::u16string_view kNotoSansSc = u"Noto Sans SC";
constexpr std::u16string_view kYaHei = u"Microsoft YaHei";
constexpr std::u16string_view kSegoeEmoji = u"Segoe UI Emoji";

struct Alias {
    const char* family;
    const char* target;
};
// Used in two places, as aliases registered by FontState and as a lookup table in SystemHasFamily,
// so an entry added here takes effect in both.
constexpr Alias kStandIns[] = {
    {"Noto Sans SC", "Noto Sans CJK SC"},
    {"Microsoft YaHei", "Noto Sans CJK SC"},
    {"Segoe UI Emoji", "Noto Color Emoji"},
    {"Segoe UI", "DejaVu Sans"},
};

struct Range {
    char32_t first, last;
};
// Both ends of a range are included. No range here overlaps one in kEmojiRanges, so a character
// belongs to one table at most.
constexpr std::array<Range, 19> kCjkRanges{{{0x2E80, 0x2EFF},   {0x2F00, 0x2FDF},   {0x3000, 0x303F},
                                            {0x3040, 0x30FF},   {0x3100, 0x312F},   {0x31A0, 0x31BF},
                                            {0x31C0, 0x31EF},   {0x3200, 0x32FF},   {0x3300, 0x33FF},
                                            {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xF900, 0xFAFF},
                                            {0xFF00, 0xFFEF},   {0x20000, 0x2A6DF}, {0x2A700, 0x2B73F},
                                            {0x2B740, 0x2B81F}, {0x2B820, 0x2CEAF}, {0x2CEB0, 0x2EBEF},
                                            {0x30000, 0x3134F}}};
// The ranges need not be sorted, since InRanges scans them one by one; the last entry is in fact
// out of order.
constexpr std::array<Range, 7> kEmojiRanges{{{0x200D, 0x200D},
                                             {0x2600, 0x27BF},
                                             {0xFE00, 0xFE0F},
                                             {0x1F000, 0x1F02F},
                                             {0x1F0A0, 0x1F0FF},
                                             {0x1F300, 0x1FAFF},
                                             {0x1F1E6, 0x1F1FF}}};

template <std::size_t N>
bool InRanges(const std::array<Range, N>& ranges, char32_t cp) {
    return std::any_of(ranges.begin(), ranges.end(), [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

// Lives until the process ends: cairo's and Pango's font caches hold fontconfig's until then.
class FontState {
public:
    FontState() {
        platform::keep_font_configuration();
        for (const Alias& alias : kStandIns) platform::add_family_alias(alias.family, alias.target);
        map_.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
        if (map_ && PANGO_IS_FC_FONT_MAP(map_.get()))
            pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_.get()), nullptr);  // the current configuration
        if (map_) context_.reset(pango_font_map_create_context(map_.get()));
        if (context_) {
            // At 96 dots per inch a point is 96/72 of a pixel, so a 12 point font is 16 pixels
            // high.
            pango_cairo_context_set_resolution(context_.get(), 96);
            // Works together with the metrics hinting turned off below: either one left on would
            // round glyph advances to whole pixels.
            pango_context_set_round_glyph_positions(context_.get(), FALSE);
            cairo_font_options_t* options = cairo_font_options_create();
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
            cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
            pango_cairo_context_set_font_options(context_.get(), options);
            // The context has made its own copy of the options, so this one is released here.
            cairo_font_options_destroy(options);
        }
    }

    FontState(const FontState&) = delete;
    FontState& operator=(const FontState&) = delete;

    PangoFontMap* map() const { return map_.get(); }
    PangoContext* context() const { return context_.get(); }

    // Must follow each change to the fontconfig configuration: the font map drops what it cached
    // from the old one, and layouts on the shared context are laid out again.
    void FontsChanged() {
        if (map_ && PANGO_IS_FC_FONT_MAP(map_.get())) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map_.get()));
        if (context_) pango_context_changed(context_.get());
    }

    // One entry for each loaded file, in load order, holding its family names; the position is
    // what FindPrivateCollection returns. No entry is empty, which LoadIpaFonts relies on when it
    // takes the first name.
    std::vector<std::vector<std::u16string>> private_files;

private:
    GObjectPtr<PangoFontMap> map_;
    GObjectPtr<PangoContext> context_;
};

FontState& State() {
    static FontState* const state = new FontState;
    return *state;
}

bool SameFamily(std::u16string_view a, std::u16string_view b) { return platform::equal_ignoring_ascii_case(a, b); }

}  // namespace

namespace Fonts {

PangoFontMap* SharedFontMap() { return State().map(); }
PangoContext* SharedContext() { return State().context(); }

bool LoadPrivateFontFile(const std::filesystem::path& path) {
    FontState& state = State();
    const std::vector<std::string> families = platform::add_font_file(path);
    if (families.empty()) return false;
    std::vector<std::u16string> names;
    for (const std::string& family : families) names.push_back(platform::utf8_to_utf16(family));
    state.private_files.push_back(std::move(names));
    state.FontsChanged();
    return true;
}

std::string LoadIpaFonts(const std::filesystem::path& ipa_folder) {
    // An empty folder is refused first, since joining it with the file name would give a path
    // relative to the current directory. When the second file fails, the first stays loaded.
    if (ipa_folder.empty() || !LoadPrivateFontFile(ipa_folder / "DoulosSIL-Regular.ttf")) return "Cannot load IPA font";
    if (!LoadPrivateFontFile(ipa_folder / "ZovikIPAPlus-Regular.ttf")) return "Cannot load IPA Plus font";
    // The second file's own family has another name: windows ask for it by the one skins use.
    FontState& state = State();
    // The last entry is the file just loaded; the reference holds because nothing is added to
    // private_files below.
    std::vector<std::u16string>& names = state.private_files.back();
    if (platform::add_family_alias(platform::utf16_to_utf8(kIpaPlusFamily), platform::utf16_to_utf8(names.front()))) {
        // Recorded as well as aliased, so FindPrivateCollection and ApplyPrivateFallback know the
        // file by this name too.
        names.push_back(kIpaPlusFamily);
        state.FontsChanged();
    }
    return {};
}

int FindPrivateCollection(std::u16string_view family) {
    const auto& files = State().private_files;
    for (std::size_t i = 0; i < files.size(); ++i)
        for (const std::u16string& name : files[i])
            if (SameFamily(name, family)) return static_cast<int>(i);
    return -1;
}

bool SystemHasFamily(std::u16string_view family) {
    if (family.empty()) return false;
    State();  // the stand-ins are in place
    std::string name = platform::utf16_to_utf8(family);
    for (const Alias& alias : kStandIns)
        if (SameFamily(family, platform::utf8_to_utf16(alias.family))) name = alias.target;
    return platform::match_font_family(name).has_value();
}

std::u16string_view DefaultFamily() {
    // The view points at a constant, so it stays valid for callers that keep it.
    static const std::u16string_view family = SystemHasFamily(kNotoSansSc) ? kNotoSansSc : kYaHei;
    return family;
}

std::u16string_view FallbackFamily() { return kYaHei; }

void ApplyDefaultFallback(TextFormat& format) { format.fallback = {FontFallback::Kind::Default, {}}; }

void ApplyCustomFallback(TextFormat& format, const std::vector<std::u16string>& families) {
    FontFallback fallback{FontFallback::Kind::Custom, {}};
    for (const std::u16string& family : families)
        if (!family.empty()) fallback.families.push_back(family);
    format.fallback = std::move(fallback);
}

// With no file loaded the format still becomes Custom, with an empty list.
void ApplyPrivateFallback(TextFormat& format) {
    std::vector<std::u16string> families;
    for (const auto& file : State().private_files) families.insert(families.end(), file.begin(), file.end());
    ApplyCustomFallback(format, families);
}

// With the Default kind, U+4E2D gives the format's family, then Noto Sans SC, then Microsoft
// YaHei, while 'A' gives the format's family alone. Duplicates are kept: a format already in
// Microsoft YaHei lists it twice for U+4E2D.
std::vector<std::u16string> FamiliesFor(const TextFormat& format, char32_t cp) {
    std::vector<std::u16string> families{format.family};
    switch (format.fallback.kind) {
        case FontFallback::Kind::System:
            break;
        case FontFallback::Kind::Custom:
            families.insert(families.end(), format.fallback.families.begin(), format.fallback.families.end());
            break;
        case FontFallback::Kind::Default:
            if (InRanges(kCjkRanges, cp)) {
                families.emplace_back(kNotoSansSc);
                families.emplace_back(kYaHei);
            } else if (InRanges(kEmojiRanges, cp)) {
                // Looked up at the first emoji character and kept, so a font added later does not
                // change the answer.
                static const bool has_emoji = SystemHasFamily(kSegoeEmoji);
                if (has_emoji) families.emplace_back(kSegoeEmoji);
            }
            break;
    }
    return families;
}

}  // namespace Fonts

namespace IconFonts {
namespace {

constexpr char16_t kFluentIcons[] = u"Segoe Fluent Icons";
constexpr char16_t kMdl2Assets[] = u"Segoe MDL2 Assets";

struct IconFontEntry {
    const char16_t* family;
    int kind;  // 0 the first choice, 1 the second
    platform::InstalledFont font;
};

// The list and the answers, under one mutex.
struct IconState {
    std::mutex mutex;
    std::vector<IconFontEntry> list;
    std::map<std::pair<std::uint16_t, std::uint16_t>, IconGlyph> glyphs;
};

IconState& Icons() {
    static IconState state;
    return state;
}

// With the mutex held. Built until one is found: a font installed later is still taken.
const std::vector<IconFontEntry>& ListLocked(IconState& state) {
    if (!state.list.empty()) return state.list;
    // This order becomes the list's order, and so the priority in Resolve.
    const std::pair<const char16_t*, int> wanted[] = {{kFluentIcons, 0}, {kMdl2Assets, 1}};
    for (const auto& [family, kind] : wanted) {
        if (auto font = platform::find_installed_font(platform::utf16_to_utf8(family)))
            state.list.push_back({family, kind, std::move(*font)});
    }
    return state.list;
}

}  // namespace

std::vector<std::u16string> Families() {
    IconState& state = Icons();
    std::lock_guard lock(state.mutex);
    std::vector<std::u16string> families;
    for (const IconFontEntry& entry : ListLocked(state)) families.emplace_back(entry.family);
    return families;
}

// The answer is kept under both values, since the same code point can give another glyph with
// another alternative. With only the second font installed, 0xE713 with alternative 'B' tests 'B';
// with alternative 0 it tests 0xE713 itself.
IconGlyph Resolve(std::uint16_t code_point, std::uint16_t alternative) {
    IconState& state = Icons();
    std::lock_guard lock(state.mutex);
    const std::pair key{code_point, alternative};
    if (const auto known = state.glyphs.find(key); known != state.glyphs.end()) return known->second;
    IconGlyph glyph;
    const std::vector<IconFontEntry>& list = ListLocked(state);
    for (const IconFontEntry& entry : list) {
        const std::uint16_t tested = entry.kind != 0 && alternative != 0 ? alternative : code_point;
        if (entry.font.has_character(tested)) {
            // The family points at a static constant, so the glyph can be used after the mutex is
            // released.
            glyph = {entry.family, tested};
            break;
        }
    }
    // Nothing is kept while the list is empty, because a font installed later could still answer.
    // Once the list is filled it no longer changes, so a kept answer stays right.
    if (!list.empty()) state.glyphs.emplace(key, glyph);
    return glyph;
}

}  // namespace IconFonts

}  // namespace orvelui
