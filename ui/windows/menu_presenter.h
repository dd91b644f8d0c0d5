#pragma once
// The menu a client opens from its language bar: the floating-toolbar switch, the input-scheme
// submenu, the emoji panel, settings and about. Built anew at every showing so that it shows the
// current scheme, switch and theme; placed with its card beside the anchor inside the work area;
// widened toward the side where the submenu opens. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/media/geometry.h"
#include "ui/windows/candidate_host_window.h"
#include "ui/windows/monitors.h"

namespace orvelui {
class Window;
class MenuFlyoutItem;
}  // namespace orvelui

namespace windows {
class Pinning;
}
namespace windows {
class Companions;
}

namespace windows {

// The size of the last shown menu; a new menu window starts from the pixels.
struct MenuLastShownSize {
    double width_dips = 240;
    double height_dips = 232;
    std::int32_t width_px = 240;
    std::int32_t height_px = 232;
};

class MenuPresenter {
public:
    // Showing pins the windows through `pinning`; the emoji, settings and about rows start their
    // programs through `companions` (both outlive the presenter). `reconcile_toolbar`: what the
    // floating-toolbar switch does after it wrote the setting (the toolbar's visibility decision).
    // `apply_scheme_change`: what a scheme row does after it wrote the scheme (the session, the
    // toolbar and the clients follow it).
    MenuPresenter(windows::Pinning& pinning, windows::Companions& companions,
                  std::function<void(std::string_view reason)> reconcile_toolbar,
                  std::function<void()> apply_scheme_change = {});
    ~MenuPresenter();
    MenuPresenter(const MenuPresenter&) = delete;
    MenuPresenter& operator=(const MenuPresenter&) = delete;

    bool Bind(windows::CandidateHostWindow* window);
    bool IsBound() const { return bound_; }
    bool IsVisible() const;

    void ApplyTheme();
    // Lays the menu out and shows it at the anchor (screen pixels).
    void Show(const monitors::Rect& anchor);
    void ShowAt(float width_dips, float height_dips, const monitors::Rect& anchor);
    void Render();
    bool HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
    bool ExpandForSubmenu();
    void CollapseSubmenuSpace();
    void OpenSubmenu();
    void CloseSubmenu();
    void Hide();

    const MenuLastShownSize& LastShownSize() const { return last_size_; }
    // The anchor of the last showing.
    const monitors::Rect& Anchor() const { return anchor_; }
    // The item with this label, top level or submenu; nullptr when none.
    orvelui::MenuFlyoutItem* Item(std::u16string_view label) const;
    bool SubmenuOpen() const;
    bool Expanded() const;
    bool OpensLeft() const;
    orvelui::RectF CardBounds() const;
    orvelui::Window* ToolkitWindow() const;

private:
    struct View;
    void Build();
    // Lays the menu out for the window's size and scale, without drawing.
    void LayOut();

    std::unique_ptr<View> view_;
    windows::CandidateHostWindow* host_ = nullptr;
    bool bound_ = false;
    bool shown_ = false;
    MenuLastShownSize last_size_{};
    monitors::Rect anchor_{};   // of the last showing
    float laid_out_dpi_ = 0;    // the window's DPI when it was last laid out
    windows::Pinning& pinning_;
    windows::Companions& companions_;
    std::function<void(std::string_view)> reconcile_toolbar_;
    std::function<void()> apply_scheme_change_;
};

}  // namespace windows
