// Fixture of the stream controls: the GUI harness (a real root module, catalogue components)
// with a stand-in audio output whose section runs sample by sample, and a view that records
// capture requests.
#pragma once
#include <memory>
#include <vector>

#include "components/gui/gui_fixture.h"
#include "components/streams/stream_fixture.h"
#include "core/mousemsg.h"
#include "core/synth.h"

namespace controlstest {

class CaptureView : public IEngineView {
 public:
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override { ++redraws; }
  void RedrawItemRect(int, int, int, int) override { ++redraws; }
  void UpdateNow() override {}
  void RedrawNavigator(bool) override {}
  void CaptureMouse() override { ++captures; }
  void ReleaseCapture() override { ++releases; }
  int captures = 0, releases = 0, redraws = 0;
};

class ControlsTest : public guitest::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    engine.m_pView = &view;
    engine.m_pCurrentModule = root.get();
  }
  void TearDown() override {
    engine.m_pView = nullptr;
    engine.m_pCurrentModule = nullptr;
    GuiTest::TearDown();
  }
  // A section ending in a stand-in output with `inputs` Poly inputs.
  streamtest::TestOut* MakeOut(int inputs) {
    auto* o = new streamtest::TestOut(root.get(), inputs, ConnType::Poly);
    root->Contents().AddComponent(o);
    return o;
  }
  void Compile(streamtest::TestOut* out) {
    out->CompileSection(engine.m_changeId += 10);
    ASSERT_TRUE(out->m_result.ok);
  }
  // Lane values of the output's input i after one more sample.
  float Step(streamtest::TestOut* out, int i = 0, int lane = 0) {
    out->m_code.RunSample(out->m_process->Data(), static_cast<uint32_t>(out->m_counter++));
    float v[4];
    out->Lanes(i, v);
    return v[lane];
  }
  // A mouse message at a pixel point of the shown module (schematic pixels).
  static CMouseMsg Msg(int kind, int px, int py, float zoom, int* point) {
    point[0] = px;
    point[1] = py;
    CMouseMsg m(kind, float(px) / zoom, float(py) / zoom, zoom);
    m.m_pPoint = point;
    return m;
  }
  CaptureView view;
};

}  // namespace controlstest
