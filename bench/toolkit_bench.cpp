// Drawing the candidate window's parts offscreen at 1x: a full repaint of a card with the
// built-in shadow (its template cached), nine text rows and pager arrows, and the shadow
// template's rebuild. Then the first paint of a card whose border picture is hostile: each
// must take well under a second and 100 MB (run with /usr/bin/time -v to see the peak).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "tests/support/image_files.h"

#include "ui/toolkit/visuals/card.h"
#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/window/shadow.h"
#include "ui/toolkit/window/window_renderer.h"

namespace {

using namespace orvelui;

// One candidate row as the list draws it: an index and a text.
class Row : public Visual {
public:
    explicit Row(int index) : label_(std::u16string(1, static_cast<char16_t>(u'0' + index)) + u". 候选词语 houxuan") {}
    SizeF MeasureOverride(SizeF available) override { return {available.width, 30}; }
    void ArrangeOverride(const RectF& rect) override { bounds_ = rect; }
    void Render(WindowRenderer& renderer) override {
        renderer.DrawPlainText(label_, 16, false, {0.1f, 0.1f, 0.12f, 1}, bounds_, TextAlignment::Leading,
                               ParagraphAlignment::Center, WordWrapping::NoWrap);
    }

private:
    std::u16string label_;
};

// Two arrow glyphs in rounded buttons, as the pager draws them.
class Pager : public Visual {
public:
    SizeF MeasureOverride(SizeF available) override { return {available.width, 24}; }
    void ArrangeOverride(const RectF& rect) override { bounds_ = rect; }
    void Render(WindowRenderer& renderer) override {
        for (int i = 0; i < 2; ++i) {
            const RectF button{bounds_.x + bounds_.width - 52 + 28.0f * i, bounds_.y, 24, 24};
            renderer.FillStrokeRoundedRect(button, 6, {0.93f, 0.94f, 0.96f, 1}, {0.8f, 0.82f, 0.86f, 1}, 1);
            renderer.DrawPlainText(i == 0 ? u"‹" : u"›", 16, true, {0.2f, 0.2f, 0.25f, 1}, button,
                                   TextAlignment::Center, ParagraphAlignment::Center, WordWrapping::NoWrap);
        }
    }
};

struct CandidateWindow {
    OffscreenPresenter presenter{{420, 460}, 96};
    WindowRenderer renderer;
    std::shared_ptr<Card> card;

    CandidateWindow() {
        card = std::make_shared<Card>(CardStyle{{0.98f, 0.98f, 0.99f, 1}, {0.84f, 0.86f, 0.9f, 1}, 1, 8, 8}, 10);
        auto rows = std::make_shared<StackPanel>(2);
        for (int i = 1; i <= 9; ++i) rows->AddChild(std::make_shared<Row>(i));
        rows->AddChild(std::make_shared<Pager>());
        card->AddChild(rows);
        card->Measure({300, 400});
        card->Arrange({50, 20, 300, card->DesiredSize().height});
        renderer.BindWindow(&presenter);
    }

    void Paint() {
        renderer.BeginFrame();
        renderer.BeginDraw();
        renderer.Context()->Clear({0, 0, 0, 0});
        card->Render(renderer);
        renderer.EndDraw();
    }
};

void BM_CandidateWindowRepaint(benchmark::State& state) {
    CandidateWindow window;
    window.Paint();  // builds the shadow template and the text formats
    for (auto _ : state) window.Paint();
    state.counters["shadow_builds"] = static_cast<double>(window.card->Shadow().BuildCount());
}
BENCHMARK(BM_CandidateWindowRepaint)->Unit(benchmark::kMillisecond);

void BM_ShadowTemplateRebuild(benchmark::State& state) {
    OffscreenPresenter presenter{{420, 460}, 96};
    WindowRenderer renderer;
    renderer.BindWindow(&presenter);
    renderer.BeginFrame();
    renderer.BeginDraw();
    ShadowCache cache;
    for (auto _ : state) {
        cache.Reset();
        benchmark::DoNotOptimize(cache.Draw(renderer.Context(), {50, 20, 300, 330}, 8, BuiltInShadowLayers(), 1, 1));
    }
    renderer.EndDraw();
}
BENCHMARK(BM_ShadowTemplateRebuild)->Unit(benchmark::kMillisecond);

namespace img = testsupport::images;

// Hostile border pictures, written once into the system's temporary folder.
std::filesystem::path HostilePicture(int which) {
    const std::vector<img::Rgba> palette{{255, 0, 0, 255}, {0, 255, 0, 255}};
    img::GifFrame huge;
    huge.width = huge.height = 16384;
    std::string bytes, name;
    switch (which) {
        case 0:
            name = "frames-100000.gif";
            bytes = img::gif_file(1, 1, palette, std::vector<img::GifFrame>(100000), 0);
            break;
        case 1:
            name = "frame-16384-on-1.gif";
            bytes = img::gif_file(1, 1, palette, {huge}, 0);
            break;
        case 2:
            name = "frames-16384-on-1.gif";
            bytes = img::gif_file(1, 1, palette, {huge, huge}, 0);
            break;
        default:
            name = "screen-65535.gif";
            bytes = img::gif_file(65535, 65535, palette, {img::GifFrame{}, img::GifFrame{}}, 0);
            break;
    }
    const auto path = std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A card's first paint with the picture as its border: the animation test, the decode and the
// still the card then draws, all from a renderer with empty caches.
void BM_HostileBorderPicture(benchmark::State& state) {
    const auto path = HostilePicture(static_cast<int>(state.range(0)));
    OffscreenPresenter presenter{{200, 100}, 96};
    for (auto _ : state) {
        WindowRenderer renderer;
        renderer.BindWindow(&presenter);
        auto card = std::make_shared<Card>(CardStyle{{1, 1, 1, 1}, {0, 0, 0, 1}, 1, 8, 8}, 4);
        card->SetBorderImage(path, {4, 4, 4, 4, 4, 4, 4, 4, true}, 1);
        card->Measure({200, 100});
        card->Arrange({0, 0, 200, 100});
        renderer.BeginFrame();
        renderer.BeginDraw();
        card->Render(renderer);
        renderer.EndDraw();
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_HostileBorderPicture)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
