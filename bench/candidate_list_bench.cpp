// The candidate page on every key stroke: nine rows with IPA lines, laid out and drawn at 1x.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "bench/prepared_data.h"
#include "ui/toolkit/controls/candidate_list.h"
#include "ui/toolkit/controls/sample_candidate_page.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/window/window_renderer.h"

namespace {

constexpr float kAvailableWidth = 1000;

// The IPA fonts of the prepared data folder, loaded once; why not when they cannot be.
const std::string& IpaFontsLoaded() {
    static const std::string failed = [] {
        const std::filesystem::path data = bench::prepared_data_folder();
        return data.empty() ? std::string("no prepared data folder") : orvelui::Fonts::LoadIpaFonts(data / "ipa");
    }();
    return failed;
}

// A renderer bound to an offscreen window of the page's size, and the list that draws the page.
struct Page {
    Page() : presenter({400, 600}, 96) {
        renderer.BindHwndTarget(&presenter);
        list->SetItems(orvelui::SampleCandidatePage());
    }
    orvelui::SizeF Layout() {
        const orvelui::SizeF size = list->Measure({kAvailableWidth, std::numeric_limits<float>::max()});
        list->Arrange({0, 0, size.width, size.height});
        return size;
    }
    void Draw() {
        renderer.BeginFrame();
        renderer.BeginDraw();
        renderer.Context()->Clear({0.125f, 0.125f, 0.125f, 1});
        list->Render(renderer);
        renderer.EndDraw();
    }
    orvelui::OffscreenPresenter presenter;
    orvelui::WindowRenderer renderer;
    std::shared_ptr<orvelui::CandidateList> list = std::make_shared<orvelui::CandidateList>(28);
};

// A new page as each key brings one: rows replaced, measured, arranged and drawn. The text
// caches are warm, as they are after the first key.
void CandidatePageRepaint(benchmark::State& state) {
    if (!IpaFontsLoaded().empty()) {
        state.SkipWithError(IpaFontsLoaded().c_str());
        return;
    }
    Page page;
    page.Layout();
    page.Draw();
    for (auto _ : state) {
        page.list->SetItems(orvelui::SampleCandidatePage());
        benchmark::DoNotOptimize(page.Layout());
        page.Draw();
    }
}
BENCHMARK(CandidatePageRepaint)->Unit(benchmark::kMillisecond);

// The same page measured again with every text already measured.
void CandidatePageRemeasure(benchmark::State& state) {
    if (!IpaFontsLoaded().empty()) {
        state.SkipWithError(IpaFontsLoaded().c_str());
        return;
    }
    Page page;
    page.Layout();
    for (auto _ : state) {
        page.list->MarkMeasureDirty();
        benchmark::DoNotOptimize(page.list->Measure({kAvailableWidth, std::numeric_limits<float>::max()}));
    }
}
BENCHMARK(CandidatePageRemeasure)->Unit(benchmark::kMillisecond);

}  // namespace
