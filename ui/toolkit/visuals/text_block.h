#pragma once
// One run of text in one font, size, weight and colour, wrapped at the available width, with an
// optional rounded background, a band along its bottom edge and a caret. The caret reserves a
// narrow gap in the text where it stands, so that its bar never covers a glyph; the caller moves
// and hides it (the block neither moves nor blinks it). UI thread only.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/media/text_format.h"
#include "ui/toolkit/visuals/visual.h"

namespace orvelui {

class TextLayout;

class TextBlock : public Visual {
public:
    // The caret gap's width, and what a caret after the last character adds.
    static constexpr float kCaretGapWidth = 2.95f;
    static constexpr float kTrailingCaretWidth = 2.75f;
    static constexpr float kCaretBarWidth = 1.25f;

    TextBlock(std::u16string text, float font_size, ColorF foreground, bool bold);
    ~TextBlock() override;

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override { bounds_ = final_rect; }
    void Render(WindowRenderer& renderer) override;

    // Always re-measures, even for the same text.
    void SetText(std::u16string text);
    void SetFontSize(float size);
    // Empty: the current theme's family.
    void SetFontFamily(std::u16string family);
    void SetFallbackFontFamilies(std::vector<std::u16string> families);
    void SetTextAlignment(TextAlignment alignment);
    void SetTextPadding(const Thickness& padding);
    void SetLetterSpacing(float spacing);
    void SetForeground(const ColorF& color);
    void SetCaretColor(const ColorF& color);
    void SetBackground(const ColorF& color, float radius);
    void SetBottomBorder(const ColorF& color, float thickness);
    // A caret before the UTF-16 unit at `index` (past the end: after the last character).
    void ShowCaretAt(std::size_t index);
    void HideCaret();

    const std::u16string& Text() const { return text_; }
    float FontSize() const { return font_size_; }
    bool Bold() const { return bold_; }
    const Thickness& TextPadding() const { return text_padding_; }
    float LetterSpacing() const { return letter_spacing_; }
    bool CaretVisible() const { return caret_visible_; }
    std::size_t CaretIndex() const { return caret_index_; }
    float BackgroundRadius() const { return background_radius_; }
    float BottomBorderThickness() const { return bottom_border_thickness_; }
    // The size of the last layout, the bottom band included after a measure.
    SizeF TextSize() const { return text_size_; }
    // The caret bar of the last render, in DIPs; empty when none was drawn.
    const RectF& CaretRect() const { return caret_rect_; }
    bool HasLayout() const { return layout_ != nullptr; }

private:
    SizeF BuildLayout(SizeF available);
    std::u16string EffectiveFamily() const;
    void ResetLayout();
    void ResetFormat();
    float OneLineHeight() const { return font_size_ + text_padding_.top + text_padding_.bottom; }

    std::u16string text_;
    float font_size_;
    ColorF foreground_;
    ColorF caret_color_;
    bool bold_;
    TextAlignment text_alignment_ = TextAlignment::Leading;
    std::u16string font_family_;
    std::vector<std::u16string> fallback_families_;
    bool has_fallback_families_ = false;
    Thickness text_padding_{0, 3, 0, 3};
    float letter_spacing_ = 0;
    bool caret_visible_ = false;
    std::size_t caret_index_ = 0;
    ColorF background_color_;
    float background_radius_ = 0;
    ColorF bottom_border_color_;
    float bottom_border_thickness_ = 0;
    SizeF text_size_;
    std::u16string layout_family_;
    float layout_width_ = -1;
    std::unique_ptr<TextLayout> layout_;
    std::u16string format_family_;
    std::unique_ptr<TextFormat> format_;
    RectF caret_rect_;
};

}  // namespace orvelui
