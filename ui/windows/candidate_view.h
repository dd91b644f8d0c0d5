#pragma once
// The candidate window's visual tree: preedit line, candidate rows, page arrows or the expand
// panel, the card with its shadow, fill or nine-grid picture, a decoration picture above the
// card and two skin overlays around it. Build restyles every visual on each call and creates
// them anew only when the tree's shape (layout, page arrows, expand panel) changes, so lists
// keep their rows, selection and scroll state across restyles. UI thread only.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/window/presenter.h"
#include "ui/windows/candidate_view_metrics.h"

namespace orvelui {
class Card;
class CandidateList;
struct CandidateListStyle;
class Container;
class Grid;
class Image;
class PagerArrows;
class ScrollViewer;
class StackPanel;
class TextBlock;
}  // namespace orvelui

namespace skins {
struct SkinManifest;
}  // namespace skins

namespace windows {

class CandidateExpandBody;
class CandidateExpandContent;
class CandidateExpandToggle;
class CandidateSkinOverlay;
class CandidateViewport;

struct CandidateViewOptions {
    std::filesystem::path skins_folder{};
    std::string skin_id{};
    bool light = false;
    bool horizontal = true;
    float font_size = 16;          // at least 12
    float preedit_font_size = 16;  // at least 12
    std::u16string font_family{};  // an installed family
    std::vector<std::u16string> fallback_families{};
    // A family written in a skin to an installed one; may be empty.
    std::function<std::u16string(const std::string&)> family_resolver{};
    std::string text_colour = "auto";
    bool preedit_hidden = false;
    bool fit_content = false;
    int page_size = 6;
    orvelui::Thickness outer_padding{32, 20, 32, 40};  // room for the shadow
    bool transparency = true;                          // the desktop's transparency effects are on
    // Nothing blends the window's transparent pixels (no compositing manager): the card is drawn
    // opaque and without a shadow, so that what is shown of it is whole.
    bool opaque = false;
};

struct CandidateViewAppearance {
    bool rebuilt = false;  // the visuals are new: take them again and re-attach the root
    CandidateViewMetrics metrics;
    orvelui::ColorF background;
    orvelui::ColorF border;
    orvelui::ColorF text;
    orvelui::ColorF candidate_text;
    orvelui::ColorF preedit_text;
    bool schema2_skin = false;
    bool backdrop_requested = false;
    bool backdrop_active = false;
    int mica = 0;
    orvelui::ColorF backdrop_tint{0, 0, 0, 1};
    float backdrop_opacity = 0;
    float backdrop_luminosity = 0;
    float min_width = 160;
    bool fit_content = false;
    int expand_rows = 4;
    float expand_row_pitch = 30;
};

struct CandidateViewCallbacks {
    std::function<void(std::size_t)> OnCandidateInvoked;
    std::function<void(std::size_t)> OnCandidateSecondZone;
    std::function<void(std::size_t, const orvelui::PixelPoint&)> OnCandidateRightClick;
    std::function<void(bool down)> OnPageArrow;
    std::function<void()> OnExpandToggle;
    std::function<void(std::size_t)> OnExpandedCandidateInvoked;
};

class CandidateView {
public:
    explicit CandidateView(CandidateViewCallbacks callbacks);
    ~CandidateView();
    CandidateView(const CandidateView&) = delete;
    CandidateView& operator=(const CandidateView&) = delete;

    // Never fails: a skin that cannot be read or does not fit leaves the built-in look.
    CandidateViewAppearance Build(const CandidateViewOptions& options);

    // Empty when the current shape has none.
    const std::shared_ptr<orvelui::StackPanel>& Root() const { return root_; }
    const std::shared_ptr<orvelui::Image>& Decoration() const { return decoration_; }
    const std::shared_ptr<orvelui::Card>& Card() const { return card_; }
    const std::shared_ptr<CandidateSkinOverlay>& BackOverlay() const { return back_overlay_; }
    const std::shared_ptr<CandidateSkinOverlay>& FrontOverlay() const { return front_overlay_; }
    const std::shared_ptr<orvelui::Container>& Frame() const { return frame_; }
    const std::shared_ptr<orvelui::StackPanel>& Content() const { return content_; }
    const std::shared_ptr<CandidateViewport>& Viewport() const { return viewport_; }
    const std::shared_ptr<orvelui::TextBlock>& Preedit() const { return preedit_; }
    const std::shared_ptr<orvelui::CandidateList>& MainList() const { return main_list_; }
    const std::shared_ptr<orvelui::PagerArrows>& Pager() const { return pager_; }
    const std::shared_ptr<CandidateExpandToggle>& ExpandToggle() const { return expand_toggle_; }
    const std::shared_ptr<orvelui::CandidateList>& ExpandList() const { return expand_list_; }
    const std::shared_ptr<CandidateExpandContent>& ExpandContent() const { return expand_content_; }
    const std::shared_ptr<orvelui::ScrollViewer>& ExpandScroller() const {
        return expand_scroller_;
    }
    const std::shared_ptr<CandidateExpandBody>& ExpandBody() const { return expand_body_; }

private:
    void BuildTree(bool horizontal, bool page_arrows, bool expand_panel);
    void BuildMainList();
    void BuildExpandPanel();
    void BuildPagedList(bool horizontal, bool page_arrows);
    void BuildCardStack(bool expand_panel);
    // Returns the pitch of the expanded rows.
    float StyleExpandPanel(const CandidateViewOptions& options,
                           const orvelui::CandidateListStyle& list_style,
                           const CandidateViewMetrics& metrics, int rows);
    void StyleOverlays(const skins::SkinManifest* schema2_skin,
                       const std::filesystem::path& skin_folder);

    CandidateViewCallbacks callbacks_;
    bool built_ = false;
    bool horizontal_ = false;
    bool page_arrows_ = false;
    bool expand_panel_ = false;

    std::shared_ptr<orvelui::StackPanel> root_;
    std::shared_ptr<orvelui::Image> decoration_;
    std::shared_ptr<orvelui::Card> card_;
    std::shared_ptr<orvelui::Grid> stack_;
    std::shared_ptr<CandidateSkinOverlay> back_overlay_;
    std::shared_ptr<CandidateSkinOverlay> front_overlay_;
    std::shared_ptr<orvelui::StackPanel> column_;
    std::shared_ptr<orvelui::Container> frame_;
    std::shared_ptr<orvelui::StackPanel> content_;
    std::shared_ptr<CandidateViewport> viewport_;
    std::shared_ptr<orvelui::TextBlock> preedit_;
    std::shared_ptr<orvelui::CandidateList> main_list_;
    std::shared_ptr<orvelui::PagerArrows> pager_;
    std::shared_ptr<CandidateExpandToggle> expand_toggle_;
    std::shared_ptr<orvelui::CandidateList> expand_list_;
    std::shared_ptr<CandidateExpandContent> expand_content_;
    std::shared_ptr<orvelui::ScrollViewer> expand_scroller_;
    std::shared_ptr<CandidateExpandBody> expand_body_;
};

}  // namespace windows
