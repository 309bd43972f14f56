// qvtool vst-info PATH|NAME [--rate R] [--block N] [--editor [--seconds S] --snapshot OUT.png]
// Loads a VST 2 plug-in through the host object the VST Plugin component uses and prints
// what it reports: entry, name, counts, flags, abilities, parameters, the calls between
// host and plug-in, and with --editor the editor window's geometry (shown S seconds with
// idle running, then grabbed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "components/plugins/vsthost.h"
#include "components/plugins/vstplugin.h"
#include "core/synth.h"
#include "jsontext.h"
#include "platform/appsettings.h"
#include "platform/draw/draw.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/vsteditor.h"
#include "qvtool.h"

namespace {

// The host needs an owner to call back. This one drops the plug-in's MIDI and display updates,
// since no schematic stands behind it.
class NullOwner : public IVstPluginOwner {
 public:
  void SendPluginMidi(int, int, int, int) override {}
  void OnUpdateDisplay() override {}
};

std::string Num(double v) { return qvtool::JsonNumber(v); }

int Usage() {
  return qvtool::Misuse("the arguments do not fit");
}

// The bitmap works on the caller's memory through a non-const pointer, so it gets a copy of the
// pixels. The copy is declared before the bitmap and therefore outlives it. Rows are w * 4 bytes,
// four per pixel without padding.
bool SavePng(const std::vector<uint32_t>& argb, int w, int h, const std::string& path) {
  std::vector<uint32_t> copy = argb;
  qv::Bitmap bmp(w, h, w * 4, qv::PixelFormat32bppARGB, reinterpret_cast<qv::BYTE*>(copy.data()));
  qv::CLSID png;
  return qv::FindImageEncoder("image/png", &png) >= 0 && bmp.Save(path, &png) == qv::Ok;
}

// Exit code 0 means the plug-in loaded and was reported; 1 means it did not load or the snapshot
// could not be written.
int Run(const std::vector<std::string>& args) {
  std::string target, snapshot;
  double rate = 44100, seconds = 0.5;
  long block = 256;
  bool editor = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that needs a value matches only when another argument follows. A trailing "--rate"
    // falls through to the '-' test and ends in Usage.
    if (a == "--rate" && i + 1 < args.size()) rate = std::atof(args[++i].c_str());
    else if (a == "--block" && i + 1 < args.size()) block = std::atol(args[++i].c_str());
    else if (a == "--seconds" && i + 1 < args.size()) seconds = std::atof(args[++i].c_str());
    else if (a == "--snapshot" && i + 1 < args.size()) snapshot = args[++i];
    else if (a == "--editor") editor = true;
    else if (!a.empty() && a[0] == '-') return Usage();
    else if (target.empty()) target = a;
    else return Usage();
  }
  // atof and atol give 0 for text that is no number, so "--rate abc" or "--block abc" fails these
  // ranges too. The rate test is negated as a whole so that NaN fails as well.
  if (target.empty() || !(rate >= 1000 && rate <= 192000) || block < 1 || block > 32768) return Usage();
  // Must come before the plug-ins folder is read from the settings below.
  LoadEngineSettings();
  qv::SetMessageBoxesHeadless(true);

  // A name resolves inside "Plugins Folder" as the component does; a path stands as it is.
  std::string path;
  // -1 is this command's own code for a name that could not be resolved; otherwise the number is
  // what host.Load returned, with 0 for success.
  int result = 0;
  if (target[0] == '/') path = target;
  else if (!ResolvePluginPath(qv::GetAppSettings().pluginsFolder, target, &path)) result = -1;

  // The host is given the addresses of the log and the owner, so both are declared before it and
  // destroyed after it.
  VstCallLog log;
  NullOwner owner;
  CVSTPlugin host(&owner, rate, &log);
  if (result == 0) result = host.Load(path);
  std::string o = "{\"result\":" + std::to_string(result);
  // A failed load still prints valid JSON, with just the result, the entry name or null, and the
  // exit code 1.
  if (result != 0) {
    o += ",\"entry\":" + (host.EntryName().empty() ? std::string("null") : qvtool::JsonString(host.EntryName()));
    std::printf("%s}\n", o.c_str());
    return 1;
  }
  vst2::Effect* e = host.Effect();
  std::vector<uint32_t> pixels;
  int gx = 0, gy = 0, gw = 0, gh = 0, cw = 0, ch = 0, sw = 0, sh = 0;
  bool haveWindow = false, haveRect = false;
  vst2::Rect rect{};
  std::unique_ptr<qv::VstEditorWindow> window;
  // Without a usable application the editor part is skipped; the report goes on with null for
  // rect, window and client.
  if (editor && qv::EnsureApplication()) {
    window = std::make_unique<qv::VstEditorWindow>();
    if (window->Create(host.Name().c_str())) {
      OpenVstEditor(&host, window.get(), &rect, &haveRect);
      window->Show();
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      // The test stands at the end, so even --seconds 0 gives the editor one round of events and
      // idle. Each round both handles window events and passes the plug-in its idle call, which
      // VST 2 editors rely on to redraw.
      do {
        qv::ProcessEvents(10);
        host.Dispatch(vst2::effEditIdle, 0, 0, nullptr, 0.0f);
      } while (std::chrono::steady_clock::now() < end);
      // Position and client size count only together: if either query fails, both are reported as
      // null.
      haveWindow = window->Geometry(&gx, &gy, &gw, &gh) && window->ClientSize(&cw, &ch);
      if (window->Grab(&pixels, &sw, &sh) && !snapshot.empty() && !SavePng(pixels, sw, sh, snapshot)) {
        std::fprintf(stderr, "vst-info: %s: cannot write\n", snapshot.c_str());
        return 1;
      }
    }
  }
  // Blocks of silence through the plug-in at the asked size (the block announcement).
  if (block != host.AnnouncedBlock()) {
    // One buffer of block samples per channel, filled with zeros by the vector. The pointers taken
    // below stay valid only while ins and outs are not resized.
    std::vector<std::vector<float>> ins(size_t(host.InputCount()), std::vector<float>(size_t(block)));
    std::vector<std::vector<float>> outs(size_t(host.OutputCount()), std::vector<float>(size_t(block)));
    std::vector<float*> ip, op;
    for (auto& v : ins) ip.push_back(v.data());
    for (auto& v : outs) op.push_back(v.data());
    // A plug-in may have no inputs or no outputs, which leaves the list empty. Reserving one slot
    // gives data() real storage to point to, where an empty vector may return null.
    ip.reserve(1);
    op.reserve(1);
    host.Process(ip.data(), op.data(), int(block));
  }

  o += ",\"entry\":" + qvtool::JsonString(host.EntryName());
  o += ",\"name\":" + qvtool::JsonCodePageString(host.Name());
  o += ",\"inputs\":" + std::to_string(host.InputCount()) + ",\"outputs\":" + std::to_string(host.OutputCount());
  o += ",\"flags\":" + std::to_string(e->flags);
  o += std::string(",\"synth\":") + (host.IsSynth() ? "true" : "false");
  o += std::string(",\"editor\":") + ((e->flags & vst2::effFlagsHasEditor) ? "true" : "false");
  o += std::string(",\"canDo\":{\"receiveVstMidiEvent\":") + (host.CanReceiveVstMidiEvent() ? "true" : "false") +
       ",\"sendVstMidiEvent\":" + (host.CanSendVstMidiEvent() ? "true" : "false") + "}";
  o += ",\"params\":[";
  // The count comes from the effect itself, while the texts and values are asked of the host
  // object by index.
  for (int i = 0; i < e->numParams; ++i) {
    if (i) o += ",";
    o += "{\"name\":" + qvtool::JsonCodePageString(host.GetParamName(i)) +
         ",\"display\":" + qvtool::JsonCodePageString(host.GetParamDisplay(i)) +
         ",\"label\":" + qvtool::JsonCodePageString(host.GetParamLabel(i)) + ",\"value\":" + Num(host.GetParameter(i)) +
         "}";
  }
  o += "],\"hostCalls\":{";
  bool first = true;
  // JSON keys must be strings, so the opcode is quoted and its count is not: opcode 6 called twice
  // gives "6":2.
  for (auto& [op, n] : log.hostCalls) {
    o += (first ? "\"" : ",\"") + std::to_string(op) + "\":" + std::to_string(n);
    first = false;
  }
  o += "},\"dispatched\":[";
  // Each call becomes a bare array in the order opcode, index, value, opt. The log is read after
  // the silent block, so the calls of that step are included, but those of the closing below are
  // not.
  for (size_t i = 0; i < log.dispatched.size(); ++i) {
    const auto& c = log.dispatched[i];
    o += (i ? ",[" : "[") + std::to_string(c.opcode) + "," + std::to_string(c.index) + "," +
         std::to_string(static_cast<long long>(c.value)) + "," + Num(c.opt) + "]";
  }
  o += "],\"idle\":" + std::to_string(log.idle);
  o += ",\"messages\":" + qvtool::JsonCodePageList(log.messages);
  // The plug-in's own rectangle is given as top, left, bottom, right, unlike "window", which holds
  // x, y, width and height.
  o += ",\"rect\":" + (haveRect ? "[" + std::to_string(rect.top) + "," + std::to_string(rect.left) + "," +
                                      std::to_string(rect.bottom) + "," + std::to_string(rect.right) + "]"
                                : std::string("null"));
  o += ",\"window\":" + (haveWindow ? "[" + std::to_string(gx) + "," + std::to_string(gy) + "," + std::to_string(gw) +
                                          "," + std::to_string(gh) + "]"
                                    : std::string("null"));
  o += ",\"client\":" + (haveWindow ? "[" + std::to_string(cw) + "," + std::to_string(ch) + "]" : std::string("null"));
  std::printf("%s}\n", o.c_str());
  // Flushed before the editor closes, so the report is already out if the plug-in crashes while
  // closing.
  std::fflush(stdout);
  host.CloseEditor();  // while its window exists; the host's release follows
  window.reset();
  return 0;
}

}  // namespace

static qvtool::Command reg("vst-info",
                           "PATH|NAME [--rate R] [--block N] [--editor [--seconds S] --snapshot OUT.png]  load a VST 2 "
                           "plug-in through the host and report it as JSON",
                    "#1 --rate=num:1:1000000 --block=int:1:1000000 --editor --seconds=num:0:1000000 --snapshot=text", &Run);
