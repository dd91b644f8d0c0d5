/*
 * Builds the candidate window's tree of visuals and dresses it in the chosen skin. Build picks the
 * skin, makes a new tree when the layout shape has changed, then resolves metrics and colours and
 * writes them into the existing visuals. The helpers in the unnamed namespace turn those values
 * into toolkit styles, while the Build… methods wire up the tree and forward clicks to the
 * callbacks. The pager and the expand panel exist in some layouts and are null in the others.
 * Since a tree is kept across skin changes, styling must also reset what the former skin had set.
 */
#include "ui/windows/candidate_view.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/utf16.h"
#include "ui/skins/builtin_skins.h"
#include "ui/skins/skin_colors.h"
#include "ui/skins/skin_resolution.h"
#include "ui/toolkit/controls/candidate_list.h"
#include "ui/toolkit/controls/pager_arrows.h"
#include "ui/toolkit/visuals/card.h"
#include "ui/toolkit/visuals/image.h"
#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/visuals/scroll_viewer.h"
#include "ui/toolkit/visuals/text_block.h"
#include "ui/windows/candidate_skin_overlay.h"
#include "ui/windows/candidate_visuals.h"

namespace windows {

using orvelui::Alignment;
using orvelui::ColorF;

namespace {

// Height the lists are constructed with; Build replaces it through RowHeight, which follows the
// font size.
constexpr float kListRowHeight = 28;

// Halves away from zero.
float Rnd(float x) { return std::round(x); }

// Works on a copy, so the metrics colour stays as it was. An alpha of 0.8 scaled by 0.3 becomes
// 0.24.
ColorF WithAlphaScaled(ColorF color, float factor) {
    color.a *= factor;
    return color;
}

// Skin manifests hold UTF-8. Going through u8string makes the path decode it as such; a path made
// from a narrow string would use the system code page on Windows.
std::filesystem::path Utf8Path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

orvelui::NineGrid ToolkitNineGrid(const BorderImageNineGrid& grid) {
    // Ours is top, right, bottom, left; the toolkit's left, top, right, bottom.
    orvelui::NineGrid out;
    // Slices {1, 2, 3, 4} become left 4, top 1, right 2, bottom 3; the widths are reordered the
    // same way.
    out.slice_left = grid.slices[3];
    out.slice_top = grid.slices[0];
    out.slice_right = grid.slices[1];
    out.slice_bottom = grid.slices[2];
    out.width_left = grid.widths[3];
    out.width_top = grid.widths[0];
    out.width_right = grid.widths[1];
    out.width_bottom = grid.widths[2];
    out.fill_center = grid.fill;
    return out;
}

// The result serves more than the main list: the preedit takes its font families, the pager its
// row height, and the expand panel a modified copy.
orvelui::CandidateListStyle MakeListStyle(const CandidateViewOptions& options,
                                          const skins::SkinManifest* external,
                                          const CandidateViewMetrics& m,
                                          const skins::SkinBaseColors& base, bool fit_content) {
    const float font = options.font_size;
    orvelui::CandidateListStyle s;
    s.FontFamily = options.font_family;
    // The skin's font goes first, the user's own font becomes the first fallback, and the
    // configured fallbacks follow. Without a skin font the user's font simply leads.
    if (external && !external->font_family.empty()) {
        s.FallbackFamilies.push_back(options.font_family);
        // The resolver is optional; without it the name is just converted to UTF-16.
        s.FontFamily = options.family_resolver ? options.family_resolver(external->font_family)
                                               : platform::utf8_to_utf16(external->font_family);
    }
    s.FallbackFamilies.insert(s.FallbackFamilies.end(), options.fallback_families.begin(),
                              options.fallback_families.end());
    // Font 16 with 6 of extra height gives 21.6 + 6 = 27.6. The value is not rounded here.
    s.RowHeight = font * 1.35f + m.item_extra_height;
    s.CellGap = m.item_gap;
    s.TextFontSize = font;
    s.CommentFontSize = font;
    s.LabelFontSize = m.number_scale * font;
    s.CornerRadius = m.item_corner_radius;
    s.OuterCornerRadius = m.item_corner_follow;
    // With the preedit hidden, the list is the topmost content of the card.
    s.RoundTopCorners = options.preedit_hidden;
    s.JustifyCells = m.justify_rows;
    s.MinCellWidth = m.item_min_width;
    s.Compact = fit_content;
    s.LabelInset = m.number_inset;
    // A fitted list gets the same room on the right as on the left, where LeadingInset 5 and the
    // number inset add up.
    s.RightInset = fit_content ? m.number_inset + 5 : m.item_padding_right;
    s.AnnotationLift = m.item_extra_height * 0.5f;
    s.LeadingInset = 5;
    s.LabelGap = m.number_gap;
    s.BarWidth = m.selected_bar_width;
    s.BarHeight = m.selected_bar_height_em * font;
    s.ShowSelectionBar = m.show_selected_bar;
    s.BarInside = m.selected_bar_inside;
    s.HoverBackground = m.hover;
    s.PressedBackground = m.selected;
    s.SelectedBackground = m.selected;
    s.SelectedTextColor = m.selected_text;
    s.SelectedLabelColor = m.selected_number;
    // A skin without a visible bar colour gets the accent, so a bar that is switched on can be
    // seen.
    s.BarColor = m.selected_bar.Visible() ? m.selected_bar : m.accent;
    s.LabelColor = m.number;
    // Candidate text comes from the base colours, which take the user's text colour into account;
    // the comment shares it.
    s.TextColor = base.candidate_text;
    s.CommentColor = base.candidate_text;
    s.AnnotationColor = m.translation;
    s.SelectedAnnotationColor = m.selected_translation;
    s.PartOfSpeechColor = m.translation_pos;
    s.SeparatorColor = m.translation_separator;
    s.SelectedPartOfSpeechColor = m.selected_translation_pos;
    s.SelectedSeparatorColor = m.selected_translation_separator;
    return s;
}

// Covers four cases: chevrons or triangles, beside the list or below it. Sizes follow the font;
// the row height matters in the horizontal layout, where the arrows share a line with the
// candidates.
void StylePager(orvelui::PagerArrows& pager, bool horizontal, float font, float row,
                const CandidateViewMetrics& m, const skins::SkinBaseColors& base) {
    orvelui::PagerArrowsStyle p;
    const bool triangle = m.triangle_arrows;
    if (!triangle) {
        // Font 16 gives parts of 12 × 14, rounded from 11.52 and 14.4.
        p.PartWidth = Rnd(font * 0.72f);
        p.PartHeight = Rnd(font * 0.9f);
        p.PartGap = 1;
        p.ArrowShape = orvelui::PagerArrowsStyle::kChevron;
        p.ArrowSize = font * 0.5f;
        // The floor of 1.2 holds up to font size 15.6; font 26 gives a stroke of 2.
        p.ArrowStroke = std::max(1.2f, font / 13);
        p.HighlightRadius = std::min(3.0f, m.item_corner_radius);
        p.ArrowColor = m.number;
        p.DisabledArrowColor = WithAlphaScaled(m.number, 0.3f);
    } else {
        p.PartWidth = Rnd(font * (horizontal ? 0.96f : 0.81f));
        // Beside the list a triangle part is as tall as a row; below it, the height comes from the
        // font.
        p.PartHeight = horizontal ? Rnd(row) : Rnd(font * 1.2f);
        p.PartGap = 0;
        p.ArrowShape = orvelui::PagerArrowsStyle::kTriangle;
        p.ArrowSize = font * 0.52f;
        p.ArrowStroke = p.ArrowSize * 0.375f;
        p.HighlightRadius = m.item_corner_radius;
        if (horizontal) {
            p.DividerWidth = 1;
            p.DividerGap = Rnd(font * 0.12f);
            p.DividerColor = m.page_arrow_divider;
        }
        p.ArrowColor = base.candidate_text;
        p.DisabledArrowColor = WithAlphaScaled(base.candidate_text, 0.25f);
    }
    p.HoverBackground = m.hover;
    // A skin may leave the selected colour invisible; the hover colour then keeps a press
    // noticeable.
    p.PressedBackground = m.selected.Visible() ? m.selected : m.hover;
    pager.SetStyle(p);

    if (horizontal && !triangle) {
        // Margins run left, top, right, bottom. Half of the height left over in a row goes below
        // the arrows: row 28 and part height 14 give 7. The clamp keeps the margin from turning
        // negative when the part is taller than the row.
        pager.SetMargin({2, 0, 1, std::max(0.0f, (row - p.PartHeight) * 0.5f)});
    } else if (horizontal) {
        pager.SetMargin({Rnd(font * 0.3f), 0, 0, 0});
    } else {
        // Under the candidate numbers.
        const float w = triangle ? p.ArrowSize * 0.84f : p.ArrowSize * 0.5f * 0.55f;
        pager.SetHorizontalAlignment(Alignment::Start);
        // Takes w as the drawn width of the arrow and subtracts the empty space beside it, so that
        // the arrow itself, not its part, starts at 5 + number inset. For a chevron at font 16, w
        // is 2.2 and the part 12, so the margin is 4.9 less than that.
        pager.SetMargin({(5 + m.number_inset) - (p.PartWidth - w) * 0.5f, -1, 0, 1});
    }
}

// The skin a build follows: an external one read from the skins folder, or a built-in one.
struct SkinChoice {
    std::optional<skins::SkinManifest> external_skin;
    std::string base_id;
    bool expand_panel = false;
    bool page_arrows = false;

    // Points into this object, so it is valid only while this SkinChoice lives and is not moved.
    // Null means a built-in skin, or an external one that could not be loaded.
    const skins::SkinManifest* external() const {
        return external_skin ? &*external_skin : nullptr;
    }
};

SkinChoice ChooseSkin(const CandidateViewOptions& options) {
    SkinChoice choice;
    const bool builtin = skins::is_builtin_skin_id(options.skin_id);
    if (!builtin)
        choice.external_skin = skins::load_external_skin_for(
            options.skins_folder, options.skin_id, options.horizontal ? "horizontal" : "vertical",
            options.light ? "light" : "dark");
    const skins::SkinManifest* external = choice.external();
    // An external skin names its own base, a built-in one is its own base, and an id that gave no
    // skin falls back to "fluent".
    choice.base_id = external ? external->base : builtin ? options.skin_id : std::string("fluent");
    // The panel needs the horizontal layout. It is decided before the page arrows because it rules
    // them out.
    choice.expand_panel =
        options.horizontal &&
        skins::skin_expand_panel(options.skins_folder, options.skin_id, external);
    choice.page_arrows = !choice.expand_panel &&
                         skins::skin_page_arrows(options.skins_folder, options.skin_id, external);
    return choice;
}

// The acrylic or mica backdrop an external skin asks for; active only with transparency on.
void ChooseBackdrop(const skins::SkinManifest* external,
                    const skins::CandidateSkinColors* external_colors, bool nine_grid,
                    bool transparency, CandidateViewAppearance& look) {
    // A nine-grid picture draws the card itself, so it gets no backdrop either.
    if (!external || external->backdrop.empty() || external->backdrop == "none" || nine_grid)
        return;
    // Set before the transparency test on purpose: requested but not active tells CardStyleFor to
    // make the card opaque.
    look.backdrop_requested = true;
    if (!transparency) return;
    const bool mica = external->backdrop == "mica";
    look.backdrop_active = true;
    look.mica = mica ? 1 : 0;
    // Reads the background from the metrics, so Build must have stored the base colour there
    // first.
    look.backdrop_tint = look.metrics.background;
    // The colours may be dereferenced here because Build sets them whenever there is an external
    // skin. Without an opacity of their own, the background's alpha is used.
    look.backdrop_opacity = external_colors->backdrop_opacity
                                ? static_cast<float>(*external_colors->backdrop_opacity)
                                : look.metrics.background.a;
    // Defaults to 1 for mica and 0.85 for other kinds.
    look.backdrop_luminosity = external_colors->backdrop_luminosity
                                   ? static_cast<float>(*external_colors->backdrop_luminosity)
                                   : (mica ? 1.0f : 0.85f);
}

void StyleShadow(orvelui::Card& card, const std::string& shadow, bool off, bool light,
                 bool outside_only) {
    if (shadow == "none" || off) {
        card.SetShadowEnabled(false);
        return;
    }
    // Words other than "soft" and "strong" mean the normal strength, 1.
    const float factor = shadow == "soft" ? 0.5f : shadow == "strong" ? 1.6f : 1.0f;
    card.SetShadowEnabled(true);
    // A strong shadow in the dark theme gives 1.6 × 0.34 = 0.544, well below the cap of 1; the cap
    // matters if a factor is raised.
    card.SetShadowLayers({{12, std::min(1.0f, factor * (light ? 0.18f : 0.34f)), 8, 10},
                          {4, std::min(1.0f, factor * (light ? 0.10f : 0.22f)), 2, 3}});
    // Build asks for this while a backdrop is active. The card's fill is transparent then, and a
    // shadow beneath it would show through.
    card.SetShadowOutsideOnly(outside_only);
}

orvelui::Thickness PreeditMargin(const CandidateViewOptions& options,
                                 const skins::SkinManifest* external, bool schema2,
                                 const CandidateViewMetrics& metrics) {
    orvelui::Thickness margin = metrics.preedit_margin;
    // Hiding the preedit discards the skin's margin. The -2 takes back the spacing of 2 that the
    // content panel puts between the preedit and the list.
    if (options.preedit_hidden) {
        const bool trim = metrics.item_corner_follow > 0 || metrics.trim_hidden_preedit_gap;
        margin = {0, 0, 0, trim ? -2.0f : 0.0f};
    } else if (schema2 && external->line_gap_dip) {
        // The panel's spacing of 2 is part of the skin's gap: a gap of 6 leaves a margin of 4.
        // Schema 2 implies an external skin, so the pointer is set.
        margin.bottom = static_cast<float>(*external->line_gap_dip) - 2;
    }
    return margin;
}

void StylePreedit(orvelui::TextBlock& preedit, const CandidateViewOptions& options,
                  const orvelui::CandidateListStyle& list_style,
                  const CandidateViewMetrics& metrics, const skins::SkinBaseColors& base) {
    // Shares the list's families, so a skin font applies to both, but the size is an option of its
    // own.
    preedit.SetFontFamily(list_style.FontFamily);
    preedit.SetFallbackFontFamilies(list_style.FallbackFamilies);
    preedit.SetFontSize(options.preedit_font_size);
    preedit.SetForeground(base.preedit_text);
    preedit.SetCaretColor(metrics.preedit_caret.Visible() ? metrics.preedit_caret
                                                          : metrics.accent);
    preedit.SetTextAlignment(orvelui::TextAlignment::Leading);
    // The 5 on the left equals the list's LeadingInset.
    preedit.SetTextPadding({5, 0, 5, 0});
    preedit.SetBackground(metrics.preedit_background, metrics.item_corner_radius);
    preedit.SetBottomBorder(metrics.preedit_divider, 1);
    // A background or divider has to run across the whole card; without either, the block stays as
    // wide as its text.
    preedit.SetHorizontalAlignment(
        metrics.preedit_background.Visible() || metrics.preedit_divider.Visible()
            ? Alignment::Stretch
            : Alignment::Start);
}

orvelui::ScrollBarStyle ExpandScrollBarStyle(const CandidateViewMetrics& metrics) {
    orvelui::ScrollBarStyle bar;
    // StyleExpandPanel passes this width on to the expand body, so both must come from the same
    // style.
    bar.GutterWidth = 10;
    bar.BarWidth = 10;
    bar.ThumbWidth = 4;
    bar.TrackInset = 2;
    bar.ThumbInset = 2;
    bar.MinThumbLength = 20;
    // Half the thumb's width of 4, which rounds its ends fully.
    bar.CornerRadius = 2;
    bar.ShowTrack = false;
    bar.TrackColor = {};
    bar.ThumbColor = WithAlphaScaled(metrics.number, 0.45f);
    bar.ThumbActiveColor = WithAlphaScaled(metrics.number, 0.85f);
    bar.WheelStep = 72;
    return bar;
}

// The picture above the card; its height, 0 without one.
float PlaceDecoration(orvelui::Image& decoration, const skins::SkinManifest* external,
                      const std::filesystem::path& skin_folder) {
    if (!external || external->decoration_image.empty() ||
        external->decoration_top_inset_dip <= 0) {
        // The image visual outlives a skin change, so the former skin's picture and both sizes
        // must be cleared.
        decoration.SetSource({});
        decoration.SetHeight(0);
        decoration.ClearWidth();
        return 0;
    }
    const float height = static_cast<float>(external->decoration_top_inset_dip);
    decoration.SetSource(skin_folder / Utf8Path(external->decoration_image));
    decoration.SetHeight(height);
    decoration.SetWidth(static_cast<float>(external->decoration_width_dip));
    // Words other than "left" and "center" put the picture at the right end.
    decoration.SetHorizontalAlignment(external->decoration_align == "left"     ? Alignment::Start
                                      : external->decoration_align == "center" ? Alignment::Center
                                                                               : Alignment::End);
    return height;
}

orvelui::Thickness FramePadding(const CandidateViewOptions& options,
                                const skins::SkinManifest* external, float decoration_height) {
    orvelui::Thickness padding = options.outer_padding;
    // The picture takes its height out of the top padding: padding 20 and height 12 leave 8, while
    // height 30 leaves 0.
    if (decoration_height > 0) padding.top = std::max(0.0f, padding.top - decoration_height);
    if (external && external->outer_insets_dip) {
        const auto& o = *external->outer_insets_dip;
        // Added after the clamp, so a tall picture cannot eat into the skin's own outer insets.
        padding.top += static_cast<float>(o.top);
        padding.right += static_cast<float>(o.right);
        padding.bottom += static_cast<float>(o.bottom);
        padding.left += static_cast<float>(o.left);
    }
    return padding;
}

// A nine-grid picture draws the card itself: no fill, border or corners then.
orvelui::CardStyle CardStyleFor(const CandidateViewAppearance& look, bool nine_grid, bool opaque) {
    orvelui::CardStyle style;
    if (nine_grid) return style;
    const CandidateViewMetrics& metrics = look.metrics;
    style.Background = metrics.background;
    // An active backdrop brings its own tint and opacity, so the fill gives way completely. A
    // requested but inactive one, or the opaque option, forces a solid fill. Otherwise the skin's
    // alpha stands.
    if (look.backdrop_active)
        style.Background.a = 0;
    else if (look.backdrop_requested || opaque)
        style.Background.a = 1;
    style.BorderColor = metrics.border;
    style.BorderThickness = metrics.border_width;
    style.CornerRadiusX = metrics.corner_radius;
    style.CornerRadiusY = metrics.corner_radius;
    return style;
}

void FillCard(orvelui::Card& card, const skins::SkinManifest* external,
              const std::filesystem::path& skin_folder, bool light, bool nine_grid) {
    // True only if Build found a schema 2 skin with a border picture, so both dereferences below
    // are covered.
    if (nine_grid) {
        const skins::SkinBorderImage& border = *external->border_image;
        card.SetBorderImage(skin_folder / Utf8Path(border.image.select(light)),
                            ToolkitNineGrid(MakeBorderImageNineGrid(border)), 1);
        return;
    }
    std::filesystem::path background;
    orvelui::ImageStretch stretch = orvelui::ImageStretch::UniformToFill;
    float opacity = 1;
    // Without a known fit word the picture fills the card and keeps its shape, so parts of it may
    // be cut off.
    if (external && !external->background_image.empty()) {
        background = skin_folder / Utf8Path(external->background_image);
        if (external->background_fit == "contain")
            stretch = orvelui::ImageStretch::Uniform;
        else if (external->background_fit == "stretch")
            stretch = orvelui::ImageStretch::Fill;
        opacity = static_cast<float>(external->background_opacity);
    }
    // Called with an empty path too, so that a former skin's background does not stay.
    card.SetBackgroundImage(background, stretch, opacity);
}

}  // namespace

// Makes no visuals; the tree waits for the first Build, which knows the layout.
CandidateView::CandidateView(CandidateViewCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

CandidateView::~CandidateView() = default;

// Replaces the whole tree, so a host holding the old root must take the new one; Build reports
// this through rebuilt. The recorded flags are what the next Build compares. Colours and sizes set
// here are starting values that Build styles over.
void CandidateView::BuildTree(bool horizontal, bool page_arrows, bool expand_panel) {
    built_ = true;
    horizontal_ = horizontal;
    page_arrows_ = page_arrows;
    expand_panel_ = expand_panel;

    root_ = std::make_shared<orvelui::StackPanel>(0);
    decoration_ = std::make_shared<orvelui::Image>(std::filesystem::path{});
    decoration_->SetHorizontalAlignment(Alignment::End);
    decoration_->SetStretch(orvelui::ImageStretch::Uniform);

    preedit_ = std::make_shared<orvelui::TextBlock>(
        u"", 14, ColorF{245 / 255.0f, 245 / 255.0f, 245 / 255.0f, 1}, false);
    preedit_->SetTextPadding({0, 1, 0, 1});
    preedit_->SetHorizontalAlignment(Alignment::Start);

    // The list and the content panel must exist before either branch below, since both put the
    // list into the panel.
    BuildMainList();
    content_ = std::make_shared<orvelui::StackPanel>(2);
    content_->SetUniformPadding(0);
    content_->AddChild(preedit_);

    // Clears the parts of the former layout. Build and its helpers test these pointers to learn
    // which parts the present layout has.
    pager_.reset();
    expand_toggle_.reset();
    expand_list_.reset();
    expand_content_.reset();
    expand_scroller_.reset();
    expand_body_.reset();
    viewport_.reset();
    if (expand_panel)
        BuildExpandPanel();
    else
        BuildPagedList(horizontal, page_arrows);

    BuildCardStack(expand_panel);
    column_ = std::make_shared<orvelui::StackPanel>(0);
    column_->SetHorizontalAlignment(Alignment::Start);
    column_->SetHorizontalContentAlignment(Alignment::Stretch);
    // Added first, so the picture stands above the card.
    column_->AddChild(decoration_);
    column_->AddChild(stack_);

    // Carries the outer padding, which Build sets from the options, the skin's outer insets and
    // the picture's height.
    frame_ = std::make_shared<orvelui::Container>(column_);
    root_->SetHorizontalContentAlignment(Alignment::Start);
    root_->AddChild(frame_);
}

void CandidateView::BuildMainList() {
    // The callbacks are read when a click arrives, so a view outlives no copy of them.
    main_list_ = std::make_shared<orvelui::CandidateList>(kListRowHeight);
    // The handlers capture this, so the list must not report clicks once the view is gone. An
    // unset callback means the click is ignored.
    main_list_->SetOnItemInvoked([this](std::size_t i) {
        if (callbacks_.OnCandidateInvoked) callbacks_.OnCandidateInvoked(i);
    });
    main_list_->SetOnAnnotationInvoked([this](std::size_t i) {
        if (callbacks_.OnCandidateSecondZone) callbacks_.OnCandidateSecondZone(i);
    });
    main_list_->SetOnItemRightClick([this](std::size_t i, const orvelui::PixelPoint& p) {
        if (callbacks_.OnCandidateRightClick) callbacks_.OnCandidateRightClick(i, p);
    });
}

void CandidateView::BuildExpandPanel() {
    expand_toggle_ = std::make_shared<CandidateExpandToggle>();
    expand_toggle_->SetOnClick([this] {
        if (callbacks_.OnExpandToggle) callbacks_.OnExpandToggle();
    });
    expand_list_ = std::make_shared<orvelui::CandidateList>(kListRowHeight);
    // Fixed for this list, whereas Build sets the main list's mode from the options.
    expand_list_->SetLayoutMode(orvelui::CandidateList::kGridLayout);
    // Has a callback of its own, so the host can tell which list the index belongs to.
    expand_list_->SetOnItemInvoked([this](std::size_t i) {
        if (callbacks_.OnExpandedCandidateInvoked) callbacks_.OnExpandedCandidateInvoked(i);
    });
    // Puts both lists into one scrolled content, so the main list moves with the expanded
    // candidates. The toggle goes to the body directly and stays outside the scroller's content.
    expand_content_ = std::make_shared<CandidateExpandContent>(main_list_, expand_list_);
    expand_scroller_ = std::make_shared<orvelui::ScrollViewer>(expand_content_);
    expand_body_ =
        std::make_shared<CandidateExpandBody>(expand_scroller_, expand_content_, expand_toggle_);
    content_->AddChild(expand_body_);
}

void CandidateView::BuildPagedList(bool horizontal, bool page_arrows) {
    if (page_arrows) {
        pager_ = std::make_shared<orvelui::PagerArrows>();
        pager_->SetVerticalAlignment(Alignment::Stretch);
        pager_->SetOnClick([this](orvelui::PagerArrows::Part part) {
            // Passes true for page down and false for page up.
            if (callbacks_.OnPageArrow)
                callbacks_.OnPageArrow(part == orvelui::PagerArrows::Part::PageDown);
        });
    }
    // In the horizontal layout one row visual holds the list and the arrows; in the vertical one
    // the arrows are added after the list, so they come below it.
    if (pager_ && horizontal) {
        content_->AddChild(std::make_shared<CandidateRowWithPager>(main_list_, pager_));
    } else {
        content_->AddChild(main_list_);
        if (pager_) content_->AddChild(pager_);
    }
}

// The card between the two skin overlays, all in one grid cell.
void CandidateView::BuildCardStack(bool expand_panel) {
    orvelui::CardStyle card_style;
    card_style.Background = {32 / 255.0f, 32 / 255.0f, 32 / 255.0f, 1};
    card_style.BorderColor = {155 / 255.0f, 155 / 255.0f, 155 / 255.0f, 46 / 255.0f};
    card_style.BorderThickness = 1.5f;
    card_style.CornerRadiusX = 6;
    card_style.CornerRadiusY = 6;
    card_ = std::make_shared<orvelui::Card>(card_style, 5);
    card_->SetHorizontalAlignment(Alignment::Start);
    // The expand panel brings its own scroller, so the viewport is left out and viewport_ stays
    // null.
    if (expand_panel) {
        card_->AddChild(content_);
    } else {
        viewport_ = std::make_shared<CandidateViewport>(content_);
        card_->AddChild(viewport_);
    }

    // One automatic cell: the overlays measure as zero, so the card alone decides its size and
    // they stretch to match.
    stack_ = std::make_shared<orvelui::Grid>();
    stack_->AddRow({orvelui::GridUnit::Auto, 1});
    stack_->AddColumn({orvelui::GridUnit::Auto, 1});
    back_overlay_ = std::make_shared<CandidateSkinOverlay>();
    front_overlay_ = std::make_shared<CandidateSkinOverlay>();
    for (const auto& overlay : {back_overlay_, front_overlay_}) {
        overlay->SetHorizontalAlignment(Alignment::Stretch);
        overlay->SetVerticalAlignment(Alignment::Stretch);
    }
    // The order of adding sets the layers: back pictures, card, front pictures.
    stack_->AddChild(back_overlay_, 0, 0);
    stack_->AddChild(card_, 0, 0);
    stack_->AddChild(front_overlay_, 0, 0);
}

// Can be called again for each change of options. The order matters: the tree comes first, since
// the later steps write into its visuals; the base colours go into the metrics before the backdrop
// and card style read them.
CandidateViewAppearance CandidateView::Build(const CandidateViewOptions& options) {
    CandidateViewAppearance result;
    // Must live to the end of the method, because external and external_colors point into it.
    const SkinChoice choice = ChooseSkin(options);
    const skins::SkinManifest* external = choice.external();
    // Layout shape alone forces a new tree; fonts, colours and theme are restyled in place.
    if (!built_ || horizontal_ != options.horizontal || page_arrows_ != choice.page_arrows ||
        expand_panel_ != choice.expand_panel) {
        BuildTree(options.horizontal, choice.page_arrows, choice.expand_panel);
        result.rebuilt = true;
    }
    result.fit_content = options.fit_content ||
                         skins::skin_fit_content(options.skins_folder, options.skin_id, external);

    const skins::SkinManifest resolved = skins::resolve_skin(options.skins_folder, choice.base_id);
    // The skin's own row count comes before that of its base; with neither, the default of the
    // result stands.
    if (external && external->expand_rows)
        result.expand_rows = *external->expand_rows;
    else if (resolved.expand_rows)
        result.expand_rows = *resolved.expand_rows;

    result.metrics = ResolveCandidateViewMetrics(resolved, external, options.light,
                                                 options.horizontal, options.font_size);
    const skins::CandidateSkinColors* external_colors =
        external ? (options.light ? &external->light : &external->dark) : nullptr;
    const skins::SkinBaseColors base =
        skins::ResolveSkinBaseColors(resolved, options.light, options.text_colour, external_colors);
    CandidateViewMetrics& metrics = result.metrics;
    // These replace the metrics' own colours with ones that already reflect the theme, the skin
    // and the user's text colour.
    metrics.background = base.background;
    metrics.border = base.border;
    metrics.text = base.text;

    const bool schema2 = external && external->schema_version >= 2;
    const bool nine_grid =
        schema2 && external->border_image && !external->border_image->image.source.empty();
    result.schema2_skin = schema2;
    // Must run before the shadow and the card style, which both read backdrop_active.
    ChooseBackdrop(external, external_colors, nine_grid, options.transparency, result);
    // An external skin that names no shadow inherits its base's. Nine-grid and opaque cards get
    // none.
    StyleShadow(*card_, external && !external->shadow.empty() ? external->shadow : resolved.shadow,
                nine_grid || options.opaque, options.light, result.backdrop_active);

    const orvelui::CandidateListStyle list_style =
        MakeListStyle(options, external, metrics, base, result.fit_content);
    main_list_->SetStyle(list_style);
    main_list_->SetLayoutMode(options.horizontal ? orvelui::CandidateList::kGridLayout
                                                 : orvelui::CandidateList::kListLayout);
    preedit_->SetMargin(PreeditMargin(options, external, schema2, metrics));
    if (pager_)
        StylePager(*pager_, options.horizontal, options.font_size, list_style.RowHeight, metrics,
                   base);
    if (expand_body_) result.expand_row_pitch = StyleExpandPanel(options, list_style, metrics,
                                                                 result.expand_rows);
    StylePreedit(*preedit_, options, list_style, metrics, base);

    // A skin can raise the minimum but not lower it: its 120 still gives 160, its 200 gives 200.
    // With fitted content the floor is 0, so 120 stands.
    result.min_width = result.fit_content ? 0 : 160;
    if (external)
        result.min_width = std::max({result.min_width, static_cast<float>(external->min_width_dip),
                                     static_cast<float>(external->decoration_width_dip)});
    card_->SetMinWidth(result.min_width);

    const std::filesystem::path skin_folder =
        external ? options.skins_folder / Utf8Path(external->id) : std::filesystem::path{};
    // Has to come before the frame padding, which is reduced by the height returned here.
    const float decoration_height = PlaceDecoration(*decoration_, external, skin_folder);
    frame_->SetPadding(FramePadding(options, external, decoration_height));
    StyleOverlays(schema2 ? external : nullptr, skin_folder);
    card_->SetStyle(CardStyleFor(result, nine_grid, options.opaque));
    if (schema2) {
        const auto insets = ComputeCardContentInsets(*external, metrics.padding);
        // Reorders top, right, bottom, left into the toolkit's left, top, right, bottom.
        card_->SetContentPadding(orvelui::Thickness{insets[3], insets[0], insets[1], insets[2]});
    } else {
        card_->SetContentPadding(metrics.padding);
    }
    FillCard(*card_, external, skin_folder, options.light, nine_grid);

    result.background = base.background;
    result.border = base.border;
    result.text = base.text;
    result.candidate_text = base.candidate_text;
    result.preedit_text = base.preedit_text;
    return result;
}

// Styles the parts BuildExpandPanel made, so it may run only while they exist; Build checks
// expand_body_ first. Returns the distance from one row to the next.
float CandidateView::StyleExpandPanel(const CandidateViewOptions& options,
                                      const orvelui::CandidateListStyle& list_style,
                                      const CandidateViewMetrics& metrics, int rows) {
    const float font = options.font_size;
    const float row = list_style.RowHeight;
    CandidateExpandToggleStyle toggle;
    // Font 16 gives a button of 18 and a glyph of 10.
    toggle.width = toggle.height = Rnd(font * 1.1f);
    toggle.glyph_size = Rnd(font * 0.6f);
    toggle.stroke_width = std::max(1.2f, font / 13);
    toggle.corner_radius = std::min(4.0f, metrics.item_corner_radius);
    toggle.glyph = metrics.number;
    toggle.hover_background = metrics.hover;
    toggle.pressed_background = metrics.selected.Visible() ? metrics.selected : metrics.hover;
    expand_toggle_->SetStyle(toggle);
    // Centres the button on a row: row 28 and height 18 leave 5 above. The clamp covers rows lower
    // than the button.
    expand_toggle_->SetMargin({2, std::max(0.0f, (row - toggle.height) * 0.5f), 1, 0});

    // Starts from the main list's style so fonts and row heights agree, then drops what marks a
    // selection, which stays with the main list.
    orvelui::CandidateListStyle expand_style = list_style;
    expand_style.ShowSelection = false;
    expand_style.Compact = false;
    expand_style.PressedBackground = metrics.hover;
    expand_style.ShowSelectionBar = false;
    expand_style.OuterCornerRadius = 0;
    expand_style.JustifyCells = false;
    expand_style.MinCellWidth = Rnd(font * 2.6f);
    // Holds the grid to one page's worth of columns, and to at least one if the page size is 0.
    expand_style.MaxColumns = std::max(1, options.page_size);
    expand_list_->SetStyle(expand_style);

    const orvelui::ScrollBarStyle bar = ExpandScrollBarStyle(metrics);
    expand_scroller_->SetScrollBarStyle(bar);
    const float gap = list_style.CellGap;
    expand_content_->SetGap(gap);
    expand_body_->SetRows(std::max(1, rows), row, gap, bar.GutterWidth);
    return gap + row;
}

// Schema-2 skins draw decorations behind and in front of the card; others none.
void CandidateView::StyleOverlays(const skins::SkinManifest* schema2_skin,
                                  const std::filesystem::path& skin_folder) {
    // The overlays survive a skin change, so the pictures of a former schema 2 skin must be
    // removed.
    if (!schema2_skin) {
        back_overlay_->SetItems({});
        front_overlay_->SetItems({});
        return;
    }
    auto [behind, front] = SplitDecorationsByLayer(schema2_skin->decorations);
    back_overlay_->SetItems(MakeSkinOverlayItems(behind, skin_folder));
    front_overlay_->SetItems(MakeSkinOverlayItems(front, skin_folder));
}

}  // namespace windows
