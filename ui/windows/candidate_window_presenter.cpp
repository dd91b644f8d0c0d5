/*
 * Shows a page of candidates beside the caret: it turns a page snapshot into rows and a preedit
 * line, measures the card, places the host window and paints it. Bind comes first, since the other
 * steps need the context it creates. Show runs in a fixed order of appearance, fill, measure,
 * place and paint, and then reports the painted generation, which later clicks send along. The
 * context menu and the expanded rows live in the same window and change its size; Hide resets that
 * state. Selections and page turns are posted, not carried out here.
 */
#include "ui/windows/candidate_window_presenter.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

#include "app/diagnostic_log.h"
#include "config/config.h"
#include "config/derived_values.h"
#include "config/font_families.h"
#include "config/settings.h"
#include "config/theme_mode.h"
#include "engine/candidates/gloss_markup.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "platform/theme.h"
#include "platform/utf16.h"
#include "platform/window_messages.h"
#include "session/global/page_snapshot.h"
#include "session/view/preedit.h"
#include "session/view/window_requests.h"
#include "ui/toolkit/controls/candidate_list.h"
#include "ui/toolkit/controls/pager_arrows.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/media/theme.h"
#include "ui/toolkit/visuals/card.h"
#include "ui/toolkit/visuals/menu_item.h"
#include "ui/toolkit/visuals/popup.h"
#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/visuals/text_block.h"
#include "ui/toolkit/visuals/window.h"
#include "ui/toolkit/window/window_messages.h"
#include "ui/windows/candidate_placement.h"
#include "ui/windows/candidate_visuals.h"

namespace windows {

namespace {

// Shown on its own line under a candidate that still needs a reading; it tells the user to choose
// with a digit key or a click.
constexpr char16_t kReadingPrompt[] = u"选择读音 · 数字键或点击";
// Room the frame leaves left and right of the card for its shadow (DIPs).
constexpr float kOuterSides = 32 + 32;

// Skin families that are ours pass as written; the rest name installed fonts.
std::u16string resolve_candidate_font_family(const std::string& family) {
    const std::u16string wide = platform::utf8_to_utf16(family);
    if (wide == orvelui::Fonts::kIpaFamily || wide == orvelui::Fonts::kIpaPlusFamily) return wide;
    return platform::utf8_to_utf16(fonts::resolve_family_name(family));
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The widths of the context menu and its submenu (DIPs).
constexpr float kMenuWidth = 108, kSubmenuWidth = 96;

// Both menus get their width from here and not from their anchor, which is a 1 by 1 rect at the
// click for the menu and an item for the submenu. The zero offsets are a start; GrowWindowForMenu
// and OpenSubmenu set the final ones.
void style_menu_popup(orvelui::Popup& popup, const orvelui::ColorF& background, const orvelui::ColorF& border,
                      float width) {
    popup.SetMatchAnchorWidth(false);
    popup.SetWidth(width);
    popup.SetPadding({2, 2, 2, 2});
    popup.SetBackground(background);
    popup.SetBorderColor(border);
    popup.SetCornerRadius(6);
    popup.SetShadowEnabled(true);
    popup.SetOffsets(0, 0);
    popup.SetConstrainToWindow(true);
}

// Keeps a kept extent unless the new one is larger or needs less than 70 % of it.
float sticky_extent(float kept, float now) { return now >= kept || now < 0.7f * kept ? now : kept; }

}  // namespace

// Gathers wheel deltas into whole steps of 120 and keeps the rest for the next call. Two deltas of
// 80 give 0 and then 1 step, with 40 left over. The division rounds toward zero, so -160 gives -1
// and leaves -40. A change of direction drops the rest first, so it does not have to be turned
// back.
int AccumulateWheelSteps(int& accumulator, int delta) {
    if ((accumulator < 0 && delta > 0) || (accumulator > 0 && delta < 0)) accumulator = 0;
    accumulator += delta;
    const int steps = accumulator / 120;
    accumulator -= steps * 120;
    return steps;
}

// Turns a due time in nanoseconds into a timer period in milliseconds, or nothing when no frame is
// due. It rounds up so that the timer does not fire before the frame is due: 16.2 ms becomes 17.
// Anything under 10, an overdue time included, becomes 10, and the upper limit keeps the
// conversion to an integer in range.
std::optional<std::uint32_t> FrameTimerElapse(std::optional<orvelui::SteadyNs> due,
                                              orvelui::SteadyNs now) {
    if (!due) return std::nullopt;
    const double delay = std::ceil(static_cast<double>(*due - now) / 1e6);
    if (delay < 10) return 10;
    if (delay < 2147483648.0) return static_cast<std::uint32_t>(delay);
    return 2147483647u;
}

// What belongs to one bound window. The visuals are shared with the view and are refilled by
// InstallViewTree after a rebuild, so a pointer kept from before a rebuild names a visual that is
// no longer shown.
struct CandidateWindowPresenter::Context {
    std::unique_ptr<orvelui::Window> window;
    std::unique_ptr<CandidateView> view;
    std::shared_ptr<orvelui::StackPanel> root;
    std::shared_ptr<orvelui::Card> card;
    std::shared_ptr<orvelui::TextBlock> preedit;
    std::shared_ptr<orvelui::CandidateList> list;
    std::shared_ptr<orvelui::PagerArrows> pager;
    std::shared_ptr<CandidateExpandToggle> expand_toggle;
    std::shared_ptr<orvelui::CandidateList> expanded_list;
    std::shared_ptr<CandidateExpandContent> expand_content;
    std::shared_ptr<orvelui::ScrollViewer> expanded_viewport;
    // Null when the view has no expand panel, and tested for that. FillCandidateRows uses the
    // expanded list, the content, the viewport and the toggle without a check once this is set, so
    // they have to come together.
    std::shared_ptr<CandidateExpandBody> expand_body;
    // The context menu's colours, from the skin.
    orvelui::ColorF menu_background{45 / 255.0f, 45 / 255.0f, 45 / 255.0f, 1};
    orvelui::ColorF menu_border{0.2275f, 0.2275f, 0.2275f, 0.18f};
    orvelui::ColorF menu_text{233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 1};
    orvelui::ColorF menu_hover{65 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1};
    // The popups, the pin item and the item list are filled by ShowContextMenu and emptied by
    // CloseContextMenu.
    std::shared_ptr<orvelui::Popup> menu_popup;
    std::shared_ptr<orvelui::Popup> submenu_popup;
    std::shared_ptr<orvelui::MenuFlyoutItem> pin_item;
    std::vector<std::shared_ptr<orvelui::MenuFlyoutItem>> menu_items;
};

CandidateWindowPresenter::CandidateWindowPresenter() = default;
CandidateWindowPresenter::~CandidateWindowPresenter() = default;

const CandidateView* CandidateWindowPresenter::View() const {
    return context_ ? context_->view.get() : nullptr;
}

orvelui::Window* CandidateWindowPresenter::ToolkitWindow() const {
    return context_ ? context_->window.get() : nullptr;
}

// Null unbinds and destroys the context with its window and view. Otherwise a new context replaces
// the old one, and the result tells whether the renderer took the surface. On false the context
// stays, but Show, Paint and HandleMessage do nothing.
bool CandidateWindowPresenter::Bind(CandidateHostWindow* window) {
    host_ = window;
    if (window == nullptr) {
        bound_ = false;
        context_.reset();
        return false;
    }
    context_ = std::make_unique<Context>();
    context_->view = std::make_unique<CandidateView>(MakeCallbacks());
    context_->window = std::make_unique<orvelui::Window>(u"tarnwickime_windows", u"cand", 1, 1);
    context_->window->SetHwnd(&window->Surface());
    context_->window->SetFocusOnClick(false);
    bound_ = context_->window->Renderer().BindWindow(&window->Surface());
    // The new view has built nothing yet, so a key kept from an earlier binding must not pass for
    // a match.
    appearance_key_.clear();
    RefreshAppearance();
    diagnostic_log::log("candidate-d2d bind hwnd={:#x} composition={}", window->Handle(), bound_);
    return bound_;
}

// Joins what the look depends on into one string, so that RefreshAppearance can tell by a
// comparison whether there is anything to do. A setting that is used there but left out here would
// change without any effect. The resolved theme stands beside the setting because one setting can
// resolve to light or dark at different times.
std::string CandidateWindowPresenter::AppearanceKey() const {
    const auto settings = config::current_settings();
    const config::AppearanceSettings& a = settings->appearance;
    std::string key = fmt::format(
        "{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}{}{}|{}", a.candidate_skin, a.theme_cand,
        config::resolve_theme(a.theme_cand) == "light" ? "L" : "D", a.font, a.font_size,
        a.candidate_window_preedit_font_size, a.candidate_window_layout, a.cand_text_color,
        a.candidate_window_preedit_style, a.english_font, a.candidate_window_fit_content ? "1" : "0", a.page_size,
        platform::transparency_effects_enabled() ? "T" : "t", backdrop_unavailable_ ? "U" : "u",
        host_ != nullptr && !host_->Surface().ShowsAlpha() ? "O" : "o", skin_generation_);
    // The length in front keeps lists apart whose names contain the separators: "a" and "b" give
    // |1:a|1:b, while a single font named a|1:b gives |5:a|1:b.
    for (const std::string& font : a.fallback_fonts) fmt::format_to(std::back_inserter(key), "|{}:{}", font.size(), font);
    return key;
}

void CandidateWindowPresenter::RefreshAppearance() {
    if (!context_ || !context_->window) return;
    const std::string key = AppearanceKey();
    // An equal key is enough only when a card exists; right after Bind there is no tree yet.
    if (key == appearance_key_ && context_->card) return;
    appearance_key_ = key;
    ++restyles_;
    orvelui::WindowRenderer& renderer = context_->window->Renderer();
    // A restyle starts the animations over: the pending frame is dropped, and the next Show sets a
    // new epoch.
    host_->Surface().KillTimer(kCandidateFrameTimer);
    epoch_set_ = false;
    renderer.ClearImageCache();

    const auto settings = config::current_settings();
    const config::AppearanceSettings& a = settings->appearance;
    CandidateViewOptions options;
    options.skins_folder = config::data_paths().skins_folder();
    options.skin_id = a.candidate_skin;
    options.light = config::resolve_theme(a.theme_cand) == "light";
    options.horizontal = a.candidate_window_layout == "horizontal";
    // Both font sizes are raised to 12 if the setting is smaller.
    options.font_size = static_cast<float>(std::max(12, a.font_size));
    options.preedit_font_size =
        static_cast<float>(std::max(12, a.candidate_window_preedit_font_size));
    options.font_family = platform::utf8_to_utf16(fonts::resolve_family_name(a.font));
    options.family_resolver = resolve_candidate_font_family;
    // The phonetic font goes in ahead of the configured fallback fonts.
    options.fallback_families.push_back(orvelui::Fonts::kIpaPlusFamily);
    for (const std::string& family : config::resolved_fallback_fonts())
        options.fallback_families.push_back(platform::utf8_to_utf16(family));
    options.text_colour = a.cand_text_color;
    options.preedit_hidden = a.candidate_window_preedit_style == "empty";
    options.fit_content = a.candidate_window_fit_content;
    options.page_size = a.page_size;
    // The 32 on the left and the 32 on the right are the sum in kOuterSides, which the measuring
    // code adds to and takes off card widths. Change them together.
    options.outer_padding = {32, 20, 32, 40};
    options.transparency = !backdrop_unavailable_ && platform::transparency_effects_enabled();
    options.opaque = !host_->Surface().ShowsAlpha();

    const CandidateViewAppearance look = context_->view->Build(options);
    // A rebuild made new visuals, so the expanded rows of the old tree no longer apply. The state
    // goes back to collapsed, here and in the shared flag, before the new tree is installed.
    if (look.rebuilt) {
        ++rebuilds_;
        expanded_ = false;
        Global::set_candidate_window_expanded(false);
        expanded_texts_.clear();
        expanded_base_ = 0;
        expanded_requested_ = 0;
        InstallViewTree();
        appearance_key_ = key;
    }
    // Kept for later calls: the wheel scrolls by row_pitch_, and the sticky measure uses
    // fit_content_ and min_card_width_.
    row_pitch_ = look.expand_row_pitch;
    fit_content_ = look.fit_content;
    min_card_width_ = look.min_width;
    schema2_skin_ = look.schema2_skin;
    backdrop_ = look.backdrop_active;
    card_corner_radius_ = look.metrics.corner_radius;
    if (backdrop_)
        renderer.SetBackdropParams(
            {look.mica, look.backdrop_tint, look.backdrop_luminosity, look.backdrop_opacity});
    // Called with false as well, so a skin without a backdrop switches off the one before it.
    renderer.SetBackdropEnabled(backdrop_);
    context_->menu_background = look.metrics.menu_background;
    context_->menu_border = look.metrics.menu_border;
    context_->menu_text = look.metrics.menu_text;
    context_->menu_hover = look.metrics.menu_hover;

    // Starts from a copy of the current theme, so the fonts and colours not set below keep their
    // values.
    orvelui::Theme theme = orvelui::Theme::Current();
    const std::u16string family =
        a.font.empty() ? std::u16string(u"Microsoft YaHei UI") : platform::utf8_to_utf16(a.font);
    theme.FontFamily = family;
    theme.SecondaryFontFamily = family;
    theme.Colors[0] = {0, 0, 0, 0};
    theme.Colors[1] = look.metrics.background;
    theme.Colors[3] = look.metrics.border;
    theme.Colors[5] = look.metrics.accent;
    theme.Colors[15] = look.metrics.text;
    theme.Colors[16] = look.metrics.number;
    orvelui::Theme::SetCurrent(std::move(theme));
}

// Copies the view's visuals into the context and puts them under a new root. It has to run after
// each rebuild, or layout and painting would go on with the replaced tree.
void CandidateWindowPresenter::InstallViewTree() {
    const CandidateView& view = *context_->view;
    context_->root = view.Root();
    context_->card = view.Card();
    context_->preedit = view.Preedit();
    context_->list = view.MainList();
    context_->pager = view.Pager();
    context_->expand_toggle = view.ExpandToggle();
    context_->expanded_list = view.ExpandList();
    context_->expand_content = view.ExpandContent();
    context_->expanded_viewport = view.ExpandScroller();
    context_->expand_body = view.ExpandBody();
    auto root = std::make_unique<orvelui::VisualRoot>();
    root->SetRootVisual(context_->root);
    context_->window->SetVisualRoot(std::move(root));
}

// Draws one frame and returns true only if it was presented. Show reads the same result from
// last_paint_presented_, which is why it is cleared before the early returns.
bool CandidateWindowPresenter::Paint() {
    last_paint_presented_ = false;
    if (!bound_ || host_ == nullptr || !context_ || !context_->window) return false;
    orvelui::WindowRenderer& renderer = context_->window->Renderer();
    orvelui::Presenter& surface = host_->Surface();
    const orvelui::PixelSize client = surface.ClientSize();
    // An empty client area is drawn as 1 by 1 pixel, so the renderer is never resized to zero.
    const std::uint32_t width = std::max(1u, client.width), height = std::max(1u, client.height);
    // Binding is asked for on each paint, which also brings the renderer back after its resources
    // were released. If it fails with the backdrop on, the backdrop is given up and the bind is
    // tried once more without it.
    if (!renderer.BindWindow(&surface)) {
        if (!renderer.BackdropEnabled()) return false;
        diagnostic_log::log(
            "candidate-d2d backdrop composition unavailable, falling back to swap chain");
        backdrop_ = false;
        // Part of the appearance key and of the options, so later restyles ask for no transparency
        // either.
        backdrop_unavailable_ = true;
        appearance_key_.clear();
        renderer.SetBackdropEnabled(false);
        if (!renderer.BindWindow(&surface)) return false;
        // Restyled at once, transparency off, so that this very frame shows an opaque card.
        RefreshAppearance();
    }
    const auto render_start = std::chrono::steady_clock::now();
    renderer.Resize(width, height);
    renderer.BeginFrame();
    if (!renderer.BeginDraw()) return false;
    // Transparent, so that the room around the card shows what lies behind the window except where
    // the shadow is drawn.
    renderer.Context()->Clear({0, 0, 0, 0});
    if (orvelui::VisualRoot* root = context_->window->Root()) {
        // The card's tree in its own layout, the popups in the whole window.
        const orvelui::SizeF size = orvelui::PixelSizeToDipsAt({width, height}, context_->window->Dpi());
        orvelui::RectF area{0, 0, size.width, size.height};
        // The layout size comes from Place. The origin is zero except while a menu has grown the
        // window to the left or upward. Before the first Place the tree gets the whole client
        // area.
        if (layout_width_ > 0 && layout_height_ > 0) area = {root_origin_.x, root_origin_.y, layout_width_, layout_height_};
        root->UpdateLayout(size, area);
        root->Render(renderer);
    }
    // Follows UpdateLayout, because the card's bounds for this frame are not known earlier.
    if (backdrop_ && context_->card)
        renderer.SetBackdropRect(context_->card->Bounds(), card_corner_radius_);
    std::int32_t hr = renderer.EndDraw();
    last_shown_.stages.render = ms_since(render_start);
    const auto present_start = std::chrono::steady_clock::now();
    // A frame that failed to end is not presented. Either call can report a lost device, and the
    // check below covers both.
    if (hr == 0) hr = renderer.Present();
    last_shown_.stages.present = ms_since(present_start);
    if (orvelui::WindowRenderer::IsDeviceLost(hr)) {
        // The next paint binds again.
        renderer.ReleaseDeviceResources();
        return false;
    }
    last_paint_presented_ = hr == 0;
    // Keeps an animation going: the timer leads to the next paint, which asks for the frame after
    // it.
    ScheduleAnimationFrame();
    return last_paint_presented_;
}

// Passes the hover switch on to the visuals that react to the pointer. The caller keeps
// hover_enabled_ in step.
void CandidateWindowPresenter::SetHover(bool enabled) {
    if (!context_) return;
    if (context_->list) context_->list->SetHoverEnabled(enabled);
    if (context_->pager) context_->pager->SetHoverEnabled(enabled);
    if (context_->expand_body) {
        if (context_->expanded_list) context_->expanded_list->SetHoverEnabled(enabled);
        if (context_->expand_toggle) context_->expand_toggle->SetHoverEnabled(enabled);
    }
}

void CandidateWindowPresenter::Hide() {
    if (host_ == nullptr) return;
    host_->Surface().KillTimer(kCandidateFrameTimer);
    epoch_set_ = false;
    // Cleared before the menu is closed: closing can paint, and that paint would start the frame
    // timer again while shown_ is set.
    shown_ = false;
    CloseContextMenu(false);
    Global::set_candidate_window_shown(false);
    hover_enabled_ = false;
    SetExpanded(false);
    SetHover(false);
    // Presents an empty frame before the window is cloaked, so its surface does not hold the old
    // page when it is uncovered again.
    if (bound_ && context_ && context_->window) {
        orvelui::WindowRenderer& renderer = context_->window->Renderer();
        if (renderer.BindWindow(&host_->Surface()) && renderer.BeginDraw()) {
            renderer.Context()->Clear({0, 0, 0, 0});
            renderer.SetBackdropRect({}, 0);
            std::int32_t hr = renderer.EndDraw();
            if (hr == 0) hr = renderer.Present();
            if (orvelui::WindowRenderer::IsDeviceLost(hr)) renderer.ReleaseDeviceResources();
        }
    }
    host_->SetCloaked(true);
    // Forgets the sizes that carry over from show to show, so the next page is measured and placed
    // as if it were the first.
    surface_width_ = surface_height_ = 0;
    content_signature_.clear();
    sticky_width_ = sticky_height_ = 0;
    tallest_height_ = monitors::kDefaultCandidateHeight;
    // Place compares the window's top with this coordinate to tell a parked window from one on the
    // screen.
    host_->MoveTo({0, monitors::kOffscreenCoordinate});
}

// Sets the frame timer for the earlier of two due times, the renderer's own and the visual tree's.
// If neither has one, the timer is stopped.
void CandidateWindowPresenter::ScheduleAnimationFrame() {
    if (host_ == nullptr || !context_ || !context_->window) return;
    std::optional<orvelui::SteadyNs> due = context_->window->Renderer().NextFrameDue();
    if (const orvelui::VisualRoot* root = context_->window->Root()) {
        if (const auto root_due = root->NextAnimationFrame())
            due = due ? std::min(*due, *root_due) : *root_due;
    }
    const auto elapse = FrameTimerElapse(due, context_->window->TimeSource().Now());
    // Without these conditions a hidden window would keep painting, and so would one in the middle
    // of its own move. In those cases a timer still running is stopped too.
    if (elapse && !in_own_move_ && shown_ && host_->Visible())
        host_->Surface().SetTimer(kCandidateFrameTimer, *elapse);
    else
        host_->Surface().KillTimer(kCandidateFrameTimer);
}

CandidateViewCallbacks CandidateWindowPresenter::MakeCallbacks() {
    // A click selects from the page that was painted, never from a newer one nobody saw. A show
    // of the same page again raises that generation without drawing: the click still counts.
    constexpr std::uint32_t kSelect = 0, kSecondZone = 1;
    // The callbacks capture this; the view that holds them belongs to the context and so goes away
    // with the presenter.
    CandidateViewCallbacks callbacks;
    // Rows count from 0 here and from 1 in the posted action, so the first row sends 1.
    callbacks.OnCandidateInvoked = [this](std::size_t row) {
        if (host_ != nullptr)
            lifecycle::post_candidate_action(kSelect, static_cast<std::uint32_t>(row + 1), 0,
                                             Global::painted_generation());
    };
    callbacks.OnCandidateSecondZone = [this](std::size_t row) {
        if (host_ != nullptr)
            lifecycle::post_candidate_action(kSecondZone, static_cast<std::uint32_t>(row + 1), 0,
                                             Global::painted_generation());
    };
    callbacks.OnCandidateRightClick = [this](std::size_t row, const orvelui::PixelPoint& point) {
        ShowContextMenu(row, point);
    };
    // Posted so that the click handler is done before the page changes. The first value is 1 for
    // down and 0 for up.
    callbacks.OnPageArrow = [this](bool down) {
        if (host_ != nullptr) host_->Post(platform::kPageArrowMessage, down ? 1 : 0, 1);
    };
    callbacks.OnExpandToggle = [this] {
        if (host_ != nullptr) host_->Post(platform::kExpandToggleMessage);
    };
    callbacks.OnExpandedCandidateInvoked = [this](std::size_t row) {
        // A row past the texts held now is ignored, so a click on a list that is being replaced
        // cannot read outside the vector.
        if (host_ == nullptr || row >= expanded_texts_.size()) return;
        // The receiver owns the copy; an undelivered one is freed by the queue.
        auto* text = new std::u16string(expanded_texts_[row]);
        // The index counts on from the start of the expanded rows: with a base of 9, row 2 is sent
        // as 11. The text goes along with it.
        host_->Post(platform::kSelectCandidateTextMessage, expanded_base_ + row, reinterpret_cast<std::intptr_t>(text));
    };
    return callbacks;
}

// Handles the host window's messages for the card. True means the message is dealt with; false
// leaves it to the caller, as for a foreign timer or a wheel turn with paging switched off.
bool CandidateWindowPresenter::HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    if (!bound_ || host_ == nullptr || !context_ || !context_->window) return false;
    orvelui::Window& window = *context_->window;
    switch (message) {
        // Claimed without drawing, since Paint clears the whole frame itself and an erase in
        // between would flicker.
        case platform::wm::erase_background: return true;
        case platform::wm::timer:
            if (wparam != kCandidateFrameTimer) return false;
            // A Windows timer repeats until it is stopped; Paint sets it again if another frame is
            // due.
            host_->Surface().KillTimer(kCandidateFrameTimer);
            if (shown_ && !in_own_move_) Paint();
            return true;
        case platform::wm::mouse_move: {
            const orvelui::PixelPoint point = orvelui::wm::PointOfParam(lparam);
            // A window that opened under a resting pointer shows no hover until it moved 2 px.
            if (!hover_enabled_) {
                if (const std::optional<orvelui::PixelPoint> at = host_->Surface().CursorPosition()) {
                    const std::int64_t dx = at->x - cursor_at_show_.x, dy = at->y - cursor_at_show_.y;
                    // Compares squared distances: 2 px straight gives 4 and counts, while one
                    // pixel both ways gives 2 and does not.
                    if (dx * dx + dy * dy > 3) {
                        hover_enabled_ = true;
                        SetHover(true);
                    }
                }
            }
            // Before hover starts, only an open menu follows the pointer.
            if (!hover_enabled_ && !menu_open_) return true;
            // Checked before the toolkit sees the move, with the rows where the last frame drew
            // them.
            if (hover_enabled_) NoteHoveredPage(point);
            window.HandleMessage(message, wparam, lparam);
            Paint();
            return true;
        }
        // Passed on whether or not hover has begun, so a click counts even if the pointer has
        // rested since the window opened.
        case platform::wm::lbutton_down:
        case platform::wm::lbutton_up:
        case platform::wm::rbutton_up:
        case platform::wm::mouse_leave:
            window.HandleMessage(message, wparam, lparam);
            Paint();
            return true;
        case platform::wm::mouse_wheel: {
            // The delta is a signed 16-bit value in the high word. Without the cast a turn of -120
            // would be read as 65416.
            const int delta = static_cast<std::int16_t>(orvelui::wm::HighWord(wparam));
            // With the rows expanded the wheel scrolls them, whatever the paging setting says. The
            // accumulator is cleared so that a remainder from before does not turn a page after
            // collapsing.
            if (context_->expand_body && expanded_) {
                wheel_accumulator_ = 0;
                // A turn of the wheel over an open menu only closes it.
                if (shown_ && menu_open_) {
                    CloseContextMenu(true);
                } else if (shown_ && context_->expanded_viewport) {
                    orvelui::ScrollViewer& viewport = *context_->expanded_viewport;
                    // Scrolls in proportion to the delta: 120 moves one row pitch up and -60 moves
                    // half a pitch down.
                    viewport.ScrollTo(viewport.VerticalOffset() - static_cast<float>(delta) / 120.0f * row_pitch_);
                    RequestMoreExpandedRows();
                    Paint();
                }
                return true;
            }
            // Tested after the expanded case, so it governs paging alone.
            if (!config::current_settings()->general.paging_mouse_wheel) {
                wheel_accumulator_ = 0;
                return false;
            }
            if (!shown_) {
                wheel_accumulator_ = 0;
                return true;
            }
            if (menu_open_) {
                wheel_accumulator_ = 0;
                CloseContextMenu(true);
                return true;
            }
            const int steps = AccumulateWheelSteps(wheel_accumulator_, delta);
            // Turned away from the user: the previous page.
            if (steps > 0) host_->Post(platform::kWheelPageMessage, 0, steps);
            // The direction is in the first value, 1 for the next page, and the count is sent as a
            // positive number.
            if (steps < 0) host_->Post(platform::kWheelPageMessage, 1, -steps);
            return true;
        }
        case platform::kExpandToggleMessage:
            if (!context_->expand_body || !shown_) return true;
            // Collapsing goes through SetExpanded, which clears the rows. Expanding sets the flags
            // and asks for rows; the content itself opens in FillCandidateRows once there are
            // some.
            if (expanded_) {
                SetExpanded(false);
            } else {
                expanded_ = true;
                Global::set_candidate_window_expanded(true);
                if (context_->expand_toggle) context_->expand_toggle->SetExpanded(true);
                // No row count equals -1, so RequestMoreExpandedRows is not held back by an
                // earlier request.
                expanded_requested_ = -1;
                host_->Post(platform::kLoadMoreCandidatesMessage);
            }
            // Lays the card out again at the same caret, as its height changes with the state.
            Show(last_anchor_);
            return true;
        default: return false;
    }
}

// Tells the session once per painted generation that the pointer has reached a candidate. Moves
// over the preedit line or the space between rows do not count.
void CandidateWindowPresenter::NoteHoveredPage(orvelui::PixelPoint point) {
    const std::uint64_t rendered = Global::painted_generation();
    if (rendered == 0 || rendered == hover_generation_ || !context_->list) return;
    // Item rects are in DIPs, so the point is converted before it is compared.
    const orvelui::PointF at = context_->window->PixelsToDips(point);
    for (std::size_t row = 0; row < context_->list->ItemCount(); ++row) {
        const orvelui::RectF r = context_->list->ItemRect(row);
        if (at.x >= r.x && at.x < r.x + r.width && at.y >= r.y && at.y < r.y + r.height) {
            // The pointer on a row: the page on the screen is being looked at.
            Global::note_rendered_page(rendered);
            hover_generation_ = rendered;
            return;
        }
    }
}

// Finds the first item with this label in the open menu or its submenu. The pointer is not owned
// and ends with the menu.
orvelui::MenuFlyoutItem* CandidateWindowPresenter::ContextMenuItem(std::u16string_view text) const {
    if (!context_) return nullptr;
    for (const auto& item : context_->menu_items)
        if (item->Text() == text) return item.get();
    return nullptr;
}

// Builds the menu and its submenu for one row, grows the window to hold them and opens the menu.
// The window has to grow before the popup opens, because that step also sets the popup's anchor
// and offsets.
void CandidateWindowPresenter::ShowContextMenu(std::size_t row, orvelui::PixelPoint point) {
    if (host_ == nullptr || !context_ || !context_->list || !context_->window) return;
    // A menu open already gave the window another origin: the point keeps its place on the screen.
    const std::optional<orvelui::PixelRect> before = host_->ScreenRect();
    CloseContextMenu(true);
    // If the window's left edge goes from 60 back to 100, a point at x 50 becomes 10; both are 110
    // on the screen.
    if (const std::optional<orvelui::PixelRect> after = host_->ScreenRect(); before && after)
        point = {point.x + before->left - after->left, point.y + before->top - after->top};
    const Global::PageSnapshotPtr snapshot = Global::load_page_snapshot();
    // The snapshot is loaded now and may have fewer rows than the page on the screen, so the row
    // is checked before it is used.
    const bool in_page = row < snapshot->items.size();
    // The pronunciation page has no menu.
    if (in_page && snapshot->items[row].pronunciation_choice) return;
    // Opening a menu on a row shows that the page has been seen, as hovering does in
    // NoteHoveredPage.
    Global::note_rendered_page(Global::painted_generation());
    const std::u16string text = row < snapshot->texts.size() ? snapshot->texts[row] : std::u16string();
    const auto slot = static_cast<std::uintptr_t>(row + 1);
    Context& c = *context_;
    c.menu_items.clear();
    // Registers the item in menu_items as well, which is where ContextMenuItem looks, and gives it
    // the skin's colours.
    const auto make_menu_item = [&](std::u16string label, bool arrow, std::function<void()> on_click) {
        auto item = std::make_shared<orvelui::MenuFlyoutItem>(std::move(label), arrow);
        item->SetColors(c.menu_text, c.menu_hover);
        if (on_click) item->SetOnClick(std::move(on_click));
        c.menu_items.push_back(item);
        return item;
    };
    // Each action closes the menu first: the window gets its size back before the engine answers.
    const auto post_closing = [this](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
        return [this, message, wparam, lparam] {
            CloseContextMenu(true);
            host_->Post(message, wparam, lparam);
        };
    };
    auto menu = std::make_shared<orvelui::StackPanel>(0);
    if (in_page && snapshot->items[row].has_alternatives) {
        // Taken when the menu opens, so the action still names this page if a newer one arrives
        // before the click.
        const std::uint64_t generation = snapshot->generation;
        menu->AddChild(make_menu_item(u"切换读音", false, [this, slot, generation] {
            CloseContextMenu(true);
            constexpr std::uint32_t kSwitchReading = 2;
            lifecycle::post_candidate_action(kSwitchReading, static_cast<std::uint32_t>(slot), 0, generation);
        }));
    }
    auto top = make_menu_item(u"置顶", false, post_closing(platform::kMoveCandidateToTopMessage, slot, 0));
    // The submenu belongs to the pin item alone; moving onto this neighbour closes it.
    top->SetOnHoverChanged([this](bool on) {
        if (on) CloseSubmenu();
    });
    menu->AddChild(top);
    // Has no click action: hovering it opens the submenu that holds the positions.
    c.pin_item = make_menu_item(u"固定排位", true, nullptr);
    c.pin_item->SetOnHoverChanged([this](bool on) {
        if (on) OpenSubmenu();
    });
    menu->AddChild(c.pin_item);
    // A text of exactly one character gets no delete item. Code points are counted because a
    // character outside the basic plane takes two UTF-16 units and would otherwise pass for a
    // longer text.
    if (platform::code_point_count(text) != 1) {
        auto remove = make_menu_item(u"删除", false, post_closing(platform::kDeleteCandidateMessage, slot, 0));
        remove->SetOnHoverChanged([this](bool on) {
            if (on) CloseSubmenu();
        });
        menu->AddChild(remove);
    }
    auto submenu = std::make_shared<orvelui::StackPanel>(0);
    // The candidate's slot goes in the first value and the wanted position, 1 to 5, in the second.
    for (int position = 1; position <= 5; ++position)
        submenu->AddChild(make_menu_item(u"第 " + platform::utf8_to_utf16(std::to_string(position)) + u" 位", false,
                                         post_closing(platform::kFixCandidatePositionMessage, slot, position)));
    auto separator = std::make_shared<orvelui::MenuSeparator>();
    orvelui::ColorF faint = c.menu_text;
    // The text colour at an eighth of full opacity, so the separator suits light and dark skins
    // alike.
    faint.a = 0.125f;
    separator->SetColor(faint);
    submenu->AddChild(separator);
    submenu->AddChild(make_menu_item(u"取消固定", false, post_closing(platform::kUnfixCandidatePositionMessage, slot, 0)));

    c.menu_popup = std::make_shared<orvelui::Popup>(menu);
    style_menu_popup(*c.menu_popup, c.menu_background, c.menu_border, kMenuWidth);
    c.submenu_popup = std::make_shared<orvelui::Popup>(submenu);
    style_menu_popup(*c.submenu_popup, c.menu_background, c.menu_border, kSubmenuWidth);
    // Comes after both popups exist: it measures the submenu too, so that the window already has
    // room for it when it opens.
    GrowWindowForMenu(point);
    if (orvelui::VisualRoot* root = c.window->Root())
        root->OpenPopup(c.menu_popup, [this] { CloseContextMenu(true); });
    menu_open_ = true;
    Paint();
}

// Opens beside the pin item in the place GrowWindowForMenu chose. It returns if the submenu is
// open already, so moving about on the item does not open it twice.
void CandidateWindowPresenter::OpenSubmenu() {
    if (!context_ || !context_->window || !context_->submenu_popup || !context_->pin_item || submenu_open_) return;
    const orvelui::RectF item = context_->pin_item->Bounds();
    // An item without a size has not been arranged yet and cannot serve as an anchor.
    if (item.width < 1 || item.height < 1) return;
    context_->submenu_popup->SetAnchorRect(item);
    // At the item's far edge, 2 DIPs over it, on the side with room; raised to end on the work area.
    const float reach = kSubmenuOverlap / 2;
    context_->submenu_popup->SetPlacement(orvelui::Popup::kBelowWithoutFlip);
    // For an item 104 wide and a reach of 2, the submenu starts 102 from the item's left edge on
    // the right side, or 94 before it on the left. The popup is placed below its anchor, so taking
    // off the item's height lines up their tops before the shift.
    context_->submenu_popup->SetOffsets(submenu_left_ ? reach - kSubmenuWidth : item.width - reach,
                                        submenu_shift_ - item.height);
    if (orvelui::VisualRoot* root = context_->window->Root())
        root->OpenPopup(context_->submenu_popup, [this] { submenu_open_ = false; });
    submenu_open_ = true;
}

// Closes the submenu and leaves the menu open. The toolkit is first told that the pointer left, so
// no hover stays on an item that is about to go.
void CandidateWindowPresenter::CloseSubmenu() {
    if (!context_ || !context_->submenu_popup || !submenu_open_) return;
    context_->window->HandleMessage(platform::wm::mouse_leave, 0, 0);
    if (orvelui::VisualRoot* root = context_->window->Root()) root->ClosePopup(context_->submenu_popup.get(), false);
    submenu_open_ = false;
    Paint();
}

// Removes both popups and resets what belongs to them. With restore the window gets back the rect
// it had before the menu; Hide and Show pass false because they place the window themselves.
// Without an open menu it does not paint.
void CandidateWindowPresenter::CloseContextMenu(bool restore) {
    bool repaint = false;
    if (context_ && (context_->menu_popup || context_->submenu_popup)) {
        context_->window->HandleMessage(platform::wm::mouse_leave, 0, 0);
        context_->window->SetFocusedVisual(nullptr);
        repaint = true;
        if (orvelui::VisualRoot* root = context_->window->Root()) {
            if (context_->submenu_popup) root->ClosePopup(context_->submenu_popup.get(), false);
            if (context_->menu_popup) root->ClosePopup(context_->menu_popup.get(), false);
        }
    }
    menu_open_ = submenu_open_ = false;
    if (context_) {
        context_->pin_item.reset();
        context_->menu_popup.reset();
        context_->submenu_popup.reset();
        context_->menu_items.clear();
    }
    // The window's origin is its own again, so the tree goes back to its corner. Left as it was,
    // the next paint would draw the card shifted.
    root_origin_ = {};
    if (restore && host_ != nullptr && saved_rect_) {
        const orvelui::PixelRect r = *saved_rect_;
        host_->SetBounds({r.left, r.top}, {static_cast<std::uint32_t>(r.right - r.left),
                                           static_cast<std::uint32_t>(r.bottom - r.top)});
    }
    // Dropped even when it was not used, or a later menu would put the window back to an outdated
    // place.
    saved_rect_.reset();
    // Painted last, once the window has its size and the tree its origin.
    if (repaint) Paint();
}

// The popups are drawn inside the candidate window, so it has to cover the card, the menu and the
// submenu together. This asks PlaceContextMenu for their places, sets the popups to them and
// resizes the window.
void CandidateWindowPresenter::GrowWindowForMenu(orvelui::PixelPoint point) {
    if (host_ == nullptr || !context_ || !context_->window || !context_->menu_popup || !context_->submenu_popup) return;
    Context& c = *context_;
    const std::optional<orvelui::PixelRect> rect = host_->ScreenRect();
    if (!rect) return;
    // An already saved rect is kept, since the current one may be the grown window.
    if (!saved_rect_) saved_rect_ = rect;
    const float dpi = c.window->Dpi();
    const float s = dpi / 96;
    const orvelui::PointF at = c.window->PixelsToDips(point);
    ContextMenuInput in;
    in.client = orvelui::PixelSizeToDipsAt(host_->Surface().ClientSize(), dpi);
    in.click = at;
    // The work area is converted to DIPs measured from the window's corner, like the other inputs.
    // At a scale of 1.5 a window 300 px from its left edge sees that edge at -200. Without a
    // monitor in.work keeps its default.
    if (const auto monitor = monitors::MonitorNearestRect({rect->left, rect->top, rect->right, rect->bottom})) {
        const monitors::Rect& w = monitor->work_area;
        in.work = orvelui::RectF{(w.left - rect->left) / s, (w.top - rect->top) / s, w.width() / s, w.height() / s};
    }
    // The popups' sizes and where the submenu's item lies in its menu.
    in.menu = c.menu_popup->Measure({kMenuWidth, 4096});
    // Arranged at its measured size only to give the pin item bounds; its top tells the placement
    // where the submenu should line up.
    c.menu_popup->Arrange({0, 0, in.menu.width, in.menu.height});
    in.pin_top = c.pin_item ? c.pin_item->Bounds().y : 0;
    in.submenu = c.submenu_popup->Measure({kSubmenuWidth, 4096});
    const ContextMenuLayout placed = PlaceContextMenu(in);

    // Whole pixels: the window grows outward, and the tree keeps its place on the screen.
    const auto left = static_cast<std::int32_t>(std::floor(placed.window.x * s));
    // Left and top round down while right and bottom round up, so no part is cut off. At a scale
    // of 1.5, -10.5 DIPs become -15.75 px and then -16.
    const auto top = static_cast<std::int32_t>(std::floor(placed.window.y * s));
    const auto right = static_cast<std::int32_t>(std::ceil((placed.window.x + placed.window.width) * s));
    const auto bottom = static_cast<std::int32_t>(std::ceil((placed.window.y + placed.window.height) * s));
    // The tree is moved by as much as the window grows to the left and upward. With left at -16
    // and a scale of 1.5 that is about 10.67 DIPs, and the card stays where it was on the screen.
    root_origin_ = {static_cast<float>(-left) / s, static_cast<float>(-top) / s};
    // The anchor is the click in the grown window. The offsets below are taken against the click
    // in the old coordinates, which the placement also uses, so the shift does not enter them
    // twice.
    c.menu_popup->SetAnchorRect({at.x + root_origin_.x, at.y + root_origin_.y, 1, 1});
    c.menu_popup->SetPlacement(orvelui::Popup::kBelowWithoutFlip);
    c.menu_popup->SetOffsets(placed.menu.x - at.x, placed.menu.y - (at.y + kContextMenuDrop));
    // Kept for OpenSubmenu, which runs later, when the pin item is hovered.
    submenu_left_ = placed.submenu_left;
    submenu_shift_ = placed.submenu_shift;
    if (diagnostic_log::enabled()) {
        const auto screen = [&](const orvelui::RectF& r) {
            return fmt::format("({},{})-({},{})", rect->left + std::lround(r.x * s), rect->top + std::lround(r.y * s),
                               rect->left + std::lround((r.x + r.width) * s), rect->top + std::lround((r.y + r.height) * s));
        };
        const orvelui::RectF pin{placed.menu.x, placed.menu.y + in.pin_top, placed.menu.width,
                                 c.pin_item ? c.pin_item->Bounds().height : 0};
        diagnostic_log::log("candidate-menu open menu={} pin={} submenu={} side={}", screen(placed.menu), screen(pin),
                            screen(placed.submenu), placed.submenu_left ? "left" : "right");
    }
    const orvelui::PixelSize client = host_->Surface().ClientSize();
    // The menus already fit, so the window is not resized.
    if (left == 0 && top == 0 && static_cast<std::uint32_t>(right) == client.width &&
        static_cast<std::uint32_t>(bottom) == client.height)
        return;
    host_->SetBounds({rect->left + left, rect->top + top},
                     {static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)});
}

// Paints for the frame timer and reports other timers as not handled. Paint sets or stops the
// timer when it finishes a frame.
bool CandidateWindowPresenter::OnTimer(std::uintptr_t timer_id) {
    if (timer_id != kCandidateFrameTimer) return false;
    if (!in_own_move_) Paint();
    return true;
}

// Sets the state here, in the session and on the toggle. Collapsing also empties the held rows and
// scrolls to the top; expanding adds no rows, which come with the next FillCandidateRows.
void CandidateWindowPresenter::SetExpanded(bool on) {
    expanded_ = on;
    Global::set_candidate_window_expanded(on);
    if (!on) {
        expanded_texts_.clear();
        expanded_base_ = 0;
        expanded_requested_ = 0;
    }
    if (!context_ || !context_->expand_body) return;
    if (context_->expand_toggle) context_->expand_toggle->SetExpanded(on);
    if (!on) {
        if (context_->expanded_list) context_->expanded_list->ClearItems();
        if (context_->expand_content) context_->expand_content->SetExpanded(false);
        if (context_->expanded_viewport) context_->expanded_viewport->ScrollTo(0);
    }
}

// Asks for more rows when less than about one and a half rows are left below the visible part, and
// once per number of rows held. With 20 rows it notes 20 and asks; further scrolling is silent
// until the number changes. If no more rows come, the request is not repeated.
void CandidateWindowPresenter::RequestMoreExpandedRows() {
    if (!expanded_ || !context_ || !context_->expanded_viewport || host_ == nullptr) return;
    const orvelui::ScrollViewer& viewport = *context_->expanded_viewport;
    const auto held = static_cast<std::int64_t>(expanded_texts_.size());
    if (viewport.ScrollableHeight() - viewport.VerticalOffset() <= 1.5f * row_pitch_ &&
        held != expanded_requested_) {
        expanded_requested_ = held;
        host_->Post(platform::kLoadMoreCandidatesMessage);
    }
}

// Turns the snapshot into list rows, sets the selection and the page arrows and, with an expand
// panel, fills the further rows. Returns the generation of the page it filled, which Show reports
// after a successful paint.
std::uint64_t CandidateWindowPresenter::FillCandidateRows(const Global::CandidatePageSnapshot& snapshot) {
    const bool translations = config::current_settings()->general.candidate_translations;
    std::vector<orvelui::CandidateListItem> rows;
    rows.reserve(snapshot.items.size());
    for (std::size_t i = 0; i < snapshot.items.size(); ++i) {
        const Global::CandidatePageItem& item = snapshot.items[i];
        orvelui::CandidateListItem row;
        // A page with a hint shows no digits, except on rows that offer a pronunciation to choose.
        if (snapshot.hint.empty() || item.pronunciation_choice)
            row.Label = platform::utf8_to_utf16(std::to_string(i + 1));
        row.Text = platform::utf8_to_utf16(item.text + item.tone_pinyin);
        if (item.ipa_mode) row.TextFontFamily = orvelui::Fonts::kIpaPlusFamily;
        row.Comment = platform::utf8_to_utf16(item.annotation);
        // One kind of annotation per row: the reading prompt first, then the phonetic text, then
        // the translation. The setting for translations affects just the last.
        if (item.needs_choice) {
            row.Annotation = kReadingPrompt;
            row.AnnotationOnOwnLine = true;
        } else if (!item.ipa.empty()) {
            row.Annotation = platform::utf8_to_utf16(item.ipa);
            row.AnnotationFontFamily = orvelui::Fonts::kIpaPlusFamily;
            row.AnnotationOnOwnLine = true;
        } else if (translations) {
            for (const candidate_markup::GlossRun& run :
                 candidate_markup::split_gloss(item.gloss)) {
                const std::u16string text = platform::utf8_to_utf16(run.text);
                // Spans are counted in UTF-16 units from the start of the annotation, so this has
                // to run before the text is appended. After "ab", a separator of two units starts
                // at 2. Plain text gets no span.
                if (run.kind != candidate_markup::GlossRunKind::Text)
                    row.AnnotationSpans.push_back(
                        {static_cast<std::uint32_t>(row.Annotation.size()),
                         static_cast<std::uint32_t>(text.size()),
                         run.kind == candidate_markup::GlossRunKind::Separator
                             ? orvelui::AnnotationSpan::kSeparator
                             : 0u});
                row.Annotation += text;
            }
        }
        rows.push_back(std::move(row));
    }
    const std::size_t count = rows.size();
    context_->list->SetItems(std::move(rows));
    // A negative index, meaning no highlight, selects the first row.
    context_->list->SetSelectedIndex(
        static_cast<std::size_t>(std::max(0, snapshot.highlighted_index)));
    if (context_->pager)
        context_->pager->SetEnabledParts(snapshot.has_previous_page, snapshot.has_next_page);

    if (context_->expand_body) {
        // Stays empty while collapsed, and the calls at the end then clear the list and close the
        // content.
        std::vector<orvelui::CandidateListItem> more;
        if (expanded_) {
            const auto base =
                static_cast<std::uint32_t>(std::max(0, snapshot.first_expanded_index));
            // A different base, a different first text or an empty list on either side means other
            // rows than before, so the view goes to the top and may ask for more at once. Rows
            // merely added at the end keep the scroll position.
            if (expanded_base_ != base || expanded_texts_.empty() ||
                snapshot.expanded_texts.empty() ||
                expanded_texts_.front() != snapshot.expanded_texts.front()) {
                context_->expanded_viewport->ScrollTo(0);
                expanded_requested_ = -1;
            }
            expanded_base_ = base;
            expanded_texts_ = snapshot.expanded_texts;
            // The further rows are bare texts, so the mode of the page's first item decides the
            // font for them.
            const bool ipa = !snapshot.items.empty() && snapshot.items.front().ipa_mode;
            for (const std::u16string& text : expanded_texts_) {
                orvelui::CandidateListItem row;
                row.Text = text;
                if (ipa) row.TextFontFamily = orvelui::Fonts::kIpaPlusFamily;
                more.push_back(std::move(row));
            }
        }
        // The content opens only when there are rows, while the toggle follows expanded_ and
        // already points up while they are being loaded.
        const bool any = !more.empty();
        context_->expanded_list->SetItems(std::move(more));
        context_->expand_content->SetExpanded(any);
        context_->expand_toggle->SetExpanded(expanded_);
    }
    last_shown_.rows = count;
    return snapshot.generation;
}

// Measures the tree within the limits, raises the result to the smallest card with its outer room
// and to a height of 36, and arranges it at that size. The arrange is needed because the callers
// read the card's and the rows' bounds next.
orvelui::SizeF CandidateWindowPresenter::MeasureCandidateCard(float max_width, float max_height) {
    orvelui::Visual& root = *context_->root;
    // Forces a fresh measure, since contents and minimum sizes may have changed under the same
    // limits.
    root.InvalidateMeasure();
    const orvelui::SizeF desired = root.Measure({max_width, max_height});
    const orvelui::SizeF content{std::max(desired.width, min_card_width_ + kOuterSides),
                                 std::max(desired.height, 36.0f)};
    root.InvalidateArrange();
    root.Arrange({0, 0, content.width, content.height});
    return content;
}

// The preedit line: the composition with its caret, then the page's hint under it. Returns the
// composition with the caret marker, which tells one content from another.
std::u16string CandidateWindowPresenter::FillPreeditLine(const Global::CandidatePageSnapshot& page) {
    const std::u16string& hint = page.hint;
    const auto settings = config::current_settings();
    const bool preedit_hidden = settings->appearance.candidate_window_preedit_style == "empty";
    std::u16string text;
    std::size_t caret = 0;
    // Returned as it came even when the preedit is hidden, so the signature still changes with the
    // composition.
    std::u16string with_caret = page.preedit;
    if (!preedit_hidden) {
        text = with_caret;
        // The marker's position becomes the caret and the marker is taken out. Written with | as
        // the marker, ni|hao becomes nihao with the caret at 2. Without a marker the caret goes to
        // the end.
        const std::size_t marker = text.find(preedit::kCaretMarker);
        caret = marker == std::u16string::npos ? text.size() : marker;
        if (marker != std::u16string::npos) text.erase(marker, 1);
    }
    if (!hint.empty()) {
        // Added after the caret was found, so the hint does not move it.
        if (!text.empty()) text += u"\n";
        text += hint;
    }
    orvelui::TextBlock& preedit_line = *context_->preedit;
    const bool empty = text.empty();
    preedit_line.SetText(std::move(text));
    // An empty line collapses to no height only when the preedit is hidden; otherwise it keeps its
    // natural height and shows the caret at the start.
    if (!empty) {
        preedit_line.ClearHeight();
        preedit_line.ShowCaretAt(caret);
    } else if (preedit_hidden) {
        preedit_line.HideCaret();
        preedit_line.SetHeight(0);
    } else {
        preedit_line.ClearHeight();
        preedit_line.ShowCaretAt(0);
    }
    return with_caret;
}

// Measures the card and keeps it from shrinking while the same content is shown, so the window
// does not jump as the selection moves; new content starts from its own size.
orvelui::SizeF CandidateWindowPresenter::MeasureStickyCard(float max_width, float max_height,
                                                           std::u16string signature) {
    orvelui::Card* card = context_->card.get();
    if (card != nullptr) {
        // The first pass runs without the kept sizes, so the bounds read below are the card's
        // natural ones.
        card->SetMinWidth(min_card_width_);
        card->ClearMinHeight();
    }
    orvelui::SizeF content = MeasureCandidateCard(max_width, max_height);
    if (card == nullptr) return content;
    // Other content forgets the kept size, and the viewport goes back to its top.
    if (signature != content_signature_) {
        if (const auto& viewport = context_->view->Viewport()) viewport->ScrollTo(0);
        content_signature_ = std::move(signature);
        sticky_width_ = sticky_height_ = 0;
    }
    const float w = card->Bounds().width, h = card->Bounds().height;
    // A fitting card takes its natural width. Otherwise the kept width applies within the limit:
    // after 300, a natural 250 stays at 300, 320 grows to 320, and 200 is taken as it is because
    // it lies below 210. The height on its own line is kept in both modes.
    const float width = fit_content_ ? w
                                     : std::min(std::max(max_width - kOuterSides, min_card_width_),
                                                sticky_extent(sticky_width_, w));
    sticky_width_ = width;
    sticky_height_ = sticky_extent(sticky_height_, h);
    // A second pass is needed only if a kept size exceeds the natural one by more than half a DIP.
    // It stretches the card through its minimum sizes.
    if (width > w + 0.5f || sticky_height_ > h + 0.5f) {
        card->SetMinWidth(std::max(width, min_card_width_));
        card->SetMinHeight(sticky_height_);
        content = MeasureCandidateCard(max_width, max_height);
    }
    return content;
}

void CandidateWindowPresenter::MarkShown() {
    shown_ = true;
    Global::set_candidate_window_visible(true);
    Global::set_candidate_window_shown(true);
}

// Shows the latest published page; the other overload takes a page the caller already holds.
void CandidateWindowPresenter::Show(orvelui::PixelPoint anchor) { Show(anchor, Global::load_page_snapshot()); }

// Fills, measures, places and paints one page. Null pages and an unbound window are ignored. The
// steps depend on their order: the appearance may replace the tree that is filled, and the
// placement needs the measured card.
void CandidateWindowPresenter::Show(orvelui::PixelPoint anchor, Global::PageSnapshotPtr page) {
    if (!bound_ || host_ == nullptr || !context_ || !context_->root || !page) return;
    orvelui::WindowRenderer& renderer = context_->window->Renderer();
    // This coordinate stands for a caret that could not be found. The window counts as shown but
    // stays cloaked, nothing is painted or reported, and last_anchor_ keeps the last usable place.
    if (anchor.y == monitors::kOffscreenCoordinate) {
        CloseContextMenu(false);
        host_->Surface().KillTimer(kCandidateFrameTimer);
        host_->SetCloaked(true);
        MarkShown();
        diagnostic_log::log("candidate-d2d show deferred: no usable caret anchor ({},{})", anchor.x,
                            anchor.y);
        return;
    }
    last_anchor_ = anchor;
    // The rect from before the menu is not restored, since Place sets a new one below.
    CloseContextMenu(false);
    auto stage_start = std::chrono::steady_clock::now();
    RefreshAppearance();
    last_shown_.stages.appearance = ms_since(stage_start);
    stage_start = std::chrono::steady_clock::now();
    // Client-area animation counts as on here.
    renderer.SetAnimationsEnabled(schema2_skin_);
    // The epoch is set once per appearance of the window; Hide and a restyle clear it. Turning
    // pages therefore does not start the animations over.
    if (!epoch_set_) {
        renderer.SetAnimationEpoch(renderer.TimeSource().Now());
        epoch_set_ = true;
    }

    const Global::CandidatePageSnapshot& snapshot = *page;
    // The preedit with its caret and the page number, such as ni#0, tell one content from another.
    // The highlighted row is left out on purpose of the rule: moving the selection keeps the
    // card's size.
    std::u16string signature = FillPreeditLine(snapshot) + u"#" +
                               platform::utf8_to_utf16(std::to_string(snapshot.page_index));
    if (expanded_) signature += u"#expanded";
    const std::uint64_t generation = FillCandidateRows(snapshot);
    last_shown_.stages.fill = ms_since(stage_start);
    SetHover(hover_enabled_);

    const float scale = monitors::CaretScale({anchor.x, anchor.y}).scale;
    const monitors::MonitorMetrics metrics =
        candidate_placement_metrics({anchor.x, anchor.y}, scale);
    // Metrics of 1 or less give no usable limit, so fixed limits of 480 by 640 take their place.
    const float max_width = metrics.half_width > 1 ? static_cast<float>(metrics.half_width) : 480;
    const float max_height =
        metrics.half_height > 1 ? static_cast<float>(metrics.half_height) : 640;
    stage_start = std::chrono::steady_clock::now();
    const orvelui::SizeF content = MeasureStickyCard(max_width, max_height, std::move(signature));
    last_shown_.stages.measure = ms_since(stage_start);
    // The visuals keep the state set above, but the next mouse move has to leave the position
    // recorded below before hover is switched on again.
    hover_enabled_ = false;
    // Has to follow the measure, which arranges the rows and may scroll a new page to its top.
    if (const auto& viewport = context_->view->Viewport())
        viewport->BringIntoView(context_->list->ItemRect(context_->list->SelectedIndex()));
    cursor_at_show_ = host_->Surface().CursorPosition().value_or(orvelui::PixelPoint{0, 0});
    const orvelui::Card* card = context_->card.get();
    const orvelui::PointF card_origin =
        card != nullptr ? orvelui::PointF{card->Bounds().x, card->Bounds().y} : orvelui::PointF{};
    Place(anchor, content, card_origin, scale, metrics);
    MarkShown();
    RequestMoreExpandedRows();
    // On a first show the paint inside Place ran before shown_ was set, so its request for the
    // next frame was dropped. This one takes its place.
    ScheduleAnimationFrame();
    last_shown_.generation = generation;
    last_shown_.presented = last_paint_presented_;
    // Reported only for a frame that reached the screen: a digit then selects from what was seen.
    if (last_paint_presented_) {
        Global::note_painted_generation(generation);
        Global::note_rendered_page(generation);
    }
}

// Lets PlaceCandidateCard work out the window's rect, then applies scale, size, frame and position
// in that order and uncovers the window last.
void CandidateWindowPresenter::Place(orvelui::PixelPoint anchor, orvelui::SizeF content,
                                     orvelui::PointF card_origin, float scale,
                                     const monitors::MonitorMetrics& metrics) {
    PlacementInput input;
    input.anchor = {anchor.x, anchor.y};
    input.content = content;
    input.card_origin = card_origin;
    if (context_->card)
        input.card_arranged =
            orvelui::SizeF{context_->card->Bounds().width, context_->card->Bounds().height};
    input.scale = scale;
    input.metrics = metrics;
    // The last surface size and the tallest height go in, and the updated values are stored for
    // the next call; Hide resets them.
    input.surface_width = surface_width_;
    input.surface_height = surface_height_;
    input.tallest_height = tallest_height_;
    const Placement placed = PlaceCandidateCard(input);
    tallest_height_ = placed.tallest_height;
    layout_width_ = placed.layout.width;
    layout_height_ = placed.layout.height;
    surface_width_ = placed.surface_width;
    surface_height_ = placed.surface_height;
    const float dpi = placed.scale * 96;
    // The window converts pointer positions and the renderer draws, so both need the same scale or
    // clicks would miss what is shown.
    context_->window->SetDpiOverride(dpi);
    context_->window->Renderer().SetDpiOverride(dpi);

    const std::optional<orvelui::PixelRect> rect = host_->ScreenRect();
    const bool on_screen = host_->Visible() && rect &&
                           rect->top != monitors::kOffscreenCoordinate && host_->Cloaked() == false;
    // A window on the screen is first resized at the smaller of its old and new left and top, then
    // painted and moved to its place. From (500, 300) to (480, 320) it goes by way of (480, 300).
    // A parked or cloaked window goes straight to its place.
    const orvelui::PixelPoint first =
        on_screen ? orvelui::PixelPoint{std::min(rect->left, placed.window.x),
                                        std::min(rect->top, placed.window.y)}
                  : placed.window;
    // Resizing and raising can bring messages back into this object; the flag keeps timer paints
    // out until the window has its new size.
    in_own_move_ = true;
    host_->SetBounds(first, placed.window_size);
    // Every show puts the window on top, over the toolbar when the caret is near it.
    host_->Raise();
    in_own_move_ = false;
    Paint();
    host_->Surface().Validate();
    if (!(first == placed.window)) host_->MoveTo(placed.window);
    // Uncloaked after the paint, so a window that was hidden appears with the new page already
    // drawn.
    host_->SetCloaked(false);
    last_shown_.card = placed.card;
    last_shown_.window = {placed.window.x, placed.window.y,
                          placed.window.x + static_cast<std::int32_t>(placed.window_size.width),
                          placed.window.y + static_cast<std::int32_t>(placed.window_size.height)};
    const monitors::Rect& work = placed.work_area;
    // What follows only serves the log, so its extra queries are skipped when logging is off.
    if (!diagnostic_log::enabled()) return;
    const monitors::CaretScaleResult caret = monitors::CaretScale({anchor.x, anchor.y});
    diagnostic_log::log(
        "candidate-d2d place source={} scale={:.3f} hwnd_dpi={} system_dpi={} remote={} "
        "caret=({},{}) "
        "size_px=({},{}) host=({},{}) first=({},{}) on_screen={} card_px=({},{} {}w) "
        "monitor=({},{})-({},{})",
        caret.remote ? "rdp-foreground" : "monitor", placed.scale,
        std::lround(host_->Surface().Dpi()), std::lround(monitors::ForegroundDpiScale() * 96),
        caret.remote ? 1 : 0, anchor.x, anchor.y, placed.window_size.width,
        placed.window_size.height, placed.window.x, placed.window.y, first.x, first.y, on_screen,
        placed.card.left, placed.card.top, placed.card.right - placed.card.left, work.left,
        work.top, work.right, work.bottom);
}

}  // namespace windows
