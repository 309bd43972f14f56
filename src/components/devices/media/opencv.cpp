// The OpenCV module's loader, picture helpers, the image-processor base, Canny edge detection
// and Gaussian blur.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "components/devices/media/opencvbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"
#include "platform/draw/image.h"
#include "platform/dynlib.h"
#include "platform/paths.h"

namespace media {

std::string CvModulePath() {
  // The module beside the program only: a program never loads code from the folder it was
  // built in (anyone who may write there could plant it). Under the test environment
  // (QV_BINARY_DIR, which only the tests set) the test executables, which lie elsewhere in the
  // build folder, take the build's own.
  std::vector<std::string> dirs{qv::ProgramFolder()};
  const char* tests = std::getenv("QV_BINARY_DIR");
  // The test folder counts only as an absolute path, and it is added after the program's folder,
  // so a module beside the program wins when both exist.
  if (tests && tests[0] == '/') dirs.push_back(std::string(tests) + "/src/app");
  // The first folder holding a regular file of that name decides; a directory with the same name
  // fails S_ISREG and is passed over. When no folder has one, the empty path tells LoadCvModule
  // that there is nothing to load.
  for (const std::string& dir : dirs) {
    struct stat st;
    if (!dir.empty() && stat((dir + "/" + kCvModuleFile).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return dir + "/" + kCvModuleFile;
  }
  return {};
}

namespace {

// Each failure on the way (no file, no library, no entry point, unsuitable table) prints one
// message to stderr and gives null, so callers of Cv() have only a null pointer to test.
const CvOps* LoadCvModule() {
  const std::string path = CvModulePath();
  if (path.empty()) {
    std::fprintf(stderr, "The OpenCV module %s was not found beside the program (%s)\n", kCvModuleFile,
                 qv::ProgramFolder().c_str());
    return nullptr;
  }
  qv::LibraryHandle h = qv::LoadLibrary(path);
  auto entry = h ? reinterpret_cast<const CvOps* (*)()>(qv::GetLibrarySymbol(h, "QvMediaCvOps")) : nullptr;
  const CvOps* ops = entry ? entry() : nullptr;
  // The size check comes before any function of the table is used: with a table of another size,
  // the members could lie at other offsets and a call would go to the wrong address.
  if (!ops || ops->size != sizeof(CvOps)) {
    // The loader's error text is copied before FreeLibrary runs. It applies only when the entry
    // point was not obtained; a null or wrongly sized table gets the fixed text.
    const std::string why = !entry ? qv::LastLibraryError() : "it was built for another version of the program";
    std::fprintf(stderr, "The OpenCV module %s did not load: %s\n", path.c_str(), why.c_str());
    qv::FreeLibrary(h);
    return nullptr;
  }
  // The library stays loaded on success, since the code behind the table's functions lives in it.
  return ops;
}

}  // namespace

// The static makes the load happen once, at the first call, and keeps its result for the whole
// process. A failure is kept too: later calls give null without another try or message.
const CvOps* Cv() {
  static const CvOps* ops = LoadCvModule();
  return ops;
}

// The bitmap is built on the matrix's own data pointer, so it must go before the matrix is freed
// or its memory replaced. Cv() is used unchecked here, so the module must already be loaded.
std::unique_ptr<qv::Bitmap> BitmapOver(const CMatValue* m) {
  if (!m) return nullptr;
  const MatView v = Cv()->View(m);
  if (v.empty || !v.bytes || !v.flat) return nullptr;
  const int ch = v.channels;
  const qv::PixelFormat f = ch == 1   ? qv::PixelFormat8bppIndexed
                            : ch == 2 ? qv::PixelFormat16bppRGB555
                            : ch == 3 ? qv::PixelFormat24bppRGB
                                      : qv::PixelFormat32bppRGB;
  // The format choice above ends in 32bppRGB for anything but 1 to 3 channels, so 5 or more are
  // turned away here before the bitmap is made.
  if (ch > 4) return nullptr;
  auto b = std::make_unique<qv::Bitmap>(v.cols, v.rows, int(v.step), f, v.data);
  if (!b->IsValid()) return nullptr;
  return b;
}

namespace {

// A bitmap's pixels as a matrix: 8bppIndexed as one grey channel, every other format read
// as 32bppRGB (four channels), so no row of a 16- or 24-bit picture overruns the matrix.
// Null when the bitmap gives none.
MatPtr MatFromBitmap(qv::Bitmap* b) {
  if (!b || !b->IsValid() || b->GetWidth() == 0 || b->GetHeight() == 0) return nullptr;
  const bool grey = b->GetPixelFormat() == qv::PixelFormat8bppIndexed;
  const qv::PixelFormat f = grey ? qv::PixelFormat8bppIndexed : qv::PixelFormat32bppRGB;
  // Rows come first and columns second, so the bitmap's height leads. The lock below asks for the
  // same format f, which makes the bytes per pixel of both sides agree (1 or 4).
  MatPtr m(Cv()->NewFilled(int(b->GetHeight()), int(b->GetWidth()), grey ? 1 : 4));
  const MatView v = Cv()->View(m.get());
  qv::Rect r(0, 0, v.cols, v.rows);
  qv::BitmapData d;
  if (b->LockBits(&r, qv::ImageLockModeRead, f, &d) != qv::Ok) return nullptr;
  // Only pixel bytes are copied, never row padding: a grey row 5 pixels wide copies 5 bytes, a
  // colour row 20. Source and target advance by their own strides, which may differ.
  const size_t row = size_t(v.cols) * (grey ? 1 : 4);
  for (int y = 0; y < v.rows; ++y)
    std::memcpy(v.data + ptrdiff_t(y) * ptrdiff_t(v.step), static_cast<const uint8_t*>(d.Scan0) + ptrdiff_t(y) * d.Stride, row);
  b->UnlockBits(&d);
  return m;
}

}  // namespace

// A matrix from the input takes precedence over a bitmap. An upstream matrix that is empty ends
// the search too: the bitmap is not asked for and get() stays null. The borrowed matrix belongs to
// the upstream side, so the frame is for one run only.
InputFrame::InputFrame(CInstInput* in, int changeId) {
  if (!in || !Cv()) return;
  if (CMatValue* v = in->GetFrame(changeId)) {
    m_view = Cv()->View(v);
    if (!m_view.empty) m_mat = v;
    return;
  }
  m_owned = MatFromBitmap(in->GetBitmap2(changeId));
  if (m_owned) {
    m_view = Cv()->View(m_owned.get());
    m_mat = m_owned.get();
  }
}

bool OpenCVPresent() { return devlib::CheckOpenCVLibraries(true, true); }

}  // namespace media

// =========================================================================================

CInstOpenCVProcessor::CInstOpenCVProcessor(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
    : CInstOpenCVBase(e, p, s, x, y) {}

// The bitmap goes first because it can lie over the matrix's memory; FreeOutput keeps the same
// order.
CInstOpenCVProcessor::~CInstOpenCVProcessor() {
  m_bitmap.reset();
  m_out.reset();
}

void CInstOpenCVProcessor::FreeOutput() {
  m_bitmap.reset();
  m_out.reset();
}

// Must run after anything that replaces or resizes m_out, or the bitmap would still refer to the
// former memory. Without an output matrix the bitmap stays null.
void CInstOpenCVProcessor::RebuildBitmap() {
  m_bitmap.reset();
  if (m_out) m_bitmap = media::BitmapOver(m_out.get());
}

void CInstOpenCVProcessor::Update(int changeId) {
  if (!media::OpenCVPresent()) return;
  media::InputFrame pic(Input(0), changeId);
  if (pic) {
    // The four-channel matrix of the picture's size is made only when there is none; later runs
    // hand Process the existing one, whatever its size. Process therefore can't assume that out
    // matches src.
    if (!m_out && GetSynth()) m_out.reset(media::Cv()->NewFilled(pic.Rows(), pic.Cols(), 4));
    if (m_out) Process(changeId, pic.get(), m_out.get());
  } else {
    // No picture drops the output, so pulls answer null rather than an old result.
    m_out.reset();
  }
  RebuildBitmap();
}

void CInstOpenCVProcessor::L2R_TriggerId(int changeId, int in) {
  if (in != 0) return;
  // Update finishes before the send, so components that pull during the send get the new picture.
  Update(changeId);
  if (CInstOutput* o = Output(0)) o->Send(changeId);
}

CMatValue* CInstOpenCVProcessor::R2L_GetMat(int changeId, int) {
  // An existing output is answered as it is, even when inputs have changed since; only a trigger
  // on input 0 refreshes it. While there is no picture m_out stays null, and each pull tries
  // Update again.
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
  void Process(int id, const CMatValue* src, CMatValue* out) override {
    const int a = Input(3)->GetInt(id);
    // The input is a choice, not a size: 0 or less gives 3, 1 gives 5, and 2 or more gives 7, the
    // apertures that OpenCV's Canny takes.
    const int aperture = a <= 0 ? 3 : a == 1 ? 5 : 7;
    media::Cv()->Canny(src, out, Input(1)->GetFloat(id), Input(2)->GetFloat(id), aperture);
  }
};

class CInstGaussianBlur : public CInstOpenCVProcessor {
 public:
  using CInstOpenCVProcessor::CInstOpenCVProcessor;
  std::string GetTypeName() override { return "Gaussian Blur"; }
  std::string GetHelpText() override { return "Smooths an image using a gaussian blur"; }
  void Process(int id, const CMatValue* src, CMatValue* out) override {
    // OpenCV needs odd, positive kernel sizes: -3 becomes 0 and then 1, 4 becomes 5, and 5 stays.
    auto odd = [](int v) {
      v = v < 0 ? 0 : v;
      return v % 2 == 0 ? v + 1 : v;
    };
    const int w = odd(Input(1)->GetInt(id)), h = odd(Input(2)->GetInt(id));
    // Negative sigmas become 0, which in OpenCV means that the sigma is worked out from the kernel
    // size.
    const double sx = std::max(0.0f, Input(3)->GetFloat(id)), sy = std::max(0.0f, Input(4)->GetFloat(id));
    media::Cv()->GaussianBlur(src, out, w, h, sx, sy);
  }
};

QV_REGISTER_IO_COMPONENT(CInstCanny, 650);
QV_REGISTER_IO_COMPONENT(CInstGaussianBlur, 595);

namespace {
// The OpenCV probe: the module loads (on the first probe).
const bool g_openCVCheck = [] {
  // Start-up only registers the check; the module is loaded when the check, or other code, first
  // calls Cv().
  devlib::SetDeviceLibraryCheck(devlib::Family::OpenCV,
                                [] { return media::Cv() ? devlib::CheckAnswer::Present : devlib::CheckAnswer::Missing; });
  return true;
}();
}  // namespace
