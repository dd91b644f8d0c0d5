#pragma once
// The preedit: the text that stands for the composition while it is typed, inline in the
// application (sent to the client) and above the candidates (drawn by the candidate window).
// A double-pinyin composition may be shown in its full-pinyin form; since that text no longer
// matches the typed keys one for one, the inline form carries an offset map after U+E001 (the
// display position of every caret position of the raw input), the window form a caret marker
// U+E000.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace preedit {

inline constexpr char16_t kCaretMarker = u'\uE000';
inline constexpr char16_t kOffsetSeparator = u'\uE001';

struct Segment {
    std::size_t start = 0;
    std::size_t length = 0;

    bool operator==(const Segment&) const = default;
};

// The pieces between apostrophes, empty ones included: "ni'hao" (0,2) (3,3); "" (0,0);
// "ni'" (0,2) (3,0).
std::vector<Segment> apostrophe_segments(std::string_view text);

struct OffsetMap {
    std::string display;  // form 0, with or without its apostrophes
    std::vector<std::uint64_t>
        offsets;  // raw length + 1 entries: display byte of each caret position
};

// Form 1 is the composition in the typed (double-pinyin) style, whose letters follow the raw
// input's one for one; form 0 the full-pinyin form that is displayed.
OffsetMap build_offset_map(std::string_view raw, std::string_view form1, std::string_view form0,
                           bool keep_apostrophes);

// The text, then U+E001 and the offsets in decimal separated by ","; the text alone when there
// are no offsets.
std::u16string append_offsets(std::u16string text, const std::vector<std::uint64_t>& offsets);

// The preedit settings, read once at the edge.
struct Options {
    bool inline_full_pinyin = false;  // [input] tsf_preedit_shuangpin_quanpin
    bool inline_raw_style = true;     // [input] tsf_preedit_style is "raw"
    bool window_full_pinyin = false;  // [appearance] candidate_window_preedit_shuangpin_quanpin
};
Options options_from_settings();

// The composition the preedit is made from.
struct Composition {
    std::string_view preedit = {};          // the session preedit as last stored
    std::string_view raw_input = {};        // as typed
    std::uint64_t caret = 0;                // into raw_input
    std::string_view selected_prefix = {};  // chosen so far by partial selections
    // The double-pinyin pair (form 1, form 0) when it is current for this preedit, else null.
    const std::pair<std::string, std::string>* current_pair = nullptr;
};

// The inline preedit: the prefix, then the composition (full-pinyin form with its offsets,
// the raw input, or the session preedit, by the settings).
std::u16string compose(const std::u16string& prefix, std::string_view raw,
                       const Composition& composition, const Options& options);
// The selected prefix followed by the session preedit.
std::u16string plain_display(const Composition& composition);
// The candidate window's preedit with exactly one U+E000 at the caret.
std::u16string display_with_caret(const Composition& composition, const Options& options);

// ---- from the composition record ----

// The composition as request handling last stored it; the double-pinyin pair only while it was
// cached for the current preedit.
Composition current_composition();
// The inline preedit of the selected prefix and the raw input, by the settings.
std::u16string display_text();
// The candidate window's preedit of the stored composition, by the settings.
std::u16string display_with_caret();

}  // namespace preedit
