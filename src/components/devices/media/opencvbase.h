// The bases of the image components. No OpenCV here: matrices travel as CMatValue pointers
// and are made and worked on through the OpenCV module's table (cvops.h).
//
//   CInstOpenCVBase       IsOpenCV true
//   CInstOpenCVProcessor  trigger on input 0 -> Update (take the picture, Process into the
//                         output matrix, rebuild the output bitmap) -> send output 0; pulls
//                         answer the output matrix / bitmap, running Update first when there
//                         is none yet and ProcessOnPull says so
//   BitmapOver            a bitmap over a matrix's memory (1/2/3/4 channels -> 8bppIndexed
//                         grey, 16bppRGB555, 24bppRGB, 32bppRGB); rows that are not 4-byte
//                         aligned are copied by the bitmap, which is fine since every run
//                         rebuilds it
//   InputFrame            a picture taken from an input for one run: the upstream matrix
//                         borrowed, or a bitmap copied into an owned matrix
#pragma once
#include <memory>
#include <string>

#include "components/devices/media/cvops.h"
#include "core/inst.h"

namespace qv {
class Bitmap;
}

namespace media {

std::unique_ptr<qv::Bitmap> BitmapOver(const CMatValue* m);

struct InputFrame {
  InputFrame(CInstInput* in, int changeId);
  // The picture, or null when the input gives none (or an empty one).
  const CMatValue* get() const { return m_mat; }
  explicit operator bool() const { return m_mat != nullptr; }
  // Its size.
  int Rows() const { return m_view.rows; }
  int Cols() const { return m_view.cols; }

 private:
  const CMatValue* m_mat = nullptr;
  MatView m_view;
  MatPtr m_owned;
};

// The OpenCV probe (the module loads) with the message, once per run.
bool OpenCVPresent();

// The OpenCV module's file name, and the path of the one the program would load ("" when
// there is none); an exported program that uses image components gets a copy beside it.
inline constexpr const char* kCvModuleFile = "libqv_media_opencv.so";
std::string CvModulePath();

}  // namespace media

class CInstOpenCVBase : public CInst {
 public:
  using CInst::CInst;
  bool IsOpenCV() override { return true; }
};

class CInstOpenCVProcessor : public CInstOpenCVBase {
 public:
  CInstOpenCVProcessor(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y);
  ~CInstOpenCVProcessor() override;

  virtual void Update(int changeId);
  virtual bool ProcessOnPull() { return true; }
  // src: the picture; out: the output matrix. A picture OpenCV refuses (type or size) leaves
  // the output with its last content.
  virtual void Process(int changeId, const CMatValue* src, CMatValue* out) {}

  void L2R_TriggerId(int changeId, int in) override;
  CMatValue* R2L_GetMat(int changeId, int out) override;
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override;

  CMatValue* OutMat() const { return m_out.get(); }
  // Output matrix and bitmap go (no picture).
  void FreeOutput();
  void RebuildBitmap();

 protected:
  media::MatPtr m_out;
  std::unique_ptr<qv::Bitmap> m_bitmap;
};
