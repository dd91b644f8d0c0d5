/*
 * Lays out, measures and paints one block of text. A measure ends in BuildLayout, which keeps two
 * caches: a format holding the font settings, and a layout made from that format for one width and
 * family. Setters drop just the cache their value went into, then ask the base class for a new
 * measure or a repaint. Render reuses the layout if the arranged width and the family still match,
 * and otherwise rebuilds it before drawing. The visible caret is part of the layout, because its
 * gap is an inline box between the characters.
 */
#include "ui/toolkit/visuals/text_block.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/utf16.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/media/theme.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

namespace {

// Takes up one UTF-16 unit in the laid-out copy of the text, so the caret's index is also the
// index of its gap.
constexpr char16_t kObjectReplacement = u'\uFFFC';

// The caret's unit index within the text; one inside a surrogate pair stands before the pair.
std::size_t CaretPosition(const std::u16string& text, std::size_t index) {
    index = std::min(index, text.size());
    // In "a", a surrogate pair and "b", the pair fills units 1 and 2. Index 2 becomes 1, since a
    // placeholder inserted at 2 would split the pair.
    if (index > 0 && platform::pair_starts_at(text, index - 1)) --index;
    return index;
}

}  // namespace

TextBlock::TextBlock(std::u16string text, float font_size, ColorF foreground, bool bold)
    : text_(std::move(text)), font_size_(font_size), foreground_(foreground), caret_color_(foreground), bold_(bold) {}

// Defined here because the header only forward-declares TextLayout, and unique_ptr needs the
// complete type to delete it.
TextBlock::~TextBlock() = default;

// The width of -1 matches no request, as BuildLayout raises each width to at least 1.
void TextBlock::ResetLayout() {
    layout_.reset();
    layout_family_.clear();
    layout_width_ = -1;
}

// The layout goes too, because it was created from the old format.
void TextBlock::ResetFormat() {
    ResetLayout();
    format_.reset();
    format_family_.clear();
}

// Read afresh at each layout check, so a change of the theme's family shows up as a mismatch with
// the cached one.
std::u16string TextBlock::EffectiveFamily() const {
    return font_family_.empty() ? Theme::Current().FontFamily : font_family_;
}

// Only the width is used; the available height does not limit the text. The size is worked out
// again on each call, even when the cached layout is kept.
SizeF TextBlock::BuildLayout(SizeF available) {
    const float w = std::max(1.0f, available.width);
    const std::u16string family = EffectiveFamily();
    if (!layout_ || layout_width_ != w || layout_family_ != family) {
        if (!format_ || format_family_ != family) {
            // A family that cannot name a font falls back once.
            const std::u16string used = family.empty() ? std::u16string(Fonts::FallbackFamily()) : family;
            auto format = std::make_unique<TextFormat>();
            format->family = used;
            format->size = font_size_;
            format->weight = bold_ ? kFontWeightSemiBold : kFontWeightNormal;
            format->text_alignment = text_alignment_;
            format->paragraph_alignment = ParagraphAlignment::Near;
            format->word_wrapping = WordWrapping::Wrap;
            if (has_fallback_families_)
                Fonts::ApplyCustomFallback(*format, fallback_families_);
            else
                Fonts::ApplyDefaultFallback(*format);
            format_ = std::move(format);
            format_family_ = family;
        }
        // Only a caret before the end opens a gap. The placeholder goes into a local copy, so
        // text_ and Text() never contain it.
        const std::size_t index = CaretPosition(text_, caret_index_);
        const bool gap = caret_visible_ && index < text_.size();
        std::u16string text = text_;
        if (gap) text.insert(text.begin() + static_cast<std::ptrdiff_t>(index), kObjectReplacement);
        layout_.reset();
        layout_ = TextLayouts::CreateWithFormat(*format_, text, w, std::numeric_limits<float>::max());
        // layout_ stays null here, so the next measure or render tries again; until then the block
        // claims the full width and one line.
        if (!layout_) {
            text_size_ = {w, OneLineHeight()};
            return text_size_;
        }
        if (letter_spacing_ > 0 && !text.empty()) layout_->SetLetterSpacing(letter_spacing_);
        if (gap) {
            layout_->SetInlineBox(static_cast<std::uint32_t>(index), kCaretGapWidth, font_size_ * 1.2f,
                                  font_size_ * 0.96f);
        }
        layout_width_ = w;
        layout_family_ = family;
    }
    const TextMetrics m = layout_->Metrics();
    const Thickness over = layout_->Overhang();
    const Thickness& p = text_padding_;
    // At font size 16 with the default padding of 3 above and below, the floor is 22. A layout
    // 18.6 high without overhang gives 24.6, rounded up to 25. Negative overhangs count as 0, so
    // they never shrink the block.
    const float height = std::ceil(std::max(p.top + font_size_ + p.bottom,
                                            std::max(0.0f, over.top) + m.height + std::max(0.0f, over.bottom) + p.top + p.bottom));
    float width = std::max(0.0f, over.left) + m.width + std::max(0.0f, over.right) + p.left + p.right;
    if (caret_visible_ && caret_index_ >= text_.size()) width += kTrailingCaretWidth;
    // Empty text without side padding would measure 0 and is raised to 1.
    width = std::min(w, std::max(1.0f, width));
    text_size_ = {width, height};
    return text_size_;
}

// The band is added to text_size_ here and not in BuildLayout, so a rebuild during Render stores a
// size without it.
SizeF TextBlock::MeasureOverride(SizeF available) {
    SizeF size = BuildLayout(available);
    if (bottom_border_color_.Visible()) size.height += bottom_border_thickness_;
    text_size_ = size;
    return size;
}

void TextBlock::Render(WindowRenderer& renderer) {
    // Cleared before the early returns, so a render that stops there leaves no stale caret.
    caret_rect_ = {};
    DrawingContext* context = renderer.Context();
    if (context == nullptr) return;
    const RectF& b = bounds_;
    // The arranged width can differ from the measured one, for example when the block is
    // stretched, and the lines must then wrap anew.
    if (!layout_ || layout_width_ != std::max(1.0f, b.width) || layout_family_ != EffectiveFamily())
        BuildLayout({std::max(1.0f, b.width), std::max(1.0f, b.height)});

    const float band = bottom_border_color_.Visible() ? bottom_border_thickness_ : 0;
    // With a height of 30 and a band of 4, the background fills 0 to 26 and the band 26 to 30. A
    // band as high as the block leaves both undrawn.
    if (band < b.height && b.width > 0) {
        if (background_color_.Visible()) {
            const RectF fill{b.x, b.y, b.width, b.height - band};
            if (const SolidColorBrush* brush = renderer.SolidBrush(background_color_)) {
                if (background_radius_ > 0)
                    context->FillRoundedRectangle(fill, background_radius_, *brush);
                else
                    context->FillRectangle(fill, *brush);
            }
        }
        if (band > 0) {
            if (const SolidColorBrush* brush = renderer.SolidBrush(bottom_border_color_))
                context->FillRectangle({b.x, b.y + b.height - band, b.width, band}, *brush);
        }
    }

    const SolidColorBrush* text_brush = renderer.SolidBrush(foreground_);
    if (text_brush == nullptr || !layout_) return;
    const PointF origin{b.x + text_padding_.left, b.y + text_padding_.top};

    if (caret_visible_) {
        const std::size_t length = text_.size();
        const std::size_t index = CaretPosition(text_, caret_index_);
        const bool at_end = index == length;
        const RectF hit = layout_->HitTestTextPosition(static_cast<std::uint32_t>(index), at_end && length > 0);
        // After the last character the bar starts 1.5 further right. With its own 1.25 that makes
        // the 2.75 of kTrailingCaretWidth which the measure added.
        float x = origin.x + hit.x + 1.5f;
        if (!at_end) {
            const float g = hit.width > 1 ? hit.width : kCaretGapWidth;
            // Centres the bar in the gap: (2.95 - 1.25) / 2 leaves 0.85 on each side.
            x = origin.x + hit.x + (g - kCaretBarWidth) * 0.5f;
        }
        const float caret_height = font_size_ * 1.2f;
        float baseline = hit.height > 0 ? hit.height * 0.8f : font_size_;
        float bottom = 0;
        for (const LineMetrics& line : layout_->Lines()) {
            bottom += line.height;
            baseline = line.baseline;
            if (bottom - 0.5f > hit.y) break;
        }
        // The bar ends 0.12 of the font size below the baseline. At size 16 it is 19.2 high,
        // reaching 17.28 above the baseline and 1.92 below.
        const float top = origin.y + hit.y + baseline + font_size_ * 0.12f - caret_height;
        caret_rect_ = {x, top, kCaretBarWidth, caret_height};
        if (const SolidColorBrush* caret = renderer.SolidBrush(caret_color_)) context->FillRectangle(caret_rect_, *caret);
    }
    context->DrawTextLayout(*layout_, origin, *text_brush, DrawTextOptions::Clip);
}

void TextBlock::SetText(std::u16string text) {
    text_ = std::move(text);
    ResetLayout();
    InvalidateMeasure();
}

void TextBlock::SetFontSize(float size) {
    if (size == font_size_) return;
    font_size_ = size;
    ResetFormat();
    InvalidateMeasure();
}

void TextBlock::SetFontFamily(std::u16string family) {
    if (family == font_family_) return;
    font_family_ = std::move(family);
    ResetFormat();
    InvalidateMeasure();
}

void TextBlock::SetFallbackFontFamilies(std::vector<std::u16string> families) {
    // The flag tells an empty list from none set, so a first empty list still replaces the default
    // fallback.
    if (has_fallback_families_ && families == fallback_families_) return;
    fallback_families_ = std::move(families);
    has_fallback_families_ = true;
    ResetFormat();
    InvalidateMeasure();
}

// Alignment is part of the format but moves lines only within the same width, so a repaint is
// enough; Render rebuilds the dropped layout.
void TextBlock::SetTextAlignment(TextAlignment alignment) {
    if (alignment == text_alignment_) return;
    text_alignment_ = alignment;
    ResetFormat();
    Invalidate();
}

void TextBlock::SetTextPadding(const Thickness& padding) {
    text_padding_ = padding;
    ResetLayout();
    InvalidateMeasure();
}

void TextBlock::SetLetterSpacing(float spacing) {
    // Clamped before the comparison, so -3 on a block with no spacing changes nothing.
    spacing = std::max(0.0f, spacing);
    if (spacing == letter_spacing_) return;
    letter_spacing_ = spacing;
    ResetLayout();
    InvalidateMeasure();
}

// Leaves the caret's colour alone, which copies the foreground only at construction.
void TextBlock::SetForeground(const ColorF& color) {
    foreground_ = color;
    Invalidate();
}

void TextBlock::SetCaretColor(const ColorF& color) {
    caret_color_ = color;
    Invalidate();
}

void TextBlock::SetBackground(const ColorF& color, float radius) {
    background_color_ = color;
    background_radius_ = std::max(0.0f, radius);
    Invalidate();
}

void TextBlock::SetBottomBorder(const ColorF& color, float thickness) {
    bottom_border_color_ = color;
    bottom_border_thickness_ = std::max(0.0f, thickness);
    InvalidateMeasure();
    Invalidate();
}

// The index is stored as given and fitted to the text at layout time, so a later SetText cannot
// leave it out of range.
void TextBlock::ShowCaretAt(std::size_t index) {
    caret_visible_ = true;
    caret_index_ = index;
    ResetLayout();
    InvalidateMeasure();
    Invalidate();
}

void TextBlock::HideCaret() {
    if (!caret_visible_) return;
    caret_visible_ = false;
    ResetLayout();
    InvalidateMeasure();
    Invalidate();
}

}  // namespace orvelui
