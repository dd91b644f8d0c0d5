#pragma once
// Laid-out text for controls that measure and draw text themselves. Text is UTF-16; positions
// and ranges are UTF-16 offsets. Metrics are unhinted, fractional DIPs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/media/text_format.h"

namespace orvelui {

struct TextMetrics {
    float left = 0;
    float top = 0;
    float width = 0;                              // without trailing white space
    float width_including_trailing_whitespace = 0;
    float height = 0;
    std::uint32_t line_count = 0;
};

// One line of a layout: its height and the distance from its top to its baseline.
struct LineMetrics {
    float height = 0;
    float baseline = 0;
};

// One glyph run: the UTF-16 range [start, end) drawn in one font family.
struct GlyphRun {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string family;
};

class TextLayout {
public:
    struct Impl;
    explicit TextLayout(std::unique_ptr<Impl> impl);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    const std::u16string& Text() const;
    float MaxWidth() const;
    float MaxHeight() const;
    TextMetrics Metrics() const;
    std::vector<GlyphRun> Runs() const;
    // Characters that no font of the chain could draw.
    int UnknownGlyphCount() const;
    // Font weight for the UTF-16 range [start, start + length), clipped to the text.
    void SetFontWeight(std::uint32_t start, std::uint32_t length, std::uint32_t weight);
    // The caret rectangle's left edge and line box at a UTF-16 position (clipped to the text).
    RectF CaretRect(std::uint32_t position) const;
    // Where the first line starts inside the layout box, after paragraph alignment.
    float VerticalOffset() const;
    // The cluster at a UTF-16 position (clipped to the text), its leading or trailing edge as x:
    // x and y of the edge, the cluster's width and line height.
    RectF HitTestTextPosition(std::uint32_t position, bool trailing) const;
    std::vector<LineMetrics> Lines() const;
    // How far the ink reaches beyond the layout box on each side; 0 where it stays inside.
    Thickness Overhang() const;
    // Extra space after every character.
    void SetLetterSpacing(float trailing);
    // The character at `position` (meant to be U+FFFC) becomes an empty box of that size with
    // its baseline `baseline` below its top, never separated from its neighbours by a line break.
    void SetInlineBox(std::uint32_t position, float width, float height, float baseline);
    // Colours [start, start + length) (clipped to the text) instead of the drawing colour.
    void SetColor(std::uint32_t start, std::uint32_t length, ColorF color);
    // Every range back to the drawing colour.
    void ClearColors();

    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The text with every character that ends a line or a paragraph (LF, VT, FF, CR, U+0085, U+2028,
// U+2029) made a space, unit for unit, so offsets stay: laid out, it is one paragraph. Unwrapped
// (NoWrap) layouts lay their text out so.
std::u16string OneParagraph(std::u16string text);

namespace TextLayouts {

// Formats are cached by every parameter (the fallback list in order); layouts are not.
std::unique_ptr<TextLayout> Create(const std::u16string& family, const std::u16string& text, float font_size,
                                   std::uint32_t weight, float max_width, float max_height,
                                   TextAlignment text_alignment, ParagraphAlignment paragraph_alignment,
                                   WordWrapping word_wrapping, const std::vector<std::u16string>& fallback_families);
// With a format as given (its fallback included).
std::unique_ptr<TextLayout> CreateWithFormat(const TextFormat& format, const std::u16string& text, float max_width,
                                             float max_height);
// Wrapped text in the UI stand-in family; {max_width, ceil(1.5 × size)} when it cannot be laid out.
SizeF MeasureFallback(const std::u16string& text, float font_size, bool bold, float max_width);
// Entries in the format cache (for tests).
std::size_t CachedFormatCount();

}  // namespace TextLayouts

}  // namespace orvelui
