/*
 * Lays out UTF-16 text with Pango, then measures, restyles and draws it in DIPs. CreateWithFormat
 * converts the text to UTF-8 and keeps a map from UTF-16 units to bytes; positions from callers go
 * through that map, and Pango's byte offsets come back through it. Pango is not told of uniform
 * line spacing or paragraph alignment: the measuring methods and ShowTextLayout add those shifts
 * to Pango's own coordinates, so they have to agree. The setters replace attributes on the same
 * layout, so metrics read earlier may no longer hold afterwards.
 */
#include "ui/toolkit/media/text_layout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "platform/utf16.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/media/gobject_ptr.h"
#include "ui/toolkit/media/pango_fonts.h"

namespace orvelui {

namespace {

// Rounds down to whole Pango units, 1024 to a DIP: 1.5 gives 1536. Negative values become 0 and
// those past the int range become INT_MAX.
int ToPango(float dips) {
    const double scaled = std::floor(static_cast<double>(dips) * PANGO_SCALE);
    return static_cast<int>(std::clamp(scaled, 0.0, static_cast<double>(INT_MAX)));
}

float FromPango(int units) { return static_cast<float>(units) / PANGO_SCALE; }

// Tells a real box limit from none: zero, negative, infinite, NaN and huge values all count as
// unlimited. The bound of 2.0e6 keeps an accepted value within int after scaling, as 2.0e6 × 1024
// is 2,048,000,000.
bool Bounded(float v) { return v > 0 && std::isfinite(v) && v < 2.0e6f; }

// Pango takes a comma-separated family list and tries the names from left to right, so the order
// of the vector is the order of preference.
std::string JoinFamilies(const std::vector<std::u16string>& families) {
    std::string joined;
    for (const std::u16string& family : families) {
        if (!joined.empty()) joined += ',';
        joined += platform::utf16_to_utf8(family);
    }
    return joined;
}

// The arguments of Create that shape a TextFormat. Text and box size are left out because they
// belong to one layout; the fallback names match only in the same order.
struct FormatKey {
    std::u16string family;
    std::vector<std::u16string> fallbacks;
    float size;
    std::uint32_t weight;
    TextAlignment text_alignment;
    ParagraphAlignment paragraph_alignment;
    WordWrapping word_wrapping;

    bool Matches(const FormatKey& o) const {
        return family == o.family && fallbacks == o.fallbacks && size == o.size && weight == o.weight &&
               text_alignment == o.text_alignment && paragraph_alignment == o.paragraph_alignment &&
               word_wrapping == o.word_wrapping;
    }
};

// One list for the process, searched from the front. Adding an entry can move the others, so no
// iterator or reference into it may be kept across an insertion.
std::vector<std::pair<FormatKey, TextFormat>>& FormatCache() {
    static std::vector<std::pair<FormatKey, TextFormat>> cache;
    return cache;
}

}  // namespace

struct TextLayout::Impl {
    // The text as the caller gave it. utf8 can differ from it, since unwrapped text has its line
    // separators turned into spaces first, but unit positions are the same in both.
    std::u16string text;
    std::string utf8;
    // The byte offset in utf8 of each UTF-16 unit, with one more entry for the end of the text.
    // For \"a候b\" it holds 0, 1, 4, 5.
    std::vector<std::uint32_t> byte_at_unit;
    TextFormat format;
    float max_width = 0;
    float max_height = 0;
    GObjectPtr<PangoLayout> layout;

    // The reverse lookup, a binary search that needs the offsets in ascending order. With 0, 1, 4,
    // 5, byte 4 gives unit 2; a byte inside a character gives the next unit, and a negative one
    // gives 0.
    std::uint32_t UnitAtByte(int byte) const {
        const auto it = std::lower_bound(byte_at_unit.begin(), byte_at_unit.end(), static_cast<std::uint32_t>(std::max(byte, 0)));
        return static_cast<std::uint32_t>(it - byte_at_unit.begin());
    }
    // With uniform line spacing, how far line `index`, whose baseline Pango puts at `baseline`
    // (layout units from the layout's top), moves down; 0 otherwise.
    float LineShift(int index, int baseline) const {
        if (!format.line_spacing.uniform()) return 0;
        return index * format.line_spacing.height + format.line_spacing.baseline - FromPango(baseline);
    }
    // The shift of the line that holds the byte at `byte`.
    float ShiftAtByte(int byte) const {
        if (!format.line_spacing.uniform()) return 0;
        int index = 0, x = 0;
        pango_layout_index_to_line_x(layout.get(), byte, FALSE, &index, &x);
        // The lookup above yields just the line number, and the baseline comes from an iterator,
        // so one is walked down to that line.
        PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
        for (int i = 0; i < index; ++i)
            if (!pango_layout_iter_next_line(iter)) break;
        const float shift = LineShift(index, pango_layout_iter_get_baseline(iter));
        pango_layout_iter_free(iter);
        return shift;
    }
    // [start, start + length) clipped to the text, in 64 bits so no sum wraps.
    std::pair<std::uint32_t, std::uint32_t> ByteRange(std::uint32_t start, std::uint32_t length) const {
        const std::uint64_t size = text.size();
        const std::uint64_t first = std::min<std::uint64_t>(start, size);
        // A start of 3 with the largest length in a text of 5 units gives 3 to 5. A start past the
        // end gives an empty range, which the setters ignore.
        const std::uint64_t last = std::min<std::uint64_t>(first + length, size);
        return {byte_at_unit[first], byte_at_unit[last]};
    }
};

TextLayout::TextLayout(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as unique_ptr needs that to delete it.
TextLayout::~TextLayout() = default;

const std::u16string& TextLayout::Text() const { return impl_->text; }
float TextLayout::MaxWidth() const { return impl_->max_width; }
float TextLayout::MaxHeight() const { return impl_->max_height; }

// Sizes come from the logical extents, not the ink. Under uniform spacing the height is the line
// count times the line height, whatever Pango's own lines measure.
TextMetrics TextLayout::Metrics() const {
    PangoRectangle logical{};
    pango_layout_get_extents(impl_->layout.get(), nullptr, &logical);
    TextMetrics m;
    m.left = FromPango(logical.x);
    m.top = FromPango(logical.y);
    m.width_including_trailing_whitespace = FromPango(logical.width);
    m.height = FromPango(logical.height);
    m.line_count = static_cast<std::uint32_t>(pango_layout_get_line_count(impl_->layout.get()));
    if (impl_->format.line_spacing.uniform()) {
        m.top = 0;
        m.height = static_cast<float>(m.line_count) * impl_->format.line_spacing.height;
    }
    // The width up to the last character that is not white space.
    std::size_t end = impl_->text.size();
    while (end > 0 && (impl_->text[end - 1] == u' ' || impl_->text[end - 1] == u'\t' || impl_->text[end - 1] == u'\u3000'))
        --end;
    // The narrower width is worked out for a single line only; with several lines, or with no
    // white space at the end, both widths are the same.
    if (end == impl_->text.size() || m.line_count != 1) {
        m.width = m.width_including_trailing_whitespace;
    } else {
        PangoRectangle pos{};
        // The leading edge of the first trailing space is where the visible text ends. The left
        // offset is subtracted because pos.x is measured from the layout's origin and includes any
        // alignment.
        pango_layout_index_to_pos(impl_->layout.get(), static_cast<int>(impl_->byte_at_unit[end]), &pos);
        m.width = std::max(0.0f, FromPango(pos.x) - m.left);
    }
    return m;
}

int TextLayout::UnknownGlyphCount() const { return pango_layout_get_unknown_glyphs_count(impl_->layout.get()); }

// Gives the font family used for each stretch of text, in UTF-16 units and text order.
// Neighbouring runs of one family are joined.
std::vector<GlyphRun> TextLayout::Runs() const {
    std::vector<GlyphRun> runs;
    PangoLayoutIter* iter = pango_layout_get_iter(impl_->layout.get());
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
        // Pango ends each line with a null run. In this do-while loop, continue goes to the
        // condition, so the iterator still advances.
        if (run == nullptr || run->item == nullptr || run->item->analysis.font == nullptr) continue;
        PangoFontDescription* described = pango_font_describe(run->item->analysis.font);
        const char* family = pango_font_description_get_family(described);
        GlyphRun glyphs{impl_->UnitAtByte(run->item->offset), impl_->UnitAtByte(run->item->offset + run->item->length),
                        family != nullptr ? family : ""};
        pango_font_description_free(described);
        if (!runs.empty() && runs.back().family == glyphs.family && runs.back().end == glyphs.start)
            runs.back().end = glyphs.end;
        else
            runs.push_back(std::move(glyphs));
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    // Pango walks the runs in visual order, which differs from text order where right-to-left text
    // is present.
    std::sort(runs.begin(), runs.end(), [](const GlyphRun& a, const GlyphRun& b) { return a.start < b.start; });
    return runs;
}

void TextLayout::SetFontWeight(std::uint32_t start, std::uint32_t length, std::uint32_t weight) {
    const auto [first, last] = impl_->ByteRange(start, length);
    if (first >= last) return;
    // Changes a copy, since a layout given its own list back would not lay its lines out again.
    // The layout may have no list yet, in which case the copy is null too.
    PangoAttrList* attrs = pango_attr_list_copy(pango_layout_get_attributes(impl_->layout.get()));
    if (attrs == nullptr) attrs = pango_attr_list_new();
    PangoAttribute* attr = pango_attr_weight_new(static_cast<PangoWeight>(std::clamp<std::uint32_t>(weight, 100, 1000)));
    attr->start_index = first;
    attr->end_index = last;
    // Takes ownership of attr and replaces weights already set on the overlapping range, so the
    // last call wins.
    pango_attr_list_change(attrs, attr);
    pango_layout_set_attributes(impl_->layout.get(), attrs);
    pango_attr_list_unref(attrs);
}

RectF TextLayout::CaretRect(std::uint32_t position) const {
    // A length of 0 uses ByteRange just to clamp the position; one past the end puts the caret
    // after the last character.
    const auto [byte, unused] = impl_->ByteRange(position, 0);
    (void)unused;
    PangoRectangle strong{};
    // Asks for the strong cursor only, the one for text running in the paragraph's base direction.
    // The two shifts below then move it from Pango's coordinates into the box.
    pango_layout_get_cursor_pos(impl_->layout.get(), static_cast<int>(byte), &strong, nullptr);
    return {FromPango(strong.x),
            FromPango(strong.y) + impl_->ShiftAtByte(static_cast<int>(byte)) + VerticalOffset(), 0,
            FromPango(strong.height)};
}

// How far the whole text moves down inside the box; 0 when the box has no height limit. Text
// taller than the box gives a negative offset: 60 high in a box of 40, centered, starts at -10.
float TextLayout::VerticalOffset() const {
    if (!Bounded(impl_->max_height)) return 0;
    const float height = Metrics().height;
    switch (impl_->format.paragraph_alignment) {
        case ParagraphAlignment::Far: return impl_->max_height - height;
        case ParagraphAlignment::Center: return (impl_->max_height - height) / 2;
        default: return 0;
    }
}

RectF TextLayout::HitTestTextPosition(std::uint32_t position, bool trailing) const {
    const std::uint32_t unit = std::min<std::uint32_t>(position, static_cast<std::uint32_t>(impl_->text.size()));
    PangoRectangle pos{};
    const int byte = static_cast<int>(impl_->byte_at_unit[unit]);
    pango_layout_index_to_pos(impl_->layout.get(), byte, &pos);
    // In right-to-left text Pango reports a negative width from the leading edge, so adding it
    // reaches the trailing edge in both directions. The returned x is the edge asked for, while
    // the width is made positive.
    const float x = FromPango(trailing ? pos.x + pos.width : pos.x);
    return {x, FromPango(pos.y) + impl_->ShiftAtByte(byte) + VerticalOffset(), FromPango(std::abs(pos.width)),
            FromPango(pos.height)};
}

std::vector<LineMetrics> TextLayout::Lines() const {
    std::vector<LineMetrics> lines;
    const LineSpacing spacing = impl_->format.line_spacing;
    PangoLayoutIter* iter = pango_layout_get_iter(impl_->layout.get());
    do {
        PangoRectangle logical{};
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        if (spacing.uniform())
            lines.push_back({spacing.height, spacing.baseline});
        else
            lines.push_back({FromPango(logical.height), FromPango(pango_layout_iter_get_baseline(iter) - logical.y)});
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return lines;
}

// How far the ink reaches past each side of the box, never below 0. Ink from -1 to 103 in a box
// 100 wide gives 1 on the left and 3 on the right.
Thickness TextLayout::Overhang() const {
    PangoRectangle ink{};
    pango_layout_get_extents(impl_->layout.get(), &ink, nullptr);
    const float offset = VerticalOffset();
    const float left = FromPango(ink.x);
    float top = FromPango(ink.y) + offset;
    const float right = left + FromPango(ink.width);
    float bottom = top + FromPango(ink.height);
    if (impl_->format.line_spacing.uniform()) {
        // Each line's ink where its uniform line puts it.
        top = std::numeric_limits<float>::max();
        bottom = std::numeric_limits<float>::lowest();
        PangoLayoutIter* iter = pango_layout_get_iter(impl_->layout.get());
        int index = 0;
        do {
            PangoRectangle line_ink{};
            pango_layout_iter_get_line_extents(iter, &line_ink, nullptr);
            // Lines without ink, such as blank ones, would otherwise stretch the range to places
            // where nothing is drawn.
            if (line_ink.height > 0) {
                const float shift = impl_->LineShift(index, pango_layout_iter_get_baseline(iter)) + offset;
                top = std::min(top, FromPango(line_ink.y) + shift);
                bottom = std::max(bottom, FromPango(line_ink.y + line_ink.height) + shift);
            }
            ++index;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        // No line had ink: the starting extremes are still in place and are collapsed to one
        // point.
        if (top > bottom) top = bottom = offset;
    }
    // Without a limit the box is taken to end where the ink ends, which makes the overhang on that
    // side 0.
    const float box_width = Bounded(impl_->max_width) ? impl_->max_width : right;
    const float box_height = Bounded(impl_->max_height) ? impl_->max_height : bottom;
    return {std::max(0.0f, -left), std::max(0.0f, -top), std::max(0.0f, right - box_width),
            std::max(0.0f, bottom - box_height)};
}

namespace {

// Sets one attribute on a range of UTF-8 bytes, not UTF-16 units, and takes ownership of attr. The
// list is released at the end because the layout holds a reference of its own.
void ChangeAttribute(PangoLayout* layout, PangoAttribute* attr, std::uint32_t first, std::uint32_t last) {
    PangoAttrList* attrs = pango_attr_list_copy(pango_layout_get_attributes(layout));
    if (attrs == nullptr) attrs = pango_attr_list_new();
    attr->start_index = first;
    attr->end_index = last;
    pango_attr_list_change(attrs, attr);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
}

// Scales 0 to 1 onto Pango's 16-bit channels, clamping first so the cast cannot wrap: 0.5 gives
// 32768 and 1.2 gives 65535.
std::uint16_t Channel(float v) { return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535)); }

}  // namespace

// Covers the whole text, so a second call replaces the first; negative spacing counts as 0.
void TextLayout::SetLetterSpacing(float trailing) {
    if (impl_->text.empty()) return;
    ChangeAttribute(impl_->layout.get(), pango_attr_letter_spacing_new(ToPango(std::max(0.0f, trailing))), 0,
                    static_cast<std::uint32_t>(impl_->utf8.size()));
}

void TextLayout::SetInlineBox(std::uint32_t position, float width, float height, float baseline) {
    const auto [first, last] = impl_->ByteRange(position, 1);
    if (first >= last) return;
    // Pango measures y downward from the baseline, so the box's top is negative. A height of 20
    // with a baseline of 15 puts 15 above the line's baseline and 5 below it.
    PangoRectangle box{0, -ToPango(std::max(0.0f, baseline)), ToPango(width), ToPango(height)};
    ChangeAttribute(impl_->layout.get(), pango_attr_shape_new(&box, &box), first, last);
    // No break before the box nor before the character after it.
    const auto [unused, after_next] = impl_->ByteRange(position, 2);
    (void)unused;
    // When the box is the last character, the range has been clipped to the end of the text and
    // covers the box alone.
    ChangeAttribute(impl_->layout.get(), pango_attr_allow_breaks_new(FALSE), first, after_next);
}

void TextLayout::SetColor(std::uint32_t start, std::uint32_t length, ColorF color) {
    const auto [first, last] = impl_->ByteRange(start, length);
    if (first >= last) return;
    ChangeAttribute(impl_->layout.get(), pango_attr_foreground_new(Channel(color.r), Channel(color.g), Channel(color.b)),
                    first, last);
    // Pango holds alpha apart from the color and reads an alpha of 0 as not set, which would draw
    // transparent text opaque. The smallest nonzero value keeps it practically invisible.
    ChangeAttribute(impl_->layout.get(), pango_attr_foreground_alpha_new(std::max<std::uint16_t>(1, Channel(color.a))),
                    first, last);
}

void TextLayout::ClearColors() {
    PangoAttrList* current = pango_layout_get_attributes(impl_->layout.get());
    if (current == nullptr) return;
    // On a copy: a layout handed its own list back keeps its old lines.
    PangoAttrList* attrs = pango_attr_list_copy(current);
    // Moves the matching attributes out of attrs into a new list and returns null when there are
    // none. What stays in attrs, such as weights and fallback families, goes back to the layout.
    PangoAttrList* removed = pango_attr_list_filter(
        attrs,
        [](PangoAttribute* attr, gpointer) -> gboolean {
            return attr->klass->type == PANGO_ATTR_FOREGROUND || attr->klass->type == PANGO_ATTR_FOREGROUND_ALPHA;
        },
        nullptr);
    // With no colors to remove, the layout is left untouched and keeps its computed lines.
    if (removed != nullptr) {
        pango_layout_set_attributes(impl_->layout.get(), attrs);
        pango_attr_list_unref(removed);
    }
    pango_attr_list_unref(attrs);
}

void ShowTextLayout(cairo_t* cr, const TextLayout& layout, PointF origin, ColorF color) {
    const TextLayout::Impl& impl = layout.impl();
    float dx = 0;
    // Unwrapped text is aligned here: Pango aligns only inside a wrapping width.
    if (impl.format.word_wrapping == WordWrapping::NoWrap && Bounded(impl.max_width)) {
        const float width = layout.Metrics().width_including_trailing_whitespace;
        // Text 60 wide in a box of 100 moves by 40 when trailing and by 20 when centered. Text
        // wider than the box gets a negative dx and starts left of the origin.
        if (impl.format.text_alignment == TextAlignment::Trailing) dx = impl.max_width - width;
        if (impl.format.text_alignment == TextAlignment::Center) dx = (impl.max_width - width) / 2;
    }
    cairo_save(cr);
    // The color for text that SetColor has not given one; the save and restore around it keep the
    // caller's own source.
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    const float top = origin.y + layout.VerticalOffset();
    if (impl.format.line_spacing.uniform()) {
        // Line by line, each baseline where its uniform line puts it.
        PangoLayoutIter* iter = pango_layout_get_iter(impl.layout.get());
        int index = 0;
        do {
            PangoRectangle logical{};
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            const int baseline = pango_layout_iter_get_baseline(iter);
            // A single line is drawn from its baseline and without its alignment, hence logical.x.
            // Pango's baseline cancels out in the sum, leaving top + index × height + the uniform
            // baseline.
            cairo_move_to(cr, origin.x + dx + FromPango(logical.x),
                          top + FromPango(baseline) + impl.LineShift(index, baseline));
            pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter));
            ++index;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
    } else {
        cairo_move_to(cr, origin.x + dx, top);
        pango_cairo_show_layout(cr, impl.layout.get());
    }
    cairo_restore(cr);
}

// Swaps units one for one, so positions in the text stay valid: \"\\r\\n\" becomes two spaces, not
// one. The range from \\n to \\r also takes in the vertical tab and the form feed.
std::u16string OneParagraph(std::u16string text) {
    for (char16_t& unit : text) {
        if ((unit >= u'\n' && unit <= u'\r') || unit == u'\u0085' || unit == u'\u2028' || unit == u'\u2029')
            unit = u' ';
    }
    return text;
}

namespace TextLayouts {

// Returns null when there is no context or Pango gives no layout. The format is copied into the
// result, which does not depend on the caller's format afterwards.
std::unique_ptr<TextLayout> CreateWithFormat(const TextFormat& format, const std::u16string& text, float max_width,
                                             float max_height) {
    PangoContext* context = Fonts::SharedContext();
    if (context == nullptr) return nullptr;
    auto impl = std::make_unique<TextLayout::Impl>();
    impl->text = text;
    // Unwrapped text is one line: Pango would still end a line at every line end and separator.
    const bool one_line = format.word_wrapping == WordWrapping::NoWrap;
    const std::u16string laid_out = one_line ? OneParagraph(text) : text;
    // The map has to come from the text that is laid out: U+2028 takes 3 bytes in UTF-8, but the
    // space put in its place takes 1.
    impl->utf8 = platform::utf16_to_utf8_mapped(laid_out, impl->byte_at_unit);
    impl->format = format;
    impl->max_width = max_width;
    impl->max_height = max_height;
    impl->layout.reset(pango_layout_new(context));
    if (!impl->layout) return nullptr;
    PangoLayout* layout = impl->layout.get();
    pango_layout_set_text(layout, impl->utf8.data(), static_cast<int>(impl->utf8.size()));
    pango_layout_set_single_paragraph_mode(layout, one_line);

    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, platform::utf16_to_utf8(format.family).c_str());
    // An absolute size is in device units, and the shared context makes one of those one DIP; a
    // plain size would count as points.
    pango_font_description_set_absolute_size(font, ToPango(format.size));
    pango_font_description_set_weight(font, static_cast<PangoWeight>(std::clamp<std::uint32_t>(format.weight, 100, 1000)));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);

    // Without a width Pango neither wraps nor aligns a lone line, so unwrapped text is aligned
    // when drawn. WORD_CHAR breaks inside a word only when the word does not fit on a line by
    // itself.
    if (format.word_wrapping == WordWrapping::Wrap && Bounded(max_width)) {
        pango_layout_set_width(layout, ToPango(max_width));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, format.text_alignment == TextAlignment::Trailing ? PANGO_ALIGN_RIGHT
                                           : format.text_alignment == TextAlignment::Center ? PANGO_ALIGN_CENTER
                                                                                            : PANGO_ALIGN_LEFT);
        pango_layout_set_justify(layout, format.text_alignment == TextAlignment::Justified);
    }

    // The fallback families of each stretch of characters that share them.
    PangoAttrList* attrs = pango_attr_list_new();
    std::vector<std::u16string> current;
    std::size_t run_start = 0;
    // Ends the stretch from run_start to end with one family attribute. A list of fewer than two
    // names gets none and keeps the family of the layout's font description.
    auto close_run = [&](std::size_t end) {
        if (current.size() < 2 || end <= run_start) return;
        PangoAttribute* attr = pango_attr_family_new(JoinFamilies(current).c_str());
        attr->start_index = impl->byte_at_unit[run_start];
        attr->end_index = impl->byte_at_unit[end];
        pango_attr_list_insert(attrs, attr);
    };
    for (std::size_t i = 0; i < laid_out.size();) {
        const char32_t cp = platform::code_point_at(laid_out, i);
        std::vector<std::u16string> families = Fonts::FamiliesFor(format, cp);
        if (families != current) {
            close_run(i);
            current = std::move(families);
            run_start = i;
        }
        // Characters above U+FFFF take two UTF-16 units, so the index steps over the whole
        // surrogate pair.
        i += cp > 0xFFFF ? 2 : 1;
    }
    // The loop closes a stretch only when the families change, so the last one is still open here.
    close_run(laid_out.size());
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    return std::make_unique<TextLayout>(std::move(impl));
}

// Finds or builds the format for these arguments, then lays the text out anew; only formats are
// cached, not layouts. Line spacing stays at its default, so lines take the height of their fonts.
std::unique_ptr<TextLayout> Create(const std::u16string& family, const std::u16string& text, float font_size,
                                   std::uint32_t weight, float max_width, float max_height,
                                   TextAlignment text_alignment, ParagraphAlignment paragraph_alignment,
                                   WordWrapping word_wrapping, const std::vector<std::u16string>& fallback_families) {
    const FormatKey key{family, fallback_families, font_size, weight, text_alignment, paragraph_alignment, word_wrapping};
    auto& cache = FormatCache();
    auto hit = std::find_if(cache.begin(), cache.end(), [&](const auto& entry) { return entry.first.Matches(key); });
    if (hit == cache.end()) {
        TextFormat format{family, font_size, weight, text_alignment, paragraph_alignment, word_wrapping, {}, {}};
        Fonts::ApplyCustomFallback(format, fallback_families);
        cache.emplace_back(key, std::move(format));
        // Taken again, because the insertion may have moved the list and left the old iterator
        // invalid.
        hit = cache.end() - 1;
    }
    return CreateWithFormat(hit->second, text, max_width, max_height);
}

std::size_t CachedFormatCount() { return FormatCache().size(); }

SizeF MeasureFallback(const std::u16string& text, float font_size, bool bold, float max_width) {
    // The answer when no layout can be made: the full width and one line of 1.5 times the size, so
    // a size of 14 gives a height of 21.
    const SizeF failed{max_width, std::ceil(1.5f * font_size)};
    TextFormat format{u"Segoe UI", font_size, bold ? kFontWeightSemiBold : kFontWeightNormal,
                      TextAlignment::Leading, ParagraphAlignment::Near, WordWrapping::Wrap, {}, {}};
    // The largest float counts as no height limit, so nothing is aligned vertically.
    const auto layout = CreateWithFormat(format, text, max_width, std::numeric_limits<float>::max());
    if (!layout) return failed;
    const TextMetrics m = layout->Metrics();
    // Rounded up so that a box of this size is not a fraction too small: 33.2 becomes 34.
    return {std::ceil(m.width_including_trailing_whitespace), std::ceil(m.height)};
}

}  // namespace TextLayouts

}  // namespace orvelui
