// Haar-cascade detection, CamShift tracking, colour detection and motion detection (their
// OpenCV work is in the OpenCV module, cvops.h).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "components/devices/media/media.h"
#include "components/devices/media/opencvbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/textfile.h"

namespace {

// One value shared by all Haar Face Detect instances: each picture overwrites it, whether or not a
// cascade is loaded, and media::LastHaarFlags() reads it.
int g_lastHaarFlags = 0;

// The detector's flags.
constexpr int kCannyPruning = 1, kBiggestObject = 4, kRoughSearch = 8;

// Largest cascade file handed to the loader (the classifiers that come with OpenCV are a few
// megabytes).
constexpr unsigned long long kMaxCascadeBytes = 64ull << 20;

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
  // The detector writes m_area only when it finds a face, so the count decides whether the
  // rectangle is current; with no faces the old one stays hidden behind a null.
  float* R2L_GetArea(int, int) override { return m_count >= 1 ? m_area : nullptr; }
  int32_t R2L_GetInt(int, int out) override { return out == 1 ? m_count : 0; }

  void L2R_TriggerId(int id, int in) override {
    if (in != 0 || !media::OpenCVPresent() || !GetSynth()) return;
    media::InputFrame pic(Input(0), id);
    if (!pic) return;
    const std::string path = qv::TextFileNativePath(Input(1)->GetString(id));
    const int size = std::max(0, Input(2)->GetInt(id));
    int flags = 0;
    // The bits go unchanged to OpenCV, and the module's static_assert ties their values to
    // OpenCV's own. Pruning with rough search, for example, gives 1 | 8 = 9.
    if (Input(3)->GetBoolean(id)) flags |= kCannyPruning;
    if (Input(4)->GetBoolean(id)) flags |= kBiggestObject;
    if (Input(5)->GetBoolean(id)) flags |= kRoughSearch;
    g_lastHaarFlags = flags;
    // Loaded once; a file that is missing or no cascade is tried again at the next picture.
    // The loader reads by name: a FIFO, a device, a folder or a huge file is refused first
    // (it would block or be read whole), saying so once per path; a missing file is tried
    // again quietly.
    if (!m_cascade && !path.empty()) {
      const std::string problem = qv::RegularFileProblem(path, kMaxCascadeBytes);
      if (problem.empty()) {
        m_cascade.reset(media::Cv()->LoadCascade(path.c_str()));
      } else if (struct stat st; ::stat(path.c_str(), &st) == 0 && problem != m_refused) {
        m_refused = problem;
        std::fprintf(stderr, "Haar Face Detect: %s\n", problem.c_str());
      }
    }
    // Cleared first so that a picture without a usable cascade reports zero faces instead of the
    // previous count. Both outputs are sent either way.
    m_count = 0;
    if (m_cascade) m_count = media::Cv()->DetectFaces(m_cascade.get(), pic.get(), flags, size, m_area);
    SendOut(this, 0, id);
    SendOut(this, 1, id);
  }

  float m_area[4] = {};
  int32_t m_count = 0;
  media::CvPtr<&media::CvOps::FreeCascade> m_cascade;
  std::string m_refused;  // the last refusal said
};

// Input 2 takes a picture and input 3 stops. m_tracking is the state: while it is false a picture
// tries to start from the area on input 1, and once it is true each picture moves the area on from
// the last one.
class CInstCamShift : public CInstOpenCVBase {
 public:
  using CInstOpenCVBase::CInstOpenCVBase;
  std::string GetTypeName() override { return "CamShift Tracker"; }
  std::string GetHelpText() override { return "Performs object tracking using the CamShift algorithm"; }
  float* R2L_GetArea(int, int out) override { return out == 0 && m_tracking ? m_area : nullptr; }
  float R2L_GetFloat(int, int out) override { return out == 1 ? m_angle : 0.0f; }
  bool R2L_GetBoolean(int, int out) override { return out == 2 && m_tracking; }

  void L2R_TriggerId(int id, int in) override {
    // Stopping comes before the OpenCV check, so it works without the module. The tracker object
    // is kept; the next successful TrackStart rebuilds its histogram and window.
    if (in == 3) {
      m_tracking = false;
      SendAll(id);
      return;
    }
    if (in != 2 || !media::OpenCVPresent()) return;
    media::InputFrame pic(Input(0), id);
    if (pic) {
      const int smin = Input(4)->GetInt(id), vmin = Input(5)->GetInt(id);
      if (!m_tracker) m_tracker.reset(media::Cv()->NewTracker());
      if (!m_tracking) {
        if (float* a = Input(1)->GetArea(id)) {
          for (int k = 0; k < 4; ++k) m_start[k] = a[k];
          // An area wholly outside the picture makes this false, and the next picture tries again.
          // The module clips only its own window: x -10 with width 50 is tracked from 0 with width
          // 40, while m_area shows the values as given until the first step.
          if (media::Cv()->TrackStart(m_tracker.get(), pic.get(), smin, vmin, m_start)) {
            m_angle = 0;
            for (int k = 0; k < 4; ++k) m_area[k] = m_start[k];
            m_tracking = true;
          }
        }
      } else {
        // The module writes area and angle only after a successful step, so an error leaves the
        // last ones standing and tracking stays on. The area is the box's centre less half its
        // size: centre x 100 and width 40 give x 80.
        media::Cv()->TrackStep(m_tracker.get(), pic.get(), smin, vmin, m_area, &m_angle);
      }
    }
    SendAll(id);
  }
  void SendAll(int id) {
    for (int o = 0; o < 3; ++o) SendOut(this, o, id);
  }

  float m_start[4] = {}, m_area[4] = {}, m_angle = 0;
  bool m_tracking = false;
  media::CvPtr<&media::CvOps::FreeTracker> m_tracker;
};

class CInstColourDetect : public CInstOpenCVProcessor {
 public:
  using CInstOpenCVProcessor::CInstOpenCVProcessor;
  std::string GetTypeName() override { return "Colour Detect"; }
  std::string GetHelpText() override {
    return "Finds objects of a particular colour in an image.\nYou need to specify upper and lower limits for HSV. "
           "Note that some tweaking may be required to find the right ranges for the colour you are trying to "
           "isolate";
  }
  float* R2L_GetArea(int, int out) override { return out == 1 && m_found.count >= 1 ? m_found.largest : nullptr; }
  int32_t R2L_GetInt(int, int out) override {
    return out == 2 ? m_found.count : out == 3 ? m_found.cx : out == 4 ? m_found.cy : 0;
  }

  void Process(int id, const CMatValue* src, CMatValue* out) override {
    // The module leaves cx and cy alone when no region is large enough, so they must be zeroed
    // here. The old rectangle may remain, but R2L_GetArea hides it while the count is 0.
    m_found.count = m_found.cx = m_found.cy = 0;
    CFloatArray* lo = Input(1)->GetFloatArray(id);
    CFloatArray* up = Input(2)->GetFloatArray(id);
    const int minArea = Input(3)->GetInt(id);
    // The module reads exactly three floats from each limit. Hue is in degrees and is halved there
    // for OpenCV's 8-bit hue, so limits of 100 and 140 become 50 and 70.
    if (!lo || !up || lo->size() < 3 || up->size() < 3) return;
    const std::vector<float> low(*lo), upp(*up);  // copies: the pulls above may be reused
    if (!media::Cv()->ColourDetect(src, out, low.data(), upp.data(), minArea, &m_found)) return;
    for (int o = 1; o <= 4; ++o) SendOut(this, o, id);
  }

  media::ColourFound m_found;
};

class CInstMotionDetect : public CInstOpenCVProcessor {
 public:
  using CInstOpenCVProcessor::CInstOpenCVProcessor;
  std::string GetTypeName() override { return "Motion Detect"; }
  std::string GetHelpText() override { return "Detects movement across a set of images"; }
  bool R2L_GetBoolean(int, int out) override { return out == 1 && m_movement; }
  // The arrays run in parallel: one index describes one region. x and y are centres, so a region
  // starting at 100 with width 50 gives 125. The pointers lead into m_regions, which the next
  // picture refills.
  CFloatArray* R2L_GetFloatArray(int, int out) override {
    switch (out) {
      case 2: return &m_regions.x;
      case 3: return &m_regions.y;
      case 4: return &m_regions.w;
      case 5: return &m_regions.h;
      case 6: return &m_regions.dir;
      default: return nullptr;
    }
  }
  void Process(int id, const CMatValue* src, CMatValue* out) override {
    // An unlinked input takes the default, while a linked one is used even when it gives 0.
    auto linked = [&](int i) { return Input(i)->GetLinkCount() > 0; };
    media::MotionSettings s;
    // A pixel counts as moved when its grey level differs by more than delta: with 30, a
    // difference of 31 counts and 30 does not.
    s.delta = linked(1) ? Input(1)->GetInt(id) : 30;
    s.duration = linked(2) ? Input(2)->GetFloat(id) : 1.0;
    s.minDelta = linked(3) ? Input(3)->GetFloat(id) : 0.05;
    s.maxDelta = linked(4) ? Input(4)->GetFloat(id) : 0.5;
    // Written as a negation so that NaN, which fails every comparison, is replaced along with zero
    // and negative values.
    if (!(s.duration > 0)) s.duration = 1.0;  // a zero duration would divide by zero
    // The history must outlive the call: its ring of four pictures compares each new one with the
    // one three before it. A change of picture size starts it again from zeros.
    if (!m_history) m_history.reset(media::Cv()->NewMotion());
    if (!media::Cv()->MotionUpdate(m_history.get(), src, out, &s, &m_regions)) return;
    // Movement means that a region survived the module's filters, not that some pixel changed. A
    // 60 by 30 segment is dropped because its sides add up to less than 100.
    m_movement = !m_regions.x.empty();
    for (int o = 1; o <= 6; ++o) SendOut(this, o, id);
  }

  media::CvPtr<&media::CvOps::FreeMotion> m_history;
  media::MotionRegions m_regions;
  bool m_movement = false;
};

namespace media {
int LastHaarFlags() { return g_lastHaarFlags; }
}  // namespace media

QV_REGISTER_IO_COMPONENT(CInstHaarCascade, 596);
QV_REGISTER_IO_COMPONENT(CInstCamShift, 597);
QV_REGISTER_IO_COMPONENT(CInstColourDetect, 598);
QV_REGISTER_IO_COMPONENT(CInstMotionDetect, 599);
