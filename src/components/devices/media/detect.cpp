// Haar-cascade detection, CamShift tracking, colour detection and motion detection.
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/optflow/motempl.hpp>
#include <opencv2/video/tracking.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "components/devices/media/media.h"
#include "components/devices/media/mediamat.h"
#include "components/devices/media/opencvbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

namespace {

int g_lastHaarFlags = 0;

void SendOut(CInst* c, int out, int id) {
  if (CInstOutput* o = c->Output(out)) o->Send(id);
}

// ------------------------------------------------------------------------------------------
}  // namespace

class CInstHaarCascade : public CInstOpenCVBase {
 public:
  using CInstOpenCVBase::CInstOpenCVBase;
  std::string GetTypeName() override { return "Haar Face Detect"; }
  std::string GetHelpText() override {
    return "Finds faces in an image using the Haar Cascade Classifier algorithm";
  }
  float* R2L_GetArea(int, int) override { return m_count >= 1 ? m_area : nullptr; }
  int32_t R2L_GetInt(int, int out) override { return out == 1 ? m_count : 0; }

  void L2R_TriggerId(int id, int in) override {
    if (in != 0 || !media::OpenCVPresent() || !GetSynth()) return;
    media::InputFrame pic(Input(0), id);
    if (!pic) return;
    const std::string path = Input(1)->GetString(id);
    const int size = std::max(0, Input(2)->GetInt(id));
    int flags = 0;
    if (Input(3)->GetBoolean(id)) flags |= cv::CASCADE_DO_CANNY_PRUNING;
    if (Input(4)->GetBoolean(id)) flags |= cv::CASCADE_FIND_BIGGEST_OBJECT;
    if (Input(5)->GetBoolean(id)) flags |= cv::CASCADE_DO_ROUGH_SEARCH;
    g_lastHaarFlags = flags;
    if (!m_cascade) {
      // Loaded once; a file that is missing or no cascade is tried again at the next picture.
      auto c = std::make_unique<cv::CascadeClassifier>();
      try {
        if (!path.empty() && c->load(path) && !c->empty()) m_cascade = std::move(c);
      } catch (const cv::Exception&) {
      }
    }
    m_count = 0;
    if (m_cascade) {
      try {
        cv::Mat grey;
        if (pic->channels() == 3 || pic->channels() == 4) cv::cvtColor(*pic, grey, cv::COLOR_BGR2GRAY);
        else grey = *pic;
        std::vector<cv::Rect> found;
        m_cascade->detectMultiScale(grey, found, 1.1, 3, flags, cv::Size(size, size));
        m_count = int(found.size());
        if (m_count > 0) {
          m_area[0] = float(found[0].x), m_area[1] = float(found[0].y);
          m_area[2] = float(found[0].width), m_area[3] = float(found[0].height);
        }
      } catch (const cv::Exception&) {
        m_count = 0;
      }
    }
    SendOut(this, 0, id);
    SendOut(this, 1, id);
  }

  float m_area[4] = {};
  int32_t m_count = 0;
  std::unique_ptr<cv::CascadeClassifier> m_cascade;
};

namespace {

// ------------------------------------------------------------------------------------------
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

}  // namespace

class CInstCamShift : public CInstOpenCVBase {
 public:
  using CInstOpenCVBase::CInstOpenCVBase;
  std::string GetTypeName() override { return "CamShift Tracker"; }
  std::string GetHelpText() override { return "Performs object tracking using the CamShift algorithm"; }
  float* R2L_GetArea(int, int out) override { return out == 0 && m_tracking ? m_area : nullptr; }
  float R2L_GetFloat(int, int out) override { return out == 1 ? m_angle : 0.0f; }
  bool R2L_GetBoolean(int, int out) override { return out == 2 && m_tracking; }

  void L2R_TriggerId(int id, int in) override {
    if (in == 3) {
      m_tracking = false;
      SendAll(id);
      return;
    }
    if (in != 2 || !media::OpenCVPresent()) return;
    media::InputFrame pic(Input(0), id);
    if (pic) {
      m_tracker.smin = Input(4)->GetInt(id);
      m_tracker.vmin = Input(5)->GetInt(id);
      try {
        if (!m_tracking) {
          if (float* a = Input(1)->GetArea(id)) {
            for (int k = 0; k < 4; ++k) m_start[k] = a[k];
            cv::Rect r{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
            // A rectangle reaching outside the picture is cut to it; an empty one tracks nothing.
            r &= cv::Rect(0, 0, pic->cols, pic->rows);
            if (r.width > 0 && r.height > 0) {
              m_tracker.Start(*pic, r);
              m_angle = 0;
              for (int k = 0; k < 4; ++k) m_area[k] = m_start[k];
              m_tracking = true;
            }
          }
        } else {
          cv::RotatedRect box = m_tracker.Step(*pic);
          m_area[0] = box.center.x - box.size.width / 2;
          m_area[1] = box.center.y - box.size.height / 2;
          m_area[2] = box.size.width;
          m_area[3] = box.size.height;
          m_angle = -box.angle;
        }
      } catch (const cv::Exception&) {
        // Dropped: the outputs are still sent.
      }
    }
    SendAll(id);
  }
  void SendAll(int id) {
    for (int o = 0; o < 3; ++o) SendOut(this, o, id);
  }

  float m_start[4] = {}, m_area[4] = {}, m_angle = 0;
  bool m_tracking = false;
  CamShiftTracker m_tracker;
};

namespace {

// ------------------------------------------------------------------------------------------
// A picture size change remakes the output matrix at the new size (the regions and the
// motion image are drawn at the picture's size).
void FitOutput(CMatValue* out, const cv::Mat& pic) {
  if (out->mat.rows != pic.rows || out->mat.cols != pic.cols || out->mat.type() != CV_8UC4)
    out->mat = cv::Mat(pic.rows, pic.cols, CV_8UC4);
}

}  // namespace

class CInstColourDetect : public CInstOpenCVProcessor {
 public:
  using CInstOpenCVProcessor::CInstOpenCVProcessor;
  std::string GetTypeName() override { return "Colour Detect"; }
  std::string GetHelpText() override {
    return "Finds objects of a particular colour in an image.\nYou need to specify upper and lower limits for HSV. "
           "Note that some tweaking may be required to find the right ranges for the colour you are trying to "
           "isolate";
  }
  float* R2L_GetArea(int, int out) override { return out == 1 && m_count >= 1 ? m_largest : nullptr; }
  int32_t R2L_GetInt(int, int out) override {
    return out == 2 ? m_count : out == 3 ? m_cx : out == 4 ? m_cy : 0;
  }

  void Process(int id, CMatValue* src, CMatValue* out) override {
    m_count = m_cx = m_cy = 0;
    CFloatArray* lo = Input(1)->GetFloatArray(id);
    CFloatArray* up = Input(2)->GetFloatArray(id);
    const int minArea = Input(3)->GetInt(id);
    if (!lo || !up || lo->size() < 3 || up->size() < 3) return;
    const std::vector<float> low(*lo), upp(*up);  // copies: the pulls above may be reused
    cv::Mat hsv, thr;
    cv::cvtColor(src->mat, hsv, cv::COLOR_BGR2HSV);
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
    m_count = int(kept.size());
    if (best < 0) {
      m_largest[0] = m_largest[1] = m_largest[2] = m_largest[3] = 0;
    } else {
      m_largest[0] = float(stats.at<int>(best, cv::CC_STAT_LEFT));
      m_largest[1] = float(stats.at<int>(best, cv::CC_STAT_TOP));
      m_largest[2] = float(stats.at<int>(best, cv::CC_STAT_WIDTH));
      m_largest[3] = float(stats.at<int>(best, cv::CC_STAT_HEIGHT));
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
      m_cx = int(mx), m_cy = int(my);
    }
    FitOutput(out, src->mat);
    out->mat.setTo(cv::Scalar::all(0));
    for (int k : kept) out->mat.setTo(cv::Scalar(255, 255, 255), labels == k);
    for (int o = 1; o <= 4; ++o) SendOut(this, o, id);
  }

  float m_largest[4] = {};
  int32_t m_count = 0, m_cx = 0, m_cy = 0;
};

namespace {

// ------------------------------------------------------------------------------------------
double ProcessSeconds() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() /
         1000.0;
}

struct MotionHistory {
  int ringSize = 4;
  std::vector<cv::Mat> ring;
  int last = 0;
  cv::Mat mhi, orient, segmask, mask;
  std::vector<float> x, y, w, h, dir;
  double duration = 1.0, maxDelta = 0.5, minDelta = 0.05;

  void Update(const cv::Mat& pic, cv::Mat& out, int delta) {
    const double ts = ProcessSeconds();
    x.clear(), y.clear(), w.clear(), h.clear(), dir.clear();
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
    cv::threshold(silh, silh, delta, 1, cv::THRESH_BINARY);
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
      dir.push_back(float(angle));
      x.push_back(float(r.x + r.width / 2));
      y.push_back(float(r.y + r.height / 2));
      w.push_back(float(r.width));
      h.push_back(float(r.height));
    }
  }
};

}  // namespace

class CInstMotionDetect : public CInstOpenCVProcessor {
 public:
  using CInstOpenCVProcessor::CInstOpenCVProcessor;
  std::string GetTypeName() override { return "Motion Detect"; }
  std::string GetHelpText() override { return "Detects movement across a set of images"; }
  bool R2L_GetBoolean(int, int out) override { return out == 1 && m_movement; }
  CFloatArray* R2L_GetFloatArray(int, int out) override {
    switch (out) {
      case 2: return &m_history.x;
      case 3: return &m_history.y;
      case 4: return &m_history.w;
      case 5: return &m_history.h;
      case 6: return &m_history.dir;
      default: return nullptr;
    }
  }
  void Process(int id, CMatValue* src, CMatValue* out) override {
    auto linked = [&](int i) { return Input(i)->GetLinkCount() > 0; };
    const int delta = linked(1) ? Input(1)->GetInt(id) : 30;
    m_history.duration = linked(2) ? Input(2)->GetFloat(id) : 1.0;
    m_history.minDelta = linked(3) ? Input(3)->GetFloat(id) : 0.05;
    m_history.maxDelta = linked(4) ? Input(4)->GetFloat(id) : 0.5;
    if (!(m_history.duration > 0)) m_history.duration = 1.0;  // a zero duration would divide by zero
    m_history.Update(src->mat, out->mat, delta);
    m_movement = !m_history.x.empty();
    for (int o = 1; o <= 6; ++o) SendOut(this, o, id);
  }

  MotionHistory m_history;
  bool m_movement = false;
};

namespace media {
int LastHaarFlags() { return g_lastHaarFlags; }
}  // namespace media

QV_REGISTER_IO_COMPONENT(CInstHaarCascade, 596);
QV_REGISTER_IO_COMPONENT(CInstCamShift, 597);
QV_REGISTER_IO_COMPONENT(CInstColourDetect, 598);
QV_REGISTER_IO_COMPONENT(CInstMotionDetect, 599);
