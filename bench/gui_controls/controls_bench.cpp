// A slider drag step (the move of the dragged handle and the paint of the control into an
// off-screen surface) at zoom 16, and an FFT display trigger on 16384 floats; prints the
// median times. Goals: a drag step under 1 ms, an FFT trigger under 5 ms.
// Usage: bench_gui_controls [rounds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "components/gui/displays.h"
#include "components/gui/slider.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/draw/draw.h"
#include "platform/msgbox.h"

namespace {

// Feeds a fixed array of 16384 samples to an FFT display and drags a slider handle across a
// bitmap, timing each with the same median helper. The slider and the display are created as
// children of one root module, while the array source is built directly and linked to the
// display's first input. The drag rounds run before the display and the source exist, so that
// figure comes from a root holding the slider alone.
class ArraySource : public CInst {
 public:
  explicit ArraySource(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* o = new CInstOutput(this, 4, 1);
    o->SetPin(GetOutputPinTemplate(ConnType::FloatArray));
    m_outputs.push_back(o);
    for (int i = 0; i < 16384; ++i) values.push_back(float(std::sin(0.37 * i) + 0.1 * std::sin(0.011 * i)));
  }
  CFloatArray* R2L_GetFloatArray(int, int) override { return &values; }
  CFloatArray values;
};

// Passes the round number to f so each round can differ. Needs at least one round, since an empty
// list has no middle element; with an even count it returns the upper of the two middle times.
template <class F>
double MedianMicros(int rounds, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    auto a = std::chrono::steady_clock::now();
    f(i);
    t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 from atoi, which is raised to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  root->SetZoom(16.0f);
  auto add = [&](int type) {
    CInst* c = root->CreateChildByType(&engine, root.get(), type, 2, 2);
    if (!c) {
      std::fprintf(stderr, "type %d missing\n", type);
      std::exit(1);
    }
    root->Contents().AddComponent(c);
    return c;
  };
  auto* slider = static_cast<CInstGuiSlider*>(add(71));
  // No press is simulated, so the handle to drag is chosen by hand before the first DragMove.
  slider->m_pCurrent = slider->m_handles.front().get();
  qv::Bitmap window(800, 200, qv::PixelFormat32bppARGB);
  qv::Graphics g(&window);
  const double drag = MedianMicros(rounds, [&](int i) {
    // Stays within 48 to 335 and steps by 13, wrapping round: round 22 gives 334 and round 23
    // gives 59. Consecutive rounds therefore never repeat a position.
    slider->DragMove(float(48 + (i * 13) % 288), 40.0f, &g);
  });
  auto* fft = static_cast<CInstDispFFT*>(add(26));
  auto* src = new ArraySource(root.get());
  root->Contents().AddComponent(src);
  root->AddLink(src, fft, 0, 0);
  // Runs a tenth of the rounds but at least five: 200 gives 20, and 30 gives 5.
  const double trigger = MedianMicros(std::max(5, rounds / 10), [&](int) {
    fft->L2R_TriggerId(fft->NewChangeId(), 0);
  });
  std::printf("slider drag step at zoom 16: median %.3f ms (goal < 1 ms)\n", drag / 1000.0);
  std::printf("FFT display trigger on 16384 floats: median %.3f ms (goal < 5 ms)\n", trigger / 1000.0);
  return 0;
}
