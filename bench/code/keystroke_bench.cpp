// One keystroke in a Code component with "Compile as you type" on: a 200-line DSP text inside
// a 300-component mono section (a counter, 298 adders, the code component, the output), from
// the editor's change (the text typed, translated, assembled, recoloured, the connectors
// updated) until the rebuilt section has run one sample. Beside it, from the same run, the
// section's own rebuild after a link edit (no code changed), as the streams bench measures
// it. Every keystroke changes a constant of the code, and the output is checked to follow it.
// Prints the median and the worst against the goal of 10 ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "components/code/codeedit.h"
#include "components/streams/stream_fixture.h"
#include "core/inst_output.h"
#include "platform/appsettings.h"
#include "platform/msgbox.h"

using namespace streamtest;
using Clock = std::chrono::steady_clock;

namespace {

class Bench : public StreamFixture {
 public:
  void TestBody() override {}
};

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// 200 lines: declarations, 196 steps through a small state, the output scaled by `k`.
std::string Source(int k) {
  std::string s = "monoin in;\r\nmonoout out;\r\nfloat a = 0, b = 0;\r\n";
  for (int i = 0; i < 196; ++i) {
    if (i % 2 == 0) s += "a = a * 0.5 + in * " + std::to_string(i % 7 + 1) + ";\r\n";
    else s += "b = b + a - b * 0.25;\r\n";
  }
  s += "out = in * " + std::to_string(k) + ";";
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  qv::SetMessageBoxesHeadless(true);
  Bench f;
  f.SetUp();
  f.synth->m_pClientLists = std::make_unique<CClientLists>();
  qv::GetAppSettings().compileAsYouType = true;
  CInst* counter = f.Make(343);
  CInst* prev = counter;
  for (int i = 0; i < 298; ++i) {
    CInst* add = f.Make(15);
    f.Link(prev, 0, add, 0);
    f.Link(counter, 0, add, 1);
    prev = add;
  }
  auto* code = dynamic_cast<CInstCodeEdit*>(f.Make(154));
  if (!code) {
    std::printf("no code component\n");
    return 1;
  }
  code->SetSourceText(Source(1));
  f.Link(prev, 0, code, 0);
  TestOut* out = f.MakeOut(1);
  f.Link(code, 1, out, 0);
  f.synth->m_pAsioOut = out;
  CSynth::s_driverState.store(2);
  f.synth->RebuildStreams(true);
  std::printf("code: %zu lines, section of 301 components\n",
              size_t(std::count(code->Source().begin(), code->Source().end(), '\n') + 1));

  float buf[1];
  float* ch[1] = {buf};
  std::vector<double> keys, links;
  int wrong = 0;
  constexpr int kKeys = 30;
  for (int e = 0; e < kKeys; ++e) {
    const int k = 2 + e % 7;
    const std::string text = Source(k);
    auto t0 = Clock::now();
    code->Editor().SetText(text, false);
    code->OnEditorChange();  // compiles, updates the connectors and rebuilds the section
    out->ProcessBuffer(ch, 1, 1);
    auto t1 = Clock::now();
    keys.push_back(Ms(t0, t1));
    // The code's input grows by 299 a sample (the counter summed 299 times): its output,
    // in * k, by 299 * k.
    out->ProcessBuffer(ch, 1, 1);
    const float a = buf[0];
    out->ProcessBuffer(ch, 1, 1);
    if (buf[0] - a != float(299 * k)) ++wrong;
  }
  // The peer: a link edit in the same section, rebuilt and run.
  for (int e = 0; e < kKeys; ++e) {
    auto t0 = Clock::now();
    f.Link(counter, 0, out, 0);
    f.synth->RebuildStreams(false);
    out->ProcessBuffer(ch, 1, 1);
    auto t1 = Clock::now();
    links.push_back(Ms(t0, t1));
  }
  const double worst = *std::max_element(keys.begin(), keys.end());
  std::printf("keystroke to running code (200-line DSP text, 300 components): median %.3f ms, worst %.3f ms (goal "
              "10 ms)\n",
              Median(keys), worst);
  std::printf("peer, a link edit in the same section rebuilt and run: median %.3f ms\n", Median(links));
  if (wrong) std::printf("%d keystrokes did not reach the output\n", wrong);
  f.synth->m_pAsioOut = nullptr;
  CSynth::s_driverState.store(0);
  qv::GetAppSettings().compileAsYouType = false;
  f.TearDown();
  return wrong ? 1 : 0;
}
