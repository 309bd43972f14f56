// The slider and the envelope editor: handle drags through the panel-event protocol, the
// values they reach, their records, and their per-sample code run in a real section against
// a model of the routine.
#include <xmmintrin.h>

#include <cmath>

#include "compiler/code.h"
#include "compiler/var.h"
#include "components/gui/slider.h"
#include "components/streams/soundprocess.h"
#include "controls_fixture.h"
#include "platform/archive.h"

using namespace controlstest;

namespace {

float Rcp(float f) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(f))); }

template <typename T>
void Reload(T* from, T* to, void (*write)(qv::CArchive&)) {
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    if (write) write(ar);
    else from->SaveProperties(ar);
  }
  f.SeekToBegin();
  qv::CArchive ar(&f, qv::CArchive::load);
  to->LoadProperties(ar, 115);
}

}  // namespace

class Slider : public ControlsTest {
 protected:
  CInstGuiSlider* MakeSlider() { return static_cast<CInstGuiSlider*>(Make(71, 2, 3)); }
  // Press on the handle, then a captured move to pixel x (schematic pixels).
  void Drag(CInstGuiSlider* s, int px) {
    int pt[2];
    const int hx = int(std::lround(8 * (2 + 1 + 18 * s->m_value)));
    CMouseMsg press = Msg(CMouseMsg::LeftDown, hx, 40, 8, pt);
    s->OnPanelEvent(&press);
    ASSERT_TRUE(press.IsHandled());
    ASSERT_EQ(engine.m_pPanelDragHolder, s);
    CMouseMsg move = Msg(CMouseMsg::MoveCaptured, px, 200, 8, pt);
    s->OnPanelEvent(&move);
    CMouseMsg up = Msg(CMouseMsg::LeftUpCaptured, px, 200, 8, pt);
    s->OnPanelEvent(&up);
    EXPECT_EQ(engine.m_pPanelDragHolder, nullptr);
    EXPECT_EQ(s->m_pCurrent, nullptr);
  }
};

TEST_F(Slider, DragMovesTheValueAndEndsExactlyAtEitherEnd) {
  CInstGuiSlider* s = MakeSlider();
  // Pixel x of the shown module -> value; the drawing area starts one square right of the
  // component (x 2): (px - 24) / 8 / 18.
  struct Case {
    int px;
    float value;
  } cases[] = {{132, 0.75f}, {60, 0.25f}, {100000, 1.0f}, {-100000, 0.0f}, {168, 1.0f}, {24, 0.0f}};
  for (float viewX : {0.0f, 40.0f}) {
    root->m_viewX = viewX;
    for (const Case& c : cases) {
      Drag(s, c.px);
      EXPECT_EQ(s->m_value, c.value) << c.px << " view " << viewX;
    }
  }
  EXPECT_EQ(view.captures, view.releases);
  EXPECT_GT(view.captures, 0);
  EXPECT_GT(view.redraws, 0);
}

TEST_F(Slider, PressesThatStartNothing) {
  CInstGuiSlider* s = MakeSlider();
  int pt[2];
  // Beside the handle.
  CMouseMsg miss = Msg(CMouseMsg::LeftDown, 30, 40, 8, pt);
  s->OnPanelEvent(&miss);
  EXPECT_EQ(engine.m_pPanelDragHolder, nullptr);
  // Another component holds the drag.
  CInst* other = MakeSink();
  engine.m_pPanelDragHolder = other;
  CMouseMsg press = Msg(CMouseMsg::LeftDown, 96, 40, 8, pt);
  s->OnPanelEvent(&press);
  EXPECT_EQ(engine.m_pPanelDragHolder, other);
  EXPECT_EQ(s->m_pCurrent, nullptr);
  engine.m_pPanelDragHolder = nullptr;
  // The module's panel-toggle flag is set.
  root->m_panelEditFlag = 1;
  s->OnPanelEvent(&press);
  EXPECT_EQ(engine.m_pPanelDragHolder, nullptr);
  root->m_panelEditFlag = 0;
  // A move or release without a drag does nothing.
  CMouseMsg move = Msg(CMouseMsg::MoveCaptured, 1000, 40, 8, pt);
  s->OnPanelEvent(&move);
  EXPECT_EQ(s->m_value, 0.5f);
  // A second press while the slider holds its own drag starts nothing new.
  s->OnPanelEvent(&press);
  ASSERT_EQ(engine.m_pPanelDragHolder, s);
  CMouseMsg again = Msg(CMouseMsg::LeftDown, 96, 40, 8, pt);
  s->OnPanelEvent(&again);
  EXPECT_FALSE(again.IsHandled());
  s->PanelDragEnd(0, 0, 0);
  EXPECT_EQ(engine.m_pPanelDragHolder, nullptr);
}

TEST_F(Slider, RecordsClampHostileValues) {
  CInstGuiSlider* s = MakeSlider();
  struct Case {
    float w, h, v;
    float ew, ev;
  } cases[] = {{20, 2, 0.25f, 20, 0.25f}, {NAN, INFINITY, NAN, 18, 0}, {-5, 2, 7, 1, 1}, {1e30f, 2, -3, 255, 0}};
  for (const Case& c : cases) {
    qv::CMemFile f;
    {
      qv::CArchive ar(&f, qv::CArchive::store);
      ar << c.w << c.h << c.v;
    }
    f.SeekToBegin();
    qv::CArchive ar(&f, qv::CArchive::load);
    s->LoadProperties(ar, 115);
    EXPECT_EQ(s->m_width, c.ew);
    EXPECT_EQ(s->m_value, c.ev);
    EXPECT_TRUE(std::isfinite(s->m_height));
    EXPECT_EQ(s->Output(0)->m_xOffset, uint8_t(std::min(std::trunc(c.ew + 2), 255.0f)));
    // Painting a control of any loaded size stays bounded.
    guitest::Canvas canvas(64, 64);
    s->Draw(&canvas.g, 8.0f);
  }
  // A truncated record leaves the value as it was.
  s->m_value = 0.4f;
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    ar << 18.0f;
  }
  f.SeekToBegin();
  qv::CArchive ar(&f, qv::CArchive::load);
  EXPECT_ANY_THROW(s->LoadProperties(ar, 115));
  EXPECT_EQ(s->m_value, 0.4f);
}

TEST_F(Slider, LanesCarryTheValue) {
  CInstGuiSlider* s = MakeSlider();
  s->m_value = 0.3f;
  auto* out = MakeOut(1);
  Link(s, 0, out, 0);
  Compile(out);
  Step(out);
  float v[4];
  out->Lanes(0, v);
  for (float f : v) EXPECT_EQ(f, 0.3f);
}

class Envelope : public ControlsTest {
 protected:
  CInstGuiADSR2* MakeEnv() { return static_cast<CInstGuiADSR2*>(Make(50, 2, 3)); }
  // Drags the handle of a kind to pixel (px, py) of the shown module.
  void DragHandle(CInstGuiADSR2* e, int kind, int px, int py) {
    CDragShapeFRRect* h = nullptr;
    for (auto& d : e->m_handles)
      if (d->m_kind == kind) h = d.get();
    ASSERT_NE(h, nullptr);
    int pt[2];
    const int hx = int(std::lround(8 * (2 + 1 + 12 * *h->m_pBoundX)));
    const int hy = int(std::lround(8 * (3 + 1 + 7 * (h->m_pBoundY ? *h->m_pBoundY : 0.5f))));
    CMouseMsg press = Msg(CMouseMsg::LeftDown, hx, hy, 8, pt);
    e->OnPanelEvent(&press);
    ASSERT_EQ(e->m_pCurrent, h);
    CMouseMsg move = Msg(CMouseMsg::MoveCaptured, px, py, 8, pt);
    e->OnPanelEvent(&move);
    CMouseMsg up = Msg(CMouseMsg::LeftUpCaptured, px, py, 8, pt);
    e->OnPanelEvent(&up);
    EXPECT_EQ(engine.m_pPanelDragHolder, nullptr);
  }
};

TEST_F(Envelope, AttackDragKeepsTheOtherLengths) {
  CInstGuiADSR2* e = MakeEnv();
  // Attack end to 0.1875 of the width: pixel 24 + 96 * 0.1875.
  DragHandle(e, 1, 42, 50);
  EXPECT_FLOAT_EQ(e->m_attack, 0.75f);
  EXPECT_FLOAT_EQ(e->m_decay, 0.5f);
  EXPECT_FLOAT_EQ(e->m_sustain, 0.5f);
  EXPECT_FLOAT_EQ(e->m_release, 0.5f);
  EXPECT_FLOAT_EQ(e->m_p2 - e->m_p1, 0.125f);
  EXPECT_FLOAT_EQ(e->m_p3 - e->m_p2, 0.25f);
  EXPECT_FLOAT_EQ(e->m_p4 - e->m_p3, 0.125f);
  // The attack end stops at a quarter of the width.
  DragHandle(e, 1, 100000, 50);
  EXPECT_FLOAT_EQ(e->m_attack, 1.0f);
  // Decay and sustain: right and up as far as they go, then left.
  DragHandle(e, 2, 100000, -100000);
  EXPECT_FLOAT_EQ(e->m_p2, e->m_p1 + 0.25f);
  EXPECT_FLOAT_EQ(e->m_decay, 1.0f);
  EXPECT_FLOAT_EQ(e->m_sustain, 1.0f);
  DragHandle(e, 2, -100000, 100000);
  EXPECT_FLOAT_EQ(e->m_p2, e->m_p1);
  EXPECT_FLOAT_EQ(e->m_decay, 0.0f);
  EXPECT_FLOAT_EQ(e->m_sustain, 0.0f);
  // Release relative to the sustain end.
  DragHandle(e, 4, 100000, 50);
  EXPECT_FLOAT_EQ(e->m_release, 1.0f);
  DragHandle(e, 4, -100000, 50);
  EXPECT_FLOAT_EQ(e->m_release, 0.0f);
  EXPECT_FLOAT_EQ(e->m_p4, e->m_p3);
}

TEST_F(Envelope, IntegerAndSampleLengths) {
  struct Case {
    float v;
    int32_t ints;
    int samples;
  } cases[] = {{0, 1, 1}, {1, 100001, 400001}, {NAN, 1, 1}, {-2, 1, 1}, {5, 100001, 400001}};
  for (const Case& c : cases) {
    EXPECT_EQ(CInstGuiADSR2::IntLength(c.v), c.ints) << c.v;
    EXPECT_EQ(CInstGuiADSR2::SampleLength(c.v), c.samples) << c.v;
  }
  CInstGuiADSR2* e = MakeEnv();
  e->m_attack = 0;
  e->m_decay = 1;
  e->m_release = 0;
  e->m_sustain = 0.25f;
  EXPECT_EQ(e->R2L_GetInt(0, 0), 1);
  EXPECT_EQ(e->R2L_GetInt(0, 1), 100001);
  EXPECT_EQ(e->R2L_GetInt(0, 3), 1);
  EXPECT_EQ(e->R2L_GetInt(0, 2), 1);
  EXPECT_EQ(e->R2L_GetFloat(0, 2), 0.25f);
  EXPECT_EQ(e->R2L_GetFloat(0, 0), 0.0f);
}

TEST_F(Envelope, RecordRestoresHandlesAndClamps) {
  CInstGuiADSR2* e = MakeEnv();
  auto* twin = MakeEnv();
  e->m_attack = 0.2f;
  e->m_decay = 0.4f;
  e->m_sustain = 0.7f;
  e->m_release = 0.9f;
  e->m_p1 = 0.9f;  // stale handle positions are not stored
  Reload(e, twin, nullptr);
  EXPECT_FLOAT_EQ(twin->m_p1, 0.05f);
  EXPECT_FLOAT_EQ(twin->m_p2, 0.15f);
  EXPECT_FLOAT_EQ(twin->m_p3, 0.4f);
  EXPECT_FLOAT_EQ(twin->m_p4, 0.625f);
  EXPECT_FLOAT_EQ(twin->m_levelY, 0.3f);
  Reload<CInstGuiADSR2>(nullptr, twin, [](qv::CArchive& ar) { ar << 12.0f << 7.0f << NAN << -1.0f << 3.0f << INFINITY; });
  EXPECT_EQ(twin->m_attack, 0.0f);
  EXPECT_EQ(twin->m_decay, 0.0f);
  EXPECT_EQ(twin->m_sustain, 1.0f);
  EXPECT_EQ(twin->m_release, 1.0f);
  for (int i : {0, 1, 3}) EXPECT_GE(twin->R2L_GetInt(0, i), 1);
}

namespace {

// One lane of the envelope routine, every sample (steps on every fourth).
struct EnvModel {
  float attack, decay, sustain, release, relSamples;
  float value = 0, stage = 1, bcalc = 0;
  float Step(uint32_t counter) {
    if (counter % 4 != 0) return value;
    const float v0 = value, s = stage;
    const bool inA = s >= 0.5f && s <= 1.5f, inD = s >= 1.5f && s <= 2.5f, inS = s >= 2.5f && s <= 3.5f,
               inR = s >= 3.5f && s <= 4.5f;
    float v = v0;
    if (inA) v += attack;
    if (inD) v += decay;
    if (inS) v = sustain;
    if (inR) v += release;
    float s2 = s;
    if (inA && v >= 1.0f) s2 += 1;
    if (inD && v <= sustain) s2 += 1;
    if (inR && v <= 0.0f) s2 += 1;
    if (inR && bcalc <= 0.5f) {
      release = v0 * Rcp(relSamples);
      bcalc = 1;
    }
    if (!(s2 <= 4.5f)) v = 0;
    stage = s2;
    value = v;
    return v;
  }
};

}  // namespace

TEST_F(Envelope, RoutineFollowsTheModelThroughRelease) {
  struct Case {
    float a, d, s, r;
    int releaseAt;
  } cases[] = {{0.2f, 0.3f, 0.6f, 0.25f, 600}, {0.0f, 0.0f, 1.0f, 0.0f, 40}, {0.3f, 0.2f, 0.0f, 0.1f, 120},
               {0.25f, 0.5f, 0.4f, 0.3f, 90}};
  for (const Case& c : cases) {
    CInstGuiADSR2* e = MakeEnv();
    e->m_attack = c.a;
    e->m_decay = c.d;
    e->m_sustain = c.s;
    e->m_release = c.r;
    auto* out = MakeOut(1);
    Link(e, 0, out, 0);
    Compile(out);
    const int nA = CInstGuiADSR2::SampleLength(c.a), nD = CInstGuiADSR2::SampleLength(c.d),
              nR = CInstGuiADSR2::SampleLength(c.r);
    EnvModel m{4.0f / nA, -4.0f * (1 - c.s) / nD, c.s, -4.0f * c.s / nR, float(-(nR / 4))};
    // Lane data as written: a sustain of 1 gives a decay increment of 0.
    CVar* dv = e->Code()->FindVar("decay");
    ASSERT_NE(dv, nullptr);
    const float decayLane = reinterpret_cast<float*>(out->m_process->Data() + dv->GetAddress())[0];
    EXPECT_EQ(decayLane, m.decay);
    if (c.s == 1.0f) { EXPECT_EQ(decayLane, 0.0f); }
    // The release is registered: the process moves the stage to 4 at the note's end.
    ASSERT_FALSE(out->m_process->m_listA[0].empty());
    bool reachedZero = false;
    for (uint32_t n = 0; n < 4000; ++n) {
      if (int(n) == c.releaseAt) {
        out->m_process->m_held[0] = 1;
        out->m_process->m_free[0] = 0;
        out->m_process->ReleaseLane(0);
        if (m.stage < 4.2f && m.stage != 1.0f) m.stage = 4.0f;
      }
      const float want = m.Step(n);
      const float got = Step(out);
      ASSERT_NEAR(got, want, 1e-6f) << "sample " << n << " case a=" << c.a;
      if (int(n) > c.releaseAt && got == 0.0f) reachedZero = true;
    }
    EXPECT_TRUE(reachedZero);
  }
}

TEST_F(Envelope, FrontPanelDrawAndFace) {
  CInstGuiADSR2* e = MakeEnv();
  auto* sink = MakeSink(1, ConnType::View);
  Link(e, 0, sink, 0);
  guitest::Canvas canvas(160, 120);
  e->L2R_Draw(e->NewChangeId(), &canvas.g, 10, 10, 8, 0, nullptr, nullptr);
  EXPECT_EQ(sink->draws, 1);
  // The curve's top (the attack end, level 1) is drawn near (10 + 96 * A/4, 10).
  EXPECT_NE(canvas.At(10 + 12, 11), 0xFFFFFFFFu);
  guitest::Canvas face(200, 120);
  e->Draw(&face.g, 8);
  // The black frame at the grid position and the painted area one square in.
  EXPECT_EQ(face.At(2 * 8 + 4, 3 * 8 + 2), 0xFF000000u);
}
