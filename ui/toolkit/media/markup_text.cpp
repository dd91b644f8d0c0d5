/*
 * Estimates the box needed by a list of marked-up entries with an optional header. MeasureItems
 * strips each string with ToPlainText, measures it with MeasureWidth, then adds spacing that
 * scales with the font sizes and applies the limits. MeasureWidth lays the text out with Pango on
 * a context kept per thread, and falls back to an estimate from the text length when Pango objects
 * cannot be created.
 */
#include "ui/toolkit/media/markup_text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string_view>

#include "platform/utf16.h"
#include "ui/toolkit/media/gobject_ptr.h"

namespace orvelui::MarkupText {

namespace {

constexpr char16_t kPrivateMarker = 0xE000;
// Bounds the distance from the ampersand to its semicolon, so a stray ampersand does not pair with
// a semicolon far along the text.
constexpr std::size_t kMaxEntity = 10;
constexpr std::u16string_view kDefaultFamily = u"Microsoft YaHei";

// An entity not listed here, such as &nbsp;, becomes one space rather than vanishing.
char16_t EntityUnit(std::u16string_view entity) {
    if (entity == u"&amp;") return u'&';
    if (entity == u"&lt;") return u'<';
    if (entity == u"&gt;") return u'>';
    if (entity == u"&quot;") return u'"';
    if (entity == u"&#39;" || entity == u"&apos;") return u'\'';
    return u' ';
}

// Pango objects are not shared between threads: every thread measures on its own map and
// context, made on its first measurement and kept for the thread's life.
PangoContext* ThreadContext() {
    struct State {
        // Declared before the context so that it is destroyed after it when the thread ends.
        GObjectPtr<PangoFontMap> map;
        GObjectPtr<PangoContext> context;
    };
    thread_local State state;
    // A failed setup leaves the context null, so the next call on this thread starts again with a
    // new map.
    if (!state.context) {
        state.map.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
        if (!state.map) return nullptr;
        state.context.reset(pango_font_map_create_context(state.map.get()));
        if (!state.context) return nullptr;
        pango_cairo_context_set_resolution(state.context.get(), 96);
        // With rounding and metric hinting off, advances keep their fractions, so widths are not
        // snapped to whole pixels glyph by glyph.
        pango_context_set_round_glyph_positions(state.context.get(), FALSE);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(state.context.get(), options);
        cairo_font_options_destroy(options);
        PangoLanguage* english = pango_language_from_string("en-us");
        // A fixed language keeps font choice from following the process locale.
        pango_context_set_language(state.context.get(), english);
    }
    return state.context.get();
}

}  // namespace

std::u16string ToPlainText(const std::u16string& markup) {
    std::u16string out;
    out.reserve(markup.size());
    bool in_tag = false;
    for (std::size_t i = 0; i < markup.size(); ++i) {
        const char16_t c = markup[i];
        // Tags are handled before entities, and a decoded entity is not scanned again: &lt;b&gt;
        // comes out as the text <b>. An unclosed tag drops everything after it.
        if (c == u'<') {
            in_tag = true;
        } else if (c == u'>') {
            in_tag = false;
        } else if (in_tag || c == kPrivateMarker) {
            continue;
        } else if (c == u'&') {
            const std::size_t semicolon = markup.find(u';', i + 1);
            if (semicolon != std::u16string::npos && semicolon - i < kMaxEntity) {
                out.push_back(EntityUnit(std::u16string_view(markup).substr(i, semicolon - i + 1)));
                i = semicolon;
            } else {
                out.push_back(c);
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

double MeasureWidth(const std::u16string& plain, const std::u16string& family, float size) {
    // Written as !(size > 0) so that a NaN size also returns 0.
    if (plain.empty() || !(size > 0)) return 0;
    // Allows 0.92 of the font size per UTF-16 unit: 10 units at size 20 give 184.
    const double estimate = static_cast<double>(plain.size()) * size * 0.92;
    PangoContext* context = ThreadContext();
    if (context == nullptr) return estimate;
    GObjectPtr<PangoLayout> layout(pango_layout_new(context));
    if (!layout) return estimate;
    const std::string utf8 = platform::utf16_to_utf8(plain);
    pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
    PangoFontDescription* font = pango_font_description_new();
    const std::string name = platform::utf16_to_utf8(family.empty() ? std::u16string(kDefaultFamily) : family);
    pango_font_description_set_family(font, name.c_str());
    pango_font_description_set_weight(font, PANGO_WEIGHT_NORMAL);
    // An absolute size is in device units, not points, so the context's resolution does not scale
    // it. The cap keeps the scaled value within int range.
    pango_font_description_set_absolute_size(font, std::min<double>(size, INT_MAX / PANGO_SCALE) * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    // The layout holds its own copy of the description, so this one can go before measuring.
    pango_font_description_free(font);
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    // Pango's logical width already counts trailing white space.
    const double width = static_cast<double>(logical.width) / PANGO_SCALE;
    return std::isfinite(width) && width >= 0 ? std::min(width, 8192.0) : estimate;
}

std::pair<double, double> MeasureItems(const MarkupMeasureInput& input) {
    const std::u16string& family = input.FontFamily;
    const double header_width =
        input.ShowHeader ? MeasureWidth(ToPlainText(input.Header), family, input.HeaderFontSize) : 0;
    const double base = input.EntryFontSize > 0 ? input.EntryFontSize : 16;
    const double header_size = input.HeaderFontSize > 0 ? input.HeaderFontSize : base;
    double sum = 0, widest = 0;
    int count = 0;
    for (const std::u16string& entry : input.Entries) {
        const std::u16string plain = ToPlainText(entry);
        const double w = plain.empty() ? 0 : MeasureWidth(plain, family, input.EntryFontSize);
        // Entries with no measurable width take no row and no spacing.
        if (!(w > 0)) continue;
        ++count;
        // With base 16 and a text width of 60, e is 84; the running sum for a horizontal row gains
        // 92, which includes a gap after the last entry too.
        const double e = 0.8 * base + 0.2 * base + 8 + w;
        sum += e + 8;
        widest = std::max(widest, e);
    }
    const double row = 1.45 * base + 6;
    const double header_allowance = input.ShowHeader ? std::max(0.0, header_width + 6) : 0;
    const double extra = input.ShowHeader ? 1.4 * header_size + 6 + 18 : 18;
    double content, height;
    if (input.Horizontal) {
        content = std::max(sum, header_allowance);
        height = row + extra;
    } else {
        content = std::max(widest, header_allowance);
        // An empty list still gets one row. At base 16 a row is 29.2, so three entries without a
        // header come to 87.6 + 18 = 105.6.
        height = row * std::max(count, 1) + extra;
    }
    // The floor of seven base sizes can win: content 84 needs 110, but base 16 gives 112.
    double width = std::max(7 * base, content + 12 + 14);
    width = std::max(width, 1.0);
    // Applied after the minimums, so a limit may push the width below them; a limit of 1 or less
    // counts as none.
    if (input.WidthLimit > 1) width = std::min(input.WidthLimit, width);
    height = std::max(height, 1.0);
    if (input.HeightLimit > 1) height = std::min(input.HeightLimit, height);
    return {width, height};
}

}  // namespace orvelui::MarkupText
