#pragma once
// Decorated containers: Border fills and strokes a rounded rect behind one child; Card draws a
// rounded card (drop shadow, fill, a stretched or nine-grid background image, stroke) under
// children that all share its padded area. The windows build their backgrounds from cards in
// the skin's colours and pictures. UI thread only.

#include <filesystem>
#include <memory>
#include <vector>

#include "ui/toolkit/visuals/image.h"
#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/window/shadow.h"

namespace orvelui {

class Bitmap;
class DrawingContext;

struct CardStyle {
    ColorF Background;
    ColorF BorderColor;
    float BorderThickness = 0;
    float CornerRadiusX = 0;
    float CornerRadiusY = 0;
};

// A picture cut into nine cells: slices in picture pixels, widths in DIPs on the card.
struct NineGrid {
    float slice_left = 0, slice_top = 0, slice_right = 0, slice_bottom = 0;
    float width_left = 0, width_top = 0, width_right = 0, width_bottom = 0;
    bool fill_center = true;
    bool operator==(const NineGrid&) const = default;
};

// The corners keep their size, the edges stretch along one axis and the centre along both;
// edges wider than the rect shrink together. A cell of no size is skipped (overlapping slices
// would otherwise draw mirrored).
void DrawNineGrid(DrawingContext* context, const Bitmap* bitmap, const RectF& rect, const NineGrid& grid,
                  float opacity);

class Border : public Container {
public:
    Border(const CardStyle& style, std::shared_ptr<Visual> child);

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override;
    void Render(WindowRenderer& renderer) override;

    CardStyle Style;
};

class Card : public Panel {
public:
    Card(const CardStyle& style, float padding);

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override;
    void Render(WindowRenderer& renderer) override;

    // Repaints; the size is assumed unchanged.
    void SetStyle(const CardStyle& style);
    void SetContentPadding(float padding);
    void SetContentPadding(const Thickness& padding);
    // A plain picture behind the children; ends the nine-grid.
    void SetBackgroundImage(std::filesystem::path path, ImageStretch stretch, float opacity);
    // The picture drawn as a nine-grid.
    void SetBorderImage(std::filesystem::path path, const NineGrid& grid, float opacity);
    void SetShadowEnabled(bool enabled);
    void SetShadowOutsideOnly(bool outside_only);
    // Stored as at least 0.15.
    void SetShadowSizeScale(float scale);
    // Stored clamped to 0..1.
    void SetShadowOpacityScale(float scale);
    // Empty: the built-in layers.
    void SetShadowLayers(std::vector<ShadowLayer> layers);

    const CardStyle& Style() const { return style_; }
    const Thickness& ContentPadding() const { return content_padding_; }
    const std::filesystem::path& BackgroundImage() const { return background_image_; }
    ImageStretch BackgroundStretch() const { return image_stretch_; }
    float ImageOpacity() const { return image_opacity_; }
    bool UsesNineGrid() const { return use_nine_grid_; }
    const NineGrid& Grid() const { return nine_grid_; }
    float ShadowSizeScale() const { return shadow_size_scale_; }
    float ShadowOpacityScale() const { return shadow_opacity_scale_; }
    const std::vector<ShadowLayer>& ShadowLayers() const { return shadow_layers_; }
    bool ShadowEnabled() const { return shadow_enabled_; }
    bool ShadowOutsideOnly() const { return shadow_outside_only_; }
    const ShadowCache& Shadow() const { return shadow_cache_; }

private:
    void DrawShadow(DrawingContext* context);
    void DrawBackgroundImage(WindowRenderer& renderer);

    CardStyle style_;
    Thickness content_padding_;
    std::filesystem::path background_image_;
    ImageStretch image_stretch_ = ImageStretch::UniformToFill;
    float image_opacity_ = 1;
    bool use_nine_grid_ = false;
    NineGrid nine_grid_;
    float shadow_size_scale_ = 1;
    float shadow_opacity_scale_ = 1;
    std::vector<ShadowLayer> shadow_layers_;
    bool shadow_enabled_ = true;
    bool shadow_outside_only_ = false;
    ShadowCache shadow_cache_;
};

}  // namespace orvelui
