#pragma once
// A skin's pictures around the candidate card: the decoration layers drawn behind or in front
// of it, and the two sums its nine-grid border picture needs (slices and widths, and the card's
// content insets). UI thread only; sizes are DIPs.

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ui/skins/skin_manifest.h"
#include "ui/toolkit/visuals/visual.h"

namespace windows {

struct SkinOverlayItem {
    std::filesystem::path image_path;
    std::string anchor = "right";
    float offset_x = 0;
    float offset_y = 0;
    float width = 0;  // 0 or less: the picture's natural size
    float height = 0;
};

// Stretched over the card's cell; never asks for room and never takes the pointer. Each picture
// is fitted into its anchored box keeping its aspect; pictures may reach outside the bounds.
class CandidateSkinOverlay : public orvelui::Visual {
public:
    CandidateSkinOverlay() = default;
    ~CandidateSkinOverlay() override;

    orvelui::SizeF MeasureOverride(orvelui::SizeF) override { return {}; }
    void ArrangeOverride(const orvelui::RectF& final_rect) override { bounds_ = final_rect; }
    void Render(orvelui::WindowRenderer& renderer) override;
    bool ContainsPoint(const orvelui::PointF&) const override { return false; }

    void SetItems(std::vector<SkinOverlayItem> items);
    const std::vector<SkinOverlayItem>& Items() const { return items_; }

private:
    std::vector<SkinOverlayItem> items_;
};

// The top-left corner of a c × d box anchored by `anchor` inside `bounds` (unknown words: "right").
orvelui::PointF AnchorOverlayBox(const orvelui::RectF& bounds, const std::string& anchor, float c,
                                 float d);

// By z-index, stable: below 1 behind the card, the rest in front.
std::pair<std::vector<skins::SkinDecoration>, std::vector<skins::SkinDecoration>>
SplitDecorationsByLayer(const std::vector<skins::SkinDecoration>& decorations);

std::vector<SkinOverlayItem> MakeSkinOverlayItems(
    const std::vector<skins::SkinDecoration>& decorations,
    const std::filesystem::path& skin_folder);

// CSS shorthand: 1, 2 or 4 numbers (top, right, bottom, left); any other count gives zeros.
std::array<float, 4> ExpandFourValues(const std::vector<double>& values);

struct BorderImageNineGrid {
    std::array<float, 4> slices{};  // top, right, bottom, left
    std::array<float, 4> widths{};
    bool fill = true;
};
BorderImageNineGrid MakeBorderImageNineGrid(const skins::SkinBorderImage& border);

// Top, right, bottom, left.
std::array<float, 4> ComputeCardContentInsets(const skins::SkinManifest& manifest, float padding);

}  // namespace windows
