// qvtool code SCHEMATIC PATH [--source TEXT | --source-file F] [--compile-as-you-type] [--save OUT]
//   [--version V]
// Loads a schematic as eval does and reports the code component at PATH (eval's "I/J" form).
// A given source goes the edit road: typed into the editor (OnEditorChange), then the edit
// ends with the schematic window's undoable code change (ActChangeCode).
// Output: one JSON object (mode, texts, DSP message, connectors, code object, engine flags).
// Exit 0; 1 load failure; 2 bad argument.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "platform/runmode.h"
#include "compiler/code.h"
#include "compiler/lang/dspcode.h"
#include "compiler/lang/eventcode.h"
#include "components/code/codeedit.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "core/syncevent.h"
#include "editor/actions.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/archive.h"
#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/textfile.h"
#include "jsontext.h"
#include "qvtool.h"
#include "platform/safefile.h"

namespace {

using qvtool::JsonCodePageString;

// Walks the path part by part from root: "2/0" takes child 2 of the root and then child 0 of that.
// Returns null with *error set when a part names no component or when something on the way is not
// a module; on success *error is left alone.
CInst* Resolve(CInstCustom* root, const std::string& path, std::string* error) {
  CInst* cur = root;
  size_t p = 0;
  // The test is <= so that an empty last part is still looked up: for "2/" the second round starts
  // at p = 2, the length of the path, and searches for a child with an empty caption.
  while (p <= path.size()) {
    const size_t slash = path.find('/', p);
    const std::string part = path.substr(p, slash == std::string::npos ? std::string::npos : slash - p);
    if (!cur || !cur->IsModule()) {
      *error = "not a module on the way: " + path;
      return nullptr;
    }
    auto& kids = static_cast<CInstCustom*>(cur)->Contents().m_children;
    CInst* found = nullptr;
    // A part made of digits alone is an index and nothing else, so a component captioned "12"
    // cannot be reached by its caption. An index past the end leaves found null and is reported
    // below.
    if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
      const size_t k = std::strtoul(part.c_str(), nullptr, 10);
      if (k < kids.size()) found = kids[k];
    } else {
      // Captions are held in the code page, so the UTF-8 part is converted before comparing. The
      // loop does not stop at a match: among children with the same caption the last one wins.
      for (CInst* c : kids)
        if (c->GetCaption() == qv::Utf8ToCodePage(part)) found = c;
    }
    if (!found) {
      *error = "no component at: " + path;
      return nullptr;
    }
    cur = found;
    if (slash == std::string::npos) break;
    p = slash + 1;
  }
  return cur;
}

// The three vectors run in parallel and must have the same length; labels sets the number of
// rounds.
std::string Connectors(const std::vector<std::string>& labels, const std::vector<int>& types,
                       const std::vector<int>& links) {
  std::string s = "[";
  for (size_t i = 0; i < labels.size(); ++i)
    s += std::string(i ? ", " : "") + "{\"label\": " + JsonCodePageString(labels[i]) +
         ", \"type\": " + std::to_string(types[i]) + ", \"links\": " + std::to_string(links[i]) + "}";
  return s + "]";
}

// A name without a matching type is printed with type 0, so types may be shorter than names.
std::string Declared(const std::vector<std::string>& names, const std::vector<uint16_t>& types) {
  std::string s = "[";
  for (size_t i = 0; i < names.size(); ++i)
    s += std::string(i ? ", " : "") + "[" + JsonCodePageString(names[i]) + ", " +
         std::to_string(i < types.size() ? types[i] : 0) + "]";
  return s + "]";
}

std::string Report(CInstCodeEdit* c, CSynth* engine) {
  std::string message = "null";
  // The message is worked out afresh from the current source. In mode 2 the source is compiled and
  // the last result read straight afterwards; in mode 3 the event code check returns the problem
  // text. In other modes, or without a problem, the string stays null. It is already JSON, so it
  // goes into the output without more quoting.
  if (c->Mode() == 2) {
    CompileDspCode(c->Source());
    const DspCompileResult& r = GetLastDspCompileResult();
    if (!r.ok) message = JsonCodePageString(r.message);
  } else if (c->Mode() == 3) {
    const std::string problem = EventCodeProblem(c->Source());
    if (!problem.empty()) message = JsonCodePageString(problem);
  }
  std::vector<std::string> labels;
  std::vector<int> types, links;
  for (int i = 0; i < c->GetInputCount(); ++i) {
    labels.push_back(c->Input(i)->GetLabel());
    types.push_back(c->Input(i)->GetType());
    links.push_back(c->Input(i)->GetLinkCount());
  }
  const std::string inputs = Connectors(labels, types, links);
  labels.clear(), types.clear(), links.clear();
  for (int i = 0; i < c->GetOutputCount(); ++i) {
    labels.push_back(c->Output(i)->GetLabel());
    types.push_back(c->Output(i)->GetType());
    links.push_back(c->Output(i)->GetLinkCount());
  }
  const std::string outputs = Connectors(labels, types, links);
  std::string code = "null";
  // A component without a code object reports "code" as null; otherwise its four stage sizes,
  // declared connectors and variables with their addresses are listed.
  if (CCode* k = c->Code()) {
    code = "{\"stages\": [";
    for (int i = 0; i < 4; ++i) code += std::string(i ? ", " : "") + std::to_string(k->GetStageSize(i));
    code += "], \"inputs\": " + Declared(k->m_inputNames, k->m_inputTypes) +
            ", \"outputs\": " + Declared(k->m_outputNames, k->m_outputTypes) + ", \"vars\": [";
    for (size_t i = 0; i < k->Vars().size(); ++i)
      code += std::string(i ? ", " : "") + "[" + JsonCodePageString(k->Vars()[i]->GetName()) + ", " +
              std::to_string(k->Vars()[i]->GetAddress()) + "]";
    code += "]}";
  }
  // Without client lists the pointer is null and both flags print as 0, so zeros do not prove that
  // the lists exist.
  const uint8_t* f = engine->m_pClientLists ? engine->m_pClientLists->m_flags : nullptr;
  const std::string size =
      "\"width\": " + qvtool::JsonNumber(c->Width(), 6) + ", \"height\": " + qvtool::JsonNumber(c->Height(), 6);
  return "{\"mode\": " + std::to_string(c->Mode()) + ", \"source\": " + JsonCodePageString(c->Source()) +
         ", \"assembly\": " + JsonCodePageString(c->AssemblyText()) + ", \"message\": " + message +
         ", \"codeLoaded\": " + (c->CodeLoaded() ? "true" : "false") + ", " + size +
         ", \"streamType\": " + std::to_string(c->StreamType()) + ", \"inputs\": " + inputs +
         ", \"outputs\": " + outputs + ", \"spareInputs\": " + std::to_string(c->SpareInputs().size()) +
         ", \"spareOutputs\": " + std::to_string(c->SpareOutputs().size()) + ", \"code\": " + code +
         ", \"flags\": [" + std::to_string(f ? f[1] : 0) + ", " + std::to_string(f ? f[2] : 0) + "]}\n";
}

int Usage(const char* what) {
  return qvtool::Misuse(what);
}

// Largest --source-file read.
constexpr size_t kMaxSourceFileBytes = size_t(16) << 20;

// Reads the arguments, sets up the process-wide modes, loads the schematic, finds the component,
// applies the edit if a source was given, saves if asked, and reports last. The report and the
// saved file therefore both show the state after the edit.
int RunCode(const std::vector<std::string>& args) {
  std::string file, path, save;
  std::string source;
  bool haveSource = false, asYouType = false;
  int version = 115;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--source" && i + 1 < args.size()) {
      // Text from the command line is converted from UTF-8 to the code page, whereas the bytes of
      // a --source-file are not converted here. If both options are given, the later one replaces
      // the text of the earlier.
      source = qv::Utf8ToCodePage(args[++i]);
      haveSource = true;
    } else if (a == "--source-file" && i + 1 < args.size()) {
      // A regular file of bounded size only: a FIFO or a device would block or never end.
      std::string error;
      if (!qv::ReadRegularFile(args[++i], kMaxSourceFileBytes, source, &error)) {
        std::fprintf(stderr, "qvtool code: %s\n", error.c_str());
        return 2;
      }
      haveSource = true;
    } else if (a == "--version" && i + 1 < args.size()) {
      char* end = nullptr;
      version = int(std::strtol(args[++i].c_str(), &end, 10));
      // Trailing characters, as in "115x", leave *end nonzero, and an empty value parses as 0 and
      // fails the lower bound. The index has already moved on, so args[i] is the value and not the
      // option.
      if (*end || version < 1) return Usage(("bad --version " + args[i]).c_str());
    } else if (a == "--compile-as-you-type") {
      asYouType = true;
    } else if (a == "--save" && i + 1 < args.size()) {
      save = args[++i];
    } else if (a.rfind("--", 0) != 0 && file.empty()) {
      // The first word without leading dashes is the schematic and the second the path. A third
      // one, or an option whose value is missing at the end of the line, falls through to the
      // unknown-argument branch.
      file = a;
    } else if (a.rfind("--", 0) != 0 && path.empty()) {
      path = a;
    } else {
      return Usage(("unknown argument " + a).c_str());
    }
  }
  if (file.empty() || path.empty()) return Usage("a schematic and a path are needed");

  qv::SetMessageBoxesHeadless(true);
  // Declared before the engine, so that the engine is destroyed first on the early returns as well
  // as on the normal way out.
  qv::ScopedVirtualTimers timers;
  SyncEventQueue::Instance().StartTimer();
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  InitSymbolLibrary();
  // Written whether or not the option was given, so a value already in the settings does not
  // decide how this run behaves.
  qv::GetAppSettings().compileAsYouType = asYouType;
  auto engine = std::make_unique<CSynth>();
  std::error_code ec;
  // The error_code overload reports failure without throwing; the path is then empty and the load
  // below still goes ahead with the name as given.
  engine->m_filePath = std::filesystem::absolute(file, ec).string();
  SchematicDocument doc;
  try {
    doc = LoadSchematicFile(file, engine.get(), version);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::string error;
  CInst* c = Resolve(engine->m_pRootModule, path, &error);
  // A dynamic_cast of null is null, so one test covers both a path that leads nowhere and a
  // component of another class. An empty error string tells the second case from the first.
  auto* code = dynamic_cast<CInstCodeEdit*>(c);
  if (!code) return Usage(error.empty() ? ("not a code component: " + path).c_str() : error.c_str());
  engine->TriggerStartInsts();
  // Runs the calls posted so far before the edit, so that they do not mix with those the edit
  // posts itself.
  qv::RunPostedCalls();
  if (haveSource) {
    // The old text has to be copied before the editor is touched, because the action needs the
    // text from before the change.
    const std::string old = code->Source();
    {
      GuiLockGuard gui(engine.get());
      code->Editor().SetText(source, false);
      code->OnEditorChange();
    }
    // The new text is read back from the editor and not taken from source, so the action records
    // what the editor holds. The blocks on either side keep the locks apart: the GUI lock is
    // released before the engine lock is taken, and both are gone when the posted calls run.
    std::unique_ptr<ActPropertyValue> act(MakeActChangeCode(nullptr, InstRef(code), old, code->Editor().GetText()));
    {
      EngineLockGuard lock;
      act->Do();
    }
    qv::RunPostedCalls();
  }
  if (!save.empty()) {
    qv::CMemFile mem;
    SaveSchematicStream(mem, engine.get(), engine->m_pRootModule, doc.header, false);
    std::string why;
    // The schematic is first written to memory in full, and only then is the file replaced. A
    // failure here exits with 1 and prints no JSON.
    if (!qv::ReplaceFileContents(save, mem.data(), size_t(mem.GetLength()), &why)) {
      std::fprintf(stderr, "qvtool code: %s\n", why.c_str());
      return 1;
    }
  }
  const std::string out = Report(code, engine.get());
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The report must be finished by now: code points into the engine and dangles after this line.
  engine.reset();
  return 0;
}

qvtool::Command regCode("code",
                        "SCHEMATIC PATH [--source TEXT | --source-file F] [--compile-as-you-type] [--save OUT] [--version V]   "
                        "a code component's texts, connectors and code (after an edit)",
                    "#2 --source=text --source-file=text --compile-as-you-type --save=text --version=int:1:1000000", &RunCode);

}  // namespace
