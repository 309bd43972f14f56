// Displays: the wave display's scaling, the FFT displays' transform against a direct DFT,
// the logged display's scale labels, the envelope display's line and the poly display's
// capture of a running section.
#include <cmath>
#include <complex>
#include <cstdio>
#include <thread>

#include "compiler/code.h"
#include "compiler/var.h"
#include "components/gui/displays.h"
#include "components/gui/slider.h"
#include "controls_fixture.h"
#include "platform/exec/exec.h"
#include "platform/mainloop.h"

using namespace controlstest;

namespace {

// |sum x_j e^(-2 pi i jk/N)| / N in decibels, scaled 0..1 over the finite bins.
std::vector<float> ReferenceSpectrum(const std::vector<float>& x, int N, bool logged) {
  std::vector<double> db(size_t(N / 2));
  for (int k = 0; k < N / 2; ++k) {
    std::complex<double> s = 0;
    for (int j = 0; j < N; ++j) s += double(x[size_t(j)]) * std::polar(1.0, -2 * M_PI * j * k / N);
    double mag = std::abs(s) / N * (logged ? N : 1);
    db[size_t(k)] = 20 * std::log10(float(mag));
  }
  double hi = -1e300, lo = 1e300;
  for (double v : db)
    if (std::isfinite(v)) hi = std::max(hi, v), lo = std::min(lo, v);
  std::vector<float> out;
  for (double v : db) out.push_back(float((v - lo) / (hi - lo)));
  return out;
}

}  // namespace

class Displays : public ControlsTest {};

TEST_F(Displays, FftPointCountsAndMagnitudes) {
  auto* fft = static_cast<CInstDispFFT*>(Make(26));
  auto* src = MakeSource({ConnType::FloatArray});
  Link(src, 0, fft, 0);
  EXPECT_EQ(fft->m_pointCount, 1024);  // the initial picture: 2048 samples
  // One element leaves the display as it was.
  src->m_arrays[0] = {0.5f};
  src->Trigger(0);
  EXPECT_EQ(fft->m_pointCount, 1024);
  src->m_arrays[0].clear();
  src->Trigger(0);
  EXPECT_EQ(fft->m_pointCount, 1024);
  // 1000 elements: a transform of 512 values, 256 points.
  std::vector<float> x(1000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(2 * M_PI * 8.3 * double(i) / 512) + 0.3 * std::cos(2 * M_PI * 37.6 * double(i) / 512));
  src->m_arrays[0] = x;
  src->Trigger(0);
  EXPECT_EQ(fft->m_pointCount, 256);
  EXPECT_EQ(fft->m_sampleCount, 512);
  std::vector<float> want = ReferenceSpectrum(x, 512, false);
  for (int k = 0; k < 256; ++k) EXPECT_NEAR(fft->m_pSamples[k], want[size_t(k)], 2e-3f) << k;
  EXPECT_FLOAT_EQ(fft->m_pSamples[8], 1.0f);
}

TEST_F(Displays, LoggedPeakAndLabels) {
  auto* fft = static_cast<CInstDispFFTLog2*>(Make(48));
  auto* src = MakeSource({ConnType::FloatArray});
  Link(src, 0, fft, 0);
  std::vector<float> x(512);
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(2 * M_PI * 8 * double(i) / 512));
  src->m_arrays[0] = x;
  src->Trigger(0);
  EXPECT_EQ(fft->m_pointCount, 256);
  const float peak = 8.0f / 256.0f * engine.GetSampleRate() / 2;
  EXPECT_FLOAT_EQ(fft->PeakFrequency(), peak);
  guitest::Canvas canvas(400, 200);
  fft->Draw(&canvas.g, 8);
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", double(peak));
  const auto& labels = fft->m_lastLabels;
  EXPECT_NE(std::find(labels.begin(), labels.end(), std::string(text)), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "55"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "1.8K"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "14.1K"), labels.end());
  for (const std::string& l : labels) EXPECT_EQ(l.find(".3", l.size() >= 2 ? l.size() - 2 : 0), std::string::npos) << l;
  // Silence: every bin is -inf dB; nothing is drawn and nothing breaks.
  src->m_arrays[0].assign(512, 0.0f);
  src->Trigger(0);
  for (int k = 0; k < 256; ++k) EXPECT_FALSE(std::isfinite(fft->m_pSamples[k]));
  fft->Draw(&canvas.g, 8);
}

TEST_F(Displays, WaveScaling) {
  auto* wave = static_cast<CInstDispWave*>(Make(51));
  EXPECT_EQ(wave->m_pointCount, 512);
  auto* src = MakeSource({ConnType::FloatArray, ConnType::Float});
  Link(src, 0, wave, 0);
  src->m_arrays[0] = {1, -4, 2};
  src->Trigger(0);
  ASSERT_EQ(wave->m_pointCount, 3);
  EXPECT_FLOAT_EQ(wave->m_pSamples[1], -1.0f);
  EXPECT_FLOAT_EQ(wave->m_pSamples[2], 0.5f);
  // With input 1 linked the pulled value alone is the top: values above it leave the frame.
  Link(src, 1, wave, 1);
  src->m_floats[1] = 0.5f;
  src->Trigger(0);
  EXPECT_FLOAT_EQ(wave->m_pSamples[2], 4.0f);
  // All zero: nothing finite to draw, no crash.
  src->m_floats[1] = 0.0f;
  src->m_arrays[0] = {0, 0};
  src->Trigger(0);
  guitest::Canvas canvas(400, 200);
  wave->Draw(&canvas.g, 8);
}

TEST_F(Displays, EnvelopeLineNeedsEightEntries) {
  auto* env = static_cast<CInstDispEnvelope*>(Make(49, 1, 1));
  class GraphSource : public CInst {
   public:
    explicit GraphSource(CInstCustom* p) : CInst(nullptr, p, nullptr, 0, 0) {
      auto* o = new CInstOutput(this, 4, 1);
      o->SetPin(GetOutputPinTemplate(ConnType::Graph));
      m_outputs.push_back(o);
    }
    CFloatBuffer* R2L_GetGraph(int, int) override { return &buf; }
    CFloatBuffer buf;
  };
  auto* g = new GraphSource(root.get());
  root->Contents().AddComponent(g);
  Link(g, 0, env, 0);
  struct Case {
    int n;
    size_t points;
  } cases[] = {{7, 0}, {8, 2}, {16, 4}, {0, 0}};
  for (const Case& c : cases) {
    g->buf.Allocate(c.n);
    g->buf.m_count = c.n;
    for (int i = 0; i < c.n; ++i) g->buf.m_pData[i] = 0.5f;
    g->Output(0)->Send(g->NewChangeId());
    auto runs = env->LinePoints(8);
    size_t pts = 0;
    for (auto& r : runs) pts += r.size() / 2;
    EXPECT_EQ(pts, c.points) << c.n;
    if (pts) {
      EXPECT_FLOAT_EQ(runs[0][0], 8 + 8);                  // z + z gx
      EXPECT_FLOAT_EQ(runs[0][1], 8 + 8 + 24 - 0.5f * 24);  // z + z gy + 3z - v 3z
    }
  }
  g->buf.Allocate(16);
  g->buf.m_count = 16;
  g->buf.m_pData[1] = NAN;
  g->Output(0)->Send(g->NewChangeId());
  auto runs = env->LinePoints(8);
  ASSERT_EQ(runs.size(), 2u);
  guitest::Canvas canvas(800, 200);
  env->Draw(&canvas.g, 8);
}

TEST_F(Displays, PolyDisplayHandsOverAllSlots) {
  if (!qv::exec::Available()) GTEST_SKIP() << "no low arena";
  qv::ScopedVirtualTimers timers;
  auto* slider = static_cast<CInstGuiSlider*>(Make(71));
  auto* disp = static_cast<CInstPolyDisplay*>(Make(21));
  auto* sink = MakeSink(1, ConnType::Graph);
  Link(slider, 0, disp, 0);
  Link(disp, 1, sink, 0);
  auto* out = MakeOut(1);
  Link(disp, 0, out, 0);
  // Lane 0 rises per sample: the slider's lane value is rewritten before each sample.
  Compile(out);
  ASSERT_NE(disp->m_pCapture, nullptr);
  EXPECT_EQ(disp->m_armed, 1);
  CVar* v = slider->Code()->FindVar("value");
  ASSERT_NE(v, nullptr);
  float* lane = reinterpret_cast<float*>(out->m_process->Data() + v->GetAddress());
  for (int n = 0; n < 3000; ++n) {
    lane[0] = float(n);
    const float passed = Step(out);
    EXPECT_EQ(passed, float(n));
    if (n < 2047) { EXPECT_EQ(disp->Position(), 4 * (n + 1)); }
    if (n == 100) {
      disp->ResetDisplay();  // not full yet: nothing
      EXPECT_EQ(sink->events.size(), 0u);
    }
  }
  EXPECT_EQ(disp->Position(), CInstPolyDisplay::kSamples * 4);
  // The main-thread timer finds the full capture and hands it over once.
  timers->Advance(50);
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(disp->m_armed, 0);
  EXPECT_EQ(disp->Position(), 0);
  timers->Advance(500);
  EXPECT_EQ(sink->events.size(), 1u);
  CFloatBuffer* graph = disp->R2L_GetGraph(0, 1);
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->m_count, 2048);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(graph->m_pData[i], float(i)) << i;
  // A process released on another thread: the graph is published on the main thread.
  std::thread([&] { disp->RemoveListener(nullptr); }).join();
  EXPECT_EQ(sink->events.size(), 1u);
  timers->Advance(50);
  EXPECT_EQ(sink->events.size(), 2u);
  guitest::Canvas canvas(300, 200);
  disp->Draw(&canvas.g, 8);
  // The process going away hands over as well.
  out->m_process->Release(nullptr);
  out->m_process = nullptr;
  EXPECT_EQ(sink->events.size(), 3u);
  disp->Stop();
}
