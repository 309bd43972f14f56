// The bases of the image components. No OpenCV here: matrices travel as CMatValue pointers.
//
//   CInstOpenCVBase       IsOpenCV true
//   CInstOpenCVProcessor  trigger on input 0 -> Update (take the picture, Process into the
//                         output matrix, rebuild the output bitmap) -> send output 0; pulls
//                         answer the output matrix / bitmap, running Update first when there
//                         is none yet and ProcessOnPull says so
#pragma once
#include <memory>

#include "core/inst.h"

namespace qv {
class Bitmap;
}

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
  // src: the picture; out: the output matrix (both CMatValue).
  virtual void Process(int changeId, CMatValue* src, CMatValue* out) {}

  void L2R_TriggerId(int changeId, int in) override;
  CMatValue* R2L_GetMat(int changeId, int out) override;
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override;

  CMatValue* OutMat() const { return m_out.get(); }
  // Output matrix and bitmap go (no picture).
  void FreeOutput();
  void RebuildBitmap();

 protected:
  std::unique_ptr<CMatValue> m_out;
  std::unique_ptr<qv::Bitmap> m_bitmap;
};
