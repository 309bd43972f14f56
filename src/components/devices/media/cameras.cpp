// Web Cam (OpenCV capture), Ximea Camera (its library loaded at run time), Video Delay,
// Video Save (OpenCV's FFmpeg writer) and Image Show (a top-level window per name).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "components/devices/media/mediamat.h"
#include "components/devices/media/opencvbase.h"
#include "components/devices/media/ximeaapi.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"
#include "platform/draw/graphics.h"
#include "platform/window.h"

namespace {

void SendOut(CInst* c, int out, int id) {
  if (CInstOutput* o = c->Output(out)) o->Send(id);
}

// ------------------------------------------------------------------------------------------
}  // namespace

class CInstCapture : public CInstOpenCVProcessor {
 public:
  using CInstOpenCVProcessor::CInstOpenCVProcessor;
  ~CInstCapture() override { m_capture.reset(); }
  std::string GetTypeName() override { return "Web Cam"; }
  std::string GetHelpText() override { return "Captures an image from the default connected web cam connected"; }
  bool ProcessOnPull() override { return false; }
  bool WantsLinkChangeTrigger(int) override { return false; }

  void L2R_TriggerId(int id, int in) override {
    if (in == 1) {
      if (m_capture || !media::OpenCVPresent()) return;
      auto c = std::make_unique<cv::VideoCapture>();
      try {
        if (c->open(Input(0)->GetInt(id))) {
          c->set(cv::CAP_PROP_CONVERT_RGB, 1);
          m_capture = std::move(c);
        }
      } catch (const cv::Exception&) {
      }
    } else if (in == 2) {
      FreeOutput();
      m_capture.reset();
    } else if (in == 3) {
      Update(id);
      if (m_out && m_capture) SendOut(this, 0, id);
    }
  }

  void Update(int id) override {
    if (!media::OpenCVPresent() || !m_capture) return;
    if (!m_out && GetSynth()) m_out = std::make_unique<CMatValue>();
    cv::Mat frame;
    try {
      if (!m_capture->read(frame) || frame.empty()) {
        m_capture.reset();
        auto c = std::make_unique<cv::VideoCapture>();
        if (!c->open(-1)) return;
        c->set(cv::CAP_PROP_CONVERT_RGB, 1);
        m_capture = std::move(c);
        if (!m_capture->read(frame) || frame.empty()) return;  // still nothing: the last picture stays
      }
    } catch (const cv::Exception&) {
      return;
    }
    if (!m_out) return;
    m_out->mat = frame;
    if (Input(4)->GetBoolean(id)) {
      try {
        cv::flip(m_out->mat, m_out->mat, 1);
      } catch (const cv::Exception&) {
      }
    }
    RebuildBitmap();
  }

  std::unique_ptr<cv::VideoCapture> m_capture;
};

namespace {

// ------------------------------------------------------------------------------------------
}  // namespace

class CInstVideoBuffer : public CInstOpenCVProcessor {
 public:
  using CInstOpenCVProcessor::CInstOpenCVProcessor;
  std::string GetTypeName() override { return "Video Delay"; }
  std::string GetHelpText() override { return "Delays a video stream by a specified number of frames"; }
  bool ProcessOnPull() override { return false; }
  void Process(int id, CMatValue* src, CMatValue* out) override {
    const int n = Input(1)->GetInt(id);
    if (n <= 0) {
      out->mat = src->mat;
      return;
    }
    cv::Mat copy = src->mat.clone();
    while (int(m_queue.size()) >= n) m_queue.pop_front();
    m_queue.push_back(copy);
    out->mat = m_queue.front();
  }
  size_t Queued() const { return m_queue.size(); }

  std::deque<cv::Mat> m_queue;
};

namespace {

// ------------------------------------------------------------------------------------------
// The codec of Video Save: IYUV unless a text of four or more characters names another.
// "-1" asked a Windows codec dialog; here that choice is IYUV.
int CodecOf(const std::string& text) {
  const int iyuv = cv::VideoWriter::fourcc('I', 'Y', 'U', 'V');
  if (text.empty()) return iyuv;
  if (std::atoi(text.c_str()) == -1) return iyuv;
  if (text.size() >= 4) return cv::VideoWriter::fourcc(text[0], text[1], text[2], text[3]);
  return iyuv;
}

}  // namespace

class CInstVideoSave : public CInstOpenCVBase {
 public:
  using CInstOpenCVBase::CInstOpenCVBase;
  ~CInstVideoSave() override { m_writer.reset(); }
  std::string GetTypeName() override { return "Video Save"; }
  std::string GetHelpText() override { return "Records and saves a video out to an AVI file"; }
  bool R2L_GetBoolean(int, int) override { return m_writer != nullptr; }
  bool WantsLinkChangeTrigger(int) override { return false; }

  void L2R_TriggerId(int id, int in) override {
    if (in != 0 && in != 4 && in != 5) return;
    if (!media::OpenCVPresent() || !GetSynth()) return;
    if (in == 0) {
      if (!m_writer) return;
      media::InputFrame pic(Input(0), id);
      if (pic) Write(*pic);
    } else if (in == 4) {
      StartRecording(id);
      SendOut(this, 0, id);
    } else {
      m_writer.reset();
      SendOut(this, 0, id);
    }
  }

  void StartRecording(int id) {
    m_writer.reset();
    media::InputFrame pic(Input(0), id);
    if (!pic) return;
    std::string path = Input(1)->GetString(id);
    const int codec = CodecOf(Input(2)->GetString(id));
    int rate = Input(3)->GetInt(id);
    if (rate < 1) rate = 30;
    if (path.empty()) return;
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos) {
      if (path.substr(dot) != ".avi") return;
      path.resize(dot);
    }
    const std::string file = path + ".avi";
    auto w = std::make_unique<cv::VideoWriter>();
    try {
      if (!w->open(file, cv::CAP_FFMPEG, codec, rate, cv::Size(pic->cols, pic->rows), true)) return;
    } catch (const cv::Exception&) {
      return;
    }
    m_writer = std::move(w);
    m_size = cv::Size(pic->cols, pic->rows);
    Write(*pic);
  }

  void Write(const cv::Mat& pic) {
    try {
      cv::Mat bgr;
      if (pic.channels() == 4) cv::cvtColor(pic, bgr, cv::COLOR_BGRA2BGR);
      else if (pic.channels() == 1) cv::cvtColor(pic, bgr, cv::COLOR_GRAY2BGR);
      else bgr = pic;
      if (bgr.size() != m_size) cv::resize(bgr, bgr, m_size);  // the file keeps its first size
      m_writer->write(bgr);
    } catch (const cv::Exception&) {
    }
  }

  std::unique_ptr<cv::VideoWriter> m_writer;
  cv::Size m_size;
};

namespace {

// ------------------------------------------------------------------------------------------
// Image Show's windows: one top-level window per name, shared by the components that show
// under that name, gone with the last of them.
class ShowWindow : public qv::WindowHandler {
 public:
  explicit ShowWindow(const std::string& name) : m_wnd(this, nullptr, qv::Window::kVisible | qv::Window::kNoResize, name) {}
  void Show(const cv::Mat& m) {
    m_picture = m.clone();  // the window keeps its own copy for repaints
    m_bitmap = media::BitmapOver(m_picture);
    int w = 0, h = 0;
    m_wnd.ClientSize(&w, &h);
    if (w != m_picture.cols || h != m_picture.rows) m_wnd.SetClientSize(std::max(1, m_picture.cols), std::max(1, m_picture.rows));
    m_wnd.Show(true);
    m_wnd.Invalidate();
  }
  void OnPaint(const qv::Rect&) override {
    if (!m_bitmap) return;
    qv::Graphics g(&m_wnd.Buffer());
    g.DrawImage(m_bitmap.get(), 0, 0);
  }
  bool OnClose() override {
    m_wnd.Show(false);
    return false;
  }
  qv::Window& Wnd() { return m_wnd; }

 private:
  qv::Window m_wnd;
  cv::Mat m_picture;
  std::unique_ptr<qv::Bitmap> m_bitmap;
};

struct ShowEntry {
  std::unique_ptr<ShowWindow> window;
  std::set<CInst*> users;
};
std::map<std::string, ShowEntry>& ShowWindows() {
  static auto* m = new std::map<std::string, ShowEntry>;
  return *m;
}

}  // namespace

class CInstImShow : public CInst {
 public:
  using CInst::CInst;
  ~CInstImShow() override {
    auto& all = ShowWindows();
    for (auto it = all.begin(); it != all.end();) {
      it->second.users.erase(this);
      if (it->second.users.empty()) it = all.erase(it);
      else ++it;
    }
  }
  std::string GetTypeName() override { return "Image Show"; }
  std::string GetHelpText() override { return "Shows an image on a window"; }
  bool IsOpenCV() override { return true; }
  bool WantsLinkChangeTrigger(int) override { return false; }
  CMatValue* R2L_GetMat(int, int) override { return m_shownFlag ? m_shown.get() : nullptr; }

  void L2R_TriggerId(int id, int in) override {
    if (in != 0) return;
    CMatValue* pulled = Input(0)->GetFrame(id);
    const std::string name = Input(1)->GetString(id);
    if (!m_shown && GetSynth() && media::OpenCVPresent()) m_shown = std::make_unique<CMatValue>();
    if (!pulled || !m_shown || pulled->mat.empty()) return;
    ShowEntry& e = ShowWindows()[name];
    if (!e.window) e.window = std::make_unique<ShowWindow>(name);
    e.users.insert(this);
    m_shown->mat = pulled->mat;
    m_shownFlag = 1;
    e.window->Show(m_shown->mat);
    SendOut(this, 0, id);
  }

  std::unique_ptr<CMatValue> m_shown;
  int32_t m_shownFlag = 0;
};

namespace {

// ------------------------------------------------------------------------------------------
}  // namespace

class CInstXimea : public CInst {
 public:
  CInstXimea(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {}
  ~CInstXimea() override { Close(NewChangeId(), false); }
  std::string GetTypeName() override { return "Ximea Camera"; }
  std::string GetHelpText() override { return "Captures an image from any connected Ximea camera"; }
  qv::Bitmap* R2L_GetBitmap(int, int) override { return m_bitmap.get(); }
  bool WantsLinkChangeTrigger(int in) override { return in >= 4 && in <= 10; }

  virtual void Grab() {
    if (!devlib::CheckXimeaLibrary(true, true) || !m_device) return;
    auto get = reinterpret_cast<ximea::GetImageFn>(devlib::ResolveDeviceSymbol(devlib::Family::Ximea, "xiGetImage"));
    if (!get) return;
    ximea::Image img;
    img.size = sizeof(ximea::Image);
    img.bp = nullptr;
    img.bpSize = 0;
    get(m_device, 1000, &img);
    if (!img.bp || img.width == 0 || img.height == 0) return;
    const qv::PixelFormat f = img.frm == 0   ? qv::PixelFormat8bppIndexed
                              : img.frm == 1 ? qv::PixelFormat16bppRGB555
                              : img.frm == 2 ? qv::PixelFormat24bppRGB
                                             : qv::PixelFormat32bppRGB;
    const int stride = int(img.width) * qv::BytesPerPixel(f);
    m_bitmap.reset();
    m_bitmap = std::make_unique<qv::Bitmap>(int(img.width), int(img.height), stride, f, static_cast<uint8_t*>(img.bp));
  }

  void L2R_TriggerId(int id, int in) override {
    switch (in) {
      case 1: Open(id); break;
      case 2: Close(id, true); break;
      case 3:
        if (m_device) {
          Grab();
          SendOut(this, 0, id);
        }
        break;
      case 6:
        if (m_device) Open(id);
        break;
      case 4: case 5: case 7: case 8: case 9: case 10:
        if (m_device) Apply(id, in, false);
        break;
      default: break;
    }
  }

  void Open(int id) {
    if (!devlib::CheckXimeaLibrary(true, true)) return;
    Close(id, true);
    auto open = reinterpret_cast<ximea::OpenDeviceFn>(devlib::ResolveDeviceSymbol(devlib::Family::Ximea, "xiOpenDevice"));
    if (!open) return;
    ximea::Handle h = nullptr;
    if (open(uint32_t(Input(0)->GetInt(id)), &h) != 0 || !h) return;
    m_device = h;
    for (int in = 4; in <= 10; ++in) Apply(id, in, true);
  }

  void Close(int id, bool send) {
    std::unique_ptr<qv::Bitmap> old = std::move(m_bitmap);
    if (old && send) SendOut(this, 0, id);
    old.reset();
    if (m_device) {
      if (auto close = reinterpret_cast<ximea::CloseDeviceFn>(devlib::ResolveDeviceSymbol(devlib::Family::Ximea, "xiCloseDevice")))
        close(m_device);
      m_device = nullptr;
    }
  }

  void Apply(int id, int in, bool atOpen) {
    if (!m_device || Input(in)->GetLinkCount() == 0) return;
    auto set = reinterpret_cast<ximea::SetParamFn>(devlib::ResolveDeviceSymbol(devlib::Family::Ximea, "xiSetParam"));
    if (!set) return;
    auto setInt = [&](const char* name, int32_t v) { set(m_device, name, &v, 4, 0); };
    auto setFloat = [&](const char* name, float v) { set(m_device, name, &v, 4, 1); };
    switch (in) {
      case 4: setInt("width", Input(4)->GetInt(id)); break;
      case 5: setInt("height", Input(5)->GetInt(id)); break;
      case 6:
        if (atOpen) setInt("imgdataformat", std::clamp(Input(6)->GetInt(id), 0, 3));
        break;
      case 7: setFloat("framerate", float(Input(7)->GetInt(id))); break;
      case 8: setInt("exposure", Input(8)->GetInt(id)); break;
      case 9: setFloat("gain", Input(9)->GetFloat(id)); break;
      case 10: {
        const int v = Input(10)->GetInt(id);
        setInt("downsampling", v <= 0 ? 1 : v > 4 ? 4 : v == 3 ? 2 : v);
        break;
      }
      default: break;
    }
  }

  ximea::Handle m_device = nullptr;
  std::unique_ptr<qv::Bitmap> m_bitmap;
};

QV_REGISTER_IO_COMPONENT(CInstCapture, 648);
QV_REGISTER_IO_COMPONENT(CInstVideoBuffer, 602);
QV_REGISTER_IO_COMPONENT(CInstVideoSave, 600);
QV_REGISTER_IO_COMPONENT(CInstImShow, 649);
QV_REGISTER_IO_COMPONENT(CInstXimea, 1024);
