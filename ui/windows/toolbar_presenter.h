#pragma once
// The floating toolbar's drawing: binds the toolkit window and renderer to the toolbar's host
// window, builds the bar (drag grip, divider, mode button, rule button and chooser, the optional
// buttons the settings turn on) from the settings and the input state, sizes and places the window around it without
// moving the bar when the chooser opens or the shadow changes, and paints it at an opacity
// through one layer. UI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/window/presenter.h"
#include "ui/windows/candidate_host_window.h"
#include "ui/windows/monitors.h"

namespace orvelui {
class Window;
class StackPanel;
class HorizontalStackPanel;
}  // namespace orvelui
namespace ipa {
struct TranscriptionRuleInfo;
}
namespace windows {
class Companions;
}
namespace skins {
struct SkinManifest;
}

namespace floating_toolbar {

class ToolbarIconButton;
struct ToolbarIconSpec;

struct ToolbarPalette {
    orvelui::ColorF background, border, icon, hover, divider, handle;
    float corner_radius = 8;
    float icon_corner_radius = 6;
};
ToolbarPalette DefaultToolbarPalette(bool light);
// Lays a skin's toolbar colours of the theme and its radii over the palette; unset or unreadable
// texts keep what is there.
void ApplyToolbarSkin(ToolbarPalette& palette, const skins::SkinManifest& skin, bool light);

// The six values the toolbar shows, each 0 or 1.
struct ToolbarInputState {
    int chinese_mode = 1;
    int full_width = 0;
    int chinese_punctuation = 1;
    int ipa_mode = 0;
    int caps_lock = 0;
    int japanese = 0;
    bool operator==(const ToolbarInputState&) const = default;
};

class ToolbarPresenter {
public:
    // The settings button opens the settings program through `companions`, which outlives the
    // presenter.
    explicit ToolbarPresenter(windows::Companions& companions);
    ~ToolbarPresenter();
    ToolbarPresenter(const ToolbarPresenter&) = delete;
    ToolbarPresenter& operator=(const ToolbarPresenter&) = delete;

    // Null unbinds. The window outlives the binding. True when the renderer could bind.
    bool Bind(windows::CandidateHostWindow* window);
    bool IsReady() const { return ready_; }
    // Given a window, whether or not its renderer could bind.
    bool IsBound() const { return context_ != nullptr; }

    void ApplyTheme();
    void Build();
    // Measures the bar and sizes and places the window around it, its card kept on the work
    // areas, then cuts off what lies outside them. dpi_scale 0: the window's; suggested: a
    // rectangle to place into instead of the current one.
    void Relayout(float dpi_scale = 0, std::optional<orvelui::PixelRect> suggested = std::nullopt);
    void Rebuild();
    void Paint();
    void SetOpacity(float opacity);
    void SetInputState(const ToolbarInputState& state);
    bool HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
    bool IsInDragArea(orvelui::PixelPoint client) const;
    // The user moved the window through the desktop: the host keeps its new top-left.
    void HostMoved(orvelui::PixelPoint top_left);
    monitors::Insets CardInsets(std::int32_t width, std::int32_t height, float scale) const;
    // The card's insets at the last placement, by a relayout or by the toolbar window's own
    // placement; none before the first.
    std::optional<monitors::Insets> PlacedInsets() const { return previous_insets_; }
    void SetPlacedInsets(const monitors::Insets& insets) { previous_insets_ = insets; }
    // Moves and sizes the bound host window (so that it knows its new rectangle); false unbound.
    bool PlaceHost(const monitors::Rect& rect);
    // The measured size is no longer good (the scale changed before the bar could be measured).
    void ForgetContentSize() { content_size_ = {}; }

    // What is built and shown, for the window procedure, the probe and tests.
    float Opacity() const { return opacity_; }
    bool ChooserOpen() const { return chooser_open_; }
    void SetChooserOpen(bool open) { chooser_open_ = open; }
    float ChooserHeight() const { return chooser_height_; }
    const orvelui::RectF& DragArea() const { return drag_area_; }
    orvelui::RectF CardBounds() const;
    orvelui::SizeF ContentSize() const { return content_size_; }
    // The labels of the bar's buttons in order, then the chooser's entries.
    std::vector<std::u16string> Labels() const;
    orvelui::Window* ToolkitWindow() const;

private:
    struct Context;
    // The transcription rules the rule button and its chooser offer, and the chosen one.
    struct RuleChoice {
        std::vector<ipa::TranscriptionRuleInfo> catalogue;
        std::string selection;
    };
    static RuleChoice LoadRuleChoice();
    // The bar: the drag grip and divider, then the IPA and rule buttons and the optional ones.
    std::shared_ptr<orvelui::HorizontalStackPanel> BuildBar(const RuleChoice& rules, float s);
    // The open chooser's rows of rules above the bar.
    void AddChooserRows(orvelui::StackPanel& panel, const RuleChoice& rules, float s);
    // Styles the button, gives it its action and adds it to the button group.
    ToolbarIconButton& AddButton(std::shared_ptr<ToolbarIconButton> button, std::function<void()> on_click);
    ToolbarIconButton& AddTextButton(std::u16string label, std::function<void()> on_click);
    // The glyph of the first icon font that has it, else the spec's text.
    ToolbarIconButton& AddIconButton(const ToolbarIconSpec& spec, std::function<void()> on_click);
    float Scale() const;

    windows::Companions& companions_;
    std::unique_ptr<Context> context_;
    windows::CandidateHostWindow* host_ = nullptr;
    bool ready_ = false;
    ToolbarPalette palette_ = DefaultToolbarPalette(false);
    bool light_ = false;
    bool shadow_ = true;
    ToolbarInputState input_{};
    bool chooser_open_ = false;
    float chooser_height_ = 0;
    float placed_chooser_height_ = 0;
    float placed_scale_ = 0;
    float card_height_ = 0;
    float opacity_ = 1;
    orvelui::SizeF content_size_{};
    orvelui::RectF drag_area_{};
    std::optional<monitors::Insets> previous_insets_;
};

}  // namespace floating_toolbar
