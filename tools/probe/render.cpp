// render: draws through the window renderer into a PNG file and reports what it laid out.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <ostream>
#include <string>
#include <vector>

#include "engine/candidates/ipa/rule_selection.h"
#include "engine/candidates/ipa/transcription.h"
#include "platform/utf16.h"
#include "tools/probe/probe.h"
#include "ui/toolkit/controls/candidate_list.h"
#include "ui/toolkit/controls/pager_arrows.h"
#include "ui/toolkit/controls/sample_candidate_page.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/media/clock.h"
#include "ui/toolkit/media/theme.h"
#include "ui/toolkit/visuals/card.h"
#include "ui/toolkit/visuals/menu_item.h"
#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/visuals/popup.h"
#include "ui/toolkit/visuals/visual_root.h"
#include "ui/toolkit/visuals/window.h"
#include "ui/toolkit/window/window_renderer.h"

namespace {

// Draws a text, a card, a menu or a candidate page into a PNG and prints where things landed.
// render_command picks the view by its first argument; each view parses its own options, builds
// what it shows, draws it, saves the file and only then prints positions, so output on `out` means
// the PNG was written. The text and the plain candidate page draw straight through a
// WindowRenderer, while the card, the menu and the candidate window build a visual tree and share
// draw_view. Wrong arguments give status 2, failed work gives 1.
constexpr const char* kRenderUsage =
    "render text [--family F] [--size S] [--font-file P]... --out PNG TEXT\n"
    "       corvane-probe render card [--border-image FILE] [--at MS] --out PNG\n"
    "       corvane-probe render menu [--at MS] --out PNG\n"
    "       corvane-probe render candidates [--scheme S INPUT | --sample] [--grid --columns N] [--selected I] "
    "[--scale K | --window] --out PNG";
constexpr float kDefaultSize = 24;
// The upper bound, itself allowed; the error message for --size quotes it too.
constexpr float kMaxSize = 1000;

// Returns the status for wrong arguments, so that a caller can write `return usage(err)`.
int usage(std::ostream& err) {
    err << "usage: corvane-probe " << kRenderUsage << "\n";
    return 2;
}

// The whole string must be the number, so "24px" fails, and so does " 24", because from_chars
// skips no blanks. It does read "inf" and "nan", which the isfinite test turns away. `size` may
// already be overwritten when the result is false, so a caller must not go on with it.
bool parse_size(const std::string& text, float& size) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, size);
    return !text.empty() && error == std::errc() && stop == end && std::isfinite(size) && size > 0 && size <= kMaxSize;
}

// render text: the text in a renderer text format (so with the default fallback), black on
// white in one line, in an image just large enough. Prints "size W H" and one "run A-B FAMILY"
// per glyph run (UTF-16 offsets). Font files load first, as the server loads its IPA fonts.
int render_text(const probe::Args& args, std::ostream& out, std::ostream& err) {
    // Used when --family is not given: the current theme's font.
    std::u16string family = orvelui::Theme::Current().FontFamily;
    float size = kDefaultSize;
    std::vector<std::string> font_files;
    std::string png, text;
    bool have_text = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takes_value = arg == "--family" || arg == "--size" || arg == "--font-file" || arg == "--out";
        if (takes_value) {
            if (i + 1 >= args.size()) return usage(err);
            const std::string& value = args[++i];
            if (arg == "--family") {
                family = platform::utf8_to_utf16(value);
            } else if (arg == "--size") {
                if (!parse_size(value, size)) {
                    err << "render: --size takes a number of DIPs above 0 and up to " << kMaxSize << ", not " << value
                        << "\n";
                    return 2;
                }
            } else if (arg == "--font-file") {
                font_files.push_back(value);
            } else {
                png = value;
            }
        } else if (!have_text && !(arg.starts_with("--") && arg.size() > 2)) {
            // The one argument without an option name. A string starting with "--" is refused
            // unless it is just "--", while "-x" is taken as text. A second text ends in the usage
            // message.
            text = arg;
            have_text = true;
        } else {
            return usage(err);
        }
    }
    // An empty text is allowed, so have_text and not the string tells whether one was given.
    if (png.empty() || !have_text) return usage(err);
    // Comes before the format and the layout, which choose the fonts. The first file that fails
    // ends the command.
    for (const std::string& file : font_files) {
        if (!orvelui::Fonts::LoadPrivateFontFile(file)) {
            err << "render: " << file << " holds no font that loads\n";
            return 1;
        }
    }

    orvelui::WindowRenderer renderer;
    // The renderer is not bound to a surface yet: the image size depends on the laid-out text, so
    // the format and the layout have to come first.
    const orvelui::TextFormat* format =
        renderer.TextFormatFor(family, size, orvelui::kFontWeightNormal, orvelui::TextAlignment::Leading,
                               orvelui::ParagraphAlignment::Near, orvelui::WordWrapping::NoWrap);
    const auto layout = orvelui::TextLayouts::CreateWithFormat(*format, platform::utf8_to_utf16(text), 0, 0);
    if (!layout) {
        err << "render: the text cannot be laid out\n";
        return 1;
    }
    const orvelui::TextMetrics metrics = layout->Metrics();
    // Rounded up so that a part of a pixel is not cut off, and at least 1 so that an empty text
    // still gets a surface: 83.2 becomes 84 and 0 becomes 1.
    const double width = std::max(1.0, std::ceil(static_cast<double>(metrics.width_including_trailing_whitespace)));
    const double height = std::max(1.0, std::ceil(static_cast<double>(metrics.height)));
    // Compared while still double: converting a value too large for uint32_t would be undefined,
    // so the casts come after this check.
    const double limit = orvelui::kRendererImageLimits.max_dimension;
    if (width > limit || height > limit) {
        err << "render: the text needs more than " << limit << " pixels a side\n";
        return 1;
    }
    const orvelui::PixelSize pixels{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};

    orvelui::OffscreenPresenter presenter(pixels, 96);
    if (!renderer.BindHwndTarget(&presenter)) {
        err << "render: no surface of " << pixels.width << " x " << pixels.height << " pixels\n";
        return 1;
    }
    renderer.BeginFrame();
    renderer.BeginDraw();
    orvelui::DrawingContext* context = renderer.Context();
    context->Clear({1, 1, 1, 1});
    // The layout is moved back by its own left and top, so the measured box starts at the image's
    // corner: with a left of 1.5 it is drawn at x = -1.5.
    if (const orvelui::SolidColorBrush* ink = renderer.SolidBrush({0, 0, 0, 1}))
        context->DrawTextLayout(*layout, {-metrics.left, -metrics.top}, *ink);
    if (renderer.EndDraw() != 0 || !presenter.SavePng(png)) {
        err << "render: cannot write " << png << "\n";
        return 1;
    }
    out << "size " << pixels.width << " " << pixels.height << "\n";
    for (const orvelui::GlyphRun& run : layout->Runs()) out << "run " << run.start << "-" << run.end << " " << run.family << "\n";
    return 0;
}

// Options of the view commands: --out PNG, --at MS, and those a command lists in `extra`.
struct ViewOptions {
    std::string png;
    std::optional<std::int64_t> at_ms;  // none without --at: each command picks its own moment
    // Name and value in the order given. A repeated option is kept each time here, while for --out
    // and --at the last one wins.
    std::vector<std::pair<std::string, std::string>> extra;
};

// True means the options are complete. On false the message is already printed and the caller
// returns `status`, which is set to 2 before anything is parsed and has no meaning when the result
// is true.
bool parse_view_options(const probe::Args& args, std::initializer_list<const char*> extra, ViewOptions& options,
                        std::ostream& err, int& status) {
    status = 2;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool known = arg == "--out" || arg == "--at" ||
                           std::any_of(extra.begin(), extra.end(), [&](const char* e) { return arg == e; });
        // Each option here takes a value, so an unknown name and a name that stands last fail in
        // the same way.
        if (!known || i + 1 >= args.size()) {
            usage(err);
            return false;
        }
        const std::string& value = args[++i];
        if (arg == "--out") {
            options.png = value;
        } else if (arg == "--at") {
            // Parsed into a local, so options.at_ms stays empty until a value has passed every
            // test. "-1", "1.5" and "10ms" are all refused; 0 is allowed and is not the same as
            // leaving --at out.
            std::int64_t at_ms = 0;
            const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), at_ms);
            if (value.empty() || error != std::errc() || stop != value.data() + value.size() || at_ms < 0) {
                err << "render: --at takes milliseconds from 0, not " << value << "\n";
                return false;
            }
            options.at_ms = at_ms;
        } else {
            options.extra.emplace_back(arg, value);
        }
    }
    if (options.png.empty()) {
        usage(err);
        return false;
    }
    return true;
}

// Draws the tree with its popups laid out in a transparent client area of `size` DIPs at `at_ms`
// on the toolkit clock (pictures and animations started at 0), and writes the PNG.
// The window a drawn tree is attached to: no desktop, 96 DPI, frames on `clock`.
class ProbeWindow : public orvelui::WindowLink {
public:
    // Keeps references only, so the root and the clock must outlive this object.
    ProbeWindow(orvelui::VisualRoot& root, const orvelui::Clock& clock) : root_(root), clock_(clock) {}
    double NowMs() const override { return clock_.NowMs(); }
    // Layout requests go straight back to the root, which settles them in its next UpdateLayout.
    void InvalidateMeasure(orvelui::Visual* origin) override { root_.InvalidateMeasure(origin); }
    void InvalidateArrange(orvelui::Visual* origin) override { root_.InvalidateArrange(origin); }
    // The tree is drawn once, by draw_view, so a request to repaint has nothing to schedule.
    void InvalidateRectDips(const orvelui::RectF&) override {}
    void Invalidate() override {}
    // At 96 DPI one DIP is one pixel, so the numbers stay as they are.
    orvelui::PointF PixelsToDips(orvelui::PixelPoint p) const override {
        return {static_cast<float>(p.x), static_cast<float>(p.y)};
    }
    orvelui::VisualRoot* Root() const override { return &root_; }

private:
    orvelui::VisualRoot& root_;
    const orvelui::Clock& clock_;
};

// Draws one frame of the tree as it stands `at_ms` after its start. On failure it prints the
// reason and returns false. After success the visuals keep the bounds of this layout, and the
// callers print those. `size` serves both as pixels and as DIPs, which agree at 96 DPI.
bool draw_view(orvelui::VisualRoot& root, orvelui::PixelSize size, std::int64_t at_ms, const std::string& png,
               std::ostream& err, const std::function<void()>& at_start = {}) {
    // Time moves only through AdvanceMs, so the same at_ms gives the same moment however long the
    // drawing takes.
    orvelui::ManualClock clock;
    orvelui::OffscreenPresenter presenter(size, 96);
    orvelui::WindowRenderer renderer(clock);
    if (!renderer.BindWindow(&presenter)) {
        err << "render: no surface of " << size.width << " x " << size.height << " pixels\n";
        return false;
    }
    ProbeWindow window(root, clock);
    root.AttachWindow(&window);
    // The epoch is taken while the clock is at its start. Taken after AdvanceMs, it would leave no
    // time elapsed and --at would have no effect on what counts from it.
    renderer.SetAnimationEpoch(clock.Now());
    // Runs with the window attached and the clock not yet moved, so an animation started here has
    // been going for at_ms when the frame is drawn.
    if (at_start) at_start();
    clock.AdvanceMs(at_ms);
    // Layout has to follow the attaching and the clock's step and come before Render, which draws
    // what was arranged.
    root.UpdateLayout({static_cast<float>(size.width), static_cast<float>(size.height)});
    renderer.BeginFrame();
    renderer.BeginDraw();
    // Cleared to full transparency, so the PNG keeps an alpha channel around the shadows.
    renderer.Context()->Clear({0, 0, 0, 0});
    root.Render(renderer);
    // `window` is a local and the root belongs to the caller, so the link is cut before either
    // return below; otherwise the root would hold a dangling pointer.
    root.AttachWindow(nullptr);
    if (renderer.EndDraw() != 0 || renderer.Present() != 0 || !presenter.SavePng(png)) {
        err << "render: cannot write " << png << "\n";
        return false;
    }
    return true;
}

// How long a popup takes to open.
constexpr std::int64_t kPopupOpenMs = 150;

// A card in the middle of a margin wide enough for its built-in shadow.
constexpr float kShadowMargin = 48;
constexpr orvelui::CardStyle kProbeCardStyle{{0.98f, 0.98f, 0.99f, 1}, {0.84f, 0.86f, 0.9f, 1}, 1, 8, 8};

void print_rect(std::ostream& out, const char* what, const orvelui::RectF& r) {
    out << what << " " << r.x << " " << r.y << " " << r.width << " " << r.height << "\n";
}

// render card: a 240 × 120 card with the built-in shadow, optionally with a border picture as a
// nine-grid (slices and widths 4). Prints "card X Y W H".
int render_card(const probe::Args& args, std::ostream& out, std::ostream& err) {
    ViewOptions options;
    int status = 0;
    if (!parse_view_options(args, {"--border-image"}, options, err, status)) return status;
    auto card = std::make_shared<orvelui::Card>(kProbeCardStyle, 12);
    // The parser lets only --border-image into `extra` here, so the name needs no test.
    for (const auto& [name, value] : options.extra) {
        // A wrong path ends the command with its own message before anything is drawn.
        if (!std::filesystem::is_regular_file(value)) {
            err << "render: " << value << " is not a file\n";
            return 1;
        }
        card->SetBorderImage(value, {4, 4, 4, 4, 4, 4, 4, 4, true}, 1);
    }
    card->SetMargin({kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin});
    card->SetWidth(240);
    card->SetHeight(120);
    orvelui::VisualRoot root;
    root.SetRootVisual(std::make_shared<orvelui::Container>(card));
    // The card and its margin on both sides: 240 + 2 * 48 = 336 wide and 120 + 2 * 48 = 216 high.
    if (!draw_view(root, {240 + 2 * static_cast<std::uint32_t>(kShadowMargin), 120 + 2 * static_cast<std::uint32_t>(kShadowMargin)},
                   options.at_ms.value_or(0), options.png, err))
        return 1;
    // Read only now, because the card gets its bounds from the layout inside draw_view.
    print_rect(out, "card", card->Bounds());
    return 0;
}

// Menu rows as the menu window shows them: plain, with a submenu, with an icon in the text's
// colour, with a switch (one on), and a separator.
constexpr const char* kMenuIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 18 18"><circle cx="9" cy="9" r="6" fill="none" )"
    R"(stroke="currentColor" stroke-width="2"/></svg>)";

// render menu: a dark menu popup with a shadow, opened at (16, 16) of a 320 × 300 area at time
// 0 and drawn once fully open; with --at below 150 it is caught opening. Prints "item I X Y W H TEXT" per item and
// "separator X Y W H".
int render_menu(const probe::Args& args, std::ostream& out, std::ostream& err) {
    ViewOptions options;
    int status = 0;
    if (!parse_view_options(args, {}, options, err, status)) return status;
    struct Row {
        const char* text;
        bool icon, toggle, checked, submenu;
    };
    // The flags follow the order of Row's fields: icon, toggle, checked, submenu. "深色 Dark" is
    // thus a switch that is on, without an icon.
    const Row rows[] = {{"中文", false, false, false, false},       {"English", false, false, false, false},
                        {"皮肤 Skins", false, false, false, true},   {"IPA", true, false, false, false},
                        {"深色 Dark", false, true, true, false},     {"云候选 Cloud", true, true, false, false}};
    auto stack = std::make_shared<orvelui::StackPanel>(2);
    // Holds items and separator in drawing order, so that they can be printed after the layout.
    std::vector<std::shared_ptr<orvelui::Visual>> shown;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // Puts the separator before the fourth row, between "皮肤 Skins" and "IPA".
        if (i == 3) {
            auto separator = std::make_shared<orvelui::MenuSeparator>();
            stack->AddChild(separator);
            shown.push_back(separator);
        }
        const Row& row = rows[i];
        auto item = std::make_shared<orvelui::MenuFlyoutItem>(platform::utf8_to_utf16(row.text), row.submenu);
        if (row.icon) item->SetIconSvg(kMenuIcon);
        item->SetShowsToggle(row.toggle);
        item->SetChecked(row.checked);
        // Asked last, when the icon and the switch are set, so that the answer is about the
        // finished row.
        if (item->IsRich()) item->ClearHeight();
        stack->AddChild(item);
        shown.push_back(item);
    }
    auto popup = std::make_shared<orvelui::Popup>(stack);
    popup->SetBackground({0.17f, 0.17f, 0.18f, 1});
    popup->SetBorderColor({0.3f, 0.3f, 0.32f, 1});
    popup->SetCornerRadius(8);
    popup->SetUniformPadding(4);
    popup->SetShadowEnabled(true);
    popup->SetShadowLayers({orvelui::BuiltInShadowLayers().begin(), orvelui::BuiltInShadowLayers().end()});
    // The anchor below is a point with no width, so matching it would tie the popup to a width of
    // 0.
    popup->SetMatchAnchorWidth(false);
    popup->SetOffsets(0, 0);
    popup->SetAnchorRect({16, 16, 0, 0});
    orvelui::VisualRoot root;
    // An empty spacer stands in for page content, so the popup is all that shows.
    root.SetRootVisual(std::make_shared<orvelui::Spacer>(0));
    root.OpenPopup(popup, nullptr);
    // The animation starts inside draw_view while its clock is still at the start. Without --at
    // the clock then moves 150 ms, the animation's full length; with --at 75 the popup is caught
    // halfway through that time. The lambda may capture by reference because draw_view calls it
    // before returning.
    if (!draw_view(root, {320, 300}, options.at_ms.value_or(kPopupOpenMs), options.png, err,
                   [&] { popup->StartOpenAnimation(static_cast<double>(kPopupOpenMs), 8, 0.96f); }))
        return 1;
    // Counts items only: the separator does not advance it, so the item below the line is number
    // 3.
    std::size_t index = 0;
    for (const auto& visual : shown) {
        // The cast tells the two kinds in `shown` apart; a null result means the separator.
        if (const auto* item = dynamic_cast<const orvelui::MenuFlyoutItem*>(visual.get())) {
            out << "item " << index++ << " ";
            const orvelui::RectF& r = item->Bounds();
            out << r.x << " " << r.y << " " << r.width << " " << r.height << " " << platform::utf16_to_utf8(item->Text())
                << "\n";
        } else {
            print_rect(out, "separator", visual->Bounds());
        }
    }
    return 0;
}

// Takes a whole decimal number from 0 to `max`, both included. Zero passes, so an option that
// needs at least 1 must test for it itself. As in parse_size, `value` may have changed when the
// result is false.
bool parse_count(const std::string& text, int& value, int max) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end && value >= 0 && value <= max;
}

// Goes with the limit of 8 on --selected, which counts from 0.
constexpr std::size_t kPageSize = 9;
constexpr float kListWidth = 120;  // DIPs a column of the grid, and the most a list row takes
constexpr orvelui::ColorF kDarkClear{0x20 / 255.0f, 0x20 / 255.0f, 0x20 / 255.0f, 1};

// The first page of a scheme's candidates, each with its IPA under the selected rule.
std::vector<orvelui::CandidateListItem> queried_page(const std::vector<schemes::WordItem>& found,
                                                     const app::DataPaths& data) {
    // The shared pointer is held for the whole loop, so the table stays alive while the readings
    // are taken from it.
    const std::shared_ptr<const ipa::TranscriptionTable> table =
        ipa::current_transcription_table(data.ipa_folder());
    std::vector<orvelui::CandidateListItem> page;
    for (const schemes::WordItem& c : found) {
        if (page.size() == kPageSize) break;
        const ipa::Transcription ipa = ipa::readings_for({}, *table, c.text, c);
        // The label is the number of rows so far plus one, so the rows are marked 1 to 9.
        page.push_back(orvelui::CandidateRow(platform::utf8_to_utf16(std::to_string(page.size() + 1)),
                                             platform::utf8_to_utf16(c.text), platform::utf8_to_utf16(ipa.ipa)));
    }
    return page;
}

// The candidate window's card in the dark default skin's colours.
constexpr orvelui::CardStyle kWindowCardStyle{kDarkClear, {0x9B / 255.0f, 0x9B / 255.0f, 0x9B / 255.0f, 0x2E / 255.0f}, 1, 6, 6};
constexpr float kWindowPadding = 6;

// The rectangle holds edges and the output wants sizes: left 10 and right 130 print as 10 and 120.
void print_row(std::ostream& out, std::size_t i, const orvelui::PixelRect& r, const orvelui::CandidateListItem& item) {
    out << "row " << i << " " << r.left << " " << r.top << " " << r.right - r.left << " " << r.bottom - r.top << " "
        << platform::utf16_to_utf8(item.Text) << " | " << platform::utf16_to_utf8(item.Annotation) << "\n";
}

// render candidates --window: the list in the candidate window's card, with the pager arrows
// under it (page up disabled on the first page) and the built-in shadow in a transparent margin,
// at 96 DPI. Prints "size W H", "card X Y W H", the rows and "pager X Y W H" (both arrow cells).
int render_candidate_window(std::shared_ptr<orvelui::CandidateList> list, const std::string& png, std::ostream& out,
                            std::ostream& err) {
    auto pager = std::make_shared<orvelui::PagerArrows>();
    // The first argument is page up, the second page down.
    pager->SetEnabledParts(false, true);
    auto stack = std::make_shared<orvelui::StackPanel>(2);
    stack->AddChild(list);
    stack->AddChild(pager);
    auto card = std::make_shared<orvelui::Card>(kWindowCardStyle, kWindowPadding);
    card->AddChild(stack);
    card->SetMargin({kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin});
    auto top = std::make_shared<orvelui::Container>(card);
    // The size of the image is not known beforehand, so the tree is measured first in an area
    // meant to be larger than a page needs. The measured element contains the card with its
    // margin, which leaves room for the shadow.
    const orvelui::SizeF wanted = top->Measure({1000, 100000});
    // Rounded up, so that a fraction of a pixel at the right or the bottom is not lost.
    const orvelui::PixelSize pixels{static_cast<std::uint32_t>(std::ceil(wanted.width)),
                                    static_cast<std::uint32_t>(std::ceil(wanted.height))};
    orvelui::VisualRoot root;
    root.SetRootVisual(top);
    if (!draw_view(root, pixels, 0, png, err)) return 1;
    out << "size " << pixels.width << " " << pixels.height << "\n";
    print_rect(out, "card", card->Bounds());
    for (std::size_t i = 0; i < list->ItemCount(); ++i)
        print_row(out, i, orvelui::DipsRectToPixelsAt(list->ItemRect(i), 96), *list->ItemAt(i));
    const orvelui::RectF up = pager->PartRect(orvelui::PagerArrows::Part::PageUp);
    const orvelui::RectF down = pager->PartRect(orvelui::PagerArrows::Part::PageDown);
    // One rectangle from the left edge of page up to the right edge of page down, with any gap
    // between them. With page up at x 60 and page down at x 84, 20 wide, the width is 84 + 20 - 60
    // = 44.
    print_rect(out, "pager", {up.x, up.y, down.x + down.width - up.x, std::max(up.height, down.height)});
    return 0;
}

// render candidates: a candidate page as the candidate window lays it out (rows of label, text
// and the IPA line in the IPA font) on a dark background, at `--scale` times 96 DPI. Prints
// "size W H" and one "row I X Y W H TEXT | ANNOTATION" per row, in pixels. With --window the page
// is drawn inside the window's card instead.
int render_candidates(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    std::string scheme, input, png;
    bool sample = false, grid = false, window = false;
    int columns = 3, selected = 0, scale = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--sample") {
            sample = true;
        } else if (arg == "--grid") {
            grid = true;
        } else if (arg == "--window") {
            window = true;
        } else if (arg == "--scheme" || arg == "--out" || arg == "--columns" || arg == "--selected" || arg == "--scale") {
            if (i + 1 >= args.size()) return usage(err);
            const std::string& value = args[++i];
            if (arg == "--scheme") {
                // --scheme takes two values, the scheme's name and then the keys, so the index
                // moves on once more and the end is tested again.
                scheme = value;
                if (i + 1 >= args.size()) return usage(err);
                input = args[++i];
            } else if (arg == "--out") {
                png = value;
            } else if ((arg == "--columns" && (!parse_count(value, columns, 9) || columns == 0)) ||
                       (arg == "--selected" && !parse_count(value, selected, 8)) ||
                       (arg == "--scale" && (!parse_count(value, scale, 4) || scale == 0))) {
                // The condition above also does the parsing: a good number is stored there and the
                // branch is skipped. Zero is refused for --columns and --scale but allowed for
                // --selected.
                err << "render: " << arg << " takes a small whole number, not " << value << "\n";
                return 2;
            }
        } else {
            return usage(err);
        }
    }
    // The page comes from either --sample or --scheme. The comparison is true when both or neither
    // are given: with neither it is false == false. --window goes only with scale 1, because
    // draw_view works at 96 DPI.
    if (png.empty() || sample == !scheme.empty() || (window && scale != 1)) return usage(err);
    // Comes before the list is measured, since the width of the IPA text depends on its font. An
    // empty string means that the fonts loaded.
    if (const std::string failed = orvelui::Fonts::LoadIpaFonts(data.ipa_folder()); !failed.empty()) {
        err << "render: " << failed << " from " << data.ipa_folder().string() << "\n";
        return 1;
    }
    std::vector<orvelui::CandidateListItem> page;
    if (sample) {
        page = orvelui::SampleCandidatePage();
    } else {
        // Only an unknown scheme is an error; keys that find nothing give an empty page, which is
        // still drawn.
        const auto found = probe::query_candidates(scheme, input, data);
        if (!found) {
            err << "render: no scheme " << scheme << "\n";
            return 2;
        }
        page = queried_page(*found, data);
    }

    auto list = std::make_shared<orvelui::CandidateList>(28);
    if (grid) {
        orvelui::CandidateListStyle style;
        style.MaxColumns = columns;
        list->SetStyle(style);
        list->SetLayoutMode(orvelui::CandidateList::kGridLayout);
    }
    list->SetItems(std::move(page));
    // The items go in first, because the index is a position among them.
    list->SetSelectedIndex(static_cast<std::size_t>(selected));
    // The window path measures, arranges and draws the list as part of its tree, so it leaves
    // before the steps below do that by hand.
    if (window) return render_candidate_window(std::move(list), png, out, err);
    // The grid gets 120 DIPs a column, so three columns have 360; the plain list gets a width of
    // 1000 to measure itself in.
    const float available = grid ? kListWidth * static_cast<float>(columns) : 1000;
    const orvelui::SizeF size = list->Measure({available, 100000});
    // Only the resolution grows with the scale. The layout stays in DIPs, so scale 2 draws the
    // same page at 192 DPI with twice the pixels a side.
    const float dpi = 96.0f * static_cast<float>(scale);
    list->Arrange({0, 0, size.width, size.height});
    // The rectangle starts at 0, so its right and bottom edges are the width and height in pixels.
    const orvelui::PixelRect area = orvelui::DipsRectToPixelsAt({0, 0, size.width, size.height}, dpi);
    // At least one pixel a side, so that a page without rows still gets a surface.
    const orvelui::PixelSize pixels{static_cast<std::uint32_t>(std::max(1, area.right)),
                                    static_cast<std::uint32_t>(std::max(1, area.bottom))};

    orvelui::OffscreenPresenter presenter(pixels, dpi);
    orvelui::WindowRenderer renderer;
    if (!renderer.BindHwndTarget(&presenter)) {
        err << "render: no surface of " << pixels.width << " x " << pixels.height << " pixels\n";
        return 1;
    }
    renderer.BeginFrame();
    renderer.BeginDraw();
    renderer.Context()->Clear(kDarkClear);
    // The list has no visual root here, so it draws from the Measure and Arrange calls above,
    // which have to come first.
    list->Render(renderer);
    if (renderer.EndDraw() != 0 || !presenter.SavePng(png)) {
        err << "render: cannot write " << png << "\n";
        return 1;
    }
    out << "size " << pixels.width << " " << pixels.height << "\n";
    for (std::size_t i = 0; i < list->ItemCount(); ++i)
        print_row(out, i, orvelui::DipsRectToPixelsAt(list->ItemRect(i), dpi), *list->ItemAt(i));
    return 0;
}

// Passes the rest of the arguments to the chosen view and returns its status. Only `candidates`
// needs the data folder, for its dictionaries and IPA fonts.
int render_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    if (args.empty()) return usage(err);
    // Built after the test for an empty list, because begin() + 1 needs at least one element.
    const probe::Args rest(args.begin() + 1, args.end());
    if (args.front() == "text") return render_text(rest, out, err);
    if (args.front() == "card") return render_card(rest, out, err);
    if (args.front() == "menu") return render_menu(rest, out, err);
    if (args.front() == "candidates") return render_candidates(rest, data, out, err);
    return usage(err);
}

}  // namespace

PROBE_COMMAND(render, kRenderUsage, render_command);
