/*
 * Implements two panel controls whose settings are changed by dragging handles: a slider with one
 * value and an envelope editor with attack, decay, sustain and release. Both build on a shared
 * drag control: a press on a handle makes the control the synth's drag holder, and captured moves
 * go through that holder to DragMove, which moves the handle, updates the settings and repaints.
 * Handles are bound to member floats, so a handle and its setting stay in step. The settings reach
 * the audio side as variables of a small assembled program, written per process and lane by the
 * init and envelope hooks.
 */
#include "components/gui/slider.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "compiler/code.h"
#include "compiler/var.h"
#include "core/drawhelpers.h"
#include "core/factory.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/processhooks.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"

QV_REGISTER_COMPONENT(CInstGuiSlider, 71);
QV_REGISTER_COMPONENT(CInstGuiADSR2, 50);

namespace {

// The drawing area never grows beyond this many pixels a side (a hostile record).
constexpr float kMaxAreaPixels = 8192.0f;

// Width and height read from a record: finite and within the level.
float SaneSize(float v, float fallback, float least) {
  // NaN has to be caught first, since the min and max below would let it through. Infinity gives
  // the fallback too, while finite values are clamped: with a least of 1, 0 becomes 1 and 300
  // becomes 255.
  if (!std::isfinite(v)) return fallback;
  return std::min(std::max(v, least), 255.0f);
}

// Null when there is no process or the hook is not installed; LaneVariable then returns null as
// well, and its callers write nothing.
uint8_t* ProcessBlock(CSoundProcess* p) {
  return (p && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(p) : nullptr;
}

// One pointer for the whole program, returned by reference so that the constructor can pass its
// address to CompileCodeInto and FreeSharedTables can reset it. The envelope has a slot of its own
// because its program differs.
CCode*& SliderSlot() {
  static CCode* slot = nullptr;
  return slot;
}
CCode*& EnvelopeSlot() {
  static CCode* slot = nullptr;
  return slot;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Shared drag control

CInstGuiDragControl::CInstGuiDragControl(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y, float width,
                                         float height)
    : CInstDynBase2(c, p, s, x, y), m_width(width), m_height(height) {}

CInstGuiDragControl::~CInstGuiDragControl() {
  // A control that goes away in the middle of a drag gives the drag up.
  if (CSynth* s = GetSynth())
    if (s->m_pPanelDragHolder == this) s->m_pPanelDragHolder = nullptr;
}

float CInstGuiDragControl::Clamp01(float v) {
  if (!(v >= 0.0f)) return 0.0f;  // NaN too
  return v > 1.0f ? 1.0f : v;
}

// Carries the float's bit pattern through an integer argument, and PanelDragPaint reverses it.
// Zoom 8.0 travels as 0x41000000; a plain cast would turn 8.5 into 8.
QvWord CInstGuiDragControl::ZoomBits(float zoom) {
  uint32_t bits = 0;
  std::memcpy(&bits, &zoom, 4);
  return static_cast<QvWord>(bits);
}

void CInstGuiDragControl::PlaceOutputs() {
  // Outputs sit two squares beyond the area's width: 18 gives 20. The offset is a byte and the
  // width may reach 255, so 257 is held at 255 instead of wrapping to 1.
  const float x = std::trunc(m_width + 2);
  for (int i = 0; i < GetOutputCount(); ++i) {
    m_outputs[i]->SetIndex(i);
    m_outputs[i]->m_xOffset = static_cast<uint8_t>(std::min(std::max(x, 0.0f), 255.0f));
  }
}

// Takes off the margins that GetRect adds, so a size survives the round trip: width 18 at zoom 8
// is reported as 176 pixels or 22 squares, and 22 - 4 is 18 again. The height changes only when
// DrawsSymbol is true. The outputs depend on the width and so are placed again.
void CInstGuiDragControl::SetPanelSize(float width, float height) {
  m_width = SaneSize(width - 4, m_width, 1.0f);
  if (DrawsSymbol()) m_height = SaneSize(height - 2, m_height, 1.0f);
  PlaceOutputs();
}

void CInstGuiDragControl::GetRect(int& left, int& top, int& width, int& height, float z) {
  left = static_cast<int>(z * m_x - z);
  top = static_cast<int>(z * m_y);
  width = static_cast<int>(z * m_width + 4 * z);
  height = static_cast<int>(z * m_height + 2 * z);
}

// Takes squares measured from the corner of the drawing area. Where handles overlap the first in
// m_handles wins, so the order in which a constructor adds them matters.
CDragShapeFRRect* CInstGuiDragControl::HandleAt(float x, float y) {
  for (auto& h : m_handles) {
    // The bound values may have changed (a loaded record, a drag of another handle).
    if (h->m_pBoundX) h->m_x = *h->m_pBoundX;
    if (h->m_pBoundY) h->m_y = *h->m_pBoundY;
    if (h->HitTest(x, y, m_width, m_height)) return h.get();
  }
  return nullptr;
}

// The drawing area begins one square inside the control on both axes, hence the 1 taken off here
// and in StartDrag.
bool CInstGuiDragControl::PanelHitTest(float x, float y) { return HandleAt(x - 1, y - 1) != nullptr; }

// Yields window pixels, the form PanelDragMove takes; DragMove adds the view offset back. Without
// m_pPoint the position in squares is scaled first: square 12 at zoom 8 with a view offset of 20
// gives 76.
void CInstGuiDragControl::WindowPoint(const CMouseMsg* ev, float& px, float& py) {
  float vx = 0, vy = 0;
  if (CInstCustom* m = GetParent()) {
    vx = m->m_viewX;
    vy = m->m_viewY;
  }
  // The message carries schematic pixels (window pixels plus the view offset).
  if (ev->m_pPoint) {
    px = static_cast<float>(ev->m_pPoint[0]) - vx;
    py = static_cast<float>(ev->m_pPoint[1]) - vy;
  } else {
    px = ev->m_x * ev->m_zoom - vx;
    py = ev->m_y * ev->m_zoom - vy;
  }
}

bool CInstGuiDragControl::StartDrag(CMouseMsg* ev) {
  CSynth* s = GetSynth();
  // One drag at a time per synth: the press is refused while this control has a current handle or
  // some control is the holder. Both must be cleared when a drag ends, or later presses would be
  // refused.
  if (m_pCurrent || (s && s->m_pPanelDragHolder)) return false;
  CDragShapeFRRect* h = HandleAt(ev->m_x - m_x - 1, ev->m_y - m_y - 1);
  if (!h) return false;
  if (s) {
    s->CaptureMouse();
    s->m_pPanelDragHolder = this;
  }
  m_pCurrent = h;
  ev->SetHandled();
  return true;
}

void CInstGuiDragControl::PanelDragEnd(QvWord, QvWord, QvWord) {
  m_pCurrent = nullptr;
  if (CSynth* s = GetSynth()) {
    // The holder is cleared only if it is this control, so a drag that belongs to another one goes
    // on.
    if (s->m_pPanelDragHolder == this) s->m_pPanelDragHolder = nullptr;
    if (s->m_pView) s->m_pView->ReleaseCapture();
  }
}

void CInstGuiDragControl::PanelDragMove(QvWord, QvWord px, QvWord py, QvWord g) {
  DragMove(static_cast<float>(px), static_cast<float>(py), reinterpret_cast<qv::Graphics*>(g));
}

void CInstGuiDragControl::DragMove(float px, float py, qv::Graphics* g) {
  if (m_pWindow) return;
  float z = 8.0f, vx = 0, vy = 0;
  if (CInstCustom* m = GetParent()) {
    z = m->GetZoom();
    vx = m->m_viewX;
    vy = m->m_viewY;
  }
  // The negated test also stops a NaN zoom, and the divisions below need a zoom above zero.
  if (!(z > 0.0f) || !std::isfinite(px) || !std::isfinite(py)) return;
  // Turns window pixels back into squares inside the area: at zoom 8 with m_x = 10 and no view
  // offset, pixel 96 gives (96 - 80 - 8) / 8 = 1.
  const float x = (px - z * m_x - z + vx) / z;
  const float y = (py - z * m_y - z + vy) / z;
  if (m_pCurrent) {
    m_pCurrent->DragTo(x, y, m_width, m_height);
    // Has to run between the handle's move and the repaint, so that values derived from the bound
    // floats are up to date when the curve is drawn.
    AfterMove();
  }
  DragPaint(vx, vy, g, z);
  // The window paints from its own picture: ask it for the control's area as well.
  CSynth* s = GetSynth();
  if (s && GetParent() && GetParent() == s->m_pCurrentModule) s->InvalidateView(this);
}

void CInstGuiDragControl::PanelDragPaint(QvWord ox, QvWord oy, QvWord g, QvWord zoomBits) {
  float z = 0;
  uint32_t bits = static_cast<uint32_t>(zoomBits);
  std::memcpy(&z, &bits, 4);
  DragPaint(static_cast<float>(ox), static_cast<float>(oy), reinterpret_cast<qv::Graphics*>(g), z);
}

void CInstGuiDragControl::PaintArea(qv::Graphics* g, float x0, float y0, float z, bool passDraw, int changeId,
                                    float ox, float oy) {
  qv::Pen frame(qv::Color(0x80FFFFFFu), 0.2f * z);
  DrawRoundRect(g, &frame, x0, y0, m_width * z - 0.2f * z, m_height * z - 0.2f * z, z);
  // Handles draw relative to the area's corner, so the origin is shifted for them and shifted back
  // before the passed-on draw and the curve, which take full positions. The curve comes last and
  // lies on top.
  g->TranslateTransform(x0, y0);
  for (auto& h : m_handles) h->Draw(g, z, m_width, m_height);
  g->TranslateTransform(-x0, -y0);
  if (passDraw)
    if (CInstOutput* o = Output(0)) o->Draw(changeId, g, ox, oy, z, nullptr, nullptr);
  DrawCurve(g, x0, y0, z);
}

// Paints the area into a bitmap and copies the finished picture to the target in one step. The
// slider's 18 by 2 squares at zoom 8 make a bitmap of 144 by 16 pixels.
void CInstGuiDragControl::DragPaint(float ox, float oy, qv::Graphics* target, float z) {
  if (!target || !(z > 0.0f)) return;
  const float wpx = std::trunc(m_width * z), hpx = std::trunc(m_height * z);
  // Written as a negated whole so that NaN sizes return too, as do areas under one pixel or above
  // the limit.
  if (!(wpx >= 1.0f && hpx >= 1.0f && wpx <= kMaxAreaPixels && hpx <= kMaxAreaPixels)) return;
  qv::Bitmap bmp(static_cast<int>(wpx), static_cast<int>(hpx), qv::PixelFormat32bppARGB, target->PixelRatio());
  {
    // The inner block ends the bitmap's Graphics before the bitmap is drawn to the target.
    qv::Graphics g(&bmp);
    g.SetSmoothingMode(qv::SmoothingModeAntiAlias);
    g.SetTextRenderingHint(qv::TextRenderingHintAntiAlias);
    g.Clear(qv::Color(0xFF000000u));
    PaintArea(&g, 0, 0, z, false, 0, 0, 0);
  }
  // Smoothing is off only for the copy; the target is left in antialias mode whatever its mode was
  // before.
  target->SetSmoothingMode(qv::SmoothingModeNone);
  target->DrawImage(&bmp, z * m_x + std::trunc(z) - ox, z * m_y + std::trunc(z) - oy);
  target->SetSmoothingMode(qv::SmoothingModeAntiAlias);
}

void CInstGuiDragControl::DrawFrame(qv::Graphics* g, float x, float y, float z) {
  const uint32_t black = 0xFF000000u;
  // Two squares larger than the area each way, so one square of black shows on every side of it.
  FillRoundRectColour(g, &black, x, y, (m_width + 2) * z, (m_height + 2) * z, z);
}

void CInstGuiDragControl::Draw(qv::Graphics* g, float z, CInst* carrier, const float* clip) {
  if (!g) return;
  // The order matters: the frame is filled first, then the symbol, then the opaque area, each over
  // the one before.
  DrawFrame(g, z * m_x, z * m_y, z);
  if (DrawsSymbol()) CInst::Draw(g, z, carrier, clip);
  DragPaint(0, 0, g, z);
}

void CInstGuiDragControl::DrawOverlay(qv::Graphics* g, float x, float y, float z) {
  if (!g) return;
  DrawFrame(g, x, y, z);
  if (DrawsSymbol()) CInst::DrawOverlay(g, x, y, z);
  DragPaint(0, 0, g, z);
}

// A variable's address is a byte offset into the process's data block, where it holds four floats,
// one per lane. Address 32 and lane 2 lead to byte 40. Null means there is nothing to write to.
float* CInstGuiDragControl::LaneVariable(CSoundProcess* process, const char* name, int lane) {
  uint8_t* block = ProcessBlock(process);
  if (!block || !m_pCode || lane < 0 || lane > 3) return nullptr;
  CVar* v = m_pCode->FindVar(name);
  if (!v || v->GetAddress() < 0) return nullptr;
  return reinterpret_cast<float*>(block + v->GetAddress()) + lane;
}

void CInstGuiDragControl::R2L_InitData(int passId, void* record, int out) {
  CInstDynBase2::R2L_InitData(passId, record, out);
  // Registers this control with the voice's record. Of the two hooks below, A rewrites the lane's
  // settings and B registers its release, the two halves of what the envelope's InitLaneHook does
  // together.
  if (auto* rec = static_cast<VoiceInitRecord*>(record)) rec->RegisterEnvelope(this);
}

void CInstGuiDragControl::EnvelopeHookA(QvWord, QvWord process, QvWord lane) {
  WriteLaneSettings(reinterpret_cast<CSoundProcess*>(process), static_cast<int>(lane));
}

void CInstGuiDragControl::EnvelopeHookB(QvWord, QvWord process, QvWord lane) {
  RegisterRelease(reinterpret_cast<CSoundProcess*>(process), static_cast<int>(lane));
}

// ------------------------------------------------------------------------------------------
// Slider

CInstGuiSlider::CInstGuiSlider(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
    : CInstGuiDragControl(c, p, s, x, y, 18.0f, 2.0f) {
  // Bound to m_value in x only, with no variable for y. The position runs from 0 to 1 across the
  // area and so is the value itself.
  auto h = std::make_unique<CDragShapeFRRect>(1, 0.5f, 0.5f, 1.5f, 1.0f, &m_value, nullptr);
  h->m_relWidth = 0;
  h->m_relHeight = 1;
  h->SetXLimits(0.0f, 1.0f);
  h->SetYLimits(0.0f, 1.0f);
  h->SetColour(0x80FFFF00u);
  m_handles.push_back(std::move(h));
  // Copies all four lanes of value to output 0; WriteLaneSettings fills in one lane at a time.
  m_codeText = "float value=1.0;movaps xmm0,value;movaps out0,xmm0;";
  CompileCodeInto(&SliderSlot());
  PlaceOutputs();
}

void CInstGuiSlider::FreeSharedTables() {
  delete SliderSlot();
  // Set to null so that a second call deletes nothing and no stale pointer stays in the slot.
  SliderSlot() = nullptr;
}

void CInstGuiSlider::Draw(qv::Graphics* g, float z, CInst* carrier, const float* clip) {
  CInstGuiDragControl::Draw(g, z, carrier, clip);
  // Drawn after the base class has painted, so that the area does not cover the connectors.
  if (g) DrawConnectors(g, z);
}

void CInstGuiSlider::DrawOverlay(qv::Graphics* g, float x, float y, float z) {
  CInstGuiDragControl::DrawOverlay(g, x, y, z);
  if (g) DrawConnectors(g, z);
}

void CInstGuiSlider::OnPanelEvent(CMouseMsg* ev) {
  if (!ev) return;
  // While the parent's panel edit flag is set, mouse events do not work the slider.
  if (CInstCustom* m = GetParent(); m && m->m_panelEditFlag) return;
  CSynth* s = GetSynth();
  switch (ev->m_kind) {
    case CMouseMsg::LeftDown:
      StartDrag(ev);
      break;
    // The moves and the release of the slider's own drag come to the slider itself: it
    // routes them through the drag holder as the envelope editor does.
    case CMouseMsg::MoveCaptured:
      if (m_pCurrent && s && s->m_pPanelDragHolder) {
        float px = 0, py = 0;
        WindowPoint(ev, px, py);
        auto* holder = s->m_pPanelDragHolder;
        // The call takes whole words, so the position is rounded to full pixels and the Graphics
        // pointer travels as an integer.
        holder->PanelDragMove(0, static_cast<QvWord>(std::lround(px)), static_cast<QvWord>(std::lround(py)),
                              reinterpret_cast<QvWord>(ev->m_pGraphics));
        ev->SetHandled();
      }
      break;
    case CMouseMsg::LeftUpCaptured:
      if (m_pCurrent && s && s->m_pPanelDragHolder) {
        if (s->m_pView) s->m_pView->ReleaseCapture();
        s->m_pPanelDragHolder = nullptr;
        m_pCurrent = nullptr;
        ev->SetHandled();
      } else if (m_pCurrent && !s) {
        m_pCurrent = nullptr;
      }
      break;
    default:
      break;
  }
}

void CInstGuiSlider::DrawCurve(qv::Graphics* g, float x0, float y0, float z) {
  qv::Pen pen(qv::Color(0xC8FFFF40u), 0.3f * z);
  pen.SetStartCap(qv::LineCapRound);
  pen.SetEndCap(qv::LineCapRound);
  const float x = x0 + z * m_width * m_value;
  g->DrawLine(&pen, x, y0, x, y0 + z * m_height);
}

void CInstGuiSlider::SaveProperties(qv::CArchive& ar) { ar << m_width << m_height << m_value; }

// Reads the fields in the order SaveProperties writes them, so the two must change together. The
// outputs are placed again for the new width.
void CInstGuiSlider::LoadProperties(qv::CArchive& ar, int) {
  float w = 0, h = 0, v = 0;
  ar >> w >> h >> v;
  m_width = SaneSize(w, 18.0f, 1.0f);
  m_height = SaneSize(h, 2.0f, 1.0f);
  m_value = Clamp01(v);
  PlaceOutputs();
}

void CInstGuiSlider::InitLaneHook(int, CSoundProcess* process, int lane, QvWord) {
  WriteLaneSettings(process, lane);
}

void CInstGuiSlider::WriteLaneSettings(CSoundProcess* process, int lane) {
  if (float* f = LaneVariable(process, "value", lane)) *f = Clamp01(m_value);
}

// ------------------------------------------------------------------------------------------
// Envelope editor

std::string CInstGuiADSR2::CodeText() {
  // Runs four lanes at once, with masks in place of branches. Each lane's stage is 1 attack, 2
  // decay, 3 sustain, 4 release or 5 free, and the limits at .5 tell them apart; cmpps code 5
  // tests "not less", code 2 "less or equal". Attack steps on at level 1, decay at the sustain
  // level and release at 0. Sustain has no step of its own, so a lane stays there until stage is
  // changed from outside.
  std::string t =
      "float attack=0.0005;float decay=-0.0005;float sustain=0.5;float release=-0.0001;float relSamples=-500;"
      "float value=0.0;float valueOff=0.0;float stage=1.0;float stageAttack=0.5;float stageDecay=1.5;"
      "float stageSustain=2.5;float stageRelease=3.5;float stageFree=4.5;float one=1.0;float zero=0.0;"
      "float half=0.5;float bcalculated=0.0;";
  // 1. The value; the envelope steps on every fourth sample only.
  t += "movaps xmm0,value;mov eax,ecx;and eax,3;cmp eax,0;jnz end;movaps xmm6,xmm0;movaps xmm1,stage;";
  // 2. Stage masks: attack xmm2, decay xmm3, sustain xmm4, release xmm5.
  t += "movaps xmm2,xmm1;cmpps xmm2,stageAttack,5;movaps xmm7,xmm1;cmpps xmm7,stageDecay,2;andps xmm2,xmm7;"
       "movaps xmm3,xmm1;cmpps xmm3,stageDecay,5;movaps xmm7,xmm1;cmpps xmm7,stageSustain,2;andps xmm3,xmm7;"
       "movaps xmm4,xmm1;cmpps xmm4,stageSustain,5;movaps xmm7,xmm1;cmpps xmm7,stageRelease,2;andps xmm4,xmm7;"
       "movaps xmm5,xmm1;cmpps xmm5,stageRelease,5;movaps xmm7,xmm1;cmpps xmm7,stageFree,2;andps xmm5,xmm7;";
  // 3. Increments; the sustain stage holds the sustain level.
  t += "movaps xmm7,attack;andps xmm7,xmm2;addps xmm0,xmm7;"
       "movaps xmm7,decay;andps xmm7,xmm3;addps xmm0,xmm7;"
       "movaps xmm7,sustain;andps xmm7,xmm4;andnps xmm4,xmm0;orps xmm4,xmm7;movaps xmm0,xmm4;"
       "movaps xmm7,release;andps xmm7,xmm5;addps xmm0,xmm7;";
  // 4. Stage steps, tested on the new value.
  t += "movaps xmm7,xmm0;cmpps xmm7,one,5;andps xmm7,xmm2;andps xmm7,one;addps xmm1,xmm7;"
       "movaps xmm7,xmm0;cmpps xmm7,sustain,2;andps xmm7,xmm3;andps xmm7,one;addps xmm1,xmm7;"
       "movaps xmm7,xmm0;cmpps xmm7,zero,2;andps xmm7,xmm5;andps xmm7,one;addps xmm1,xmm7;movaps stage,xmm1;";
  // 5. The release slope, fixed once from the level the release began at.
  t += "movaps xmm7,bcalculated;cmpps xmm7,half,2;andps xmm7,xmm5;"
       "movaps xmm2,relSamples;rcpps xmm2,xmm2;mulps xmm2,xmm6;andps xmm2,xmm7;"
       "movaps xmm3,xmm7;movaps xmm4,release;andnps xmm3,xmm4;orps xmm2,xmm3;movaps release,xmm2;"
       "movaps xmm2,one;andps xmm2,xmm7;movaps xmm3,xmm7;movaps xmm4,bcalculated;andnps xmm3,xmm4;orps xmm2,xmm3;"
       "movaps bcalculated,xmm2;";
  // 6. A free lane is silent.
  t += "movaps xmm7,xmm1;cmpps xmm7,stageFree,2;andps xmm0,xmm7;movaps value,xmm0;";
  // 7.
  t += "end:movaps out0,xmm0;";
  // The order of the parts matters. Part 4 is the last to need the masks in xmm2 and xmm3, which
  // part 5 overwrites, while xmm6 keeps the level from before this step. With relSamples -500 and
  // a level of 0.5, the release slope becomes about -0.001 per step; bcalculated then keeps it
  // from being worked out again.
  return t;
}

CInstGuiADSR2::CInstGuiADSR2(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
    : CInstGuiDragControl(c, p, s, x, y, 12.0f, 7.0f) {
  PlaceHandles();
  auto decay = std::make_unique<CDragShapeFRRect>(2, 0, 0, 1.5f, 1.5f, &m_p2, &m_levelY);
  decay->m_relWidth = 0;
  decay->m_relHeight = 0;
  // One unit of attack, decay or release takes a quarter of the width, so the span of 0.25 here
  // and on the other handles stands for a setting of 1.
  decay->SetXMinVariable(&m_p1, 0.25f);
  decay->SetYLimits(0.0f, 1.0f);
  decay->SetColour(0x80FFFFFFu);
  auto attack = std::make_unique<CDragShapeFRRect>(1, 0, 0.5f, 1.0f, 1.0f, &m_p1, nullptr);
  attack->m_relWidth = 0;
  attack->m_relHeight = 1;
  attack->SetXLimits(0.0f, 0.25f);
  attack->SetYLimits(0.0f, 1.0f);
  attack->SetColour(0x80FFFFFFu);
  auto release = std::make_unique<CDragShapeFRRect>(4, 0, 0.5f, 1.0f, 1.0f, &m_p4, nullptr);
  release->m_relWidth = 0;
  release->m_relHeight = 1;
  release->SetXMinVariable(&m_p3, 0.25f);
  release->SetYLimits(0.0f, 1.0f);
  release->SetColour(0x80FFFFFFu);
  // Decay goes in first and so wins the hit test where handles overlap; release goes in last and
  // is drawn over the others.
  m_handles.push_back(std::move(decay));
  m_handles.push_back(std::move(attack));
  m_handles.push_back(std::move(release));
  m_codeText = CodeText();
  CompileCodeInto(&EnvelopeSlot());
  PlaceOutputs();
}

void CInstGuiADSR2::FreeSharedTables() {
  delete EnvelopeSlot();
  EnvelopeSlot() = nullptr;
}

void CInstGuiADSR2::PlaceHandles() {
  m_attack = Clamp01(m_attack);
  m_decay = Clamp01(m_decay);
  m_sustain = Clamp01(m_sustain);
  m_release = Clamp01(m_release);
  m_p1 = m_attack / 4;
  m_p2 = (m_attack + m_decay) / 4;
  m_p3 = (m_attack + m_decay + m_sustainWidth) / 4;
  m_p4 = (m_attack + m_decay + m_sustainWidth + m_release) / 4;
  m_levelY = 1 - m_sustain;
}

// The reverse of PlaceHandles for the dragged handle; later points shift along so that their
// stages keep their lengths. With decay 0.6 and release 0.8, dragging m_p1 to 0.2 sets attack to
// 0.8 and moves m_p2 to 0.35, m_p3 to 0.6 and m_p4 to 0.8.
void CInstGuiADSR2::AfterMove() {
  if (!m_pCurrent) return;
  switch (m_pCurrent->m_kind) {
    case 1:
      m_attack = 4 * m_p1;
      m_p2 = m_p1 + m_decay / 4;
      m_p3 = m_p2 + 0.25f;
      m_p4 = m_p3 + m_release / 4;
      break;
    case 2:
      m_decay = 4 * (m_p2 - m_p1);
      m_p3 = m_p2 + 0.25f;
      m_p4 = m_p3 + m_release / 4;
      m_sustain = 1 - m_levelY;
      break;
    case 4:
      m_release = 4 * (m_p4 - m_p3);
      break;
    default:
      break;
  }
}

void CInstGuiADSR2::OnPanelEvent(CMouseMsg* ev) {
  if (!ev) return;
  CSynth* s = GetSynth();
  CInst* holder = s ? s->m_pPanelDragHolder : nullptr;
  // Release and move are dealt with before the hit test below, because during a drag the pointer
  // may be well away from the handles.
  if (ev->m_kind == CMouseMsg::LeftUpCaptured && m_pCurrent && holder) {
    if (s->m_pView) s->m_pView->ReleaseCapture();
    s->m_pPanelDragHolder = nullptr;
    m_pCurrent = nullptr;
    ev->SetHandled();
    return;
  }
  if (ev->m_kind == CMouseMsg::MoveCaptured && m_pCurrent && holder) {
    float px = 0, py = 0;
    WindowPoint(ev, px, py);
    holder->PanelDragMove(0, static_cast<QvWord>(std::lround(px)), static_cast<QvWord>(std::lround(py)),
                          reinterpret_cast<QvWord>(ev->m_pGraphics));
    ev->SetHandled();
    return;
  }
  if (!HandleAt(ev->m_x - m_x - 1, ev->m_y - m_y - 1)) return;
  if (ev->m_kind == CMouseMsg::LeftDown) StartDrag(ev);
}

void CInstGuiADSR2::DrawCurve(qv::Graphics* g, float x0, float y0, float z) {
  qv::Pen pen(qv::Color(0xC8FFFF40u), 0.3f * z);
  pen.SetStartCap(qv::LineCapRound);
  pen.SetEndCap(qv::LineCapRound);
  const float W = m_width, H = m_height;
  // Times are shares of the width and levels count upwards, so level 1 is the top edge and 0 the
  // bottom.
  auto line = [&](float t1, float l1, float t2, float l2) {
    g->DrawLine(&pen, x0 + z * W * t1, y0 + z * H * (1 - l1), x0 + z * W * t2, y0 + z * H * (1 - l2));
  };
  const float A = m_attack, D = m_decay, S = m_sustain, R = m_release;
  line(0, 0, A / 4, 1);
  line(A / 4, 1, (A + D) / 4, S);
  line((A + D) / 4, S, (A + D + 1) / 4, S);
  line((A + D + 1) / 4, S, (A + D + 1 + R) / 4, 0);
}

void CInstGuiADSR2::L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float z, int, CInst*,
                             const float*) {
  if (!g || !(z > 0.0f) || !std::isfinite(ox) || !std::isfinite(oy)) return;
  // Paints straight onto the View at the given origin, without the bitmap, and lets output 0 draw
  // between the handles and the curve.
  PaintArea(g, ox, oy, z, true, changeId, ox, oy);
}

// Output 2 gives the sustain level as a float; outputs 0, 1 and 3 give the stage lengths through
// R2L_GetInt.
float CInstGuiADSR2::R2L_GetFloat(int, int out) { return out == 2 ? m_sustain : 0.0f; }

// An exponential scale from 1 to 100001 that gives short times more of the travel: 0.5 gives 99 /
// 9999 * 100000 + 1, cut to 991.
int32_t CInstGuiADSR2::IntLength(float v) {
  const float p = static_cast<float>(std::pow(10000.0, static_cast<double>(Clamp01(v))));
  return static_cast<int32_t>((static_cast<double>(p) - 1) / 9999.0 * 100000.0 + 1);
}

// The same curve with a wider range, 1 to 400001; 0.5 gives 1261. It is at least 1, so the slopes
// can be divided by it.
int CInstGuiADSR2::SampleLength(float v) {
  const float p = static_cast<float>(std::pow(100000.0, static_cast<double>(Clamp01(v))));
  return static_cast<int>((static_cast<double>(p) - 1) / 99999.0 * 400000.0 + 1);
}

int32_t CInstGuiADSR2::R2L_GetInt(int, int out) {
  switch (out) {
    case 0: return IntLength(m_attack);
    case 1: return IntLength(m_decay);
    case 3: return IntLength(m_release);
    default: return 1;
  }
}

void CInstGuiADSR2::InitLaneHook(int, CSoundProcess* process, int lane, QvWord) {
  WriteLaneSettings(process, lane);
  RegisterRelease(process, lane);
}

void CInstGuiADSR2::WriteLaneSettings(CSoundProcess* process, int lane) {
  const float S = Clamp01(m_sustain);
  const int nA = SampleLength(m_attack), nD = SampleLength(m_decay), nR = SampleLength(m_release);
  auto write = [&](const char* name, float v) {
    if (float* f = LaneVariable(process, name, lane)) *f = v;
  };
  write("sustain", S);
  // The program steps on every fourth sample, hence the factor 4: with 1261 samples the attack
  // adds about 0.00317 per step and reaches 1 after 316 steps. Decay covers the drop from 1 to the
  // sustain level in the same way.
  write("attack", 4.0f / static_cast<float>(nA));
  write("decay", -4.0f * (1.0f - S) / static_cast<float>(nD));
  write("release", -4.0f * S / static_cast<float>(nR));
  // Counted in steps, not samples, and negative so that the slope the program derives from it
  // falls.
  write("relSamples", static_cast<float>(-(nR / 4)));
}

void CInstGuiADSR2::RegisterRelease(CSoundProcess* process, int lane) {
  // Hands over the address of the lane's stage variable; with no block or no such variable,
  // nothing is registered.
  if (float* stage = LaneVariable(process, "stage", lane))
    ProcessOps::AddReleaseAddress(process, stage, lane, false, true, nullptr);
}

void CInstGuiADSR2::SaveProperties(qv::CArchive& ar) {
  ar << m_width << m_height << m_attack << m_decay << m_sustain << m_release;
}

void CInstGuiADSR2::LoadProperties(qv::CArchive& ar, int) {
  float w = 0, h = 0, a = 0, d = 0, s = 0, r = 0;
  ar >> w >> h >> a >> d >> s >> r;
  m_width = SaneSize(w, 12.0f, 1.0f);
  m_height = SaneSize(h, 7.0f, 1.0f);
  m_attack = a;
  m_decay = d;
  m_sustain = s;
  m_release = r;
  m_sustainWidth = 1.0f;
  // Clamps the four settings just read and recomputes the floats the handles are bound to, so it
  // must come after the assignments above.
  PlaceHandles();
  PlaceOutputs();
}
