// qvtool render: runs a schematic offline through the engine's ASIO road and writes a WAV.
//
//   qvtool render SCHEMATIC --seconds S [--rate R] [--block N] [--midi FILE.mid] [--paced]
//                 [--lane-pass on|pairs|off] [--plugin] [--relink-at FRAME]... --out OUT.wav
//
// --lane-pass: what the lane pass does to the sections' routines (a developer's check that its
// rewrite leaves the output alone): on (the default), pairs (its straight-code step off), off.
// --paced: each block waits until its time has come on the clock (no faster than real time),
// for sources that deliver in real time (media streams), and the "After Load" triggers fire
// after the load as in the program, so that such sources can start.
// --plugin: the engine runs in exported plug-in mode and the render is its host: the engine
// builds its own routines from the Mono Out components (and the monitors), and each block runs
// the engine's per-sample routine over its sound process; the left channel is the first Mono
// Out, the right channel the second (silence where there is none).
// --relink-at FRAME (repeatable): before the block holding FRAME, every stream output of the
// schematic sends a stream re-link with one fresh change id, as a Selector or Multiplexer sends
// one from its output when it switches: each output section on the way rebuilds its code (a
// developer's check that running streams go on across a re-link).
// The offline driver ("Offline": 2 outputs, 2 silent inputs) joins the ASIO driver list; the
// schematic's ASIO Out picks it as device 0. The file is loaded as the program opens it: its
// root's audio and MIDI connectors wired to the devices by the program's wiring (so a kept file
// plays its root's Outs), and an ASIO Out with no device chosen is ticked on "Offline". Blocks of N frames are pulled one after the
// other; MIDI events are delivered before the block holding their frame as MIDI input
// device 0; between blocks the event queue is drained and the virtual timers advance by the
// block's time. Output: 32-bit float WAV, written while rendering into a temporary file that
// replaces OUT only when everything succeeded, and one JSON line on stdout (its "messages": the
// message boxes of the load and the run, each also printed to stderr; "nonfinite": the count of
// NaN and infinite samples, which make "peak" and "rms" the strings "nan" or "inf").
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/schematicdoc.h"
#include "audio/midibackend.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "compiler/lanepass.h"
#include "core/audiodriver.h"
#include "core/inst.h"
#include "core/inst_output.h"
#include "core/optionselector.h"
#include "core/sectionbuild.h"
#include "core/syncevent.h"
#include "core/synth.h"
#include "core/wavebanks.h"
#include "platform/exec/exec.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"
#include "platform/safefile.h"
#include "platform/textfile.h"
#include "jsontext.h"
#include "midifile.h"
#include "offline.h"
#include "qvtool.h"

namespace {

int Usage() {
  return qvtool::Misuse("S > 0, R in 1000-192000 (default 44100), N in 1-32768 (default 256), FRAME >= 0, "
                        "--lane-pass on, pairs or off");
}

// The offline MIDI source: one input device, "Offline MIDI", whose events the render hands
// to the engine itself at their frames (nothing arrives through the device layer's ring).
class OfflineMidi : public IMidiBackend {
 public:
  std::string ApiName() const override { return "offline"; }
  std::vector<std::string> InputNames() override { return {"Offline MIDI"}; }
  std::vector<std::string> OutputNames() override { return {}; }
  bool OpenInput(int device, const std::string&, std::string* error) override {
    if (device == 0) return true;
    if (error) *error = "no such device";
    return false;
  }
  void CloseInput(int) override {}
  bool OpenOutput(int, const std::string&, std::string* error) override {
    if (error) *error = "no such device";
    return false;
  }
  void CloseOutput(int) override {}
  SendResult Send(int, const uint8_t*, size_t) override { return SendResult::Closed; }
};

// Every stream output of the module tree sends one stream re-link, all with the same change id:
// each component and output section passes it on or rebuilds once.
void RelinkStreamOutputs(CInstCustom* module, int changeId, int depth = 0) {
  if (!module || depth > 1000) return;
  const int n = ModuleOps::GetComponentCount(module);
  for (int i = 0; i < n; ++i) {
    CInst* c = ModuleOps::GetComponentAt(module, i);
    if (!c) continue;
    for (int o = 0; o < c->GetOutputCount(); ++o)
      if (CInstOutput* out = c->Output(o); out && IsStreamConnType(out->GetType())) out->ReLink(changeId);
    if (CInstCustom* inner = ModuleOps::AsModule(c)) RelinkStreamOutputs(inner, changeId, depth + 1);
  }
}

// The host's side of exported plug-in mode for one block: under the engine lock, the buffer
// hooks, then the engine's per-sample routine over its sound process, frame by frame; the
// first two Mono Outs give the channels.
void RunPluginBlock(CSynth* engine, int frames, uint32_t* counter, float* left, float* right) {
  EngineLockGuard lock;
  engine->RunBufferHooks(frames);
  for (int f = 0; f < frames; ++f) {
    CSectionCode* code = engine->EngineCode();
    CSoundProcess* p = engine->m_pDefaultSoundProcess;
    uint8_t* data = (p && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(p) : nullptr;
    float v[2] = {0.0f, 0.0f};
    if (code && data) {
      code->RunSample(data, (*counter)++);
      for (size_t c = 0; c < 2 && c < engine->m_monoExtOutAddresses.size(); ++c)
        if (uint32_t a = static_cast<uint32_t>(engine->m_monoExtOutAddresses[c]))
          std::memcpy(&v[c], qv::exec::FromAddr32(a), 4);
    }
    left[f] = v[0];
    right[f] = v[1];
  }
}

std::string Fmt(double v) { return qvtool::JsonNumber(v); }

int Run(const std::vector<std::string>& args) {
  std::string schematic, out, midi;
  double seconds = -1;
  long rate = 44100, block = 256;
  bool haveSeconds = false;
  bool paced = false, plugin = false;
  std::vector<int64_t> relinks;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string v;
    char* end = nullptr;
    if (a == "--seconds") {
      if (!next(&v)) return Usage();
      seconds = std::strtod(v.c_str(), &end);
      if (!end || *end || !std::isfinite(seconds)) return Usage();
      haveSeconds = true;
    } else if (a == "--rate") {
      if (!next(&v)) return Usage();
      rate = std::strtol(v.c_str(), &end, 10);
      if (!end || *end) return Usage();
    } else if (a == "--block") {
      if (!next(&v)) return Usage();
      block = std::strtol(v.c_str(), &end, 10);
      if (!end || *end) return Usage();
    } else if (a == "--midi") {
      if (!next(&midi)) return Usage();
    } else if (a == "--paced") {
      paced = true;
    } else if (a == "--plugin") {
      plugin = true;
    } else if (a == "--relink-at") {
      if (!next(&v)) return Usage();
      long long f = std::strtoll(v.c_str(), &end, 10);
      if (!end || *end || v.empty() || f < 0) return Usage();
      relinks.push_back(f);
    } else if (a == "--lane-pass") {
      if (!next(&v) || (v != "on" && v != "pairs" && v != "off")) return Usage();
      lanepass::SetEnabled(v != "off");
      lanepass::SetStraight(v == "on");
    } else if (a == "--out") {
      if (!next(&out)) return Usage();
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else if (schematic.empty()) {
      schematic = a;
    } else {
      return Usage();
    }
  }
  if (schematic.empty() || out.empty() || !haveSeconds || !(seconds > 0) || rate < 1000 || rate > 192000 ||
      block < 1 || block > 32768)
    return Usage();
  const int64_t frames = static_cast<int64_t>(std::llround(seconds * double(rate)));

  std::vector<MidiItem> events;
  if (!midi.empty()) {
    // A regular file only: a FIFO or a device would block the render.
    std::string bytes, why;
    if (!qv::ReadRegularFile(midi, kMaxMidiFileBytes, bytes, &why)) {
      std::fprintf(stderr, "render: %s\n", why.c_str());
      return 1;
    }
    if (!ReadMidiData(std::vector<uint8_t>(bytes.begin(), bytes.end()), int(rate), &events, &why)) {
      std::fprintf(stderr, "render: %s: not a Standard MIDI File (%s)\n", midi.c_str(), why.c_str());
      return 1;
    }
  }

  std::sort(relinks.begin(), relinks.end());

  qv::SetMessageBoxesHeadless(true);
  qv::ScopedVirtualTimers timers;
  if (plugin) {
    RunningModeFlags::exported = true;
    RunningModeFlags::exportedProgram = false;
  }
  InitSymbolLibrary();
  LoadEngineSettings();  // "Internal" and the others act here as in the program
  qvtool::InstallOfflineDriver(int(rate), int(block));
  SetMidiBackend(std::make_unique<OfflineMidi>());

  auto engine = std::make_unique<CSynth>();
  engine->m_sampleRate = int(rate);
  // The audio roles the program's wiring gives the engine go back before the engine goes.
  struct Roles {
    CSynth* e;
    ~Roles() { qvtool::ReleaseWiredEngine(e); }
  } roles{engine.get()};
  SchematicDocument doc;
  RootDevices wired;
  try {
    // As the program opens it (its root's audio outputs wired to an ASIO Out), except in
    // plug-in mode, where the host is the render itself.
    doc = plugin ? LoadSchematicFile(schematic, engine.get()) : qvtool::LoadWiredAsProgram(schematic, engine.get(), &wired);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // An ASIO Out with no device chosen (one the wiring made) plays on the offline driver.
  if (auto* asioOut = dynamic_cast<CInstOptionSelector*>(engine->m_pAsioOut.load());
      !plugin && asioOut && asioOut->GetSelectedIndex() < 0 && asioOut->GetOptionCount() > 0)
    asioOut->ToggleOption(0);
  engine->m_loading = 0;
  engine->m_sampleRate = int(rate);
  if (plugin) {
    // The host hands the engine its block size, then the engine builds its own routines.
    engine->m_pluginBlockSize = int32_t(block);
    engine->RebuildStreams(true);
  }
  if (paced) engine->TriggerStartInsts();
  // Oscillators read the band-limited banks, which a worker fills after the load: the render
  // waits for them, so that its samples never depend on how fast the worker was.
  WaitForWaveTables();

  // The output file: a temporary beside OUT, synced and renamed over it at the end, so a
  // failed render leaves an old OUT whole.
  qv::ScopedIgnoreFileSizeSignal quiet;
  qv::SafeFileWriter target;
  if (!target.Open(out)) {
    std::fprintf(stderr, "render: %s\n", target.Error().c_str());
    return 1;
  }
  const std::string tmp = target.TempPath();
  SF_INFO info{};
  info.samplerate = int(rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* sf = sf_open(tmp.c_str(), SFM_WRITE, &info);
  if (!sf) {
    std::fprintf(stderr, "render: %s: cannot write (%s)\n", out.c_str(), sf_strerror(nullptr));
    return 1;
  }
  sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  auto fail = [&](const char* what) {
    sf_close(sf);
    target.Abort();
    std::fprintf(stderr, "render: %s: %s\n", out.c_str(), what);
    return 1;
  };

  const bool haveOut = plugin ? !engine->m_monoExtOuts.empty() : qvtool::StartOffline(engine.get());
  if (!haveOut)
    std::fprintf(stderr, plugin ? "render: warning: no Mono Out; writing silence\n"
                                : "render: warning: no ASIO Out on driver 0; writing silence\n");
  std::vector<float> hostLeft(plugin ? size_t(block) : 0), hostRight(plugin ? size_t(block) : 0);
  uint32_t hostCounter = 0;
  size_t nextRelink = 0;

  std::vector<float> inter(size_t(block) * 2);
  // Peak and RMS of the finite samples; samples that are NaN or infinite are counted apart, and
  // any of them makes the peak and the RMS NaN (a NaN among them) or infinite, never silence.
  double peak = 0, sumsq = 0;
  int64_t nanSamples = 0, infSamples = 0;
  int64_t voiceSamples = 0;
  double engineSeconds = 0;
  size_t nextEvent = 0;
  int index = 0;
  auto wallStart = std::chrono::steady_clock::now();
  for (int64_t done = 0; done < frames; done += block) {
    int64_t n = std::min<int64_t>(block, frames - done);
    if (paced) {
      const auto due = wallStart + std::chrono::microseconds(done * 1000000 / rate);
      while (std::chrono::steady_clock::now() < due) {
        SyncEventQueue::Instance().Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // MIDI due before the end of this block, as device MIDI from input device 0.
    while (nextEvent < events.size() && events[nextEvent].frame < done + block) {
      const MidiItem& item = events[nextEvent++];
      const auto& b = item.bytes;
      uint8_t st = b[0];
      if (st >= 0x80 && st < 0xF0) {
        engine->OnMidiShortMessage(0, st & 0xF0, st & 0x0F, b.size() > 1 ? b[1] : 0, b.size() > 2 ? b[2] : 0);
      } else if (st == 0xF0) {
        // System exclusive: the whole message, F0 to F7, with its time in milliseconds.
        engine->OnMidiLongMessage(0, b.data(), static_cast<uint32_t>(b.size()),
                                  static_cast<uint32_t>(item.frame * 1000 / rate));
      }
    }
    // Stream re-links due before the end of this block.
    if (nextRelink < relinks.size() && relinks[nextRelink] < done + block) {
      while (nextRelink < relinks.size() && relinks[nextRelink] < done + block) ++nextRelink;
      EngineLockGuard lock;
      if (CInst* root = ModuleOps::AsInst(engine->m_pRootModule))
        RelinkStreamOutputs(engine->m_pRootModule, root->NewChangeId());
    }
    // The stepped list holds a process once per lane it fills: each process counts once.
    int lanes = 0;
    if (StreamHooks().OccupiedLanes) {
      std::vector<CSoundProcess*> seen;
      for (CSoundProcess* p : engine->m_freedSoundProcesses) {
        if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
        seen.push_back(p);
        lanes += StreamHooks().OccupiedLanes(p);
      }
    }
    voiceSamples += n * lanes;
    const float* l = nullptr;
    const float* r = nullptr;
    if (haveOut && plugin) {
      auto t0 = std::chrono::steady_clock::now();
      RunPluginBlock(engine.get(), int(block), &hostCounter, hostLeft.data(), hostRight.data());
      engineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      l = hostLeft.data();
      r = hostRight.data();
    } else if (haveOut && qvtool::OfflineDriver::s_current) {
      auto t0 = std::chrono::steady_clock::now();
      qvtool::OfflineDriver::s_current->Pump(index, int(block));
      engineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      l = qvtool::OfflineDriver::s_current->Output(index, 0);
      r = qvtool::OfflineDriver::s_current->Output(index, 1);
      index ^= 1;
    }
    for (int64_t f = 0; f < n; ++f) {
      float a = l ? l[f] : 0.0f, c = r ? r[f] : 0.0f;
      inter[size_t(2 * f)] = a;
      inter[size_t(2 * f + 1)] = c;
      for (float s : {a, c}) {
        if (std::isnan(s)) {
          ++nanSamples;
        } else if (std::isinf(s)) {
          ++infSamples;
        } else {
          peak = std::max(peak, double(std::fabs(s)));
          sumsq += double(s) * s;
        }
      }
    }
    if (sf_writef_float(sf, inter.data(), n) != n) return fail("write failed");
    SyncEventQueue::Instance().Drain();
    timers->Advance(static_cast<uint64_t>(std::llround(double(block) * 1000.0 / double(rate))));
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  // Generated code held at the end of the run (whole pages of the arena's code range).
  size_t codeBytes = qv::exec::CodeBytesInUse();
  if (CSynth::s_driverState.load() == 2) engine->StopAsio(true);
  if (sf_close(sf) != 0) {
    target.Abort();
    std::fprintf(stderr, "render: %s: write failed\n", out.c_str());
    return 1;
  }
  if (!target.CommitPath()) {
    std::fprintf(stderr, "render: %s\n", target.Error().c_str());
    return 1;
  }
  // The message boxes of the load and the run (posted ones included), as eval reports them.
  qv::RunPostedCalls();
  std::string messages = "[";
  {
    auto boxes = qv::RecordedMessageBoxes();
    for (size_t k = 0; k < boxes.size(); ++k) {
      messages += (k ? ", " : "") + qvtool::JsonCodePageString(boxes[k].text);
      std::fprintf(stderr, "render: message: %s\n", boxes[k].text.c_str());
    }
  }
  messages += "]";
  double rms = frames > 0 ? std::sqrt(sumsq / double(frames * 2)) : 0.0;
  if (nanSamples > 0) peak = rms = std::nan("");
  else if (infSamples > 0) peak = rms = HUGE_VAL;
  std::string x = voiceSamples > 0 ? Fmt(engineSeconds * 1e9 / double(voiceSamples)) : "null";
  std::printf("{\"frames\":%lld,\"channels\":2,\"rate\":%ld,\"block\":%ld,\"peak\":%s,\"rms\":%s,\"nonfinite\":%lld,\"wall_s\":%s,"
              "\"voice_samples\":%lld,\"ns_per_voice_sample\":%s,\"code_bytes\":%zu,\"messages\":%s}\n",
              static_cast<long long>(frames), rate, block, Fmt(peak).c_str(), Fmt(rms).c_str(),
              static_cast<long long>(nanSamples + infSamples), Fmt(wall).c_str(),
              static_cast<long long>(voiceSamples), x.c_str(), codeBytes, messages.c_str());
  return 0;
}

}  // namespace

static qvtool::Command reg("render",
                           "SCHEMATIC --seconds S [--rate R] [--block N] [--midi FILE.mid] [--paced]\n"
                           "      [--lane-pass on|pairs|off] [--plugin] [--relink-at FRAME]... --out OUT.wav\n"
                           "      run the schematic offline through its ASIO Out, write a WAV and one JSON line\n"
                           "      (with the message boxes posted)",
                    "#1 --seconds=num! --rate=int --block=int --midi=text --paced --lane-pass=text --plugin --relink-at=int:0: --out=text!", &Run);
