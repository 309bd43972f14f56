// Bitmap drawing and pixels: Bitmap Create and Draw to Bitmap (a drawing chain onto a
// bitmap), Bitmap Resize, Bitmap Size, Set Pixel, Get Pixel, Bitmap Draw Transform, Bitmap
// To ARGB and ARGB To Bitmap.
#pragma once
#include <memory>
#include <string>

#include "core/drawbase.h"

namespace qv {
// Known by name only here. Code that destroys one of the components below needs the full
// definition, because unique_ptr cannot delete an incomplete type.
class Bitmap;
struct RectF;
}  // namespace qv

// Largest side of a bitmap these components make (pixels), and of its area.
constexpr int kMaxBitmapSide = 16384;
// 67108864 pixels, or 256 MiB at 4 bytes each. A square with both sides at the limit has four
// times as many, so both limits are needed.
constexpr int64_t kMaxBitmapPixels = 64ll * 1024 * 1024;
// A new 32-bit ARGB bitmap, or null for sizes that are not positive or past the limits.
std::unique_ptr<qv::Bitmap> NewBitmap(long long width, long long height);
// Draws the chain of `view` onto the image at zoom step (anti-aliased), optionally clipped.
void DrawChainOnto(CInst* owner, int viewOutput, qv::Bitmap* image, float step, const qv::RectF* clip);

// Owns the bitmap it draws on. Output 1 leads to the drawing chain, and the R2L redraw calls
// repaint the same image without making a new one.
class CInstBitmapCreate : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  void R2L_Redraw(QvWord arg, int out) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  // Lends the image without giving it away: the pointer ends with the next trigger on input 3, or
  // with the component.
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override { return m_image.get(); }
  std::string GetTypeName() override { return "Bitmap Create"; }
  std::string GetHelpText() override {
    return "Used for creating a custom bitmap with a specifed width and height";
  }
  // Sends outputs 0 and 2 after each creation or redraw. Output 1 is left out, as it carries the
  // drawing calls.
  void Announce();
  // Null until a creation succeeds, and again after one whose size was refused; redraws do nothing
  // meanwhile.
  std::unique_ptr<qv::Bitmap> m_image;
};

// Draws over a private copy of the incoming bitmap, taken anew at each trigger.
class CInstBitmapToView : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override { return m_image.get(); }
  std::string GetTypeName() override { return "Draw to Bitmap"; }
  std::string GetHelpText() override { return "Allows you to draw onto a bitmap."; }
  std::unique_ptr<qv::Bitmap> m_image;
};

// Scales both sides by one factor, so proportions hold apart from the dropped fractions. Only
// input 2 starts the work.
class CInstBitmapResize : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override { return m_image.get(); }
  std::string GetTypeName() override { return "Bitmap Resize"; }
  std::string GetHelpText() override { return "Resizes a Bitmap according to the specified scale factor"; }
  // Null when the last scale gave an unusable size, so readers must test the pointer.
  std::unique_ptr<qv::Bitmap> m_image;
};

// Keeps no state; each read asks the linked source again.
class CInstBitmapSize : public CInst {
 public:
  using CInst::CInst;
  int32_t R2L_GetInt(int changeId, int out) override;
  float R2L_GetFloat(int changeId, int out) override { return float(R2L_GetInt(changeId, out)); }
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Bitmap Size"; }
  std::string GetHelpText() override { return "Determines the size (width and height) of a bitmap"; }
};

// Writes one pixel when input 4 is triggered. A missing x or y link counts as 0, and a missing
// colour leaves the pixel as it was.
class CInstSetPixel : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  bool WantsLinkChangeTrigger(int in) override { return false; }
  std::string GetTypeName() override { return "Set Pixel"; }
  std::string GetHelpText() override {
    return "Sets the colour of the pixel at coordinates x,y to the specified colour";
  }
};

// Samples at a trigger on input 3 and holds the colour until the next one, so reading the output
// does not touch the bitmap.
class CInstGetPixel : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  // Points at the member itself, so a caller that keeps the pointer sees later samples too.
  uint32_t* R2L_GetColor(int changeId, int out) override { return &m_colour; }
  bool WantsLinkChangeTrigger(int in) override { return false; }
  std::string GetTypeName() override { return "Get Pixel"; }
  std::string GetHelpText() override { return "Get colour of pixel at coordinates x,y"; }
  uint32_t m_colour = 0xFF000000u;
};

// Draws its picture first and then hands the same call to CInstDrawBase.
class CInstDrawBitmapRC : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  std::string GetTypeName() override { return "Bitmap Draw Transform"; }
  std::string GetHelpText() override {
    return "Draws a bitmap onto a View and allows you to transform the result using a colour matrix. The bitmap is "
           "drawn inside the destination Area provided. If this is a different size to the bitmap it will be "
           "resized to fit";
  }
};

class CInstBitmapToARGB : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override { Split(); }
  // Fills the arrays at start as well, without waiting for a trigger.
  void Init() override { Split(); }
  std::string GetTypeName() override { return "BmpToARGB"; }
  void Split();
  // One entry per pixel in each, 0 to 255, all of equal length and in the same row order, so one
  // index finds all four channels of a pixel.
  CIntArray m_a, m_r, m_g, m_b;
};

class CInstARGBtoBitmap : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  void AdoptInputType(int in) override;
  std::string GetTypeName() override { return "ARGBtoBmp"; }
  int32_t m_lastChangeId = -1;
};
