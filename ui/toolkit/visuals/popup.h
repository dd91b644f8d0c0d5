#pragma once
// The toolkit's flyouts. Popup is a framed box (fill, border, optional shadow and highlight
// line, optional opening animation) around one content visual; shown in the window's popup
// layer, it places itself next to its anchor rect at every layout. PopupHost toggles a popup
// below itself when clicked; ContextMenuHost opens one at a right click. Hosts hold themselves
// weakly in the popup layer's dismiss callbacks, so a host that dies while its popup is open is
// never written to. UI thread only.

#include <memory>
#include <utility>
#include <vector>

#include "ui/toolkit/visuals/visual.h"
#include "ui/toolkit/window/shadow.h"

namespace orvelui {

class Popup : public Visual {
public:
    explicit Popup(std::shared_ptr<Visual> content);
    ~Popup() override;

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override;
    void Render(WindowRenderer& renderer) override;
    void AttachWindow(WindowLink* window) override;
    bool ContainsPoint(const PointF& point) const override { return bounds_.Contains(point); }
    Visual* HitTest(const PointF& point) override;
    Visual* HitTestFocusable(const PointF& point) override;
    Visual* FindFirstFocusable() override;
    // Places the popup against its anchor in a window of that many DIPs.
    void ArrangeInWindow(SizeF window_size) override;
    bool KeepsPopupsOpen() const override { return true; }

    // Placement: stored, used at the next layout.
    void SetAnchorRect(const RectF& anchor) { anchor_ = anchor; }
    // 0 below the anchor, 1 above it; other values below without flipping.
    static constexpr std::int32_t kBelowWithoutFlip = 2;
    void SetPlacement(std::int32_t placement) { placement_ = placement; }
    void SetOffsets(float offset_x, float gap) {
        offset_x_ = offset_x;
        gap_ = gap;
    }
    void SetMatchAnchorWidth(bool match) { match_anchor_width_ = match; }
    void SetConstrainToWindow(bool constrain) { constrain_to_window_ = constrain; }

    // Looks: stored and repainted.
    void SetBackground(const ColorF& color);
    void SetBorderColor(const ColorF& color);
    void SetHighlightColor(const ColorF& color);
    void SetCornerRadius(float radius);
    void SetShadowEnabled(bool enabled);
    // Empty: three plain translucent rings.
    void SetShadowLayers(std::vector<ShadowLayer> layers);

    // Fades in from opacity 0 while growing from `from_scale` and rising by `from_offset_y`.
    void StartOpenAnimation(double duration_ms, float from_offset_y, float from_scale);
    bool IsAnimating() const { return anim_duration_ms_ > 0; }
    // Opening progress at a frame time (1 when not animating).
    float OpenProgressAt(double frame_ms) const;

    const std::shared_ptr<Visual>& Content() const { return content_; }
    const RectF& AnchorRect() const { return anchor_; }
    float CornerRadius() const { return corner_radius_; }

private:
    std::shared_ptr<Visual> content_;
    RectF anchor_;
    std::int32_t placement_ = 0;
    float offset_x_ = 0;
    float gap_ = 8;
    bool match_anchor_width_ = true;
    bool constrain_to_window_ = true;
    ColorF background_{1, 1, 1, 1};
    ColorF border_color_{214 / 255.0f, 220 / 255.0f, 229 / 255.0f, 1};
    ColorF highlight_color_;
    float corner_radius_ = 16;
    bool shadow_enabled_ = false;
    std::vector<ShadowLayer> shadow_layers_;
    ShadowCache shadow_cache_;
    double anim_start_ms_ = 0;
    double anim_duration_ms_ = 0;
    float anim_from_offset_y_ = 0;
    float anim_from_scale_ = 1;
};

// What both hosts share: a content visual shown in place, and a popup opened over it.
class PopupHostBase : public Visual {
public:
    ~PopupHostBase() override;

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override;
    void Render(WindowRenderer& renderer) override;
    void AttachWindow(WindowLink* window) override;
    bool ContainsPoint(const PointF& point) const override;
    Visual* HitTest(const PointF& point) override { return ContainsPoint(point) ? this : nullptr; }
    Visual* HitTestFocusable(const PointF&) override { return nullptr; }
    Visual* FindFirstFocusable() override { return nullptr; }
    bool KeepsPopupsOpen() const override { return true; }

    // Without running the dismiss callback.
    void ClosePopup();
    bool IsOpen() const { return open_; }
    const std::shared_ptr<Popup>& GetPopup() const { return popup_; }

protected:
    // `repaint_on_toggle`: the host looks different while its popup is open.
    PopupHostBase(std::shared_ptr<Visual> content, std::shared_ptr<Popup> popup, bool repaint_on_toggle);
    // Opens the popup against `anchor`, first closing it when open.
    void OpenAt(const RectF& anchor);

    std::shared_ptr<Visual> content_;
    std::shared_ptr<Popup> popup_;
    bool open_ = false;

private:
    bool repaint_on_toggle_;
};

class PopupHost : public PopupHostBase {
public:
    PopupHost(std::shared_ptr<Visual> content, std::shared_ptr<Popup> popup)
        : PopupHostBase(std::move(content), std::move(popup), false) {}

    void ArrangeOverride(const RectF& final_rect) override;
    bool OnPointerPressed(PixelPoint point, std::uint32_t keys) override;
    bool OnPointerReleased(PixelPoint point, std::uint32_t keys) override;
    CursorShape GetCursor() const override { return CursorShape::Hand; }

    void OpenPopup();
    void TogglePopup();

private:
    bool pressed_inside_ = false;
};

class ContextMenuHost : public PopupHostBase {
public:
    ContextMenuHost(std::shared_ptr<Visual> content, std::shared_ptr<Popup> popup)
        : PopupHostBase(std::move(content), std::move(popup), true) {}

    bool OnRightClick(PixelPoint point, std::uint32_t keys) override;
    CursorShape GetCursor() const override;

    // Opens (or moves) the menu at a point in window DIPs.
    void OpenPopupAt(const PointF& point) { OpenAt({point.x, point.y, 1, 1}); }
};

}  // namespace orvelui
