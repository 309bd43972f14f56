// The image components on pictures drawn here (OpenCV draws them; the results are checked
// against OpenCV's own functions or against the drawing), the Ximea component on its
// stand-in library, the Wiimote on a scripted device and Down-sample's bytes through GNU
// objdump.
#include <gtest/gtest.h>

#include <chrono>

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "components/devices/device_bench.h"
#include "components/devices/media/cvops.h"
#include "components/devices/media/media.h"
#include "components/devices/media/mediamat.h"
#include "components/devices/media/opencvbase.h"
#include "components/devices/media/wiimote.h"
#include "components/devices/media/ximeaapi.h"
#include "core/codesink.h"
#include "core/factory.h"
#include "core/ticker100.h"
#include "platform/draw/image.h"

using namespace devtest;

namespace {

// A picture source: a matrix, or a bitmap, on output 0 (Bitmap).
class PictureSource : public CInst {
 public:
  explicit PictureSource(CInstCustom* parent)
      : CInst(nullptr, parent, coretest::KeepSymbol(coretest::MakeSymbol(9002, {}, {ConnType::Bitmap})), 0, 0) {}
  CMatValue* R2L_GetMat(int, int) override { return mat ? &value : nullptr; }
  qv::Bitmap* R2L_GetBitmap(int, int) override { return bitmap.get(); }
  void Set(const cv::Mat& m) {
    value.mat = m;
    mat = true;
    bitmap.reset();
  }
  bool mat = false;
  CMatValue value;
  std::unique_ptr<qv::Bitmap> bitmap;
};

class FloatArraySource : public CInst {
 public:
  explicit FloatArraySource(CInstCustom* parent)
      : CInst(nullptr, parent, coretest::KeepSymbol(coretest::MakeSymbol(9003, {}, {ConnType::FloatArray})), 0, 0) {}
  CFloatArray* R2L_GetFloatArray(int, int) override { return &values; }
  CFloatArray values;
};

class AreaSource : public CInst {
 public:
  explicit AreaSource(CInstCustom* parent)
      : CInst(nullptr, parent, coretest::KeepSymbol(coretest::MakeSymbol(9004, {}, {ConnType::Area})), 0, 0) {}
  float* R2L_GetArea(int, int) override { return have ? area : nullptr; }
  float area[4] = {};
  bool have = true;
};

class Media : public DeviceBench {
 protected:
  PictureSource* PictureTo(CInst* c, int in = 0) {
    auto* s = new PictureSource(root.get());
    root->Contents().AddComponent(s);
    root->AddLink(s, c, 0, in);
    return s;
  }
  template <class T>
  T* Linked(CInst* c, int in) {
    auto* s = new T(root.get());
    root->Contents().AddComponent(s);
    root->AddLink(s, c, 0, in);
    return s;
  }
  void Fire(CInst* c, int in) { c->L2R_TriggerId(c->NewChangeId(), in); }
  cv::Mat Out(CInst* c, int out = 0) {
    CMatValue* v = c->R2L_GetMat(c->NewChangeId(), out);
    return v ? v->mat : cv::Mat();
  }
};

cv::Mat WhiteSquare(int w = 64, int h = 48) {
  cv::Mat m(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 255));
  cv::rectangle(m, cv::Rect(16, 12, 24, 24), cv::Scalar(255, 255, 255, 255), cv::FILLED);
  return m;
}

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("qvmedia-" + std::to_string(getpid()) + "-" + name)).string();
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

TEST_F(Media, CannyApertureTableAndEdgesOnTheBorderOnly) {
  CInst* canny = Add(650);
  PictureSource* pic = PictureTo(canny);
  Source* t1 = SourceTo(canny, 1, ConnType::Float);
  Source* t2 = SourceTo(canny, 2, ConnType::Float);
  Source* ap = SourceTo(canny, 3, ConnType::Int);
  Sink* out = SinkFrom(canny, 0);
  t1->f = 50, t2->f = 150;
  cv::Mat sq = WhiteSquare();
  // Noise makes the aperture matter.
  cv::Mat noisy = sq.clone();
  cv::randu(noisy, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::Mat grey;
  cv::cvtColor(noisy, grey, cv::COLOR_BGR2GRAY);
  pic->Set(noisy);
  const struct {
    int input, aperture;
  } cases[] = {{0, 3}, {-5, 3}, {1, 5}, {2, 7}, {9, 7}};
  for (auto& c : cases) {
    ap->i = c.input;
    Fire(canny, 0);
    cv::Mat want;
    cv::Canny(grey, want, 50, 150, c.aperture, false);
    EXPECT_TRUE(Same(Out(canny), want)) << c.input;
  }
  EXPECT_EQ(out->count, 5);
  // The white square: edges on its border, none inside or outside; a grey bitmap out.
  ap->i = 0;
  pic->Set(sq);
  Fire(canny, 0);
  cv::Mat e = Out(canny);
  ASSERT_EQ(e.type(), CV_8UC1);
  EXPECT_GT(cv::countNonZero(e), 0);
  cv::Mat inner = e(cv::Rect(19, 15, 18, 18)), outerLeft = e(cv::Rect(0, 0, 12, 48));
  EXPECT_EQ(cv::countNonZero(inner), 0);
  EXPECT_EQ(cv::countNonZero(outerLeft), 0);
  qv::Bitmap* b = canny->R2L_GetBitmap(canny->NewChangeId(), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixelFormat(), qv::PixelFormat8bppIndexed);
  EXPECT_EQ(b->GetWidth(), 64u);
}

TEST_F(Media, GaussianBlurKernelSizes) {
  CInst* blur = Add(595);
  PictureSource* pic = PictureTo(blur);
  Source* sx = SourceTo(blur, 1, ConnType::Int);
  Source* sy = SourceTo(blur, 2, ConnType::Int);
  Source* gx = SourceTo(blur, 3, ConnType::Float);
  cv::Mat src(40, 50, CV_8UC4);
  cv::randu(src, cv::Scalar::all(0), cv::Scalar::all(255));
  pic->Set(src);
  const struct {
    int x, y;
    float sigma;
    int kx, ky;
    double ks;
  } cases[] = {{4, 3, 0, 5, 3, 0}, {-3, 0, -2, 1, 1, 0}, {6, 6, 1.5f, 7, 7, 1.5}};
  for (auto& c : cases) {
    sx->i = c.x, sy->i = c.y, gx->f = c.sigma;
    Fire(blur, 0);
    cv::Mat want;
    cv::GaussianBlur(src, want, cv::Size(c.kx, c.ky), c.ks, 0, cv::BORDER_REFLECT_101);
    EXPECT_TRUE(Same(Out(blur), want)) << c.x;
  }
}

// A kernel past the picture's size is cut to it: nearly what the whole kernel gives (both
// all but flatten a noise picture), in a fraction of the seconds to minutes per picture the
// whole kernel takes on the thread that delivers pictures.
TEST_F(Media, GaussianBlurKernelsPastThePictureBlurNoFurther) {
  CInst* blur = Add(595);
  PictureSource* pic = PictureTo(blur);
  Source* sx = SourceTo(blur, 1, ConnType::Int);
  Source* sy = SourceTo(blur, 2, ConnType::Int);
  Source* gx = SourceTo(blur, 3, ConnType::Float);
  cv::Mat small(40, 50, CV_8UC4);
  cv::randu(small, cv::Scalar::all(0), cv::Scalar::all(255));
  pic->Set(small);
  const struct {
    int x, y;
    float sigma;
  } cases[] = {{1001, 1001, 0}, {1001, 7, 0}, {301, 3, 4.0f}};
  for (auto& c : cases) {
    sx->i = c.x, sy->i = c.y, gx->f = c.sigma;
    Fire(blur, 0);
    cv::Mat want;
    cv::GaussianBlur(small, want, cv::Size(c.x, c.y), c.sigma, 0, cv::BORDER_REFLECT_101);
    ASSERT_EQ(Out(blur).size(), want.size()) << c.x;
    EXPECT_LE(cv::norm(Out(blur), want, cv::NORM_INF), 24.0) << c.x << " " << c.y;
  }
  // The largest kernels on a 640x480 picture: done, and nearly flat (the picture's mean).
  cv::Mat big(480, 640, CV_8UC4);
  cv::randu(big, cv::Scalar::all(0), cv::Scalar::all(255));
  pic->Set(big);
  for (int k : {10001, 100001, INT32_MAX}) {
    sx->i = k, sy->i = k, gx->f = 0;
    const auto t0 = std::chrono::steady_clock::now();
    Fire(blur, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << k;
    ASSERT_EQ(Out(blur).size(), big.size()) << k;
    double lo = 0, hi = 0;
    cv::minMaxLoc(Out(blur).reshape(1), &lo, &hi);
    EXPECT_LE(hi - lo, 16) << k;
  }
}

// A large kernel costs the same however it is typed: one just under the picture's size and
// one past it (cut to the same size) take the same road, two float passes (OpenCV's 8-bit
// blur takes minutes on a full-HD picture); a kernel of up to 255 stays OpenCV's own blur.
TEST_F(Media, GaussianBlurLargeKernelsAreOneKernelHoweverTyped) {
  CInst* blur = Add(595);
  PictureSource* pic = PictureTo(blur);
  Source* sx = SourceTo(blur, 1, ConnType::Int);
  Source* sy = SourceTo(blur, 2, ConnType::Int);
  Source* gx = SourceTo(blur, 3, ConnType::Float);
  cv::Mat src(300, 400, CV_8UC4);
  cv::randu(src, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::rectangle(src, cv::Rect(40, 30, 120, 90), cv::Scalar::all(255), cv::FILLED);
  pic->Set(src);
  auto sigmaOf = [](int k) { return 0.3 * ((k - 1) * 0.5 - 1) + 0.8; };
  for (auto [x, y] : {std::pair{399, 299}, std::pair{401, 301}, std::pair{399, 301}, std::pair{299, 3}}) {
    sx->i = x, sy->i = y, gx->f = 0;
    Fire(blur, 0);
    cv::Mat floatFilter;
    cv::sepFilter2D(src, floatFilter, -1, cv::getGaussianKernel(std::min(x, 399), sigmaOf(x), CV_32F),
                    cv::getGaussianKernel(std::min(y, 299), sigmaOf(y), CV_32F), cv::Point(-1, -1), 0,
                    cv::BORDER_REFLECT_101);
    ASSERT_EQ(Out(blur).size(), src.size()) << x;
    EXPECT_LE(cv::norm(Out(blur), floatFilter, cv::NORM_INF), 1.0) << x << " " << y;
  }
  sx->i = 255, sy->i = 101, gx->f = 0;
  Fire(blur, 0);
  cv::Mat want;
  cv::GaussianBlur(src, want, cv::Size(255, 101), 0, 0, cv::BORDER_REFLECT_101);
  EXPECT_TRUE(Same(Out(blur), want));
}

TEST_F(Media, PicturesFromBitmapsStayInTheMatrix) {
  // 24-bit, grey (641 wide, rows not 4-byte aligned) and 1x1 bitmaps reach the filters.
  CInst* blur = Add(595);
  PictureSource* pic = PictureTo(blur);
  const struct {
    int w, h;
    qv::PixelFormat f;
    int channels;
  } cases[] = {{33, 7, qv::PixelFormat24bppRGB, 4}, {641, 3, qv::PixelFormat8bppIndexed, 1},
               {1, 1, qv::PixelFormat32bppRGB, 4}, {5, 4, qv::PixelFormat16bppRGB555, 4}};
  for (auto& c : cases) {
    std::vector<uint8_t> px(size_t(c.w) * c.h * 4, 200);
    const int stride = c.w * qv::BytesPerPixel(c.f);
    pic->bitmap = std::make_unique<qv::Bitmap>(c.w, c.h, stride, c.f, px.data());
    pic->mat = false;
    ASSERT_TRUE(pic->bitmap->IsValid());
    Fire(blur, 0);
    cv::Mat o = Out(blur);
    ASSERT_EQ(o.cols, c.w);
    ASSERT_EQ(o.rows, c.h);
    EXPECT_EQ(o.channels(), c.channels) << c.w;
    if (c.f == qv::PixelFormat8bppIndexed) { EXPECT_EQ(o.at<uint8_t>(2, 640), 200); }
  }
  // No picture: the output goes.
  pic->bitmap.reset();
  Fire(blur, 0);
  EXPECT_EQ(blur->R2L_GetMat(blur->NewChangeId(), 0), nullptr);
  EXPECT_EQ(blur->R2L_GetBitmap(blur->NewChangeId(), 0), nullptr);
}

TEST_F(Media, ColourDetectFindsTheRedDisc) {
  CInst* cd = Add(598);
  PictureSource* pic = PictureTo(cd);
  auto* lo = Linked<FloatArraySource>(cd, 1);
  auto* up = Linked<FloatArraySource>(cd, 2);
  Sink* count = SinkFrom(cd, 2);
  cv::Mat m(120, 160, CV_8UC4, cv::Scalar(255, 0, 0, 255));  // blue
  cv::circle(m, cv::Point(100, 60), 20, cv::Scalar(0, 0, 255, 255), cv::FILLED);
  pic->Set(m);
  // Two values only: nothing found, nothing sent.
  lo->values = {0, 100}, up->values = {20, 255, 255};
  Fire(cd, 0);
  EXPECT_EQ(count->count, 0);
  lo->values = {0, 100, 100};
  Fire(cd, 0);
  EXPECT_EQ(count->count, 1);
  const int id = cd->NewChangeId();
  EXPECT_EQ(cd->R2L_GetInt(id, 2), 1);
  EXPECT_NEAR(cd->R2L_GetInt(id, 3), 100, 1);
  EXPECT_NEAR(cd->R2L_GetInt(id, 4), 60, 1);
  float* box = cd->R2L_GetArea(id, 1);
  ASSERT_NE(box, nullptr);
  // The closing and the 13x13 smoothing widen the region by up to 6 pixels a side.
  EXPECT_LE(box[0], 80);
  EXPECT_GE(box[0], 73);
  EXPECT_GE(box[0] + box[2], 121);
  EXPECT_LE(box[0] + box[2], 128);
  cv::Mat map = Out(cd);
  EXPECT_EQ(map.at<cv::Vec4b>(60, 100)[0], 255);
  EXPECT_EQ(map.at<cv::Vec4b>(5, 5)[0], 0);
  // Hue beyond the upper bound (a green disc) is not kept.
  cv::Mat g(120, 160, CV_8UC4, cv::Scalar(255, 0, 0, 255));
  cv::circle(g, cv::Point(100, 60), 20, cv::Scalar(0, 255, 0, 255), cv::FILLED);
  pic->Set(g);
  Fire(cd, 0);
  EXPECT_EQ(cd->R2L_GetInt(cd->NewChangeId(), 2), 0);
  EXPECT_EQ(cd->R2L_GetArea(cd->NewChangeId(), 1), nullptr);
  // Hue bounds are in degrees (0-360), halved to OpenCV's 0-180: bounds of 20-40 degrees keep
  // an orange disc (30 degrees) and not a yellow one (60 degrees).
  struct Case {
    cv::Scalar bgr;
    int found;
  } cases[] = {{cv::Scalar(0, 128, 255, 255), 1}, {cv::Scalar(0, 255, 255, 255), 0}};
  lo->values = {20, 100, 100}, up->values = {40, 255, 255};
  for (const Case& c : cases) {
    cv::Mat d(120, 160, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    cv::circle(d, cv::Point(100, 60), 20, c.bgr, cv::FILLED);
    pic->Set(d);
    Fire(cd, 0);
    EXPECT_EQ(cd->R2L_GetInt(cd->NewChangeId(), 2), c.found) << c.bgr;
  }
}

TEST_F(Media, MotionDetectSeesTheMovingSquare) {
  CInst* md = Add(599);
  PictureSource* pic = PictureTo(md);
  Sink* movt = SinkFrom(md, 1);
  bool moved = false;
  for (int k = 0; k < 8; ++k) {
    cv::Mat m(240, 320, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    const int x = 20 + k * 25;
    cv::rectangle(m, cv::Rect(x, 90, 60, 60), cv::Scalar(255, 255, 255, 255), cv::FILLED);
    pic->Set(m);
    Fire(md, 0);
    const int id = md->NewChangeId();
    CFloatArray* xs = md->R2L_GetFloatArray(id, 2);
    CFloatArray* ws = md->R2L_GetFloatArray(id, 4);
    CFloatArray* hs = md->R2L_GetFloatArray(id, 5);
    ASSERT_TRUE(xs && ws && hs);
    for (size_t i = 0; i < xs->size(); ++i) {
      EXPECT_GE((*ws)[i] + (*hs)[i], 100);
      EXPECT_GT((*xs)[i], 0);
      EXPECT_LT((*xs)[i], 320);
      moved = true;
    }
    EXPECT_EQ(md->R2L_GetBoolean(id, 1), !xs->empty());
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(movt->count, 8);
  EXPECT_EQ(Out(md).type(), CV_8UC4);
}

TEST_F(Media, CamShiftWithoutRectSendsAndDoesNotTrack) {
  CInst* cs = Add(597);
  PictureSource* pic = PictureTo(cs);
  Sink* area = SinkFrom(cs, 0);
  Sink* track = SinkFrom(cs, 2);
  cv::Mat m(100, 100, CV_8UC4, cv::Scalar(0, 0, 0, 255));
  cv::circle(m, cv::Point(50, 50), 15, cv::Scalar(0, 0, 255, 255), cv::FILLED);
  pic->Set(m);
  Fire(cs, 2);
  EXPECT_EQ(area->count, 1);
  EXPECT_EQ(track->count, 1);
  EXPECT_EQ(cs->R2L_GetArea(cs->NewChangeId(), 0), nullptr);
  EXPECT_FALSE(cs->R2L_GetBoolean(cs->NewChangeId(), 2));
  // Rectangles outside the picture or empty: no tracking, no crash.
  auto* rect = Linked<AreaSource>(cs, 1);
  Source* smin = SourceTo(cs, 4, ConnType::Int);
  smin->i = 30;
  for (auto r : {std::vector<float>{500, 500, 10, 10}, std::vector<float>{10, 10, 0, 0}}) {
    std::copy(r.begin(), r.end(), rect->area);
    Fire(cs, 2);
    EXPECT_FALSE(cs->R2L_GetBoolean(cs->NewChangeId(), 2));
  }
  // A rectangle on the disc tracks it; a moved disc is followed.
  float on[4] = {40, 40, 20, 20};
  std::copy(on, on + 4, rect->area);
  Fire(cs, 2);
  EXPECT_TRUE(cs->R2L_GetBoolean(cs->NewChangeId(), 2));
  cv::Mat moved(100, 100, CV_8UC4, cv::Scalar(0, 0, 0, 255));
  cv::circle(moved, cv::Point(58, 54), 15, cv::Scalar(0, 0, 255, 255), cv::FILLED);
  pic->Set(moved);
  Fire(cs, 2);
  float* a = cs->R2L_GetArea(cs->NewChangeId(), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_NEAR(a[0] + a[2] / 2, 58, 3);
  EXPECT_NEAR(a[1] + a[3] / 2, 54, 3);
  Fire(cs, 3);
  EXPECT_EQ(cs->R2L_GetArea(cs->NewChangeId(), 0), nullptr);
}

TEST_F(Media, HaarFlagsAndCascadeFiles) {
  CInst* haar = Add(596);
  PictureSource* pic = PictureTo(haar);
  Source* xml = SourceTo(haar, 1, ConnType::String);
  Source* prune = SourceTo(haar, 3, ConnType::Boolean);
  Source* single = SourceTo(haar, 4, ConnType::Boolean);
  Source* rough = SourceTo(haar, 5, ConnType::Boolean);
  Sink* count = SinkFrom(haar, 1);
  pic->Set(WhiteSquare(80, 80));
  const std::string bad = TempPath("haar_not_xml.xml");
  std::ofstream(bad) << "not a cascade";
  const struct {
    bool p, s, r;
    int flags;
  } cases[] = {{false, true, false, 4}, {true, false, true, 9}, {true, true, true, 13}};
  xml->s = "/nonexistent/cascade.xml";
  for (auto& c : cases) {
    prune->b = c.p, single->b = c.s, rough->b = c.r;
    Fire(haar, 0);
    EXPECT_EQ(media::LastHaarFlags(), c.flags);
  }
  EXPECT_EQ(count->count, 3);  // sent without a cascade
  xml->s = bad;
  Fire(haar, 0);
  EXPECT_EQ(haar->R2L_GetInt(haar->NewChangeId(), 1), 0);
  // A FIFO, an endless device, a folder or a huge file is refused before loading: nothing
  // blocks, the outputs are still sent.
  const std::string odd = TempPath("haar_odd.xml");
  int sent = count->count;
  for (const std::string make : {"mkfifo '" + odd + "'", "ln -s /dev/zero '" + odd + "'", "mkdir '" + odd + "'",
                                 "truncate -s 4G '" + odd + "'"}) {
    SCOPED_TRACE(make);
    ASSERT_EQ(std::system(("rm -rf '" + odd + "' && " + make).c_str()), 0);
    xml->s = odd;
    Fire(haar, 0);
    EXPECT_EQ(count->count, ++sent);
  }
  std::system(("rm -rf '" + odd + "'").c_str());
  // The next picture tries again: a real cascade loads.
  xml->s = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
  if (!std::filesystem::exists(xml->s)) GTEST_SKIP() << "opencv-data missing";
  Fire(haar, 0);
  EXPECT_EQ(haar->R2L_GetInt(haar->NewChangeId(), 1), 0);  // a square is no face
  EXPECT_EQ(haar->R2L_GetArea(haar->NewChangeId(), 0), nullptr);
  EXPECT_EQ(count->count, 9);
}

namespace {
long RssKb() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}
}  // namespace

// Delay 10000: the pictures kept are bounded by count (1000) and by bytes (256 MB), the
// output is the oldest kept picture, and the component says so once.
TEST_F(Media, VideoDelayKeepsABoundedQueue) {
  struct Case {
    int rows, cols, frames, kept;
  } cases[] = {{4, 4, 1100, 1000}, {480, 640, 300, int((size_t(256) << 20) / (640 * 480 * 4))}};
  for (const Case& c : cases) {
    qv::ClearRecordedMessageBoxes();
    CInst* vd = Add(602);
    PictureSource* pic = PictureTo(vd);
    Source* delay = SourceTo(vd, 1, ConnType::Int);
    delay->i = 10000;
    const long before = RssKb();
    long peak = before;
    for (int k = 1; k <= c.frames; ++k) {
      pic->Set(cv::Mat(c.rows, c.cols, CV_8UC4, cv::Scalar(k & 255, k >> 8, 0, 0)));
      Fire(vd, 0);
      peak = std::max(peak, RssKb());
    }
    const cv::Vec4b px = Out(vd).at<cv::Vec4b>(0, 0);
    EXPECT_EQ(px[0] + 256 * px[1], c.frames - c.kept + 1) << c.cols;
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer keeps freed memory in quarantine
    EXPECT_LT(peak - before, long(256 + 64) * 1024) << c.cols;  // KB: the bound and some slack
#endif
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.cols;
    EXPECT_NE(boxes[0].find("cut to " + std::to_string(c.kept) + " frames"), std::string::npos) << boxes[0];
    Remove(vd);
  }
}

TEST_F(Media, VideoDelayCases) {
  CInst* vd = Add(602);
  PictureSource* pic = PictureTo(vd);
  Source* delay = SourceTo(vd, 1, ConnType::Int);
  auto frame = [](int k) { return cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(k)); };
  auto shown = [&] { return int(Out(vd).at<cv::Vec4b>(0, 0)[0]); };
  delay->i = 1;
  pic->Set(frame(1));
  Fire(vd, 0);
  EXPECT_EQ(shown(), 1);  // Delay 1: the current picture
  delay->i = 3;
  for (int k = 2; k <= 6; ++k) {
    pic->Set(frame(k));
    Fire(vd, 0);
  }
  EXPECT_EQ(shown(), 4);  // Delay 3: two triggers back
  delay->i = 5;
  for (int k = 7; k <= 11; ++k) {
    pic->Set(frame(k));
    Fire(vd, 0);
  }
  EXPECT_EQ(shown(), 7);
  delay->i = 2;
  pic->Set(frame(12));
  Fire(vd, 0);
  EXPECT_EQ(shown(), 11);  // the newest queued picture
  delay->i = 0;
  pic->Set(frame(13));
  Fire(vd, 0);
  EXPECT_EQ(shown(), 13);
}

TEST_F(Media, WebCamOpenFailsAndGrabDoesNothing) {
  CInst* cam = Add(648);
  Sink* out = SinkFrom(cam, 0);
  Fire(cam, 1);
  Fire(cam, 3);
  EXPECT_EQ(out->count, 0);
  EXPECT_EQ(cam->R2L_GetMat(cam->NewChangeId(), 0), nullptr);
  Fire(cam, 2);
}

TEST_F(Media, XimeaParametersOnTheStandIn) {
  StandIn lib = Load(devlib::Family::Ximea, QV_STANDIN_XIMEA);
  ASSERT_NE(lib.lib, nullptr);
  CInst* x = Add(1024);
  Source* format = SourceTo(x, 6, ConnType::Int);
  Source* sample = SourceTo(x, 10, ConnType::Int);
  Sink* out = SinkFrom(x, 0);
  format->i = 5;
  sample->i = 3;
  Fire(x, 1);
  EXPECT_EQ(lib.Lines("xiSetParam"),
            (std::vector<std::string>{"xiSetParam(1,imgdataformat,i:3,4)", "xiSetParam(1,downsampling,i:2,4)"}));
  lib.Clear();
  const struct {
    int in, sent;
  } cases[] = {{0, 1}, {8, 4}, {1, 1}, {2, 2}, {4, 4}, {-3, 1}};
  for (auto& c : cases) {
    sample->i = c.in;
    Fire(x, 10);
    EXPECT_EQ(lib.Lines("xiSetParam").back(), "xiSetParam(1,downsampling,i:" + std::to_string(c.sent) + ",4)");
  }
  Fire(x, 7);  // unlinked: nothing
  EXPECT_EQ(lib.Lines("xiSetParam").size(), 6u);
  Fire(x, 3);
  EXPECT_EQ(out->count, 1);
  qv::Bitmap* b = x->R2L_GetBitmap(x->NewChangeId(), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixelFormat(), qv::PixelFormat32bppRGB);
  EXPECT_EQ(b->GetWidth(), 4u);
  EXPECT_EQ(lib.Lines("xiGetImage"), (std::vector<std::string>{"xiGetImage(1,1000,size=" +
                                                                std::to_string(sizeof(ximea::Image)) + ")"}));
  Fire(x, 2);
  EXPECT_EQ(out->count, 2);  // the close sends the null picture
  EXPECT_EQ(x->R2L_GetBitmap(x->NewChangeId(), 0), nullptr);
}

// ------------------------------------------------------------------------------------------
namespace {
// As the libxwiimote back end: Connect on an open handle answers true and keeps its state;
// a lost connection reads nothing more until the handle is closed and opened again.
struct ScriptedWiimote : media::WiimoteDevice {
  static inline int available = 0;
  static inline std::vector<int> leds;
  bool Connect() override {
    if (open) return true;
    if (available <= 0) return false;
    --available;
    open = true;
    state = {};
    state.connected = true;
    return true;
  }
  void Disconnect() override {
    if (open && !state.connectionLost) ++available;  // the Wiimote is free again
    open = false;
    state.connected = false;
  }
  void SetLeds(int mask) override { leds.push_back(mask); }
  void SetRumble(bool) override {}
  void SelectReport(bool) override {}
  bool MotionPlusEnabled() override { return false; }
  void DisableMotionPlus() override {}
  bool Refresh() override { return open && !state.connectionLost; }
  // The Wiimote goes out of reach: the open handle is dead.
  void Lose() { state.connectionLost = true; }
  void ComeBack() { ++available; }
  bool open = false;
  const media::WiimoteState& State() const override { return state; }
  media::WiimoteState state;
};
}  // namespace

TEST_F(Media, WiimoteSlotsLedsAndConnectOnce) {
  media::SetWiimoteFactory([] { return std::make_unique<ScriptedWiimote>(); });
  ScriptedWiimote::available = 2;
  ScriptedWiimote::leds.clear();
  CInst* a = Add(583);
  CInst* b = Add(583);
  Source* led1 = SourceTo(b, 1, ConnType::Boolean);
  Source* led2 = SourceTo(b, 2, ConnType::Boolean);
  led1->b = false, led2->b = true;
  Sink* conn = SinkFrom(a, 0);
  Fire(a, 0);
  Fire(b, 0);
  EXPECT_EQ(a->R2L_GetInt(0, 17), 1);
  EXPECT_EQ(b->R2L_GetInt(0, 17), 2);
  EXPECT_EQ(ScriptedWiimote::leds, (std::vector<int>{15, 15, 2}));  // LED1 linked false, LED2 true
  EXPECT_EQ(conn->count, 1);
  Fire(a, 0);  // already connected: nothing sent
  EXPECT_EQ(conn->count, 1);
  // The second's IR still finds it after the first stops.
  CInst* ir = Add(584);
  Source* num = SourceTo(ir, 0, ConnType::Int);
  num->i = 2;
  a->Stop();
  EXPECT_EQ(a->R2L_GetInt(0, 17), 0);
  Fire(ir, 0);
  EXPECT_TRUE(ir->R2L_GetBoolean(0, 0));
  num->i = 1;
  Fire(ir, 0);
  EXPECT_FALSE(ir->R2L_GetBoolean(0, 0));
  // A new connect takes the empty slot 1.
  ScriptedWiimote::available = 1;
  CInst* c = Add(583);
  Fire(c, 0);
  EXPECT_EQ(c->R2L_GetInt(0, 17), 1);
  Remove(c);
  Remove(b);
  Remove(a);
  media::SetWiimoteFactory(nullptr);
}

// A lost connection, then Connect: the Wiimote is opened afresh, keeps its number and slot,
// and is read again.
TEST_F(Media, WiimoteReconnectsAfterALostConnection) {
  ScriptedWiimote* dev = nullptr;
  media::SetWiimoteFactory([&] {
    auto d = std::make_unique<ScriptedWiimote>();
    if (!dev) dev = d.get();
    return d;
  });
  ScriptedWiimote::available = 2;
  CInst* w = Add(583);
  Sink* conn = SinkFrom(w, 0);
  Sink* a = SinkFrom(w, 1);
  auto* t = dynamic_cast<CInstTicker100*>(w);
  ASSERT_NE(t, nullptr);
  Fire(w, 0);
  ASSERT_TRUE(w->R2L_GetBoolean(0, 0));
  EXPECT_EQ(w->R2L_GetInt(0, 17), 1);
  dev->state.buttons = 0x0800;
  t->OnTick();
  EXPECT_TRUE(w->R2L_GetBoolean(0, 1));
  EXPECT_EQ(a->count, 1);
  dev->Lose();
  t->OnTick();
  EXPECT_FALSE(w->R2L_GetBoolean(0, 0));
  EXPECT_EQ(conn->count, 2);
  dev->ComeBack();
  Fire(w, 0);
  EXPECT_TRUE(dev->open);
  EXPECT_FALSE(dev->state.connectionLost);
  t->OnTick();
  EXPECT_TRUE(w->R2L_GetBoolean(0, 0));  // stays on
  EXPECT_EQ(conn->count, 3);
  EXPECT_EQ(w->R2L_GetInt(0, 17), 1);  // the same slot
  dev->state.buttons = 0;  // read again: A released
  t->OnTick();
  EXPECT_FALSE(w->R2L_GetBoolean(0, 1));
  EXPECT_EQ(a->count, 2);
  // No second slot was taken: another Wiimote gets number 2.
  CInst* other = Add(583);
  Fire(other, 0);
  EXPECT_EQ(other->R2L_GetInt(0, 17), 2);
  Remove(other);
  Remove(w);
  media::SetWiimoteFactory(nullptr);
}

TEST_F(Media, WiimoteWithoutDeviceFindsNone) {
  CInst* w = Add(583);
  Sink* conn = SinkFrom(w, 0);
  Fire(w, 0);  // libxwiimote: no Wiimote on this machine
  EXPECT_EQ(conn->count, 0);
  CInst* n = Add(585);
  Fire(n, 0);
  EXPECT_FALSE(n->R2L_GetBoolean(0, 0));
}

// ------------------------------------------------------------------------------------------
namespace {
std::string Objdump(const std::vector<uint8_t>& bytes) {
  const std::string bin = TempPath("osdown.bin");
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::string out;
  FILE* p = popen(("objdump -D -b binary -m i386:x86-64 -M intel --no-show-raw-insn " + bin).c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}
}  // namespace

TEST_F(Media, DownSampleBytesDecodeAsTheLoop) {
  CInst* down = Add(368);
  int next = 4192;
  down->R2L_AllocateOffsets(77, &next, 0);
  std::vector<uint8_t> buf(256, 0);
  CodeSink sink{buf.data(), int32_t(buf.size())};
  int pos = 0;
  down->R2L_Compile(sink.AsContext(), 78, 1, buf.data(), &pos, 0);
  down->R2L_Compile(sink.AsContext(), 78, 1, buf.data(), &pos, 0);  // same id: once
  ASSERT_EQ(pos, 36);
  int32_t rel;
  std::memcpy(&rel, &buf[17], 4);
  EXPECT_EQ(rel, -15);  // empty upstream
  buf.resize(size_t(pos));
  const std::string d = Objdump(buf);
  for (const char* want : {"push   rax", "mov    eax,0x2", "pop    rax", "dec    eax", "cmp    eax,0x0", "jne    0x6",
                           "movaps xmm0,XMMWORD PTR [rbp+0x0]", "movaps XMMWORD PTR [rbp+0x1060],xmm0"})
    EXPECT_NE(d.find(want), std::string::npos) << want << "\n" << d;
}

// The OpenCV module comes from beside the program; the build folder is looked in only under
// the test environment (QV_BINARY_DIR), never by a program or exported program run without it.
TEST(MediaLibraries, OpenCvModuleOnlyBesideTheProgramOutsideTests) {
  const char* was = std::getenv("QV_BINARY_DIR");
  ASSERT_NE(was, nullptr) << "the tests run with QV_BINARY_DIR set";
  const std::string build = was;
  const std::string built = build + "/src/app/" + media::kCvModuleFile;
  EXPECT_EQ(media::CvModulePath(), built);  // this test executable lies elsewhere in the build
  unsetenv("QV_BINARY_DIR");
  EXPECT_EQ(media::CvModulePath(), "");
  setenv("QV_BINARY_DIR", build.c_str(), 1);
  // No copy of the loader (this executable's, the program's, the stub every exported program
  // starts from) carries the build folder's path.
  for (const std::string& exe : {std::string("/proc/self/exe"), build + "/src/app/quorvane-stub"}) {
    std::ifstream f(exe, std::ios::binary);
    ASSERT_TRUE(f) << exe;
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(build + "/src/app"), std::string::npos) << exe;
  }
}

TEST(MediaLibraries, NoQt5IsMapped) {
  // OpenCV's highgui would bring Qt 5 beside our Qt 6. The OpenCV module is loaded first
  // (also when this test runs alone), then the whole map is read.
  ASSERT_NE(media::Cv(), nullptr);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool module = false;
  while (std::getline(maps, line)) {
    EXPECT_EQ(line.find("libQt5"), std::string::npos) << line;
    EXPECT_EQ(line.find("opencv_highgui"), std::string::npos) << line;
    module = module || line.find("libqv_media_opencv") != std::string::npos;
  }
  EXPECT_TRUE(module);
}
