// Test harness of the GUI components: a root module of a real engine, components made by
// the factory from their catalogue entries, value sources, links, and drawing on bitmaps.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/draw/draw.h"
#include "platform/msgbox.h"

namespace guitest {

// A producer of fixed values on outputs of given connector types.
class Source : public CInst {
 public:
  // Output i answers from element i of every value list below. The lists are all sized to the
  // number of types whatever the types are, so a test can set m_floats[1] even when output 1 is a
  // Boolean. An output number past the end throws from at() instead of reading stray memory.
  Source(CInstCustom* parent, std::vector<int> types) : CInst(nullptr, parent, nullptr, 0, 0) {
    for (int t : types) {
      auto* o = new CInstOutput(this, 4, 1);
      o->SetPin(GetOutputPinTemplate(t));
      o->SetIndex(static_cast<int>(m_outputs.size()));
      m_outputs.push_back(o);
    }
    m_floats.assign(types.size(), 0.0f);
    m_ints.assign(types.size(), 0);
    m_bools.assign(types.size(), false);
    m_strings.assign(types.size(), std::string());
    m_colours.assign(types.size(), 0xFF000000u);
    m_areas.assign(types.size(), std::vector<float>{0, 0, 0, 0});
    m_hasArea.assign(types.size(), true);
    m_arrays.assign(types.size(), CFloatArray{});
  }
  float R2L_GetFloat(int, int out) override { return m_floats.at(out); }
  int32_t R2L_GetInt(int, int out) override { return m_ints.at(out); }
  bool R2L_GetBoolean(int, int out) override { return m_bools.at(out); }
  std::string R2L_GetString(int, int out, void*) override { return m_strings.at(out); }
  uint32_t* R2L_GetColor(int, int out) override { return &m_colours.at(out); }
  // Clearing m_hasArea for an output makes it answer null, which lets a test play a source that
  // has no area to give.
  float* R2L_GetArea(int, int out) override { return m_hasArea.at(out) ? m_areas.at(out).data() : nullptr; }
  CFloatArray* R2L_GetFloatArray(int, int out) override { return &m_arrays.at(out); }
  // The pen is rebuilt at every pull and owned by m_pen, so a pointer from an earlier pull is dead
  // after the next one, whichever output was asked. The width is that output's float times the
  // zoom: 0.5 at zoom 8 gives 4.
  qv::Pen* R2L_GetPen(int, float zoom, int out) override {
    m_pen = std::make_unique<qv::Pen>(qv::Color(m_colours.at(out)), m_floats.at(out) * zoom);
    return m_pen.get();
  }
  qv::Bitmap* R2L_GetBitmap(int, int) override { return m_bitmap; }
  void Trigger(int out) { Output(out)->Send(NewChangeId()); }
  qv::Bitmap* m_bitmap = nullptr;

  std::vector<float> m_floats;
  std::vector<int32_t> m_ints;
  std::vector<uint8_t> m_bools;
  std::vector<std::string> m_strings;
  std::vector<uint32_t> m_colours;
  std::vector<std::vector<float>> m_areas;
  std::vector<uint8_t> m_hasArea;
  std::vector<CFloatArray> m_arrays;
  std::unique_ptr<qv::Pen> m_pen;
};

// Receives triggers, draws and mouse messages; records them in order.
class Sink : public CInst {
 public:
  Sink(CInstCustom* parent, int inputs = 4, int type = ConnType::Trigger) : CInst(nullptr, parent, nullptr, 0, 0) {
    for (int i = 0; i < inputs; ++i) {
      auto* in = new CInstInput(this, 0, 2 * i + 1);
      in->SetPin(GetInputPinTemplate(type));
      in->SetIndex(i);
      m_inputs.push_back(in);
    }
  }
  // Only triggers store their change id, so ids and events match index by index only while no draw
  // or mouse message arrives.
  void L2R_TriggerId(int changeId, int in) override {
    events.push_back("t" + std::to_string(in));
    ids.push_back(changeId);
  }
  void L2R_Draw(int changeId, qv::Graphics*, float ox, float oy, float zoom, int in, CInst*, const float*) override {
    events.push_back("draw" + std::to_string(in));
    ++draws;
  }
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override {
    events.push_back("mouse" + std::to_string(msg->m_kind));
    mx = msg->m_x;
    my = msg->m_y;
    if (setStop) msg->m_stop = 1;
  }
  std::vector<std::string> events;
  std::vector<int> ids;
  int draws = 0;
  float mx = 0, my = 0;
  bool setStop = false;
};

class GuiTest : public ::testing::Test {
 protected:
  // A derived fixture that overrides this has to call it first, since Make and the other helpers
  // use root at once.
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    root.reset(NewRootModule(&engine));
  }
  void TearDown() override { root.reset(); }

  // A type that cannot be made is recorded as a failure, but the test goes on with null. The tests
  // keep plain pointers to what they get here and never delete them.
  CInst* Make(int typeId, int x = 0, int y = 0) {
    CInst* c = root->CreateChildByType(&engine, root.get(), typeId, x, y);
    EXPECT_NE(c, nullptr) << "type " << typeId;
    if (c) root->Contents().AddComponent(c);
    return c;
  }
  Source* MakeSource(std::vector<int> types) {
    auto* s = new Source(root.get(), std::move(types));
    root->Contents().AddComponent(s);
    return s;
  }
  Sink* MakeSink(int inputs = 4, int type = ConnType::Trigger) {
    auto* s = new Sink(root.get(), inputs, type);
    root->Contents().AddComponent(s);
    return s;
  }
  // A failed assertion leaves only this helper, not the test, so the test body then runs on with
  // the link missing.
  void Link(CInst* from, int out, CInst* to, int in) { ASSERT_TRUE(root->AddLink(from, to, out, in)); }
  // A View source whose output 0 links to `first` input 0.
  void Draw(CInst* c, qv::Graphics& g, float zoom = 8.0f, float ox = 0, float oy = 0) {
    c->L2R_Draw(c->NewChangeId(), &g, ox, oy, zoom, 0, nullptr, nullptr);
  }

  // Declared before root so that it is built first and destroyed last; the root module is created
  // against this engine.
  CSynth engine;
  std::unique_ptr<CInstCustom> root;
};

// A white bitmap with its graphics.
struct Canvas {
  Canvas(int w, int h) : bmp(w, h, qv::PixelFormat32bppARGB), g(&bmp) {
    g.Clear(qv::Color(0xFFFFFFFFu));
  }
  uint32_t At(int x, int y) {
    qv::Color c;
    bmp.GetPixel(x, y, &c);
    return c.GetValue();
  }
  // Has to stand before g, which is constructed on its address: members are built in this order
  // and destroyed in reverse.
  qv::Bitmap bmp;
  qv::Graphics g;
};

}  // namespace guitest
