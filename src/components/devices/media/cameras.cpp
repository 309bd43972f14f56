// Web Cam (OpenCV capture), Ximea Camera (its library loaded at run time), Video Delay,
// Video Save (OpenCV's FFmpeg writer) and Image Show (a top-level window per name). The
// OpenCV work is in the OpenCV module (cvops.h).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "components/devices/media/opencvbase.h"
#include "components/devices/media/ximeaapi.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"
#include "platform/draw/graphics.h"
#include "platform/msgbox.h"
#include "platform/safefile.h"
#include "platform/textfile.h"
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
      m_capture.reset(media::Cv()->OpenCapture(Input(0)->GetInt(id)));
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
    const media::CvOps* cv = media::Cv();
    if (!m_out && GetSynth()) m_out.reset(cv->NewMat());
    media::MatPtr frame(cv->NewMat());
    const int read = cv->CaptureRead(m_capture.get(), frame.get());
    if (read < 0) return;
    if (read == 0) {
      m_capture.reset(cv->OpenCapture(-1));
      if (!m_capture) return;
      if (cv->CaptureRead(m_capture.get(), frame.get()) != 1) return;  // still nothing: the last picture stays
    }
    if (!m_out) return;
    cv->Share(m_out.get(), frame.get());
    if (Input(4)->GetBoolean(id)) cv->FlipHorizontal(m_out.get());
    RebuildBitmap();
  }

  media::CvPtr<&media::CvOps::FreeCapture> m_capture;
};

class CInstVideoBuffer : public CInstOpenCVProcessor {
 public:
  using CInstOpenCVProcessor::CInstOpenCVProcessor;
  std::string GetTypeName() override { return "Video Delay"; }
  std::string GetHelpText() override { return "Delays a video stream by a specified number of frames"; }
  bool ProcessOnPull() override { return false; }
  // The pictures kept are bounded, so that a long delay of large pictures cannot take all
  // memory: a longer delay is cut to the bound, and the component says so once.
  static constexpr int kMaxFrames = 1000;
  static constexpr size_t kMaxBytes = size_t(256) << 20;

  void Process(int id, const CMatValue* src, CMatValue* out) override {
    const int n = Input(1)->GetInt(id);
    if (!m_queue) m_queue.reset(media::Cv()->NewQueue());
    const int kept = media::Cv()->QueuePush(m_queue.get(), src, n, kMaxFrames, kMaxBytes, out);
    if (kept >= 0 && kept < n && !m_toldBound) {
      m_toldBound = true;
      qv::PostMessageBox("Video Delay keeps at most " + std::to_string(kMaxFrames) + " pictures and " +
                         std::to_string(kMaxBytes >> 20) + " MB of them: a delay of " + std::to_string(n) +
                         " frames is cut to " + std::to_string(kept) + " frames.");
    }
  }

  media::CvPtr<&media::CvOps::FreeQueue> m_queue;
  bool m_toldBound = false;
};

namespace {

// ------------------------------------------------------------------------------------------
// The codec of Video Save: IYUV unless a text of four or more characters names another.
// "-1" asked a Windows codec dialog; here that choice is IYUV.
int FourCC(char a, char b, char c, char d) {
  return int(uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24);
}
int CodecOf(const std::string& text) {
  const int iyuv = FourCC('I', 'Y', 'U', 'V');
  if (text.empty()) return iyuv;
  if (std::atoi(text.c_str()) == -1) return iyuv;
  if (text.size() >= 4) return FourCC(text[0], text[1], text[2], text[3]);
  return iyuv;
}

// Whether the video writer finished its file: the top-level RIFF chunks (AVI, then AVIX for a
// long take) account for every byte. A write that failed part way (a full disk, a size limit)
// leaves a chunk size never filled in, a file shorter than its chunks say, or no header at all.
bool WholeRiffFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool whole = ::fstat(fd, &st) == 0 && st.st_size > 0;
  uint64_t pos = 0;
  while (whole && pos < uint64_t(st.st_size)) {
    unsigned char head[8];
    whole = ::pread(fd, head, 8, off_t(pos)) == 8 && std::memcmp(head, "RIFF", 4) == 0;
    const uint32_t len = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
    pos += 8 + uint64_t(len);
  }
  ::close(fd);
  return whole && pos == uint64_t(st.st_size);
}

}  // namespace

class CInstVideoSave : public CInstOpenCVBase {
 public:
  using CInstOpenCVBase::CInstOpenCVBase;
  ~CInstVideoSave() override { Stop(); }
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
      if (pic) Write(pic.get());
    } else if (in == 4) {
      StartRecording(id);
      SendOut(this, 0, id);
    } else {
      Stop();
      SendOut(this, 0, id);
    }
  }

  void StartRecording(int id) {
    Stop();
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
    // The take is recorded into a temporary beside the file and moved over it when it stops.
    const std::string file = qv::TextFileNativePath(path + ".avi");
    if (file.empty() || !m_file.Open(file)) return;
    // The video writer writes the temporary by name: past a file-size limit its writes fail
    // (the take is then not whole and goes) rather than end the program.
    qv::ScopedIgnoreFileSizeSignal noSignal;
    m_writer.reset(media::Cv()->OpenWriter(m_file.TempPath().c_str(), codec, rate, pic.Cols(), pic.Rows()));
    if (!m_writer) {
      m_file.Abort();
      return;
    }
    m_cols = pic.Cols(), m_rows = pic.Rows();
    m_target = file;
    Write(pic.get());
  }

  void Write(const CMatValue* pic) {
    {
      qv::ScopedIgnoreFileSizeSignal noSignal;
      media::Cv()->WriteFrame(m_writer.get(), pic, m_cols, m_rows);
    }
    if (FileStuck()) Fail();
  }

  // The video writer reports no failed write. Past the process's file-size limit, or with its
  // file system full, every further write of the take fails: the take is then given up.
  bool FileStuck() const {
    const int fd = m_file.Descriptor();
    struct stat st {};
    if (fd >= 0 ? ::fstat(fd, &st) != 0 : ::stat(m_file.TempPath().c_str(), &st) != 0) return true;
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && uint64_t(st.st_size) >= lim.rlim_cur)
      return true;
    struct statvfs v {};
    const int r = fd >= 0 ? ::fstatvfs(fd, &v) : ::statvfs(m_file.TempPath().c_str(), &v);
    return r == 0 && (::geteuid() == 0 ? v.f_bfree : v.f_bavail) == 0;
  }

  // A failed take: recording ends (Rec false, sent), the temporary goes and the clip at the
  // path stays; the message is given once for the take.
  void Fail() {
    {
      qv::ScopedIgnoreFileSizeSignal noSignal;
      m_writer.reset();
    }
    m_file.Abort();
    qv::PostMessageBox("Video Save: the video file \"" + m_target + "\" could not be written; the recording has stopped.",
                       "Quorvane", qv::MB_OK | qv::MB_ICONWARNING);
    SendOut(this, 0, NewChangeId());
  }

  // Ends a recording (Rec becomes false): the finished file replaces the target only when it
  // is whole; otherwise the temporary is removed and the earlier clip at that path stays.
  void Stop() {
    if (!m_writer) return;
    {
      qv::ScopedIgnoreFileSizeSignal noSignal;  // the writer's last writes
      m_writer.reset();
    }
    if (WholeRiffFile(m_file.TempPath())) m_file.CommitPath();
    else m_file.Abort();
  }

  qv::SafeFileWriter m_file;
  media::CvPtr<&media::CvOps::FreeWriter> m_writer;
  int m_cols = 0, m_rows = 0;
  std::string m_target;
};

namespace {

// ------------------------------------------------------------------------------------------
// Image Show's windows: one top-level window per name, shared by the components that show
// under that name, gone with the last of them.
class ShowWindow : public qv::WindowHandler {
 public:
  explicit ShowWindow(const std::string& name) : m_wnd(this, nullptr, qv::Window::kVisible | qv::Window::kNoResize, name) {}
  void Show(const CMatValue* m) {
    if (!m_picture) m_picture.reset(media::Cv()->NewMat());
    media::Cv()->Clone(m_picture.get(), m);  // the window keeps its own copy for repaints
    m_bitmap = media::BitmapOver(m_picture.get());
    const media::MatView v = media::Cv()->View(m_picture.get());
    int w = 0, h = 0;
    m_wnd.ClientSize(&w, &h);
    if (w != v.cols || h != v.rows) m_wnd.SetClientSize(std::max(1, v.cols), std::max(1, v.rows));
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
  media::MatPtr m_picture;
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
    if (!m_shown && GetSynth() && media::OpenCVPresent()) m_shown.reset(media::Cv()->NewMat());
    if (!pulled || !m_shown || media::Cv()->View(pulled).empty) return;
    ShowEntry& e = ShowWindows()[name];
    if (!e.window) e.window = std::make_unique<ShowWindow>(name);
    e.users.insert(this);
    media::Cv()->Share(m_shown.get(), pulled);
    m_shownFlag = 1;
    e.window->Show(m_shown.get());
    SendOut(this, 0, id);
  }

  media::MatPtr m_shown;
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
