// Picture values, the image-processor base, Canny edge detection and Gaussian blur.
#include <opencv2/imgproc.hpp>

#include <cstring>

#include "components/devices/media/mediamat.h"
#include "components/devices/media/opencvbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"

namespace media {

std::unique_ptr<qv::Bitmap> BitmapOver(const cv::Mat& m) {
  if (m.empty() || m.depth() != CV_8U || m.dims != 2) return nullptr;
  const int ch = m.channels();
  const qv::PixelFormat f = ch == 1   ? qv::PixelFormat8bppIndexed
                            : ch == 2 ? qv::PixelFormat16bppRGB555
                            : ch == 3 ? qv::PixelFormat24bppRGB
                                      : qv::PixelFormat32bppRGB;
  if (ch > 4) return nullptr;
  auto b = std::make_unique<qv::Bitmap>(m.cols, m.rows, int(m.step[0]), f, const_cast<uchar*>(m.data));
  if (!b->IsValid()) return nullptr;
  return b;
}

cv::Mat MatFromBitmap(qv::Bitmap* b) {
  if (!b || !b->IsValid() || b->GetWidth() == 0 || b->GetHeight() == 0) return {};
  const bool grey = b->GetPixelFormat() == qv::PixelFormat8bppIndexed;
  const qv::PixelFormat f = grey ? qv::PixelFormat8bppIndexed : qv::PixelFormat32bppRGB;
  cv::Mat m(int(b->GetHeight()), int(b->GetWidth()), grey ? CV_8UC1 : CV_8UC4);
  qv::Rect r(0, 0, m.cols, m.rows);
  qv::BitmapData d;
  if (b->LockBits(&r, qv::ImageLockModeRead, f, &d) != qv::Ok) return {};
  const size_t row = size_t(m.cols) * (grey ? 1 : 4);
  for (int y = 0; y < m.rows; ++y)
    std::memcpy(m.ptr(y), static_cast<const uchar*>(d.Scan0) + ptrdiff_t(y) * d.Stride, row);
  b->UnlockBits(&d);
  return m;
}

InputFrame::InputFrame(CInstInput* in, int changeId) {
  if (!in) return;
  if (CMatValue* v = in->GetFrame(changeId)) {
    if (!v->mat.empty()) m_mat = &v->mat;
    return;
  }
  m_owned = MatFromBitmap(in->GetBitmap2(changeId));
  if (!m_owned.empty()) m_mat = &m_owned;
}

bool OpenCVPresent() { return devlib::CheckOpenCVLibraries(true, true); }

}  // namespace media

// =========================================================================================

CInstOpenCVProcessor::CInstOpenCVProcessor(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
    : CInstOpenCVBase(e, p, s, x, y) {}

CInstOpenCVProcessor::~CInstOpenCVProcessor() {
  m_bitmap.reset();
  m_out.reset();
}

void CInstOpenCVProcessor::FreeOutput() {
  m_bitmap.reset();
  m_out.reset();
}

void CInstOpenCVProcessor::RebuildBitmap() {
  m_bitmap.reset();
  if (m_out) m_bitmap = media::BitmapOver(m_out->mat);
}

void CInstOpenCVProcessor::Update(int changeId) {
  if (!media::OpenCVPresent()) return;
  media::InputFrame pic(Input(0), changeId);
  if (pic) {
    if (!m_out && GetSynth()) m_out = std::make_unique<CMatValue>(cv::Mat(pic->rows, pic->cols, CV_8UC4, cv::Scalar::all(0)));
    if (m_out) {
      CMatValue src(*pic);  // a header sharing the picture's pixels
      try {
        Process(changeId, &src, m_out.get());
      } catch (const cv::Exception&) {
        // A picture OpenCV refuses (type or size): the output keeps its last content.
      }
    }
  } else {
    m_out.reset();
  }
  RebuildBitmap();
}

void CInstOpenCVProcessor::L2R_TriggerId(int changeId, int in) {
  if (in != 0) return;
  Update(changeId);
  if (CInstOutput* o = Output(0)) o->Send(changeId);
}

CMatValue* CInstOpenCVProcessor::R2L_GetMat(int changeId, int) {
  if (!m_out && ProcessOnPull()) Update(changeId);
  return m_out.get();
}

qv::Bitmap* CInstOpenCVProcessor::R2L_GetBitmap(int changeId, int) {
  if (!m_out && ProcessOnPull()) Update(changeId);
  return m_bitmap.get();
}

// =========================================================================================
class CInstCanny : public CInstOpenCVProcessor {
 public:
  using CInstOpenCVProcessor::CInstOpenCVProcessor;
  std::string GetTypeName() override { return "Canny Edge Detect"; }
  std::string GetHelpText() override {
    return "Finds the edges in an image using the Canny edge detection algorithm";
  }
  void Process(int id, CMatValue* src, CMatValue* out) override {
    const int a = Input(3)->GetInt(id);
    const int aperture = a <= 0 ? 3 : a == 1 ? 5 : 7;
    cv::Mat grey;
    if (src->mat.channels() > 1) cv::cvtColor(src->mat, grey, cv::COLOR_BGR2GRAY);
    else grey = src->mat;
    cv::Canny(grey, out->mat, Input(1)->GetFloat(id), Input(2)->GetFloat(id), aperture, false);
  }
};

class CInstGaussianBlur : public CInstOpenCVProcessor {
 public:
  using CInstOpenCVProcessor::CInstOpenCVProcessor;
  std::string GetTypeName() override { return "Gaussian Blur"; }
  std::string GetHelpText() override { return "Smooths an image using a gaussian blur"; }
  void Process(int id, CMatValue* src, CMatValue* out) override {
    auto odd = [](int v) {
      v = v < 0 ? 0 : v;
      return v % 2 == 0 ? v + 1 : v;
    };
    const int w = odd(Input(1)->GetInt(id)), h = odd(Input(2)->GetInt(id));
    const double sx = std::max(0.0f, Input(3)->GetFloat(id)), sy = std::max(0.0f, Input(4)->GetFloat(id));
    cv::GaussianBlur(src->mat, out->mat, cv::Size(w, h), sx, sy, cv::BORDER_REFLECT_101);
  }
};

QV_REGISTER_IO_COMPONENT(CInstCanny, 650);
QV_REGISTER_IO_COMPONENT(CInstGaussianBlur, 595);

namespace {
// The OpenCV probe: the library is linked, so it is there.
const bool g_openCVCheck = [] {
  devlib::SetDeviceLibraryCheck(devlib::Family::OpenCV, [] { return devlib::CheckAnswer::Present; });
  return true;
}();
}  // namespace
