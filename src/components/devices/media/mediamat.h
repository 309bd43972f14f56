// The picture values of the media family (private to this folder: it includes OpenCV).
//
//   CMatValue   the value pulled through R2L_GetMat: an OpenCV matrix (BGR(A) or grey bytes)
//   BitmapOver  a bitmap over a matrix's memory (1/2/3/4 channels -> 8bppIndexed grey,
//               16bppRGB555, 24bppRGB, 32bppRGB); rows that are not 4-byte aligned are copied
//               by the bitmap, which is fine since every run rebuilds it
//   InputFrame  a picture taken from an input for one run: the upstream matrix borrowed, or a
//               bitmap copied into an owned matrix
#pragma once
#include <memory>

#include <opencv2/core.hpp>

#include "platform/draw/image.h"

class CInst;
class CInstInput;

class CMatValue {
 public:
  CMatValue() = default;
  explicit CMatValue(cv::Mat m) : mat(std::move(m)) {}
  cv::Mat mat;
};

namespace media {

std::unique_ptr<qv::Bitmap> BitmapOver(const cv::Mat& m);
// A bitmap's pixels as a matrix: 8bppIndexed as one grey channel, every other format read
// as 32bppRGB (four channels), so no row of a 16- or 24-bit picture overruns the matrix.
cv::Mat MatFromBitmap(qv::Bitmap* b);

struct InputFrame {
  InputFrame(CInstInput* in, int changeId);
  // The picture, or null when the input gives none (or an empty one).
  const cv::Mat* get() const { return m_mat; }
  explicit operator bool() const { return m_mat != nullptr; }
  const cv::Mat& operator*() const { return *m_mat; }
  const cv::Mat* operator->() const { return m_mat; }

 private:
  const cv::Mat* m_mat = nullptr;
  cv::Mat m_owned;
};

// The OpenCV probe with the message, once per run.
bool OpenCVPresent();

}  // namespace media
