// One paint of the capsule while listening, with the level history at its full length and the
// frame composed on every paint: through the recording painter, and through Qt into an image at
// device pixel ratio 2.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>

#include "capsule/capsule_paint.h"
#include "capsule/trace_drawing.h"
#include "hud/voice_trace.h"
#include "kit/qt_painter.h"
#include "kit/recording_painter.h"
#include "spread.h"

namespace {

using namespace tq;

// A long take: well past the length the trace keeps, so the history is at its full size.
capsule::VoiceQuorlHistory full_history() {
  capsule::VoiceQuorlHistory history;
  for (int i = 0; i < 2000; ++i) {
    float level = 0.2f + 0.15f * std::sin(static_cast<float>(i) * 0.37f);
    history.observe(std::chrono::milliseconds(33) * i, level, level * 1.4f);
  }
  return history;
}

capsule::FrameInputs listening_inputs(const capsule::VoiceQuorlHistory& history) {
  capsule::FrameInputs in;
  in.snapshot = history.snapshot(std::chrono::milliseconds(33) * 2000);
  in.mode = capsule::TraceMode::Capturing;
  in.mode_elapsed_ms = 66'000;
  in.clock_s = 66.0f;
  return in;
}

void BM_CapsulePaintRecording(benchmark::State& state) {
  auto history = full_history();
  auto inputs = listening_inputs(history);
  auto palette = capsule_window::charcoal_palette();
  bench::Spread spread;
  for (auto _ : state) {
    spread.time([&] {
      kit::RecordingPainter painter;
      capsule_window::paint_face(painter, capsule_window::LiveFace{capsule::compose_frame(inputs)},
                                 palette);
      benchmark::DoNotOptimize(painter.ops().size());
    });
  }
  spread.report(state);
}
BENCHMARK(BM_CapsulePaintRecording)->Unit(benchmark::kMicrosecond);

void BM_CapsulePaintQtImage(benchmark::State& state) {
  auto history = full_history();
  auto inputs = listening_inputs(history);
  auto palette = capsule_window::charcoal_palette();
  QImage image(static_cast<int>(capsule_window::kCapsuleWidth * 2),
               static_cast<int>(capsule_window::kCapsuleHeight * 2),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2.0);
  bench::Spread spread;
  for (auto _ : state) {
    spread.time([&] {
      image.fill(Qt::transparent);
      QPainter qp(&image);
      qp.setRenderHint(QPainter::Antialiasing);
      kit::QtPainter painter(qp);
      capsule_window::paint_face(painter, capsule_window::LiveFace{capsule::compose_frame(inputs)},
                                 palette);
      qp.end();
      benchmark::ClobberMemory();
    });
  }
  spread.report(state);
}
BENCHMARK(BM_CapsulePaintQtImage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
