// MIDI devices from the command line:
//   midi-devices [--json]   the back end in use and the input and output devices;
//   midi-run SCHEMATIC --seconds S [--in NAME]... [--out NAME]... [--trigger CAPTION:INPUT]... [--json]
//     loads the schematic in stand-alone mode (its MIDI In / MIDI Out open their saved devices),
//     ticks the named devices on its first MIDI In and MIDI Out, runs the main loop for S seconds (the triggers fire once the devices
//     have had a moment to connect: after min(0.3 s, S / 2)) and reports the traffic and
//     every component's pulled output values.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/schematicdoc.h"
#include "audio/midicomponents.h"
#include "audio/mididevices.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "qvtool.h"
#include "jsontext.h"
#include "runloop.h"

namespace {

// Lists the MIDI devices, or loads a schematic, ticks devices on its first MIDI In and MIDI Out,
// runs it for a set time and reports traffic and output values. RunSchematic flattens the module
// tree once with Walk, and that one list serves the trigger check, the search for the two
// selectors, the run and the final report. Names returns lists whose positions are device indices,
// which OptionOf turns into selector options. Devices are ticked before the run, the counters are
// read after it, and the device layer is shut down last, once the engine is gone.
std::vector<std::string> Names(bool input) {
  std::vector<std::string> names;
  int count = input ? MidiInDeviceCount() : MidiOutDeviceCount();
  for (int i = 0; i < count; ++i) {
    std::string n;
    // Both branches push, so a device whose name cannot be read still takes up its place. Position
    // i therefore stays device index i; dropping an unreadable device 0 would make device 1 answer
    // to option 0.
    if (input ? MidiInDeviceName(i, &n) : MidiOutDeviceName(i, &n)) names.push_back(n);
    else names.push_back(n);
  }
  return names;
}

int RunDevices(const std::vector<std::string>& args) {
  bool json = false;
  for (const auto& a : args) json = json || a == "--json";
  std::vector<std::string> in = Names(true), out = Names(false);
  // The JSON form goes through the code page helpers, while the text form prints the bytes of the
  // names as they are.
  if (json) {
    std::printf("{\"api\": %s, \"inputs\": %s, \"outputs\": %s}\n", qvtool::JsonCodePageString(MidiApiName()).c_str(), qvtool::JsonCodePageList(in).c_str(),
                qvtool::JsonCodePageList(out).c_str());
  } else {
    std::printf("api: %s\n", MidiApiName().c_str());
    for (size_t i = 0; i < in.size(); ++i) std::printf("input %zu: %s\n", i, in[i].c_str());
    for (size_t i = 0; i < out.size(); ++i) std::printf("output %zu: %s\n", i, out[i].c_str());
    if (in.empty() && out.empty()) std::printf("<no devices>\n");
  }
  ShutdownMidiDevices();
  return 0;
}

// Components of the tree, depth first, modules included.
void Walk(CInstCustom* m, std::vector<CInst*>& out) {
  int n = ModuleOps::GetComponentCount(m);
  for (int i = 0; i < n; ++i) {
    CInst* c = ModuleOps::GetComponentAt(m, i);
    if (!c) continue;
    // A component is added before its own children, so "first" in this list means first in
    // depth-first order: children A, M (holding B) and C come out as A, M, B, C.
    out.push_back(c);
    if (CInstCustom* sub = ModuleOps::AsModule(c)) Walk(sub, out);
  }
}

// Pulls one output under a fresh change id and returns it as JSON text ready to paste into the
// report. A missing output, a null array and a type without a case here come out as null, so the
// caller needs no error path.
std::string PulledValue(CInst* c, int out) {
  CInstOutput* o = c->Output(out);
  if (!o) return "null";
  int id = c->NewChangeId();
  switch (o->GetType()) {
    case ConnType::Int: return std::to_string(c->R2L_GetInt(id, out));
    case ConnType::Float: return qvtool::JsonNumber(c->R2L_GetFloat(id, out));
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
    default: return "null";
  }
}

// The option of a device name on a selector: device index + offset, or -1.
int OptionOf(const std::vector<std::string>& names, const std::string& name, int offset) {
  // The first match wins when two devices share a name. With offset 2, a name found at position 1
  // gives option 3.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i) + offset;
  return -1;
}

int RunSchematic(const std::vector<std::string>& args) {
  std::string file;
  double seconds = 1.0;
  bool json = false;
  std::vector<std::string> ins, outs, triggers;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") json = true;
    else if (a == "--seconds" && i + 1 < args.size()) seconds = std::atof(args[++i].c_str());
    else if (a == "--in" && i + 1 < args.size()) ins.push_back(args[++i]);
    else if (a == "--out" && i + 1 < args.size()) outs.push_back(args[++i]);
    else if (a == "--trigger" && i + 1 < args.size()) triggers.push_back(args[++i]);
    else file = a;
  }
  if (file.empty()) {
    return qvtool::Misuse("SCHEMATIC is missing");
  }
  // Checked before the engine is built, so a mistyped trigger costs no load and opens no device.
  for (const std::string& t : triggers)
    if (!qvtool::TriggerSyntaxOk(t)) return qvtool::Misuse("--trigger takes CAPTION:INPUT with INPUT a whole number, not \"" + t + "\"");
  // With no one to answer a message box, the boxes are recorded instead; their texts are read back
  // after the run for the "messages" list.
  qv::SetMessageBoxesHeadless(true);
  qv::EnsureApplication();
  InitSymbolLibrary();
  RunningModeFlags::exported = false;  // stand-alone mode
  RunningModeFlags::exportedProgram = false;
  RunningModeFlags::partnerHost = 0;
  int status = 0;
  {
    // The engine lives in this inner block so that it is destroyed before ShutdownMidiDevices is
    // called below.
    CSynth engine;
    try {
      LoadSchematicFile(file, &engine);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      // A failed load skips the whole run but still reaches the device shutdown at the end.
      status = 1;
    }
    if (status == 0) {
      std::vector<CInst*> all;
      Walk(engine.m_pRootModule, all);
      // A trigger that names no component, a device that could not be ticked: the run is
      // reported and the call ends with status 1.
      if (!qvtool::TriggersFound(all, triggers, "midi-run")) status = 1;
      CInstXMidiIn* midiIn = nullptr;
      CInstXMidiOut* midiOut = nullptr;
      for (CInst* c : all) {
        // The type id picks the candidate and the cast confirms it. If the cast fails the pointer
        // stays null, so the search goes on to the next component with that id.
        if (!midiIn && c->GetTypeId() == 144) midiIn = dynamic_cast<CInstXMidiIn*>(c);
        if (!midiOut && c->GetTypeId() == 330) midiOut = dynamic_cast<CInstXMidiOut*>(c);
      }
      std::vector<std::string> inNames = Names(true), outNames = Names(false);
      std::vector<std::string> inTicked, outTicked;
      for (const std::string& n : ins) {
        int opt = OptionOf(inNames, n, CInstXMidiIn::DeviceOptionOffset());
        // ToggleOption flips the tick, so an option already selected must be left alone. A device
        // named twice, or one the schematic already had ticked, would otherwise be switched off.
        if (midiIn && opt >= 0 && !midiIn->IsSelected(opt)) midiIn->ToggleOption(opt);
        // Covers both reasons for failure, no MIDI In component and an unknown device name. The
        // run goes on and only the exit status records it.
        if (!midiIn || opt < 0) {
          std::fprintf(stderr, "midi-run: input %s not ticked\n", n.c_str());
          status = 1;
        }
      }
      for (const std::string& n : outs) {
        int opt = OptionOf(outNames, n, CInstXMidiOut::DeviceOptionOffset());
        if (midiOut && opt >= 0 && !midiOut->IsSelected(opt)) midiOut->ToggleOption(opt);
        if (!midiOut || opt < 0) {
          std::fprintf(stderr, "midi-run: output %s not ticked\n", n.c_str());
          status = 1;
        }
      }
      // The devices ticked now: the named ones and those the schematic's selection opened.
      for (size_t i = 0; midiIn && i < inNames.size(); ++i)
        if (midiIn->IsSelected(static_cast<int>(i) + CInstXMidiIn::DeviceOptionOffset())) inTicked.push_back(inNames[i]);
      for (size_t i = 0; midiOut && i < outNames.size(); ++i)
        if (midiOut->IsSelected(static_cast<int>(i) + CInstXMidiOut::DeviceOptionOffset()))
          outTicked.push_back(outNames[i]);
      qvtool::RunWithTriggers(engine, all, triggers, seconds, "midi-run");
      MidiDeliveryIdle(1000);
      std::vector<std::string> boxes;
      for (const auto& b : qv::RecordedMessageBoxes()) boxes.push_back(b.text);
      // A reference to the live counters, not a snapshot: each load() reads the value as it stands
      // at that moment, including the second reads for the text form.
      MidiCounters& k = GetMidiCounters();
      std::string o = "{\"api\": " + qvtool::JsonCodePageString(MidiApiName()) + ", \"in\": " + qvtool::JsonCodePageList(inTicked) +
                      ", \"out\": " + qvtool::JsonCodePageList(outTicked) + ", \"delivered\": " + std::to_string(k.delivered.load()) +
                      ", \"dropped\": {\"malformed\": " + std::to_string(k.malformed.load()) +
                      ", \"system\": " + std::to_string(k.system.load()) + ", \"unsent\": " +
                      std::to_string(k.unsent.load()) + ", \"full\": " + std::to_string(k.full.load()) +
                      "}, \"messages\": " + qvtool::JsonCodePageList(boxes) + ", \"components\": [";
      {
        // The pulls run under the GUI lock, which the closing brace releases before anything is
        // printed.
        GuiLockGuard gui(&engine);
        bool first = true;
        for (CInst* c : all) {
          // Modules are in the list so that Walk can go through them, but only their contents are
          // reported, as entries of their own.
          if (ModuleOps::AsModule(c)) continue;
          o += first ? "" : ", ";
          first = false;
          o += "{\"type\": " + std::to_string(c->GetTypeId()) + ", \"caption\": " + qvtool::JsonCodePageString(c->GetCaption()) +
               ", \"outputs\": [";
          // Array position equals output index, because an output that cannot be pulled still adds
          // a null.
          for (int i = 0; i < c->GetOutputCount(); ++i) o += (i ? ", " : "") + PulledValue(c, i);
          o += "]}";
        }
      }
      o += "]}";
      // The full report, pulls included, is built in both cases; the text form prints just a
      // summary line.
      if (json) {
        std::printf("%s\n", o.c_str());
      } else {
        std::printf("api %s, delivered %llu, unsent %llu, full %llu\n", MidiApiName().c_str(),
                    static_cast<unsigned long long>(k.delivered.load()),
                    static_cast<unsigned long long>(k.unsent.load()), static_cast<unsigned long long>(k.full.load()));
      }
      // The devices close before the engine goes.
      OpenEngineMidiDevices(nullptr);
    }
  }
  ShutdownMidiDevices();
  return status;
}

qvtool::Command devices("midi-devices", "[--json]  the MIDI back end and its input and output devices",
                    "--json", &RunDevices);
// The last string lists the options that RunSchematic parses, so an option added to one belongs in
// the other.
qvtool::Command run("midi-run",
                    "SCHEMATIC --seconds S [--in NAME]... [--out NAME]... [--trigger CAPTION:INPUT]... [--json]\n"
                    "      load in stand-alone mode, tick devices on the first MIDI In / MIDI Out, run, report",
                    "#1 --seconds=num:0:1000000 --in=text --out=text --trigger=text --json", &RunSchematic);

}  // namespace
