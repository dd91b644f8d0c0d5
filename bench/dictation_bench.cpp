// Dictation's hot paths: the push-to-talk decision that runs for every key event of the desktop
// (with the settings snapshot it reads each time), and one paint of the wave overlay's largest
// face (420 × 112, bars and a three-line transcript) offscreen at scale 1.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "config/config.h"
#include "services/voice/push_to_talk.h"
#include "services/voice/wave_overlay.h"
#include "ui/toolkit/window/window_renderer.h"

namespace {

void BM_PushToTalkKeyEvent(benchmark::State& state) {
    voice::PushToTalk hook;
    // A hold with auto-repeat and ordinary typing in between.
    const std::array<voice::VoiceKeyEvent, 6> events{{{voice::VoiceKey::right_alt, true},
                                                      {voice::VoiceKey::right_alt, true},
                                                      {voice::VoiceKey::other, true},
                                                      {voice::VoiceKey::other, false},
                                                      {voice::VoiceKey::space, true},
                                                      {voice::VoiceKey::right_alt, false}}};
    std::size_t i = 0;
    for (auto _ : state) {
        const voice::VoiceTriggers triggers = voice::VoiceTriggers::from(config::copy_voice_input_settings());
        benchmark::DoNotOptimize(hook.on_key(events[i], triggers, {.input_active = true}));
        i = (i + 1) % events.size();
    }
}
BENCHMARK(BM_PushToTalkKeyEvent);

void BM_PaintLargestOverlayFace(benchmark::State& state) {
    voice::WaveFace face;
    face.transcript = u"今天下午三点在会议室讨论语音输入的测试计划，请大家提前准备好各自负责模块的进度说明，"
                      u"会后整理成文档发给项目组所有成员，并在周五之前完成第一轮的回归测试。";
    for (int i = 0; i < voice::kWaveBarCount; ++i) face.bars[i] = 0.2f + 0.05f * i;
    orvelui::OffscreenPresenter presenter({420, 112}, 96);
    orvelui::WindowRenderer renderer;
    if (!renderer.BindWindow(&presenter)) {
        state.SkipWithError("no surface");
        return;
    }
    voice::WaveTranscriptLayout transcript;
    for (auto _ : state) {
        renderer.BeginFrame();
        renderer.BeginDraw();
        voice::paint_wave_face(renderer, face, transcript);
        benchmark::DoNotOptimize(renderer.EndDraw());
    }
}
BENCHMARK(BM_PaintLargestOverlayFace)->Unit(benchmark::kMillisecond);

}  // namespace
