// The OpenCV module: the image components' OpenCV calls (cvops.h), built as a shared library
// that the program loads on first use. It uses nothing of the program but the two headers.
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/optflow/motempl.hpp>
#include <opencv2/video/tracking.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <vector>

#include <unistd.h>

#include "components/devices/media/cvops.h"
#include "components/devices/media/mediamat.h"

namespace {

using media::MatView;

// A header of the value's matrix (as the components handed OpenCV a copy of the header: an
// output that is also the input still reads the picture as it was).
cv::Mat M(const CMatValue* v) { return v->mat; }

// ---- matrices
CMatValue* NewMat() { return new CMatValue; }
CMatValue* NewFilled(int rows, int cols, int channels) {
  return new CMatValue(cv::Mat(rows, cols, CV_MAKETYPE(CV_8U, channels), cv::Scalar::all(0)));
}
void FreeMat(CMatValue* m) { delete m; }
MatView View(const CMatValue* v) {
  MatView r;
  if (!v) return r;
  const cv::Mat& m = v->mat;
  r.data = m.data;
  r.rows = m.rows, r.cols = m.cols, r.channels = m.channels();
  r.step = m.dims >= 1 ? m.step[0] : 0;
  r.empty = m.empty();
  r.bytes = m.depth() == CV_8U;
  r.flat = m.dims == 2;
  return r;
}
void Share(CMatValue* dst, const CMatValue* src) { dst->mat = src->mat; }
void Clone(CMatValue* dst, const CMatValue* src) { dst->mat = src->mat.clone(); }

// ---- filters
bool Canny(const CMatValue* src, CMatValue* out, double low, double high, int aperture) {
  try {
    cv::Mat grey;
    const cv::Mat pic = M(src);
    if (pic.channels() > 1) cv::cvtColor(pic, grey, cv::COLOR_BGR2GRAY);
    else grey = pic;
    cv::Canny(grey, out->mat, low, high, aperture, false);
    return true;
  } catch (const cv::Exception&) {
    return false;
  }
}

// Kernels with a side above this take two float passes (below it OpenCV's own blur is fast
// and its results stay as they were; above it its 8-bit passes take minutes per picture).
constexpr int kFloatPassKernel = 255;

bool GaussianBlur(const CMatValue* src, CMatValue* out, int w, int h, double sx, double sy) {
  try {
    const cv::Mat& pic = M(src);
    // A kernel wider or taller than the picture blurs no further than one of the picture's
    // size: it is cut to that (odd) size and keeps the sigmas of the kernel asked for (OpenCV's
    // own: sigma Y of 0 is sigma X, a sigma of 0 comes from its kernel's size).
    const int mostW = std::max(1, pic.cols % 2 ? pic.cols : pic.cols - 1);
    const int mostH = std::max(1, pic.rows % 2 ? pic.rows : pic.rows - 1);
    const bool cut = w > mostW || h > mostH;
    // (An even kernel that is not cut stays OpenCV's to refuse, as before.)
    const bool large = (std::min(w, mostW) > kFloatPassKernel || std::min(h, mostH) > kFloatPassKernel) &&
                       (cut || (w % 2 == 1 && h % 2 == 1));
    if (cut || large) {
      // A cut or large kernel, however it was typed: two separable float passes.
      auto sigmaOf = [](int k) { return 0.3 * ((k - 1) * 0.5 - 1) + 0.8; };
      if (sy <= 0) sy = sx;
      if (sx <= 0) sx = sigmaOf(w);
      if (sy <= 0) sy = sigmaOf(h);
      w = std::min(w, mostW);
      h = std::min(h, mostH);
      const cv::Mat kx = cv::getGaussianKernel(w, sx, CV_32F), ky = cv::getGaussianKernel(h, sy, CV_32F);
      cv::sepFilter2D(pic, out->mat, -1, kx, ky, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
      return true;
    }
    cv::GaussianBlur(pic, out->mat, cv::Size(w, h), sx, sy, cv::BORDER_REFLECT_101);
    return true;
  } catch (const cv::Exception&) {
    return false;
  }
}

// ---- Haar cascade
static_assert(cv::CASCADE_DO_CANNY_PRUNING == 1 && cv::CASCADE_FIND_BIGGEST_OBJECT == 4 &&
              cv::CASCADE_DO_ROUGH_SEARCH == 8, "the detector's flags are the component's");

void* LoadCascade(const char* path) {
  auto c = std::make_unique<cv::CascadeClassifier>();
  try {
    if (path && *path && c->load(path) && !c->empty()) return c.release();
  } catch (const cv::Exception&) {
  }
  return nullptr;
}
void FreeCascade(void* c) { delete static_cast<cv::CascadeClassifier*>(c); }

int DetectFaces(void* cascade, const CMatValue* v, int flags, int size, float area[4]) {
  try {
    const cv::Mat& pic = M(v);
    cv::Mat grey;
    if (pic.channels() == 3 || pic.channels() == 4) cv::cvtColor(pic, grey, cv::COLOR_BGR2GRAY);
    else grey = pic;
    std::vector<cv::Rect> found;
    static_cast<cv::CascadeClassifier*>(cascade)->detectMultiScale(grey, found, 1.1, 3, flags, cv::Size(size, size));
    if (!found.empty()) {
      area[0] = float(found[0].x), area[1] = float(found[0].y);
      area[2] = float(found[0].width), area[3] = float(found[0].height);
    }
    return int(found.size());
  } catch (const cv::Exception&) {
    return 0;
  }
}

// ---- CamShift
struct CamShiftTracker {
  int bins = 30;
  float hueRange[2] = {0, 180};
  int vmin = 10, vmax = 256, smin = 30;
  cv::Mat hsv, hue, mask, backproject, hist;
  cv::Rect window;

  void Prepare(const cv::Mat& pic) {
    cv::cvtColor(pic, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(0, smin, std::min(vmin, vmax)), cv::Scalar(180, 256, std::max(vmin, vmax) - 1), mask);
    hue.create(hsv.size(), CV_8UC1);
    int from[] = {0, 0};
    cv::mixChannels(&hsv, 1, &hue, 1, from, 1);
  }
  void Start(const cv::Mat& pic, cv::Rect r) {
    Prepare(pic);
    const int channels[] = {0};
    const int size[] = {bins};
    const float* ranges[] = {hueRange};
    cv::Mat hroi(hue, r), mroi(mask, r);
    cv::calcHist(&hroi, 1, channels, mroi, hist, 1, size, ranges);
    double mx = 0;
    cv::minMaxLoc(hist, nullptr, &mx);
    hist *= mx > 0 ? 255.0 / mx : 0.0;
    window = r;
  }
  cv::RotatedRect Step(const cv::Mat& pic) {
    Prepare(pic);
    const int channels[] = {0};
    const float* ranges[] = {hueRange};
    cv::calcBackProject(&hue, 1, channels, hist, backproject, ranges);
    backproject &= mask;
    cv::RotatedRect box = cv::CamShift(backproject, window,
                                       cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 10, 1.0));
    return box;
  }
};

void* NewTracker() { return new CamShiftTracker; }
void FreeTracker(void* t) { delete static_cast<CamShiftTracker*>(t); }

bool TrackStart(void* tracker, const CMatValue* v, int smin, int vmin, const float a[4]) {
  auto* t = static_cast<CamShiftTracker*>(tracker);
  t->smin = smin, t->vmin = vmin;
  try {
    const cv::Mat& pic = M(v);
    cv::Rect r{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
    // A rectangle reaching outside the picture is cut to it; an empty one tracks nothing.
    r &= cv::Rect(0, 0, pic.cols, pic.rows);
    if (r.width <= 0 || r.height <= 0) return false;
    t->Start(pic, r);
    return true;
  } catch (const cv::Exception&) {
    return false;
  }
}

bool TrackStep(void* tracker, const CMatValue* v, int smin, int vmin, float area[4], float* angle) {
  auto* t = static_cast<CamShiftTracker*>(tracker);
  t->smin = smin, t->vmin = vmin;
  try {
    cv::RotatedRect box = t->Step(M(v));
    area[0] = box.center.x - box.size.width / 2;
    area[1] = box.center.y - box.size.height / 2;
    area[2] = box.size.width;
    area[3] = box.size.height;
    *angle = -box.angle;
    return true;
  } catch (const cv::Exception&) {
    return false;
  }
}

// ---- Colour Detect
// A picture size change remakes the output matrix at the new size (the regions and the
// motion image are drawn at the picture's size).
void FitOutput(CMatValue* out, const cv::Mat& pic) {
  if (out->mat.rows != pic.rows || out->mat.cols != pic.cols || out->mat.type() != CV_8UC4)
    out->mat = cv::Mat(pic.rows, pic.cols, CV_8UC4);
}

bool ColourDetect(const CMatValue* src, CMatValue* out, const float low[3], const float upp[3], int minArea,
                  media::ColourFound* f) {
  try {
    const cv::Mat pic = M(src);
    cv::Mat hsv, thr;
    cv::cvtColor(pic, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(low[0] * 0.5, low[1], low[2]), cv::Scalar(upp[0] * 0.5, upp[1], upp[2]), thr);
    hsv.release();
    cv::morphologyEx(thr, thr, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11), cv::Point(5, 5)));
    cv::GaussianBlur(thr, thr, cv::Size(13, 13), 0);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(thr, labels, stats, centroids, 8, CV_32S);
    std::vector<int> kept;
    int best = -1;
    for (int k = 1; k < n; ++k) {
      const int area = stats.at<int>(k, cv::CC_STAT_AREA);
      if (area < minArea) continue;
      kept.push_back(k);
      if (best < 0 || area > stats.at<int>(best, cv::CC_STAT_AREA)) best = k;
    }
    f->count = int(kept.size());
    if (best < 0) {
      f->largest[0] = f->largest[1] = f->largest[2] = f->largest[3] = 0;
    } else {
      f->largest[0] = float(stats.at<int>(best, cv::CC_STAT_LEFT));
      f->largest[1] = float(stats.at<int>(best, cv::CC_STAT_TOP));
      f->largest[2] = float(stats.at<int>(best, cv::CC_STAT_WIDTH));
      f->largest[3] = float(stats.at<int>(best, cv::CC_STAT_HEIGHT));
      // The centroid is the mean of the region's edge points.
      cv::Mat region = labels == best;
      std::vector<std::vector<cv::Point>> contours;
      cv::findContours(region, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
      double mx = 0, my = 0;
      size_t i = 0;
      for (auto& c : contours)
        for (const cv::Point& p : c) {
          mx = (mx * double(i) + p.x) / double(i + 1);
          my = (my * double(i) + p.y) / double(i + 1);
          ++i;
        }
      f->cx = int(mx), f->cy = int(my);
    }
    FitOutput(out, pic);
    out->mat.setTo(cv::Scalar::all(0));
    for (int k : kept) out->mat.setTo(cv::Scalar(255, 255, 255), labels == k);
    return true;
  } catch (const cv::Exception&) {
    return false;
  }
}

// ---- Motion Detect
// When the process started: this module is loaded late (at the first picture), so the start is
// its age as the kernel keeps it (boot time now less the start in clock ticks since boot).
std::chrono::steady_clock::time_point ProcessStarted() {
  const auto now = std::chrono::steady_clock::now();
  double age = 0;
  if (FILE* f = std::fopen("/proc/self/stat", "r")) {
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The fields after the command's closing parenthesis: state is the 3rd, start time the 22nd.
    if (const char* p = std::strrchr(buf, ')')) {
      unsigned long long start = 0;
      int field = 2;
      for (const char* q = p + 1; *q && field < 22; ++q)
        if (*q == ' ') {
          ++field;
          if (field == 22) start = std::strtoull(q + 1, nullptr, 10);
        }
      timespec boot{};
      const long hz = sysconf(_SC_CLK_TCK);
      if (start > 0 && hz > 0 && clock_gettime(CLOCK_BOOTTIME, &boot) == 0)
        age = double(boot.tv_sec) + double(boot.tv_nsec) / 1e9 - double(start) / double(hz);
    }
  }
  if (!(age > 0) || age > 1e9) age = 0;
  return now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(age));
}
const std::chrono::steady_clock::time_point g_started = ProcessStarted();

// The time stamp of the motion history: whole milliseconds since the program started, and at
// least one, so that the first picture's motion already stands above the zeroed history image
// (a stamp of 0 would read as no motion).
double ProcessSeconds() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_started);
  return double(std::max<int64_t>(1, ms.count())) / 1000.0;
}

struct MotionHistory {
  int ringSize = 4;
  std::vector<cv::Mat> ring;
  int last = 0;
  cv::Mat mhi, orient, segmask, mask;

  void Update(const cv::Mat& pic, cv::Mat& out, const media::MotionSettings& s, media::MotionRegions& g) {
    const double duration = s.duration, maxDelta = s.maxDelta, minDelta = s.minDelta;
    const double ts = ProcessSeconds();
    g.x.clear(), g.y.clear(), g.w.clear(), g.h.clear(), g.dir.clear();
    if (mhi.empty() || mhi.size() != pic.size()) {
      ring.resize(size_t(ringSize));
      for (cv::Mat& f : ring) f = cv::Mat::zeros(pic.size(), CV_8UC1);
      mhi = cv::Mat::zeros(pic.size(), CV_32FC1);
      orient.create(pic.size(), CV_32FC1);
      segmask.create(pic.size(), CV_32FC1);
      mask.create(pic.size(), CV_8UC1);
    }
    if (pic.channels() == 1) pic.copyTo(ring[size_t(last)]);
    else cv::cvtColor(pic, ring[size_t(last)], cv::COLOR_BGR2GRAY);
    const int next = (last + 1) % ringSize;
    cv::Mat& silh = ring[size_t(next)];
    cv::absdiff(ring[size_t(last)], silh, silh);
    last = next;
    cv::threshold(silh, silh, s.delta, 1, cv::THRESH_BINARY);
    cv::motempl::updateMotionHistory(silh, mhi, ts, duration);
    mhi.convertTo(mask, CV_8U, 255.0 / duration, (duration - ts) * 255.0 / duration);
    out = cv::Mat::zeros(pic.size(), CV_8UC4);
    int from[] = {0, 0};
    cv::mixChannels(&mask, 1, &out, 1, from, 1);
    std::vector<cv::Rect> rects;
    cv::motempl::segmentMotion(mhi, segmask, rects, ts, maxDelta);
    for (const cv::Rect& r : rects) {
      if (r.width + r.height < 100) continue;
      // The motion gradient is read only inside the segments: it is computed there (on views
      // of the whole images, so the filters see the pixels around as for the whole picture),
      // not over the whole picture, which costs ten times more.
      cv::Mat o = orient(r), m = mask(r);
      cv::motempl::calcMotionGradient(mhi(r), m, o, maxDelta, minDelta, 3);
      const double angle =
          360.0 - cv::motempl::calcGlobalOrientation(orient(r), mask(r), mhi(r), ts, duration);
      const double count = cv::norm(silh(r), cv::NORM_L1);
      if (count < 0.05 * r.width * r.height) continue;
      g.dir.push_back(float(angle));
      g.x.push_back(float(r.x + r.width / 2));
      g.y.push_back(float(r.y + r.height / 2));
      g.w.push_back(float(r.width));
      g.h.push_back(float(r.height));
    }
  }
};

void* NewMotion() { return new MotionHistory; }
void FreeMotion(void* m) { delete static_cast<MotionHistory*>(m); }
bool MotionUpdate(void* m, const CMatValue* pic, CMatValue* out, const media::MotionSettings* s,
                  media::MotionRegions* regions) {
  try {
    static_cast<MotionHistory*>(m)->Update(M(pic), out->mat, *s, *regions);
    return true;
  } catch (const cv::Exception&) {
    return false;
  }
}

// ---- Web Cam
void* OpenCapture(int index) {
  auto c = std::make_unique<cv::VideoCapture>();
  try {
    if (!c->open(index)) return nullptr;
    c->set(cv::CAP_PROP_CONVERT_RGB, 1);
    return c.release();
  } catch (const cv::Exception&) {
    return nullptr;
  }
}
void FreeCapture(void* c) { delete static_cast<cv::VideoCapture*>(c); }
int CaptureRead(void* c, CMatValue* frame) {
  try {
    return static_cast<cv::VideoCapture*>(c)->read(frame->mat) && !frame->mat.empty() ? 1 : 0;
  } catch (const cv::Exception&) {
    return -1;
  }
}
void FlipHorizontal(CMatValue* m) {
  try {
    cv::flip(m->mat, m->mat, 1);
  } catch (const cv::Exception&) {
  }
}

// ---- Video Delay
using FrameQueue = std::deque<cv::Mat>;
void* NewQueue() { return new FrameQueue; }
void FreeQueue(void* q) { delete static_cast<FrameQueue*>(q); }
int QueuePush(void* queue, const CMatValue* src, int n, int maxFrames, size_t maxBytes, CMatValue* out) {
  try {
    if (n <= 0) {
      out->mat = M(src);
      return 0;
    }
    auto& q = *static_cast<FrameQueue*>(queue);
    const cv::Mat& pic = M(src);
    const size_t bytes = std::max<size_t>(1, pic.total() * pic.elemSize());
    const size_t byBytes = std::max<size_t>(1, maxBytes / bytes);
    const int keep = int(std::min<size_t>({size_t(n), size_t(std::max(1, maxFrames)), byBytes}));
    cv::Mat copy = pic.clone();
    while (int(q.size()) >= keep) q.pop_front();
    q.push_back(copy);
    out->mat = q.front();
    return keep;
  } catch (const cv::Exception&) {
    return -1;
  }
}

// ---- Video Save
void* OpenWriter(const char* file, int fourcc, int rate, int cols, int rows) {
  auto w = std::make_unique<cv::VideoWriter>();
  try {
    if (!w->open(file, cv::CAP_FFMPEG, fourcc, rate, cv::Size(cols, rows), true)) return nullptr;
  } catch (const cv::Exception&) {
    return nullptr;
  }
  return w.release();
}
void FreeWriter(void* w) { delete static_cast<cv::VideoWriter*>(w); }
void WriteFrame(void* writer, const CMatValue* v, int cols, int rows) {
  try {
    const cv::Mat& pic = M(v);
    const cv::Size size(cols, rows);
    cv::Mat bgr;
    if (pic.channels() == 4) cv::cvtColor(pic, bgr, cv::COLOR_BGRA2BGR);
    else if (pic.channels() == 1) cv::cvtColor(pic, bgr, cv::COLOR_GRAY2BGR);
    else bgr = pic;
    if (bgr.size() != size) cv::resize(bgr, bgr, size);  // the file keeps its first size
    static_cast<cv::VideoWriter*>(writer)->write(bgr);
  } catch (const cv::Exception&) {
  }
}

const media::CvOps kOps = {
    sizeof(media::CvOps), NewMat,      NewFilled,    FreeMat,     View,         Share,      Clone,
    Canny,                GaussianBlur, LoadCascade, FreeCascade, DetectFaces,  NewTracker, FreeTracker,
    TrackStart,           TrackStep,   ColourDetect, NewMotion,   FreeMotion,   MotionUpdate,
    OpenCapture,          FreeCapture, CaptureRead,  FlipHorizontal, NewQueue,  FreeQueue,  QueuePush,
    OpenWriter,           FreeWriter,  WriteFrame,
};

}  // namespace

// The module's one entry point.
extern "C" __attribute__((visibility("default"))) const media::CvOps* QvMediaCvOps() { return &kOps; }
