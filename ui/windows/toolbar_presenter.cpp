/*
 * Builds the toolbar's tree of visuals from the settings, skin and input state, fits its host
 * window around it and paints it. Bind comes first: it creates the context and binds the renderer,
 * without which layout and painting return early. A change then runs one way: ApplyTheme picks the
 * palette, Build makes a new tree, Relayout measures it and places the window, and Paint draws.
 * The open chooser, the input state and the last placement live in the presenter because the tree
 * is replaced on a rebuild. Clicks on the rule button and the chooser post a rebuild message
 * instead of rebuilding in place.
 */
#include "ui/windows/toolbar_presenter.h"

#include <algorithm>
#include <cmath>

#include "app/diagnostic_log.h"
#include "config/config.h"
#include "config/derived_values.h"
#include "config/settings.h"
#include "config/setters.h"
#include "config/theme_mode.h"
#include "engine/candidates/ipa/rule_selection.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "platform/utf16.h"
#include "platform/window_channel.h"
#include "platform/window_messages.h"
#include "session/view/window_requests.h"
#include "ui/skins/builtin_skins.h"
#include "ui/skins/skin_colors.h"
#include "ui/skins/skin_resolution.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/visuals/card.h"
#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/visuals/visual_root.h"
#include "ui/toolkit/visuals/window.h"
#include "ui/toolkit/window/drawing_context.h"
#include "ui/toolkit/window/window_renderer.h"
#include "ui/windows/companions.h"
#include "ui/windows/toolbar_layout.h"
#include "ui/windows/toolbar_visuals.h"

namespace floating_toolbar {

using orvelui::ColorF;
using skins::ColorFromRgb;

// Lives as long as one binding: Bind replaces it, and binding null destroys it. The window stays
// for that whole time while Build replaces the visuals. The divider and card are kept because
// Relayout reads their bounds, and button_list holds the bar's buttons followed by the chooser's
// entries.
struct ToolbarPresenter::Context {
    std::unique_ptr<orvelui::Window> window;
    std::shared_ptr<orvelui::StackPanel> root;
    std::shared_ptr<orvelui::Container> container;
    std::shared_ptr<orvelui::Card> card;
    std::shared_ptr<ToolbarDivider> divider;
    std::shared_ptr<orvelui::HorizontalStackPanel> buttons;
    std::vector<std::shared_ptr<ToolbarIconButton>> button_list;
};

// The starting palette that skins are laid over. The handle has one colour for both themes, and
// the corner radii keep the defaults of ToolbarPalette.
ToolbarPalette DefaultToolbarPalette(bool light) {
    ToolbarPalette p;
    if (light) {
        p.background = ColorFromRgb(0xFFFFFF, 1);
        p.border = {0, 0, 0, 0.12F};
        p.icon = ColorFromRgb(0x1A1A1A, 1);
        p.hover = {0, 0, 0, 0.08F};
        p.divider = {0, 0, 0, 0.12F};
    } else {
        p.background = ColorFromRgb(0x1A1A1A, 1);
        p.border = {1, 1, 1, 0.15F};
        p.icon = ColorFromRgb(0xFFFFFF, 1);
        p.hover = {1, 1, 1, 0.10F};
        p.divider = {1, 1, 1, 0.15F};
    }
    p.handle = ColorFromRgb(0x6B69D6, 1);
    return p;
}

// Lays one skin over the palette built so far. Each current colour goes to ParseColorString along
// with the skin's own string, and a radius the skin leaves unset stays as it was. The order of
// calls matters: a radius set by a later skin replaces an earlier one.
void ApplyToolbarSkin(ToolbarPalette& p, const skins::SkinManifest& skin, bool light) {
    const skins::ToolbarSkinColors& c = light ? skin.toolbar_light : skin.toolbar_dark;
    p.background = skins::ParseColorString(c.background, p.background);
    p.border = skins::ParseColorString(c.border, p.border);
    p.icon = skins::ParseColorString(c.icon, p.icon);
    p.hover = skins::ParseColorString(c.hover, p.hover);
    p.divider = skins::ParseColorString(c.divider, p.divider);
    p.handle = skins::ParseColorString(c.handle, p.handle);
    if (skin.toolbar_corner_radius_dip) p.corner_radius = static_cast<float>(*skin.toolbar_corner_radius_dip);
    if (skin.toolbar_icon_corner_radius_dip)
        p.icon_corner_radius = static_cast<float>(*skin.toolbar_icon_corner_radius_dip);
}

ToolbarPresenter::ToolbarPresenter(windows::Companions& companions) : companions_(companions) {}
ToolbarPresenter::~ToolbarPresenter() = default;

// Null while nothing is bound. The presenter owns the window, and the next Bind destroys it, so
// the pointer must not be kept across one.
orvelui::Window* ToolbarPresenter::ToolkitWindow() const { return context_ ? context_->window.get() : nullptr; }

// The content scale, not the monitor's DPI scale that Relayout works with. It is read from the
// current settings at each call, so a changed setting takes effect at the next build.
float ToolbarPresenter::Scale() const {
    const auto settings = config::current_settings();
    return ToolbarContentScale(settings->general.floating_toolbar_scale, settings->general.floating_toolbar_font_size);
}

// The host window is borrowed, not owned, and has to outlive the binding; passing null ends the
// binding. The result tells whether the renderer could be bound.
bool ToolbarPresenter::Bind(windows::CandidateHostWindow* window) {
    host_ = window;
    if (window == nullptr) {
        ready_ = false;
        context_.reset();
        return false;
    }
    context_ = std::make_unique<Context>();
    input_ = {};
    chooser_open_ = false;
    opacity_ = 1;
    placed_scale_ = 0;
    // With no previous insets Relayout skips its inset correction, which would otherwise apply the
    // old window's insets to the new one.
    previous_insets_.reset();
    context_->window = std::make_unique<orvelui::Window>(u"tarnwickime_windows", u"ftb", 1, 1);
    context_->window->SetHwnd(&window->Surface());
    context_->window->SetFocusOnClick(false);
    // Must be set before ApplyTheme below, because the Relayout it leads to returns at once while
    // ready_ is false. After a failed bind the tree is still built, but neither placed nor
    // painted.
    ready_ = context_->window->Renderer().BindWindow(&window->Surface());
    input_.japanese = config::active_language() == config::Language::japanese ? 1 : 0;
    ApplyTheme();
    diagnostic_log::log("ftb-d2d bind hwnd={:#x} composition={}", window->Handle(), ready_);
    return ready_;
}

// Works out the palette in layers (theme defaults, base skin, external skin) and rebuilds. The
// toolbar's own theme setting decides between light and dark, while the skin is the one chosen for
// the candidate window.
void ToolbarPresenter::ApplyTheme() {
    if (!context_) return;
    const auto settings = config::current_settings();
    const config::AppearanceSettings& a = settings->appearance;
    light_ = config::resolve_theme(a.theme_ftb) == "light";
    const std::filesystem::path folder = config::data_paths().skins_folder();
    std::optional<skins::SkinManifest> external;
    // A built-in skin is its own base. An external one names its base, and if it can't be loaded
    // "fluent" takes its place.
    std::string base = a.candidate_skin;
    if (!skins::is_builtin_skin_id(a.candidate_skin)) {
        external = skins::load_external_skin_for(folder, a.candidate_skin, a.candidate_window_layout,
                                                 config::resolve_theme(a.theme_cand));
        base = external ? external->base : "fluent";
    }
    ToolbarPalette palette = DefaultToolbarPalette(light_);
    // The base goes on before the external skin, so that the external skin's values end up on top.
    ApplyToolbarSkin(palette, skins::resolve_skin(folder, base), light_);
    if (external) ApplyToolbarSkin(palette, *external, light_);
    palette_ = palette;
    // Buttons, handle and divider get their colours when they are created, so a new palette needs
    // a new tree.
    Rebuild();
}

// The shared last step for the bar's buttons. It needs context_->buttons, so BuildBar has to
// create that panel first. The button goes into the panel for layout and into button_list for
// Labels. The returned reference holds until the next build drops the button.
ToolbarIconButton& ToolbarPresenter::AddButton(std::shared_ptr<ToolbarIconButton> button,
                                               std::function<void()> on_click) {
    button->SetColors(palette_.icon, palette_.hover, palette_.icon_corner_radius * Scale());
    button->SetOnClick(std::move(on_click));
    context_->buttons->AddChild(button);
    context_->button_list.push_back(button);
    return *button;
}

// Passes 0 and an empty family in place of a glyph, so the label is what the button has to show.
// The size starts at kButtonSize, and callers with longer text widen it afterwards.
ToolbarIconButton& ToolbarPresenter::AddTextButton(std::u16string label, std::function<void()> on_click) {
    return AddButton(std::make_shared<ToolbarIconButton>(0, std::u16string(), std::move(label), kButtonSize * Scale()),
                     std::move(on_click));
}

ToolbarIconButton& ToolbarPresenter::AddIconButton(const ToolbarIconSpec& spec, std::function<void()> on_click) {
    const orvelui::IconGlyph icon = orvelui::IconFonts::Resolve(static_cast<std::uint16_t>(spec.glyph), 0);
    // Has to be tested before the family is turned into a string, since a u16string can't be built
    // from a null pointer.
    if (icon.family == nullptr) return AddTextButton(std::u16string(spec.fallback), std::move(on_click));
    return AddButton(std::make_shared<ToolbarIconButton>(icon.code_point, std::u16string(icon.family),
                                                         std::u16string(), kButtonSize * Scale()),
                     std::move(on_click));
}

// The rule catalogue and the chosen rule; an unreadable catalogue leaves the list empty and the
// rule button on its default label.
ToolbarPresenter::RuleChoice ToolbarPresenter::LoadRuleChoice() {
    RuleChoice choice;
    try {
        const std::filesystem::path folder = config::data_paths().ipa_folder();
        choice.catalogue = ipa::load_rule_catalogue(folder);
        // Read after the catalogue: if this throws, the entries already loaded still fill the
        // chooser, just without a selected one.
        choice.selection = ipa::read_rule_selection(folder);
    } catch (const std::exception&) {
        // What was read before the failure stays.
    }
    return choice;
}

namespace {

// Posting lets the click finish first. The handler belongs to a button in the tree, and a direct
// Rebuild would replace that tree while the handler is still running.
void post_rebuild() { platform::post_window_message(Global::toolbar_window(), platform::kRuleChangedMessage, 0, 0); }

// The optional buttons' glyphs and the characters they show without an icon font.
constexpr ToolbarIconSpec kHalfWidth{0xEC46, u"半"};
constexpr ToolbarIconSpec kFullWidth{0xF138, u"全"};
constexpr ToolbarIconSpec kEnglishPunctuation{0xF110, u","};
constexpr ToolbarIconSpec kChinesePunctuation{0xF111, u"。"};
constexpr ToolbarIconSpec kSimplified{0xE88D, u"简"};
constexpr ToolbarIconSpec kTraditional{0xE88C, u"繁"};
constexpr ToolbarIconSpec kEmoji{0xE76E, u"表"};
constexpr ToolbarIconSpec kKeyboard{0xE765, u"键"};
constexpr ToolbarIconSpec kSettings{0xE713, u"设"};

// Asks the client in front to switch to the state the push kind names.
void SendClientCommand(std::int32_t kind) { tsf_clients::send_to_current(kind, u""); }

// Reads the setting at the time of the click. Any value other than "traditional" counts as
// simplified and so switches to traditional.
void ToggleCharacterSet() {
    const bool traditional = config::current_settings()->input.character_set == "traditional";
    config::set_character_set(traditional ? "simplified" : "traditional");
}

}  // namespace

// Creates the drag handle, the divider and the button row, and leaves the divider and the row in
// the context for Relayout and AddButton. Lengths are DIPs multiplied by s. The mode and rule
// buttons are there in every build; the others depend on their flags.
std::shared_ptr<orvelui::HorizontalStackPanel> ToolbarPresenter::BuildBar(const RuleChoice& rules, float s) {
    auto bar = std::make_shared<orvelui::HorizontalStackPanel>(5 * s);
    bar->SetMainAlignment(orvelui::Alignment::Center);
    bar->SetPadding({0, 0, 4 * s, 0});
    bar->SetHeight(kBarHeight * s);

    auto handle_group = std::make_shared<orvelui::HorizontalStackPanel>(2 * s);
    handle_group->SetMainAlignment(orvelui::Alignment::Center);
    handle_group->AddChild(std::make_shared<ToolbarDragHandle>(18 * s, 35 * s, 2.5F * s, 14 * s, palette_.handle));
    // Kept in the context because its right edge marks the end of the drag area.
    context_->divider = std::make_shared<ToolbarDivider>(1.2F * s, 35 * s, palette_.divider);
    handle_group->AddChild(context_->divider);

    context_->buttons = std::make_shared<orvelui::HorizontalStackPanel>(5 * s);
    context_->buttons->SetMainAlignment(orvelui::Alignment::Center);

    // The input fields are compared with 1, so any other value reads as off.
    const bool ipa = input_.ipa_mode == 1;
    const bool chinese = input_.chinese_mode == 1;
    ToolbarIconButton& mode = AddTextButton(platform::utf8_to_utf16(IpaButtonLabel(ipa, input_.caps_lock == 1)),
                                            [chinese] { lifecycle::post_toggle_ipa_mode(chinese); });
    // Replaces the square kButtonSize given at creation. This is still in time, because nothing is
    // measured before Relayout.
    mode.SetButtonWidth(kIpaButtonWidth * s);
    mode.SetWidth(kIpaButtonWidth * s);
    mode.SetFontSize(16 * s);
    ToolbarIconButton& rule =
        AddTextButton(platform::utf8_to_utf16(RuleButtonLabel(rules.catalogue, rules.selection, chooser_open_)), [this] {
            // Flips the flag and nothing more; AddChooserRows reads it when the posted message
            // leads to the next build.
            chooser_open_ = !chooser_open_;
            post_rebuild();
        });
    rule.SetButtonWidth(kRuleButtonWidth * s);
    rule.SetWidth(kRuleButtonWidth * s);
    rule.SetFontSize(14 * s);

    const config::FloatingToolbarButtons& flags = *config::floating_toolbar_buttons();
    if (flags.fullwidth) {
        // Captured by value, so icon and click agree on the state at build time: 5 is sent while
        // full width is on, otherwise 4. SetInputState rebuilds the bar, which refreshes the
        // captured value.
        const bool full = input_.full_width == 1;
        AddIconButton(full ? kFullWidth : kHalfWidth, [full] { SendClientCommand(full ? 5 : 4); });
    }
    if (flags.punctuation) {
        // The same pattern: 2 is sent while Chinese punctuation is on, otherwise 3.
        const bool chinese_punctuation = input_.chinese_punctuation == 1;
        AddIconButton(chinese_punctuation ? kChinesePunctuation : kEnglishPunctuation,
                      [chinese_punctuation] { SendClientCommand(chinese_punctuation ? 2 : 3); });
    }
    if (flags.character_set)
        AddIconButton(config::current_settings()->input.character_set == "traditional" ? kTraditional : kSimplified,
                      ToggleCharacterSet);
    if (flags.emoji) AddIconButton(kEmoji, [this] { companions_.LaunchEmojiPanel(); });
    if (flags.screen_keyboard) AddIconButton(kKeyboard, [this] { companions_.LaunchKeyboardPanel(); });
    if (flags.settings) AddIconButton(kSettings, [this] { companions_.OpenSettings(); });

    bar->AddChild(handle_group);
    bar->AddChild(context_->buttons);
    return bar;
}

// Fills the panel with the chooser's entries and records their total height in chooser_height_,
// from which Relayout works out how far to move the window.
void ToolbarPresenter::AddChooserRows(orvelui::StackPanel& panel, const RuleChoice& rules, float s) {
    // Reset before the early return, so a closed chooser or an empty catalogue counts as no
    // height.
    chooser_height_ = 0;
    if (!chooser_open_ || rules.catalogue.empty()) return;
    const float r = palette_.icon_corner_radius;
    // Runs on across the rows: with five entries they take 0–1, 2–3 and 4. The counts from
    // ChooserRows add up to the catalogue's size, so the index stays in range.
    std::size_t next = 0;
    for (const int count : ChooserRows(rules.catalogue.size())) {
        auto row = std::make_shared<orvelui::HorizontalStackPanel>(4 * s);
        for (int i = 0; i < count; ++i, ++next) {
            const ipa::TranscriptionRuleInfo& entry = rules.catalogue[next];
            // Not made through AddButton, which would put it in the bar's button panel instead of
            // this row.
            auto button = std::make_shared<ToolbarIconButton>(
                0, std::u16string(), platform::utf8_to_utf16(RuleEntryLabel(entry, rules.selection)), 28 * s);
            button->SetButtonWidth(292 * s);
            button->SetWidth(292 * s);
            button->SetFontSize(14 * s);
            button->SetColors(palette_.icon, palette_.hover, r * s);
            // The id is copied into the handler because the catalogue is local to Build and gone
            // by the time of a click.
            button->SetOnClick([this, id = entry.id] {
                chooser_open_ = false;
                lifecycle::post_rule_changed(id);
                post_rebuild();
            });
            row->AddChild(button);
            context_->button_list.push_back(button);
        }
        panel.AddChild(row);
        // Adds up to what ChooserHeight gives for the same entries, for instance 3 × 30 = 90 for
        // five entries at s = 1.
        chooser_height_ += kChooserRowHeight * s;
    }
}

// Replaces the whole tree but neither measures nor paints it, so Relayout has to follow, as it
// does in Rebuild.
void ToolbarPresenter::Build() {
    if (!context_ || !context_->window) return;
    const auto settings = config::current_settings();
    const float s = Scale();
    const float R = palette_.corner_radius;
    // BuildBar and AddChooserRows just append, so buttons of the previous tree must go first.
    context_->button_list.clear();

    const RuleChoice rules = LoadRuleChoice();
    // Built before the chooser rows although it ends up below them, which is why the bar's buttons
    // come first in button_list.
    const std::shared_ptr<orvelui::HorizontalStackPanel> bar = BuildBar(rules, s);

    orvelui::CardStyle style{palette_.background, palette_.border, 1.4F, R * s, R * s};
    context_->card = std::make_shared<orvelui::Card>(style, 0.0F);
    // Stored so that CardInsets reckons with the shadow this tree was built with, even if the
    // setting changes before the next build.
    shadow_ = settings->general.floating_toolbar_shadow;
    context_->card->SetShadowEnabled(shadow_);
    if (shadow_)
        context_->card->SetShadowLayers({{12, light_ ? 0.18F : 0.34F, 8, 10}, {4, light_ ? 0.10F : 0.22F, 2, 3}});

    auto panel = std::make_shared<orvelui::StackPanel>(2 * s);
    // Added ahead of the bar, so the list sits above it.
    AddChooserRows(*panel, rules, s);
    panel->AddChild(bar);
    context_->card->AddChild(panel);

    context_->container = std::make_shared<orvelui::Container>(context_->card);
    // Not multiplied by s: the room around the card stays the same at every content scale.
    // CardInsets starts from the same numbers, so the padding and the insets have to change
    // together.
    const monitors::Insets room = ShadowRoom(shadow_);
    context_->container->SetPadding({static_cast<float>(room.left), static_cast<float>(room.top),
                                     static_cast<float>(room.right), static_cast<float>(room.bottom)});
    context_->root = std::make_shared<orvelui::StackPanel>(0.0F);
    context_->root->AddChild(context_->container);
    auto visual_root = std::make_unique<orvelui::VisualRoot>();
    visual_root->SetRootVisual(context_->root);
    context_->window->SetVisualRoot(std::move(visual_root));
}

// Relayout ends with a paint, so the new tree is on screen after this when the presenter is ready.
void ToolbarPresenter::Rebuild() {
    Build();
    Relayout();
}

// In DIPs, as of the last layout pass.
orvelui::RectF ToolbarPresenter::CardBounds() const {
    return context_ && context_->card ? context_->card->Bounds() : orvelui::RectF{};
}

// Relies on card_height_ from the last Relayout. The call is qualified because the member hides
// the free function of the same name.
monitors::Insets ToolbarPresenter::CardInsets(std::int32_t width, std::int32_t height, float scale) const {
    if (!context_) return {};
    return floating_toolbar::CardInsets(width, height, scale, shadow_, card_height_);
}

// Measures the tree, sizes the window to it and moves the window so that the bar keeps its place
// on screen. A dpi_scale not above 0 means the host's own DPI is used, and `suggested` replaces
// the host's current rectangle as the starting point.
void ToolbarPresenter::Relayout(float dpi_scale, std::optional<orvelui::PixelRect> suggested) {
    if (!ready_ || host_ == nullptr || !context_ || !context_->root) return;
    orvelui::StackPanel& root = *context_->root;
    root.InvalidateMeasure();
    const orvelui::SizeF size = root.Measure({2000, 1000});
    root.InvalidateArrange();
    // Arranged at its own measured size, so that the bounds of the card and the divider can be
    // read below without waiting for a paint.
    root.Arrange({0, 0, size.width, size.height});
    content_size_ = size;
    card_height_ = context_->card ? context_->card->Bounds().height : 0;

    // 96 DPI is scale 1, so 144 gives 1.5.
    float scale = dpi_scale > 0 ? dpi_scale : host_->Surface().Dpi() / 96.0F;
    if (!(scale > 0)) scale = 1;
    orvelui::PixelRect rect = suggested ? *suggested : host_->ScreenRect().value_or(orvelui::PixelRect{});
    monitors::Rect work = monitors::MonitorMetricsAtPoint({rect.left, rect.top}).work_area;
    if (work.empty()) work = {rect.left, rect.top, rect.left + 1, rect.top + 1};
    const PixelSize px = WindowPixels(size.width, size.height, work, scale);
    // Comes after card_height_ is updated, because the bottom inset depends on it.
    const monitors::Insets insets = CardInsets(px.cx, px.cy, scale);

    // Opening three rows at s = 1 and a DPI scale of 1.5 moves the top up by 135 px, and the
    // window grows by the list above the bar.
    rect.top += ChooserShift(placed_scale_, placed_chooser_height_, scale, chooser_height_);
    // Keeps the card in place when its insets change: if the left inset drops from 15 to 0 with
    // the shadow, the window moves 15 px to the right. A suggested rectangle is not corrected this
    // way.
    if (!suggested && previous_insets_) {
        rect.left += previous_insets_->left - insets.left;
        rect.top += previous_insets_->top - insets.top;
    }
    // The card (the window less its insets) stays on the work areas, unless the user drags the
    // window now: the drag's end clamps it.
    const auto handle = static_cast<monitors::WindowHandle>(host_->Handle());
    const monitors::Point at = monitors::PlaceWindowOnScreen(
        handle, px.cx, px.cy, monitors::Rect{rect.left, rect.top, rect.right, rect.bottom}, insets, std::nullopt);
    host_->SetBounds({at.x, at.y}, {static_cast<std::uint32_t>(px.cx), static_cast<std::uint32_t>(px.cy)});

    // Recorded once the window is placed, as the starting point for the next relayout. With stale
    // values the shift for an open chooser would be applied again.
    placed_chooser_height_ = chooser_height_;
    placed_scale_ = scale;
    previous_insets_ = insets;
    // A region cut for an earlier rectangle would hide what the window has grown by.
    monitors::ClipWindowToMonitors(handle, monitors::kWorkAreaMode);
    context_->window->Renderer().BindWindow(&host_->Surface());
    if (context_->card && context_->divider) {
        const orvelui::RectF d = context_->divider->Bounds();
        // In DIPs, from the window's left edge to the divider's right edge, so the room left of
        // the card counts as well.
        drag_area_ = {0, d.y, d.x + d.width, d.height};
    }
    Paint();
}

// Moves and sizes the host without a new layout. The minimum of 1 matters because a negative width
// would turn into a huge unsigned number.
bool ToolbarPresenter::PlaceHost(const monitors::Rect& rect) {
    if (host_ == nullptr) return false;
    host_->SetBounds({rect.left, rect.top},
                     {static_cast<std::uint32_t>(std::max(rect.width(), 1)), static_cast<std::uint32_t>(std::max(rect.height(), 1))});
    return true;
}

// Draws one frame and gives up quietly if the renderer can't be bound or drawing can't begin. The
// layout is updated to the current client size first.
void ToolbarPresenter::Paint() {
    if (!ready_ || host_ == nullptr || !context_ || !context_->window) return;
    orvelui::WindowRenderer& renderer = context_->window->Renderer();
    orvelui::Presenter& surface = host_->Surface();
    const orvelui::PixelSize client = surface.ClientSize();
    if (!renderer.BindWindow(&surface)) return;
    // The client area can be 0 pixels wide or high, so the size is kept at 1 or more.
    renderer.Resize(std::max(1u, client.width), std::max(1u, client.height));
    if (!renderer.BeginDraw()) return;
    renderer.Context()->Clear({0, 0, 0, 0});
    orvelui::VisualRoot* root = context_->window->Root();
    // At opacity 0 the tree is skipped, but the cleared frame is still presented, which wipes the
    // previous picture.
    if (root != nullptr && opacity_ > 0) {
        float dpi = surface.Dpi();
        if (!(dpi > 0)) dpi = 96;
        // The layout works in DIPs: 600 px at 144 DPI are 400.
        root->UpdateLayout({client.width * 96.0F / dpi, client.height * 96.0F / dpi});
        if (opacity_ < 1) {
            renderer.Context()->PushOpacityLayer(opacity_);
            root->Render(renderer);
            renderer.Context()->PopLayer();
        } else {
            root->Render(renderer);
        }
    }
    std::int32_t hr = renderer.EndDraw();
    // With the device gone there is nothing to present. The resources are released, and the next
    // Paint starts by binding again.
    if (orvelui::WindowRenderer::IsDeviceLost(hr)) {
        renderer.ReleaseDeviceResources();
        return;
    }
    renderer.Present();
}

void ToolbarPresenter::SetOpacity(float opacity) {
    if (!context_) return;
    const float x = std::clamp(opacity, 0.0F, 1.0F);
    // An unchanged opacity costs no repaint.
    if (x == opacity_ && !std::isnan(opacity)) return;
    // NaN passes through the clamp and is caught here, counting as fully opaque.
    opacity_ = std::isnan(x) ? 1.0F : x;
    Paint();
}

// Before Bind the state is dropped, and Bind starts from a fresh one, so the state has to be sent
// again after each binding. The whole bar is rebuilt because labels, icons and click handlers are
// fixed at build time.
void ToolbarPresenter::SetInputState(const ToolbarInputState& state) {
    if (!context_) return;
    input_ = state;
    if (ready_) Rebuild();
}

// Returns true for the messages it handles itself and false to leave the rest to the caller.
bool ToolbarPresenter::HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    if (!ready_ || !context_ || !context_->window) return false;
    namespace wm = platform::wm;
    switch (message) {
        case wm::size:
        case wm::paint: Paint(); return true;
        case wm::mouse_move:
        case wm::lbutton_down:
        case wm::lbutton_up:
        case wm::mouse_leave:
            // The toolkit window takes the mouse message first, so that the paint after it shows
            // the result.
            context_->window->HandleMessage(message, wparam, lparam);
            Paint();
            return true;
        default: return false;
    }
}

// Converts the point to DIPs, the unit of drag_area_. The right and bottom edges are exclusive.
// Until a layout has set the area its width is not above 0, and no point counts as inside.
bool ToolbarPresenter::IsInDragArea(orvelui::PixelPoint client) const {
    if (!ready_ || !context_ || !context_->window || !(drag_area_.width > 0)) return false;
    const orvelui::PointF p = context_->window->PixelsToDips(client);
    return p.x >= drag_area_.x && p.x < drag_area_.x + drag_area_.width && p.y >= drag_area_.y &&
           p.y < drag_area_.y + drag_area_.height;
}

// Passes the new position on to the host without a layout or a repaint.
void ToolbarPresenter::HostMoved(orvelui::PixelPoint top_left) {
    if (host_ != nullptr) host_->Follow(top_left);
}

// The labels of the last build, the bar's buttons first and then the open chooser's entries.
std::vector<std::u16string> ToolbarPresenter::Labels() const {
    std::vector<std::u16string> out;
    if (!context_) return out;
    for (const auto& b : context_->button_list) out.push_back(b->Label());
    return out;
}

}  // namespace floating_toolbar
