/*
 * Builds the popup menu from toolkit visuals, places it in a host window and draws it there. Bind
 * must come first: it attaches the toolkit to the host's surface, and without it Show and Render
 * return at once. Show rebuilds the tree from the current settings, measures it and passes the
 * size to ShowAt, which places the host and draws. Pointer and timer messages go through
 * HandleMessage to the toolkit and are followed by a new frame. Entering the scheme row widens the
 * host for the submenu, and saved_rect holds the bounds to go back to.
 */
#include "ui/windows/menu_presenter.h"

#include <algorithm>
#include <cmath>

#include "app/diagnostic_log.h"
#include "config/config.h"
#include "config/derived_values.h"
#include "config/settings.h"
#include "config/setters.h"
#include "config/theme_mode.h"
#include "platform/window_messages.h"
#include "ui/toolkit/visuals/card.h"
#include "ui/toolkit/visuals/menu_item.h"
#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/visuals/popup.h"
#include "ui/toolkit/visuals/visual_root.h"
#include "ui/toolkit/visuals/window.h"
#include "ui/toolkit/window/drawing_context.h"
#include "ui/toolkit/window/window_renderer.h"
#include "ui/windows/companions.h"
#include "ui/windows/menu_layout.h"
#include "ui/windows/topmost.h"

namespace windows {

namespace {

using orvelui::ColorF;

constexpr const char* kToolbarIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" )"
    R"(stroke-width="1.8" stroke-linecap="round"><rect x="3" y="6" width="18" height="12" rx="3"/>)"
    R"(<circle cx="7" cy="12" r="1.4" fill="currentColor" stroke="none"/><path d="M11 12h2M15 12h2"/></svg>)";
constexpr const char* kSchemeIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" )"
    R"(stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M4 8h15M15 4l4 4-4 4M20 16H5M9 12l-4 4 4 4"/></svg>)";
constexpr const char* kCheckIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" )"
    R"(stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12.5l5 5 9-10"/></svg>)";
constexpr const char* kEmptyIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"></svg>)";
constexpr const char* kEmojiIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" )"
    R"(stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/>)"
    R"(<path d="M8 14a5 5 0 0 0 8 0"/><path d="M9 9.5v.01M15 9.5v.01" stroke-width="2"/></svg>)";
constexpr const char* kSettingsIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" )"
    R"(stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="3"/>)"
    R"(<path d="M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1"/>)"
    R"(<circle cx="12" cy="12" r="6.5"/></svg>)";
constexpr const char* kAboutIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 12 12" fill="currentColor">)"
    R"(<path fill-rule="evenodd" d="M6 1.25a4.75 4.75 0 1 1 0 9.5a4.75 4.75 0 1 1 0-9.5zM6 2a4 4 0 1 0 0 8a4 4 0 1 0 0-8z"/>)"
    R"(<circle cx="6" cy="4" r="0.6"/><rect x="5.5" y="5.2" width="1" height="3.3" rx="0.4"/></svg>)";

struct Scheme {
    const char* id;
    const char16_t* label;
};
constexpr Scheme kSchemes[] = {{"quanpin", u"全拼"}, {"shuangpin", u"双拼"}, {"wubi", u"五笔"}};

}  // namespace

struct MenuColours {
    ColorF background, border, item_text, item_hover;
};

namespace {

// Channels run from 0 to 1, hence the division: 0x2B is 43 / 255, about 0.17. The light border is
// black at a tenth of full opacity, the dark one opaque.
MenuColours menu_colours(bool light) {
    if (light) return {{1, 1, 1, 1}, {0, 0, 0, 0.1F}, {0x1A / 255.0F, 0x1A / 255.0F, 0x1A / 255.0F, 1}, {0xF0 / 255.0F, 0xF0 / 255.0F, 0xF0 / 255.0F, 1}};
    return {{0x2B / 255.0F, 0x2B / 255.0F, 0x2B / 255.0F, 1},
            {0x3A / 255.0F, 0x3A / 255.0F, 0x3A / 255.0F, 1},
            {0xE0 / 255.0F, 0xE0 / 255.0F, 0xE0 / 255.0F, 1},
            {0x3B / 255.0F, 0x3B / 255.0F, 0x3B / 255.0F, 1}};
}

// The extras make room for the submenu beside the card: margin(124, 0) gives a left padding of 16
// + 124 = 140 and leaves the other sides alone.
orvelui::Thickness margin(float left_extra, float right_extra) {
    return {kCardMargin.left + left_extra, static_cast<float>(kCardMargin.top), kCardMargin.right + right_extra,
            static_cast<float>(kCardMargin.bottom)};
}

}  // namespace

struct MenuPresenter::View {
    std::unique_ptr<orvelui::Window> window;
    std::shared_ptr<orvelui::StackPanel> root;
    std::shared_ptr<orvelui::Card> card;
    std::shared_ptr<orvelui::Container> container;
    std::shared_ptr<orvelui::StackPanel> list;
    std::shared_ptr<orvelui::MenuFlyoutItem> toolbar_item;
    std::shared_ptr<orvelui::MenuFlyoutItem> scheme_item;
    std::shared_ptr<orvelui::Popup> submenu;
    // Holds the scheme rows of the submenu too, so ApplyTheme colours them and Item finds them.
    std::vector<std::shared_ptr<orvelui::MenuFlyoutItem>> items;
    bool submenu_open = false;
    bool expanded = false;
    bool opens_left = false;
    orvelui::PixelRect saved_rect{};
    MenuColours colours = menu_colours(false);
};

MenuPresenter::MenuPresenter(windows::Pinning& pinning, windows::Companions& companions,
                             std::function<void(std::string_view)> reconcile_toolbar,
                             std::function<void()> apply_scheme_change)
    : pinning_(pinning),
      companions_(companions),
      reconcile_toolbar_(std::move(reconcile_toolbar)),
      apply_scheme_change_(std::move(apply_scheme_change)) {}
MenuPresenter::~MenuPresenter() = default;

orvelui::Window* MenuPresenter::ToolkitWindow() const { return view_ ? view_->window.get() : nullptr; }
bool MenuPresenter::SubmenuOpen() const { return view_ && view_->submenu_open; }
bool MenuPresenter::Expanded() const { return view_ && view_->expanded; }
bool MenuPresenter::OpensLeft() const { return view_ && view_->opens_left; }
orvelui::RectF MenuPresenter::CardBounds() const {
    return view_ && view_->card ? view_->card->Bounds() : orvelui::RectF{};
}

// A null window drops the view. Otherwise the view is built even if the renderer fails to bind;
// bound_ is then false, and Show, Render and HandleMessage do nothing.
bool MenuPresenter::Bind(windows::CandidateHostWindow* window) {
    host_ = window;
    shown_ = false;
    if (window == nullptr) {
        bound_ = false;
        view_.reset();
        return false;
    }
    view_ = std::make_unique<View>();
    view_->window = std::make_unique<orvelui::Window>(u"tarnwickime_windows", u"menu", 1, 1);
    view_->window->SetHwnd(&window->Surface());
    view_->window->SetFocusOnClick(false);
    bound_ = view_->window->Renderer().BindWindow(&window->Surface());
    ApplyTheme();
    return bound_;
}

bool MenuPresenter::IsVisible() const {
    return bound_ && host_ != nullptr && shown_ && host_->Visible() && !host_->Cloaked().value_or(false);
}

void MenuPresenter::ApplyTheme() {
    if (!view_) return;
    // The colours are set first because Build hands them to the card and the submenu. Build also
    // makes new rows, so their colours and the switch's state have to be set after it.
    view_->colours = menu_colours(config::resolve_theme(config::current_settings()->appearance.theme_menu) == "light");
    Build();
    for (const auto& item : view_->items) item->SetColors(view_->colours.item_text, view_->colours.item_hover);
    if (view_->toolbar_item) view_->toolbar_item->SetChecked(config::current_settings()->general.floating_toolbar);
}

// Makes a whole new tree, so pointers obtained from Item before it no longer hold. The submenu
// flags are reset without moving the host; Show goes on to set its bounds in ShowAt.
void MenuPresenter::Build() {
    if (!view_ || !view_->window) return;
    View& v = *view_;
    v.list = std::make_shared<orvelui::StackPanel>(2.0F);
    v.list->SetUniformPadding(4);
    v.items.clear();
    v.submenu_open = false;
    v.expanded = false;

    const auto add = [&](const char16_t* label, const char* icon, bool toggle, bool submenu) {
        auto item = std::make_shared<orvelui::MenuFlyoutItem>(label, submenu);
        item->SetIconSvg(icon);
        item->SetShowsToggle(toggle);
        v.list->AddChild(item);
        v.items.push_back(item);
        return item;
    };
    // Acts on entering a row, not on leaving it. The scheme row does not get this callback, so
    // moving from it into the submenu leaves the submenu open.
    const auto closes_submenu = [this](bool entered) {
        if (entered) CloseSubmenu();
    };
    const auto hide_then = [this](bool (windows::Companions::*launcher)()) {
        return [this, launcher] {
            Hide();
            (companions_.*launcher)();
        };
    };

    v.toolbar_item = add(u"悬浮工具栏", kToolbarIcon, true, false);
    v.toolbar_item->SetOnHoverChanged(closes_submenu);
    v.toolbar_item->SetOnClick([this] {
        // The toolkit has flipped the switch already.
        if (config::set_floating_toolbar(view_->toolbar_item->IsChecked()) && reconcile_toolbar_)
            reconcile_toolbar_("tray-menu-toggle");
    });
    v.scheme_item = add(u"输入方案", kSchemeIcon, false, true);
    v.scheme_item->SetOnHoverChanged([this](bool entered) {
        if (entered) OpenSubmenu();
    });

    auto sub_list = std::make_shared<orvelui::StackPanel>(2.0F);
    // Show builds the tree anew, so the check mark follows a scheme that was changed elsewhere.
    const std::string current = config::schema_name();
    for (const Scheme& scheme : kSchemes) {
        auto item = std::make_shared<orvelui::MenuFlyoutItem>(scheme.label, false);
        item->SetIconSvg(current == scheme.id ? kCheckIcon : kEmptyIcon);
        // Picking the current scheme just hides the menu. apply_scheme_change_ runs only after
        // set_schema has returned true.
        item->SetOnClick([this, id = std::string(scheme.id)] {
            Hide();
            if (id != config::schema_name() && config::set_schema(id) && apply_scheme_change_)
                apply_scheme_change_();
        });
        sub_list->AddChild(item);
        v.items.push_back(item);
    }
    v.submenu = std::make_shared<orvelui::Popup>(sub_list);
    v.submenu->SetMatchAnchorWidth(false);
    // SubmenuOffset relies on this width: on the left, its offset of -128 leaves 128 - 120 = 8
    // DIPs between submenu and row, the same gap as on the right.
    v.submenu->SetWidth(120);
    v.submenu->SetUniformPadding(4);
    v.submenu->SetBackground(v.colours.background);
    v.submenu->SetBorderColor(v.colours.border);
    v.submenu->SetCornerRadius(10);
    v.submenu->SetShadowEnabled(true);
    v.submenu->SetConstrainToWindow(true);

    add(u"表情/符号面板", kEmojiIcon, false, false)->SetOnClick(hide_then(&windows::Companions::LaunchEmojiPanel));
    // back() is the row that add has just appended, so this has to follow its add directly.
    v.items.back()->SetOnHoverChanged(closes_submenu);
    add(u"设置", kSettingsIcon, false, false)->SetOnClick(hide_then(&windows::Companions::OpenSettings));
    v.items.back()->SetOnHoverChanged(closes_submenu);
    add(u"关于", kAboutIcon, false, false)->SetOnClick(hide_then(&windows::Companions::OpenSettingsAbout));
    v.items.back()->SetOnHoverChanged(closes_submenu);

    v.card = std::make_shared<orvelui::Card>(orvelui::CardStyle{v.colours.background, v.colours.border, 1, 10, 10}, 0.0F);
    v.card->AddChild(v.list);
    v.container = std::make_shared<orvelui::Container>(v.card);
    v.container->SetPadding(margin(0, 0));
    v.root = std::make_shared<orvelui::StackPanel>(0.0F);
    v.root->AddChild(v.container);
    auto visual_root = std::make_unique<orvelui::VisualRoot>();
    visual_root->SetRootVisual(v.root);
    v.window->SetVisualRoot(std::move(visual_root));
}

void MenuPresenter::Show(const monitors::Rect& anchor) {
    if (!bound_ || host_ == nullptr || !view_ || !view_->window) return;
    anchor_ = anchor;
    ApplyTheme();
    orvelui::StackPanel& root = *view_->root;
    root.InvalidateMeasure();
    const orvelui::SizeF desired = root.Measure({320, 640});
    root.InvalidateArrange();
    // Arranged before ShowAt, because MenuWindowGeometry gets the card's x and width from
    // CardBounds; without a width it would fall back to the plain margin.
    root.Arrange({0, 0, desired.width, desired.height});
    const monitors::SizeDips size = DesiredMenuSize({desired.width, desired.height});
    ShowAt(static_cast<float>(size.width), static_cast<float>(size.height), anchor);
}

void MenuPresenter::ShowAt(float width_dips, float height_dips, const monitors::Rect& anchor) {
    if (!bound_ || host_ == nullptr || !view_) return;
    // Recorded before anything here draws: Render compares it with the surface's DPI and calls
    // Show on a difference, so an old value would send Show and Render round in a loop.
    laid_out_dpi_ = host_->Surface().Dpi();
    // Undone before CardBounds is read: with the padding for a submenu on the left, the card would
    // be at x 140 instead of 16.
    CollapseSubmenuSpace();
    const monitors::Point centre = monitors::CentreOf(anchor);
    const monitors::MonitorMetrics metrics = monitors::MonitorMetricsAtPoint(centre);
    const orvelui::RectF card = CardBounds();
    const MenuGeometry g = MenuWindowGeometry({width_dips, height_dips}, metrics, card.x, card.width);
    const monitors::Insets& in = g.card_insets;
    // The card in window pixels: in a window 440 px wide with insets of 32 it runs from 32 to 408.
    const monitors::Point origin =
        PlaceMenuCard(anchor, {in.left, in.top, g.cx - in.right, g.cy - in.bottom}, metrics.work_area);
    last_size_ = {g.width_dips, g.height_dips, g.cx, g.cy};
    pinning_.RequestTopmostPinning("show-menu");
    host_->SetBounds({origin.x, origin.y}, {static_cast<std::uint32_t>(g.cx), static_cast<std::uint32_t>(g.cy)});
    host_->Raise();
    host_->SetCloaked(false);
    pinning_.PinMenuTopmost("show-menu");
    view_->window->Renderer().BindWindow(&host_->Surface());
    Render();
    // Set last: on a first show, a size message that arrives before this does not draw, and the
    // Render above does not call Show.
    shown_ = true;
    diagnostic_log::log("menu d2d show pos=({},{}) size={}x{}", origin.x, origin.y, g.cx, g.cy);
}

// Draws one frame, laying the tree out for the current client size first. If the surface cannot be
// bound or drawing cannot begin, nothing is presented. A lost device also drops the frame, and its
// resources are released.
void MenuPresenter::Render() {
    if (!bound_ || host_ == nullptr || !view_ || !view_->window) return;
    orvelui::WindowRenderer& renderer = view_->window->Renderer();
    orvelui::Presenter& surface = host_->Surface();
    // Laid out at another scale, the menu would be cut off in its window: it is laid out and
    // placed again first.
    if (shown_ && surface.Dpi() != laid_out_dpi_) {
        Show(anchor_);
        return;
    }
    if (!renderer.BindWindow(&surface)) return;
    const orvelui::PixelSize client = surface.ClientSize();
    // A client area of 0 still gets a target of 1 × 1.
    renderer.Resize(std::max(1u, client.width), std::max(1u, client.height));
    if (!renderer.BeginDraw() || renderer.Context() == nullptr) return;
    renderer.Context()->Clear({0, 0, 0, 0});
    LayOut();
    if (orvelui::VisualRoot* root = view_->window->Root()) root->Render(renderer);
    const std::int32_t hr = renderer.EndDraw();
    if (orvelui::WindowRenderer::IsDeviceLost(hr))
        renderer.ReleaseDeviceResources();
    else
        renderer.Present();
}

// Lays the tree out in DIPs converted from the client's pixels: 660 px at 144 DPI are 660 · 96 /
// 144 = 440. OpenSubmenu calls it without drawing, to get the row's new bounds.
void MenuPresenter::LayOut() {
    orvelui::VisualRoot* root = view_ && view_->window ? view_->window->Root() : nullptr;
    if (root == nullptr || host_ == nullptr) return;
    const orvelui::PixelSize client = host_->Surface().ClientSize();
    float dpi = host_->Surface().Dpi();
    if (!(dpi > 0)) dpi = 96;
    root->UpdateLayout({client.width * 96.0F / dpi, client.height * 96.0F / dpi});
}

// True means the message is dealt with, even where nothing is drawn, as for a size message while
// hidden.
bool MenuPresenter::HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    if (!bound_ || !view_ || !view_->window) return false;
    namespace wm = platform::wm;
    switch (message) {
        case wm::size:
            if (shown_) Render();
            return true;
        case wm::erase_background: return true;
        case wm::paint: Render(); return true;
        // The toolkit's own timers (an animation frame) as well as the pointer.
        case wm::timer:
        case wm::mouse_move:
        case wm::lbutton_down:
        case wm::lbutton_up:
        case wm::mouse_leave:
            view_->window->HandleMessage(message, wparam, lparam);
            Render();
            return true;
        default: return false;
    }
}

// Widens the host for the submenu and returns whether it opens on the left. While the host is
// widened, another call gives the same side and does not add the width again.
bool MenuPresenter::ExpandForSubmenu() {
    if (!view_ || host_ == nullptr) return false;
    View& v = *view_;
    if (v.expanded) return v.opens_left;
    const orvelui::PixelRect r = host_->ScreenRect().value_or(orvelui::PixelRect{});
    // The monitor the menu is on: its top-left may lie in the margin past another monitor's edge.
    const auto monitor = monitors::MonitorNearestRect({r.left, r.top, r.right, r.bottom});
    monitors::Rect w = monitor ? monitor->work_area : monitors::Rect{};
    // Without a work area the window's own rectangle is used: both sides then have 0 px of room,
    // and the tie goes to the right.
    if (w.empty()) w = {r.left, r.top, r.right, r.bottom};
    const float scale = host_->Surface().Dpi() / 96.0F;
    const SubmenuSide side = ChooseSubmenuSide({r.left, r.top, r.right, r.bottom}, w, scale > 0 ? scale : 1.0F);
    v.saved_rect = r;
    v.expanded = true;
    v.opens_left = side.opens_left;
    // Converted back from whole pixels, so that padding and window grow by the same amount: at
    // scale 1.1, ceil(136.4) = 137 px are about 124.5 DIPs.
    const float extra = static_cast<float>(side.extra) / (scale > 0 ? scale : 1.0F);
    v.container->SetPadding(side.opens_left ? margin(extra, 0) : margin(0, extra));
    // On the left the origin moves by as much as the padding grows, so the card stays where it is
    // on the screen.
    host_->SetBounds({side.opens_left ? r.left - side.extra : r.left, r.top},
                     {static_cast<std::uint32_t>(r.right - r.left + side.extra),
                      static_cast<std::uint32_t>(r.bottom - r.top)});
    return v.opens_left;
}

// Puts back the padding and the bounds saved by ExpandForSubmenu, then draws. It does nothing when
// the host is not widened, so callers need not check.
void MenuPresenter::CollapseSubmenuSpace() {
    if (!view_ || !view_->expanded || host_ == nullptr) return;
    View& v = *view_;
    v.expanded = false;
    v.container->SetPadding(margin(0, 0));
    host_->SetBounds({v.saved_rect.left, v.saved_rect.top},
                     {static_cast<std::uint32_t>(v.saved_rect.right - v.saved_rect.left),
                      static_cast<std::uint32_t>(v.saved_rect.bottom - v.saved_rect.top)});
    Render();
}

void MenuPresenter::OpenSubmenu() {
    if (!view_ || !view_->window || !view_->submenu || !view_->scheme_item || view_->submenu_open) return;
    View& v = *view_;
    const bool left = ExpandForSubmenu();
    // Drawn once, with the submenu: a frame of the wider window without it would show (and, on a
    // desktop without a compositor, take clicks) only where the menu was.
    LayOut();
    // Read after LayOut, because the padding for a submenu on the left shifts the row.
    const orvelui::RectF b = v.scheme_item->Bounds();
    if (b.width < 1 || b.height < 1) {
        CollapseSubmenuSpace();
        return;
    }
    v.submenu->SetAnchorRect(b);
    // For a row 200 wide and 36 high with the submenu on the right this is x 208 and y -40: the
    // row's height plus the popup's padding of 4.
    v.submenu->SetOffsets(SubmenuOffset(left, b.width), -b.height - 4);
    if (orvelui::VisualRoot* root = v.window->Root()) {
        root->OpenPopup(v.submenu, [this] {
            // view_ is tested because Bind can drop it. Only the flag is cleared here; the host
            // stays wide until CollapseSubmenuSpace runs.
            if (view_) view_->submenu_open = false;
        });
        v.submenu_open = true;
    }
    Render();
}

void MenuPresenter::CloseSubmenu() {
    if (!view_ || !view_->window) return;
    View& v = *view_;
    if (v.submenu_open && v.submenu) {
        v.window->HandleMessage(platform::wm::mouse_leave, 0, 0);
        if (orvelui::VisualRoot* root = v.window->Root()) root->ClosePopup(v.submenu.get(), false);
        v.submenu_open = false;
    }
    // Outside the test above, because the popup's own callback may have cleared submenu_open while
    // the host is still wide.
    CollapseSubmenuSpace();
}

// The view and its submenu flags stay as they are until the next Show rebuilds the tree. Clearing
// shown_ first keeps later size messages from drawing.
void MenuPresenter::Hide() {
    shown_ = false;
    if (host_ != nullptr) host_->Hide();
}

// Matches the exact label and returns the first hit, or null. The view owns the item, so the
// pointer must not be kept past the next Build, which each successful Show runs.
orvelui::MenuFlyoutItem* MenuPresenter::Item(std::u16string_view label) const {
    if (!view_) return nullptr;
    for (const auto& item : view_->items)
        if (item->Text() == label) return item.get();
    return nullptr;
}

}  // namespace windows
