/*
 * Makes, measures, edits, draws and splits bitmaps as components linked through numbered inputs
 * and outputs. A trigger on an input makes a component pull what it needs from its Input() links
 * under a change id, keep the result in a member, and in most cases send its outputs so that
 * followers can pull that result through the R2L getters. The components that make a picture rely
 * on NewBitmap for the size limits, and on DrawChainOnto to run a drawing chain over an image.
 * Step and zoom are pixels per grid square, and areas are in squares.
 */
#include "components/gui/bitmapdraw.h"

#include <cmath>

#include "core/bitmapvalue.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/draw/draw.h"

QV_REGISTER_COMPONENT(CInstBitmapCreate, 282);
QV_REGISTER_COMPONENT(CInstBitmapToView, 278);
QV_REGISTER_COMPONENT(CInstBitmapResize, 275);
QV_REGISTER_COMPONENT(CInstBitmapSize, 226);
QV_REGISTER_COMPONENT(CInstSetPixel, 376);
QV_REGISTER_COMPONENT(CInstGetPixel, 375);
QV_REGISTER_COMPONENT(CInstDrawBitmapRC, 372);
QV_REGISTER_COMPONENT(CInstBitmapToARGB, 176);
QV_REGISTER_COMPONENT(CInstARGBtoBitmap, 175);

namespace {
// Zoom at which one bitmap pixel covers one drawn pixel. A bitmap 100 pixels wide drawn at zoom 16
// becomes 16 * 100 / 8 = 200 wide.
constexpr float kPixelsPerSquare = 8.0f;
void Push(CInst* c, int out) {
  if (CInstOutput* o = c->Output(out)) o->Send(c->NewChangeId());
}
}  // namespace

// The sides are tested before the product, so w * h stays at or below 16384 * 16384 and cannot
// overflow. 16384 x 4096 is exactly the area limit and passes; 16384 x 4097 is refused.
std::unique_ptr<qv::Bitmap> NewBitmap(long long w, long long h) {
  if (w <= 0 || h <= 0 || w > kMaxBitmapSide || h > kMaxBitmapSide || w * h > kMaxBitmapPixels) return nullptr;
  auto b = std::make_unique<qv::Bitmap>(int(w), int(h), qv::PixelFormat32bppARGB);
  // The constructor reports failure through its status, so a bitmap that could not be made becomes
  // null here and callers need only one test.
  if (b->GetLastStatus() != qv::Ok || b->GetWidth() != unsigned(w)) return nullptr;
  return b;
}

// A null image is accepted and ignored, which lets callers pass the result of NewBitmap or Clone
// without testing it. Nothing here clears the image, so a redraw goes over the pixels already
// there.
void DrawChainOnto(CInst* owner, int viewOutput, qv::Bitmap* image, float step, const qv::RectF* clip) {
  if (!image || !std::isfinite(step)) return;
  qv::Graphics g(image);
  g.SetSmoothingMode(qv::SmoothingModeAntiAlias);
  g.SetTextRenderingHint(qv::TextRenderingHintAntiAlias);
  // The clip is held by the Graphics alone; the chain itself receives null for its clip argument.
  if (clip) g.SetClip(*clip);
  if (CInstOutput* o = owner->Output(viewOutput)) o->Draw(owner->NewChangeId(), &g, 0, 0, step, nullptr, nullptr);
}

// ------------------------------------------------------------------------------------------
// Create, Draw to Bitmap, Resize

void CInstBitmapCreate::Announce() {
  Push(this, 0);
  Push(this, 2);
}

// Input 3 builds a new bitmap and draws on it; input 4 draws again on the existing one and is
// ignored while there is none.
void CInstBitmapCreate::L2R_TriggerId(int changeId, int in) {
  if (in == 3) {
    const int w = Input(0) ? Input(0)->GetInt(NewChangeId()) : 0;
    const int h = Input(1) ? Input(1)->GetInt(NewChangeId()) : 0;
    const float step = Input(2) ? Input(2)->GetFloat(NewChangeId()) : 0.0f;
    // The old image is destroyed here even if the new size is refused, which leaves null. Announce
    // still runs in that case, so followers do not go on using the old pointer.
    m_image = NewBitmap(w, h);
    DrawChainOnto(this, 1, m_image.get(), step, nullptr);
    Announce();
  } else if (in == 4 && m_image) {
    const float step = Input(2) ? Input(2)->GetFloat(changeId) : 0.0f;
    DrawChainOnto(this, 1, m_image.get(), step, nullptr);
    Announce();
  }
}

// Takes the same path as a trigger on input 4, with arg serving as the change id for reading the
// step.
void CInstBitmapCreate::R2L_Redraw(QvWord arg, int) {
  if (!m_image) return;
  const float step = Input(2) ? Input(2)->GetFloat(int(arg)) : 0.0f;
  DrawChainOnto(this, 1, m_image.get(), step, nullptr);
  Announce();
}

void CInstBitmapCreate::R2L_RedrawArea(QvWord arg, float* area, int) {
  if (!area || !m_image) return;
  const float step = Input(2) ? Input(2)->GetFloat(int(arg)) : 0.0f;
  // Squares become pixels: at step 8 the area {1.3, 0.5, 2, 2} gives {10.4, 4, 16, 16}, which is
  // cut to {10, 4, 16, 16} for the clip.
  const double v[4] = {area[0] * step, area[1] * step, area[2] * step, area[3] * step};
  for (double d : v)
    if (!std::isfinite(d) || std::fabs(d) > 1e9) return;
  const qv::RectF clip(float(std::trunc(v[0])), float(std::trunc(v[1])), float(std::trunc(v[2])),
                       float(std::trunc(v[3])));
  DrawChainOnto(this, 1, m_image.get(), step, &clip);
  Announce();
}

// A trigger on any input starts a fresh copy, so strokes from earlier triggers are gone. Without a
// source bitmap the previous image stays and nothing is sent.
void CInstBitmapToView::L2R_TriggerId(int, int) {
  qv::Bitmap* src = Input(0) ? Input(0)->GetBitmap2(NewChangeId()) : nullptr;
  if (!src) return;
  CInstInput* stepIn = Input(1);
  // An unlinked step input is not read; the default of 8 pixels per square is used instead.
  const float step = stepIn && stepIn->GetLinkCount() ? stepIn->GetFloat(NewChangeId()) : kPixelsPerSquare;
  // Drawing goes onto this copy, so the source keeps its pixels. The copy is complete before reset
  // frees the previous image.
  m_image.reset(src->Clone(qv::Rect(0, 0, int(src->GetWidth()), int(src->GetHeight())), qv::PixelFormat32bppARGB));
  DrawChainOnto(this, 1, m_image.get(), step, nullptr);
  Push(this, 0);
  Push(this, 2);
}

void CInstBitmapResize::L2R_TriggerId(int, int in) {
  if (in != 2) return;
  qv::Bitmap* src = Input(0) ? Input(0)->GetBitmap2(NewChangeId()) : nullptr;
  const float scale = Input(1) ? Input(1)->GetFloat(NewChangeId()) : 0.0f;
  if (!src) return;
  // Fractions are dropped later: 101 x 50 at scale 0.5 gives 50.5 x 25 and ends up as 50 x 25.
  const float w = float(src->GetWidth()) * scale, h = scale * float(src->GetHeight());
  // A refused size therefore leaves no image, and the sends below tell followers so.
  m_image.reset();
  // NaN, infinity and sizes from 1e9 up stop here. Smaller ones still face NewBitmap: 50 pixels at
  // scale 0.01 give 0.5, cut to 0, which it refuses.
  if (std::isfinite(w) && std::isfinite(h) && w < 1e9f && h < 1e9f) {
    m_image = NewBitmap((long long)std::trunc(w), (long long)std::trunc(h));
    if (m_image) {
      qv::Graphics g(m_image.get());
      g.DrawImage(src, qv::RectF(0, 0, float(m_image->GetWidth()), float(m_image->GetHeight())), 0, 0,
                  float(src->GetWidth()), float(src->GetHeight()), qv::UnitPixel);
    }
  }
  Push(this, 0);
  Push(this, 1);
}

// ------------------------------------------------------------------------------------------
// Size and pixels

int32_t CInstBitmapSize::R2L_GetInt(int, int out) {
  CInstInput* in = Input(0);
  if (!in) return 0;
  // The size is measured again on each read. A plain bitmap is tried first, then a CZTBitmap,
  // since a source may offer just one of the two.
  if (qv::Bitmap* b = in->GetBitmap2(NewChangeId()))
    return out == 0 ? int32_t(b->GetWidth()) : out == 1 ? int32_t(b->GetHeight()) : 0;
  if (CZTBitmap* z = in->GetBitmap(NewChangeId())) return out == 0 ? z->m_width : out == 1 ? z->m_height : 0;
  return 0;
}

// Passes the trigger's own change id on to both outputs; the numbers are worked out when a
// follower asks for them.
void CInstBitmapSize::L2R_TriggerId(int changeId, int) {
  if (CInstOutput* o = Output(0)) o->Send(changeId);
  if (CInstOutput* o = Output(1)) o->Send(changeId);
}

void CInstSetPixel::L2R_TriggerId(int changeId, int in) {
  if (in != 4) return;
  qv::Bitmap* b = Input(0) ? Input(0)->GetBitmap2(changeId) : nullptr;
  if (!b) return;
  const int x = Input(1) ? Input(1)->GetInt(changeId) : 0;
  const int y = Input(2) ? Input(2)->GetInt(changeId) : 0;
  // Coordinates outside the bitmap leave it untouched. The write goes straight into the bitmap the
  // input handed over, not into a copy, and no output is sent.
  if (x < 0 || y < 0 || x >= int(b->GetWidth()) || y >= int(b->GetHeight())) return;
  if (const uint32_t* c = Input(3) ? Input(3)->GetColour(changeId) : nullptr) b->SetPixel(x, y, qv::Color(*c));
}

void CInstGetPixel::L2R_TriggerId(int changeId, int in) {
  if (in != 3) return;
  qv::Bitmap* b = Input(0) ? Input(0)->GetBitmap2(changeId) : nullptr;
  if (!b) return;
  const int x = Input(1) ? Input(1)->GetInt(changeId) : 0;
  const int y = Input(2) ? Input(2)->GetInt(changeId) : 0;
  if (x >= 0 && y >= 0 && x < int(b->GetWidth()) && y < int(b->GetHeight())) {
    qv::Color c;
    // A failed read keeps the previous colour, while coordinates outside the bitmap give opaque
    // black.
    if (b->GetPixel(x, y, &c) == qv::Ok) m_colour = c.GetValue();
  } else {
    m_colour = 0xFF000000u;
  }
  int id = changeId;
  RenewChangeId(id);
  if (CInstOutput* o = Output(0)) o->Send(id);
}

// ------------------------------------------------------------------------------------------
// Draw Transform

void CInstDrawBitmapRC::L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, int in,
                                 CInst* drawState, const float* clip) {
  const float* area = Input(1) ? Input(1)->GetArea(changeId) : nullptr;
  CInstInput* src = Input(2);
  // Works out the target rectangle and returns false if any part is not finite. With zoom 8,
  // origin 0 and area {2, 1, 4, 3} it is x 16, y 8, width 32, height 24.
  auto destination = [&](float w, float h, qv::RectF& r) {
    if (area)
      r = qv::RectF(float(zoom * area[0]) - ox, float(zoom * area[1]) - oy, float(zoom * area[2]),
                    float(zoom * area[3]));
    else
      r = qv::RectF(0, 0, zoom * w / kPixelsPerSquare, zoom * h / kPixelsPerSquare);
    return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) && std::isfinite(r.Height);
  };
  if (g && src) {
    if (qv::Bitmap* img = src->GetBitmap2(NewChangeId())) {
      const float w = float(img->GetWidth()), h = float(img->GetHeight());
      qv::RectF dst;
      if (destination(w, h, dst)) {
        // Input 3 has two meanings: a colour matrix for a plain bitmap, an opacity from 0 to 255
        // for a CZTBitmap.
        CColourMatrix* cm = Input(3) ? Input(3)->GetColourMatrix(NewChangeId()) : nullptr;
        if (cm) {
          qv::ColorMatrix m;
          for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) m.m[i][j] = cm->m[i][j];
          qv::ImageAttributes attrs;
          attrs.SetColorMatrix(&m, qv::ColorMatrixFlagsDefault, qv::ColorAdjustTypeBitmap);
          g->DrawImage(img, dst, 0, 0, w, h, qv::UnitPixel, &attrs);
        } else {
          g->DrawImage(img, dst, 0, 0, w, h, qv::UnitPixel);
        }
      }
    } else if (CZTBitmap* zt = src->GetBitmap(NewChangeId()); zt && zt->GetImage()) {
      const float w = float(zt->m_width), h = float(zt->m_height);
      qv::RectF dst;
      if (destination(w, h, dst)) {
        CInstInput* in3 = Input(3);
        // An unlinked input 3 means fully opaque, not 0, which would hide the picture.
        const int alpha = in3 && in3->GetLinkCount() ? in3->GetInt(NewChangeId()) : 255;
        // At zoom 8 with a target as large as the picture, it is drawn by position only, with no
        // scaling.
        if (alpha == 255 && zoom == kPixelsPerSquare && std::fabs(dst.Width - w) < 1e-6f &&
            std::fabs(dst.Height - h) < 1e-6f) {
          g->DrawImage(zt->GetImage(), dst.X, dst.Y, 0, 0, w, h, qv::UnitPixel);
        } else if (alpha == 255) {
          g->DrawImage(zt->GetImage(), dst, 0, 0, w, h, qv::UnitPixel);
        } else {
          qv::ColorMatrix m = qv::ColorMatrix::Identity();
          // Only alpha is scaled, the identity matrix leaving the colours alone: 128 gives a
          // factor of about 0.502.
          m.m[3][3] = float(alpha) / 255.0f;
          qv::ImageAttributes attrs;
          attrs.SetColorMatrix(&m);
          g->DrawImage(zt->GetImage(), dst, 0, 0, w, h, qv::UnitPixel, &attrs);
        }
      }
    }
  }
  // Reached on every call, even when no picture was drawn, so the base class gets its turn after
  // this one.
  CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, drawState, clip);
}

// ------------------------------------------------------------------------------------------
// ARGB

void CInstBitmapToARGB::Split() {
  CZTBitmap* zt = Input(0) ? Input(0)->GetBitmap(NewChangeId()) : nullptr;
  if (!zt || !zt->GetImage()) return;
  qv::Bitmap* b = zt->GetImage();
  const int w = int(b->GetWidth()), h = int(b->GetHeight());
  const size_t n = size_t(w) * size_t(h);
  // Sized afresh for each bitmap, so nothing from a larger earlier one remains. Without a bitmap
  // the old arrays stay.
  m_a.assign(n, 0);
  m_r.assign(n, 0);
  m_g.assign(n, 0);
  m_b.assign(n, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      qv::Color c;
      const uint32_t p = b->GetPixel(x, y, &c) == qv::Ok ? c.GetValue() : 0xFF000000u;
      // Rows follow one another: in a picture 10 wide, pixel (2, 1) is entry 12. The value
      // 0x80FF4020 splits into a 128, r 255, g 64, b 32.
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      m_a[i] = int32_t(p >> 24);
      m_r[i] = int32_t((p >> 16) & 255);
      m_g[i] = int32_t((p >> 8) & 255);
      m_b[i] = int32_t(p & 255);
    }
  // One id for all four sends, so the channels count as a single change.
  const int id = NewChangeId();
  for (int o = 0; o < 4; ++o)
    if (CInstOutput* out = Output(o)) out->Send(id);
}

void CInstARGBtoBitmap::L2R_TriggerId(int changeId, int) {
  if (!IsNewChangeId(changeId, m_lastChangeId)) return;
  if (Input(0)) Input(0)->GetInt(NewChangeId());
  if (Input(1)) Input(1)->GetInt(NewChangeId());
}

void CInstARGBtoBitmap::AdoptInputType(int) {
  if (Input(0)) Input(0)->GetInt(NewChangeId());
  if (Input(1)) Input(1)->GetInt(NewChangeId());
}
