// qvtool play SCHEMATIC --seconds S [--jack N | --alsa N] [--trigger CAPTION:INPUT]... [--json]
//   loads the schematic in stand-alone mode as the program opens it (its root's audio and MIDI
//   connectors wired to the devices, WireRootDevices), ticks option N on its ASIO Out (--jack) or
//   Direct Sound Out (--alsa), runs the main loop for S seconds (the triggers fire after
//   min(0.3 s, S / 2)), stops the driver and reports the driver figures, the message boxes
//   and every component's pulled output values. Exit 1 when the schematic does not load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/schematicdoc.h"
#include "audio/asiohost.h"
#include "audio/audioout.h"
#include "audio/dsound.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "qvtool.h"
#include "jsontext.h"
#include "offline.h"
#include "runloop.h"

namespace {

std::string Number(double v) { return qvtool::JsonNumber(v); }

void Walk(CInstCustom* m, std::vector<CInst*>& out) {
  int n = ModuleOps::GetComponentCount(m);
  for (int i = 0; i < n; ++i) {
    CInst* c = ModuleOps::GetComponentAt(m, i);
    if (!c) continue;
    out.push_back(c);
    if (CInstCustom* sub = ModuleOps::AsModule(c)) Walk(sub, out);
  }
}

std::string PulledValue(CInst* c, int out) {
  CInstOutput* o = c->Output(out);
  if (!o) return "null";
  int id = c->NewChangeId();
  switch (o->GetType()) {
    case ConnType::Int: return std::to_string(c->R2L_GetInt(id, out));
    case ConnType::Float: return Number(c->R2L_GetFloat(id, out));
    case ConnType::Boolean: return c->R2L_GetBoolean(id, out) ? "true" : "false";
    case ConnType::String: return qvtool::JsonCodePageString(c->R2L_GetString(id, out));
    case ConnType::StringArray: {
      CStringArray* a = c->R2L_GetStringArray(id, out);
      return a ? qvtool::JsonCodePageList(*a) : "null";
    }
    case ConnType::IntArray: {
      CIntArray* a = c->R2L_GetIntArray(id, out);
      if (!a) return "null";
      std::string s = "[";
      for (size_t i = 0; i < a->size(); ++i) s += (i ? ", " : "") + std::to_string((*a)[i]);
      return s + "]";
    }
    case ConnType::FloatArray: {
      CFloatArray* a = c->R2L_GetFloatArray(id, out);
      if (!a) return "null";
      std::string s = "[";
      for (size_t i = 0; i < a->size(); ++i) s += (i ? ", " : "") + Number((*a)[i]);
      return s + "]";
    }
    default: return "null";
  }
}

// Ticks option n on a single-selection list (after clearing another selection).
void Tick(CInstOptionSelector* s, int n) {
  int cur = s->GetSelectedIndex();
  if (cur == n) return;
  if (cur >= 0) s->ToggleOption(cur);
  s->ToggleOption(n);
}

int RunPlay(const std::vector<std::string>& args) {
  std::string file;
  double seconds = 1.0;
  bool json = false;
  int jack = -1, alsa = -1;
  std::vector<std::string> triggers;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") json = true;
    else if (a == "--seconds" && i + 1 < args.size()) seconds = std::strtod(args[++i].c_str(), nullptr);
    else if (a == "--jack" && i + 1 < args.size()) jack = int(std::strtol(args[++i].c_str(), nullptr, 10));
    else if (a == "--alsa" && i + 1 < args.size()) alsa = int(std::strtol(args[++i].c_str(), nullptr, 10));
    else if (a == "--trigger" && i + 1 < args.size()) triggers.push_back(args[++i]);
    else file = a;
  }
  if (jack >= 0 && alsa >= 0) return qvtool::Misuse("--jack and --alsa cannot both be given");
  for (const std::string& t : triggers)
    if (!qvtool::TriggerSyntaxOk(t)) return qvtool::Misuse("--trigger takes CAPTION:INPUT with INPUT a whole number, not \"" + t + "\"");
  qv::SetMessageBoxesHeadless(true);
  qv::EnsureApplication();
  InitSymbolLibrary();
  LoadEngineSettings();  // "Internal" and the others act here as in the program
  RunningModeFlags::exported = false;
  RunningModeFlags::exportedProgram = false;
  RunningModeFlags::partnerHost = 0;
  int status = 0;
  {
    CSynth engine;
    // The audio roles the program's wiring gives the engine go back before the engine goes.
    struct Roles {
      CSynth* e;
      ~Roles() { qvtool::ReleaseWiredEngine(e); }
    } roles{&engine};
    RootDevices wired;
    try {
      // As the program opens it: the root's audio outputs wired to the ASIO Out and the Direct
      // Sound Out (made when the file has none), which the options tick.
      qvtool::LoadWiredAsProgram(file, &engine, &wired);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      status = 1;
    }
    if (status == 0) {
      engine.m_loading = 0;
      std::vector<CInst*> all;
      Walk(engine.m_pRootModule, all);
      // A trigger that names no component ends the call before anything plays.
      if (!qvtool::TriggersFound(all, triggers, "play")) status = 1;
      auto* asioOut = dynamic_cast<CInstAsioOut*>(engine.m_pAsioOut.load());
      auto* dsOut = dynamic_cast<CInstDirectSoundOut*>(engine.m_pDirectSoundOut.load());
      std::string driver = "none", device;
      if (status != 0) {
        // a trigger named no component: no driver is ticked
      } else if (jack >= 0) {
        if (!asioOut || jack >= asioOut->GetOptionCount()) {
          std::fprintf(stderr, "play: no ASIO Out option %d\n", jack);
          status = 1;
        } else {
          Tick(asioOut, jack);
          if (asioOut->GetSelectedIndex() == jack && CSynth::s_driverState.load() == 2) {
            driver = "jack";
            device = asioOut->GetOptionText(jack);
          }
        }
      } else if (alsa >= 0) {
        if (!dsOut || alsa >= dsOut->GetOptionCount()) {
          std::fprintf(stderr, "play: no Direct Sound Out option %d\n", alsa);
          status = 1;
        } else {
          Tick(dsOut, alsa);
          if (dsOut->GetSelectedIndex() == alsa && CSynth::s_driverState.load() == 1) {
            driver = "alsa";
            device = dsOut->GetOptionText(alsa);
          }
        }
      } else if (CSynth::s_driverState.load() == 2) {
        engine.StartAsio(false);
        driver = "jack";
      } else if (CSynth::s_driverState.load() == 1) {
        driver = "alsa";
      }
      // An option that does not exist ends the call: nothing is run or reported as played.
      if (status == 0) {
        qvtool::RunWithTriggers(engine, all, triggers, seconds, "play");
        // Figures of the driver before it stops.
        // "buffers": the stream's number of device buffers (the latency rule of the Direct
        // Sound stream; 0 for a driver without one); "processed": the buffers run.
        int rate = engine.m_sampleRate, frames = 0, timerMs = 0, underflows = 0;
        long long buffers = 0, processed = 0, xruns = 0;
        if (driver == "jack") {
          rate = int(GetAsioSampleRate());
          frames = GetAsioBufferSize();
          processed = frames > 0 ? AsioSamplePosition() / frames : 0;
          xruns = AsioXrunCount();
        } else if (driver == "alsa") {
          auto st = CDirectSound::GetStreamStats(CDXLMain::CurrentStream());
          rate = int(CDXLMain::GetSampleRate());
          frames = int(st.framesPerBuffer);
          buffers = st.numberOfBuffers;
          processed = st.framesPerBuffer ? (long long)(st.frameCount / st.framesPerBuffer) : 0;
          timerMs = int(st.timerPeriodMs);
          underflows = st.underflows;
        }
        float cpu = engine.m_cpuLoad;
        // The components' outputs are read while the outputs keep their selections (the ASIO
        // Out's Code text carries its "Buffer=" line only then); the driver stops after.
        std::string comps;
        {
          GuiLockGuard gui(&engine);
          bool first = true;
          for (CInst* c : all) {
            if (ModuleOps::AsModule(c)) continue;
            comps += first ? "" : ", ";
            first = false;
            comps += "{\"type\": " + std::to_string(c->GetTypeId()) + ", \"caption\": " +
                     qvtool::JsonCodePageString(c->GetCaption()) + ", \"outputs\": [";
            for (int i = 0; i < c->GetOutputCount(); ++i) comps += (i ? ", " : "") + PulledValue(c, i);
            comps += "]}";
          }
        }
        if (CSynth::s_driverState.load() == 2) engine.StopAsio(true);
        if (CSynth::s_driverState.load() == 1) engine.StopDirectSound(true);
        qv::RunPostedCalls();
        std::vector<std::string> boxes;
        for (const auto& b : qv::RecordedMessageBoxes()) boxes.push_back(b.text);
        std::string o = "{\"driver\": " + qvtool::JsonCodePageString(driver) + ", \"device\": " +
                        qvtool::JsonCodePageString(device) + ", \"rate\": " + std::to_string(rate) +
                        ", \"frames\": " + std::to_string(frames) + ", \"buffers\": " + std::to_string(buffers) +
                        ", \"processed\": " + std::to_string(processed) + ", \"timerMs\": " + std::to_string(timerMs) +
                        ", \"xruns\": " + std::to_string(xruns) + ", \"underflows\": " + std::to_string(underflows) +
                        ", \"cpuLoad\": " + Number(cpu) + ", \"messages\": " + qvtool::JsonCodePageList(boxes) +
                        ", \"components\": [" + comps + "]}";
        if (json)
          std::printf("%s\n", o.c_str());
        else
          std::printf("driver %s (%s), %d Hz, %d frames, %lld buffers, %lld processed, %lld xruns, %d underflows\n",
                      driver.c_str(), device.c_str(), rate, frames, buffers, processed, xruns, underflows);
      }
    }
  }
  return status;
}

qvtool::Command play("play",
                     "SCHEMATIC --seconds S [--jack N | --alsa N] [--trigger CAPTION:INPUT]... [--json]\n"
                     "      load in stand-alone mode, tick option N on its ASIO Out / Direct Sound Out, run, report",
                     "#1 --seconds=num:0:1000000 --jack=int:0:1000000 --alsa=int:0:1000000 --trigger=text --json",
                     &RunPlay);

}  // namespace
