/*
 * Draws a skin's pictures against the edges of a rectangle and works out the border and content
 * widths the skin asks for. Decorations can be split into two layers by z_index and turned into
 * items with full paths, which the overlay keeps and draws in list order. Four-value arrays run
 * top, right, bottom, left throughout, so they can be combined index by index.
 */
#include "ui/windows/candidate_skin_overlay.h"

#include <algorithm>

#include "ui/toolkit/window/window_renderer.h"

namespace windows {

CandidateSkinOverlay::~CandidateSkinOverlay() = default;

void CandidateSkinOverlay::SetItems(std::vector<SkinOverlayItem> items) {
    items_ = std::move(items);
    Invalidate();
}

// Puts a box of c by d on b: with b.x 10, b.width 200 and c 40, the center starts at 90 and the
// right at 170. A name not listed falls through to the middle of the right edge, as "right" does.
orvelui::PointF AnchorOverlayBox(const orvelui::RectF& b, const std::string& anchor, float c,
                                 float d) {
    const float center_x = b.x + (b.width - c) / 2, right = b.x + b.width - c;
    const float middle_y = b.y + (b.height - d) / 2, bottom = b.y + b.height - d;
    if (anchor == "top-left") return {b.x, b.y};
    if (anchor == "top") return {center_x, b.y};
    if (anchor == "top-right") return {right, b.y};
    if (anchor == "left") return {b.x, middle_y};
    if (anchor == "center") return {center_x, middle_y};
    if (anchor == "bottom-left") return {b.x, bottom};
    if (anchor == "bottom") return {center_x, bottom};
    if (anchor == "bottom-right") return {right, bottom};
    return {right, middle_y};
}

void CandidateSkinOverlay::Render(orvelui::WindowRenderer& renderer) {
    if (items_.empty() || bounds_.width <= 0 || bounds_.height <= 0) return;
    orvelui::DrawingContext* context = renderer.Context();
    if (context == nullptr) return;
    for (const SkinOverlayItem& item : items_) {
        orvelui::SizeF natural;
        // The natural size is needed even when the item sets its own, for the scale below. A
        // picture that is missing or has no size is skipped, which also keeps the divisions by a
        // and b from zero.
        const orvelui::Bitmap* bitmap = renderer.Image(item.image_path, &natural);
        const float a = natural.width, b = natural.height;
        if (bitmap == nullptr || a <= 0 || b <= 0) continue;
        const float c = item.width > 0 ? item.width : a;
        const float d = item.height > 0 ? item.height : b;
        orvelui::PointF box = AnchorOverlayBox(bounds_, item.anchor, c, d);
        box.x += item.offset_x;
        box.y += item.offset_y;
        // The smaller ratio keeps the picture's proportions inside the box, where it is then
        // centred: 100 × 50 in a 60 × 60 box gives 0.6, so 60 × 30, starting 15 down.
        const float s = std::min(d / b, c / a);
        context->DrawBitmap(*bitmap,
                            {box.x + (c - s * a) / 2, box.y + (d - s * b) / 2, s * a, s * b}, 1);
    }
}

std::pair<std::vector<skins::SkinDecoration>, std::vector<skins::SkinDecoration>>
SplitDecorationsByLayer(const std::vector<skins::SkinDecoration>& decorations) {
    std::vector<skins::SkinDecoration> sorted = decorations;
    // Stable, so decorations with equal z_index keep the order they were given in, and with it
    // which one ends up on top.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const skins::SkinDecoration& x, const skins::SkinDecoration& y) {
                         return x.z_index < y.z_index;
                     });
    std::pair<std::vector<skins::SkinDecoration>, std::vector<skins::SkinDecoration>> layers;
    for (auto& decoration : sorted)
        (decoration.z_index < 1 ? layers.first : layers.second).push_back(std::move(decoration));
    return layers;
}

std::vector<SkinOverlayItem> MakeSkinOverlayItems(
    const std::vector<skins::SkinDecoration>& decorations,
    const std::filesystem::path& skin_folder) {
    std::vector<SkinOverlayItem> items;
    items.reserve(decorations.size());
    // Names are taken as UTF-8, whatever the platform's narrow encoding is.
    for (const auto& d : decorations)
        items.push_back(
            {skin_folder / std::filesystem::path(std::u8string(d.image.begin(), d.image.end())),
             d.anchor, static_cast<float>(d.offset_x_dip), static_cast<float>(d.offset_y_dip),
             static_cast<float>(d.width_dip), static_cast<float>(d.height_dip)});
    return items;
}

// Two values are vertical then horizontal: 4, 8 gives 4, 8, 4, 8. A count other than 1, 2 or 4,
// none included, gives zeros.
std::array<float, 4> ExpandFourValues(const std::vector<double>& v) {
    const auto f = [&](std::size_t i) { return static_cast<float>(v[i]); };
    switch (v.size()) {
        case 1:
            return {f(0), f(0), f(0), f(0)};
        case 2:
            return {f(0), f(1), f(0), f(1)};
        case 4:
            return {f(0), f(1), f(2), f(3)};
        default:
            return {0, 0, 0, 0};
    }
}

BorderImageNineGrid MakeBorderImageNineGrid(const skins::SkinBorderImage& border) {
    BorderImageNineGrid grid;
    grid.slices =
        ExpandFourValues(border.stretch_dip.empty() ? border.slice_dip : border.stretch_dip);
    grid.widths = border.width_dip.empty() ? grid.slices : ExpandFourValues(border.width_dip);
    grid.fill = border.fill;
    return grid;
}

std::array<float, 4> ComputeCardContentInsets(const skins::SkinManifest& manifest, float padding) {
    std::array<float, 4> borders{};
    if (manifest.border_image && !manifest.border_image->image.source.empty())
        borders = MakeBorderImageNineGrid(*manifest.border_image).widths;
    std::array<float, 4> insets{};
    if (manifest.content_insets_dip) {
        const auto& c = *manifest.content_insets_dip;
        const std::array<float, 4> set{static_cast<float>(c.top), static_cast<float>(c.right),
                                       static_cast<float>(c.bottom), static_cast<float>(c.left)};
        // Set insets replace the padding but cannot go below the border: border 12 with 8 set
        // gives 12, while with none set a padding of 6 gives 18.
        for (std::size_t i = 0; i < 4; ++i) insets[i] = std::max(borders[i], set[i]);
    } else {
        for (std::size_t i = 0; i < 4; ++i) insets[i] = borders[i] + padding;
    }
    return insets;
}

}  // namespace windows
