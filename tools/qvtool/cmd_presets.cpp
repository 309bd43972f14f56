// qvtool presets FILE [--manager PATH] [--program K] [--load IN] [--save OUT] [--current]
//                     [--order] [--names TEXT] [--write SCHEMATIC]
// Loads a schematic into an engine by the whole load road, finds a preset manager (the
// root's, else the first in the tree), selects program K, loads a preset text file, saves
// one (through a Preset Text File placed beside the manager for the run; --current,
// --order and --names stand for its inputs 3, 4 and 5), builds the parameter list and
// prints the manager and its parameters as JSON. --write saves the plain archive after
// the run. PATH: child indices or captions separated by "/". Errors: stderr, exit 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/instpath.h"
#include "modules/presetfile.h"
#include "modules/presets.h"
#include "platform/archive.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "qvtool.h"
#include "jsontext.h"
#include "platform/safefile.h"

namespace {

// Thrown by the argument parser, Resolve, Beside and Run itself, and caught only in Run. It has no
// std::exception base, so it needs its own catch clause: while arguments are parsed it becomes a
// misuse result, later its text goes to stderr and the call returns 1.
struct Failure {
  std::string text;
};

// Takes code page text and converts it to UTF-8 before escaping. The loop variable is unsigned so
// that bytes from 0x80 up pass through as they are; as negative chars they would fall into the
// control character branch and break multi-byte sequences.
std::string Json(const std::string& cp) {
  const std::string s = qv::CodePageToUtf8(cp);
  std::string o = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      o += '\\';
      o += char(ch);
    } else if (ch < 0x20) {
      // Backslash, u, four hex digits and the terminator take 7 bytes, so 8 are enough.
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", ch);
      o += b;
    } else {
      o += char(ch);
    }
  }
  return o + "\"";
}

std::string Num(float f) { return qvtool::JsonNumber(f); }

// The separator goes before each element but the first, so an empty vector gives "[]".
std::string Floats(const std::vector<float>& v) {
  std::string o = "[";
  for (size_t i = 0; i < v.size(); ++i) o += (i ? ", " : "") + Num(v[i]);
  return o + "]";
}

std::string Texts(const std::vector<std::string>& v) {
  std::string o = "[";
  for (size_t i = 0; i < v.size(); ++i) o += (i ? ", " : "") + Json(v[i]);
  return o + "]";
}

// GetPath's indices are written last to first, so {2, 0, 5} prints as [5, 0, 2]. A null component,
// or one GetPath finds no path for, prints as null.
std::string PathOf(CInst* c, CInstCustom* root) {
  std::vector<int32_t> p;
  if (!c || !instpath::GetPath(c, root, p)) return "null";
  std::string o = "[";
  for (size_t i = p.size(); i-- > 0;) o += std::to_string(p[i]) + (i ? ", " : "");
  return o + "]";
}

// Walks down from root one path part at a time and throws Failure when a part matches nothing or a
// component on the way is not a module. An empty path gives root itself.
CInst* Resolve(CInstCustom* root, const std::string& path) {
  CInst* cur = root;
  size_t p = 0;
  while (p <= path.size() && !path.empty()) {
    size_t slash = path.find('/', p);
    std::string part = path.substr(p, slash == std::string::npos ? std::string::npos : slash - p);
    if (!cur || !cur->IsModule()) throw Failure{"not a module on the way: " + path};
    auto& kids = static_cast<CInstCustom*>(cur)->Contents().m_children;
    CInst* found = nullptr;
    // A part made only of digits is always a child index, so a child whose caption is "12" can
    // only be reached by its position. An index past the end leaves found null and ends in the
    // throw below.
    if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
      size_t k = std::strtoul(part.c_str(), nullptr, 10);
      if (k < kids.size()) found = kids[k];
    } else {
      // Captions are compared in the code page, so the UTF-8 argument is converted first. With
      // equal captions the first child wins.
      const std::string want = qv::Utf8ToCodePage(part);
      for (CInst* c : kids)
        if (c->GetCaption() == want) {
          found = c;
          break;
        }
    }
    if (!found) throw Failure{"no component at: " + path};
    cur = found;
    // Must leave before the next step: npos + 1 wraps to 0 and would start the path again from its
    // first part.
    if (slash == std::string::npos) break;
    p = slash + 1;
  }
  return cur;
}

// Looks at the module's own manager, then at its direct children, and only then descends. A
// manager lying directly in a module is therefore preferred to one nested in an earlier sibling.
CInstPresetManager* FirstManager(CInstCustom* m) {
  if (auto* own = dynamic_cast<CInstPresetManager*>(m->m_pPresetManager)) return own;
  for (CInst* c : m->Contents().m_children)
    if (auto* p = dynamic_cast<CInstPresetManager*>(c)) return p;
  for (CInst* c : m->Contents().m_children)
    if (c->IsModule())
      if (CInstPresetManager* p = FirstManager(static_cast<CInstCustom*>(c))) return p;
  return nullptr;
}

// A Preset Text File beside the manager: its Preset output reaches what the manager's does.
struct Beside {
  CInstPresetSave* file = nullptr;
  std::vector<CLink*> links;
  Beside(CInstPresetManager* mgr) {
    CInstCustom* m = mgr->GetParent();
    file = dynamic_cast<CInstPresetSave*>(m->CreateChildByType(m->m_pSynth, m, 191, 0, 0));
    if (!file) throw Failure{"the Preset Text File component is missing from the factory"};
    // Runs over a copy of the link list, so links made in the body cannot disturb the iteration.
    // Each new link ends where the manager's link ends but starts at the file component's output.
    for (CLink* l : std::vector<CLink*>(mgr->Output(0)->Links())) {
      auto* n = new CLink(m);
      n->SetEnd(l->GetEnd());
      n->SetStart(file->Output(0));
      links.push_back(n);
    }
  }
  // The links go first because they start at the file component's output. Each is taken off its
  // input before RemoveEverywhere, after which the pointer must not be used.
  ~Beside() {
    for (CLink* l : links) {
      if (l->GetEnd()) l->GetEnd()->RemoveLink(l);
      l->RemoveEverywhere();  // deletes the link
    }
    delete file;
  }
};

// Writes the fields common to all parameters, then those of the concrete class. With withIndices
// false, as for the string parameters, the type and both indices are left out.
std::string ParameterJson(CInstPresetBase* c, CInstCustom* root, bool withIndices) {
  std::string o = "{\"path\": " + PathOf(c, root);
  if (withIndices) o += ", \"type\": " + std::to_string(c->GetTypeId());
  o += ", \"name\": " + Json(c->GetName(-1)) + ", \"order\": " + std::to_string(c->m_order);
  if (withIndices)
    o += ", \"preset_index\": " + std::to_string(c->m_presetIndex) +
         ", \"automation_index\": " + std::to_string(c->m_automationIndex);
  o += std::string(", \"stored\": ") + (c->IsStoredInPresets() ? "true" : "false") +
       ", \"automatable\": " + (c->IsAutomatable() ? "true" : "false");
  if (auto* p = dynamic_cast<CInstPreset*>(c)) {
    // Prints no more values than there are programs: 128 stored values with 16 programs give 16,
    // and a negative program count gives none.
    std::vector<float> v(p->m_values.begin(),
                         p->m_values.begin() + std::min<size_t>(p->m_values.size(), std::max(p->m_programs, 0)));
    o += ", \"programs\": " + std::to_string(p->m_programs) + ", \"values\": " + Floats(v) +
         ", \"current\": " + Num(p->m_value);
  } else if (auto* s = dynamic_cast<CInstPresetString*>(c)) {
    std::vector<std::string> v(s->m_texts.begin(),
                               s->m_texts.begin() + std::min<size_t>(s->m_texts.size(), std::max(s->m_programs, 0)));
    o += ", \"programs\": " + std::to_string(s->m_programs) + ", \"values\": " + Texts(v) +
         ", \"current\": " + Json(s->m_text);
  } else if (auto* a = dynamic_cast<CInstPresetArray*>(c)) {
    o += ", \"programs\": " + std::to_string(a->m_programs) + ", \"rows\": [";
    for (size_t i = 0; i < a->m_rows.size(); ++i) o += (i ? ", " : "") + Floats(a->m_rows[i]);
    o += "], \"entries\": " + std::to_string(a->GetEntryCount()) + ", \"index\": " + std::to_string(a->m_index) +
         ", \"current\": " + Floats(a->m_working);
  }
  return o + "}";
}

int Run(const std::vector<std::string>& args) {
  std::string file, managerPath, loadPath, savePath, names, writePath;
  bool haveProgram = false, current = false, order = false, haveNames = false;
  int program = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps i onto the option's value. The reference a still names the option itself, so the error
    // messages can quote it.
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) throw Failure{a + " needs a value"};
      return args[++i];
    };
    try {
      if (a == "--manager") managerPath = next();
      else if (a == "--program") haveProgram = true, program = std::stoi(next());
      else if (a == "--load") loadPath = next();
      else if (a == "--save") savePath = next();
      else if (a == "--current") current = true;
      else if (a == "--order") order = true;
      else if (a == "--names") haveNames = true, names = qv::Utf8ToCodePage(next());
      else if (a == "--write") writePath = next();
      else if (!a.empty() && a[0] == '-') throw Failure{"unknown option: " + a};
      else file = a;
    } catch (const Failure& f) {
      return qvtool::Misuse(f.text);
    } catch (const std::exception&) {
      return qvtool::Misuse("bad number for " + a);
    }
  }
  if (file.empty()) {
    return qvtool::Misuse("FILE is missing");
  }
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  CSynth engine;
  // Kept after the load because --write puts its header back into the saved archive.
  SchematicDocument doc;
  try {
    doc = LoadSchematicFile(file, &engine);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  CInstCustom* root = engine.m_pRootModule;
  try {
    CInstPresetManager* mgr = nullptr;
    if (!managerPath.empty()) {
      mgr = dynamic_cast<CInstPresetManager*>(Resolve(root, managerPath));
      if (!mgr) throw Failure{"not a preset manager: " + managerPath};
    } else {
      mgr = root ? FirstManager(root) : nullptr;
    }
    if (!mgr) throw Failure{"no preset manager in " + file};
    // The program is selected before the text file is used, so loading and saving work with
    // program K as the current one.
    if (haveProgram) mgr->SelectProgram(program, true, true);
    bool loaded = false, saved = false;
    std::string loadedNames;
    if (!loadPath.empty() || !savePath.empty()) {
      // The block ends the life of the temporary component and its links before the parameter list
      // is built and before --write saves the tree.
      Beside side(mgr);
      if (!loadPath.empty()) {
        // Loading comes before saving, so with both options the saved file is made after the load.
        // A false result from either only shows in the JSON; the exit code stays 0.
        loaded = side.file->LoadFrom(qv::Utf8ToCodePage(loadPath), current, order, 0, side.file->NewChangeId());
        loadedNames = side.file->m_loadedNames;
      }
      if (!savePath.empty())
        saved = side.file->SaveTo(qv::Utf8ToCodePage(savePath), current, order, haveNames ? &names : nullptr);
    }
    // The loops below read m_presetList and m_stringParams, so the list is built first, after any
    // program change or load.
    mgr->BuildParameterList();
    std::string o = "{\"manager\": {\"path\": " + PathOf(mgr, root) + ", \"programs\": " + std::to_string(mgr->m_programs) +
                    ", \"current\": " + std::to_string(mgr->m_current) +
                    ", \"lock\": " + (mgr->m_lock ? "true" : "false") + ", \"names\": [";
    const std::string list = mgr->R2L_GetString(0, 3);
    // Without this test an empty text would be reported as one empty name. Otherwise "A", CR LF,
    // "B" gives two names, and a trailing CR LF adds an empty one.
    if (!list.empty()) {
      size_t p = 0;
      bool first = true;
      for (;;) {
        size_t q = list.find("\r\n", p);
        o += (first ? "" : ", ") + Json(list.substr(p, q == std::string::npos ? std::string::npos : q - p));
        first = false;
        if (q == std::string::npos) break;
        p = q + 2;
      }
    }
    o += "]}, \"parameters\": [";
    CInstPresetBase* last = nullptr;
    bool first = true;
    for (CInstPresetBase* c : mgr->m_presetList) {
      // Compares with the previous entry only, so A, A, B prints A and B, while a repeat further
      // on would be printed again.
      if (c == last) continue;
      last = c;
      o += (first ? "" : ", ") + ParameterJson(c, root, true);
      first = false;
    }
    // Parameters neither stored nor automatable are not in the preset list.
    CInstList all;
    // These entries continue the same JSON array, which is why first is not reset here. String
    // parameters are skipped because they have their own array below.
    mgr->Output(0)->GetPresetInsts(&all);
    for (CInst* c : all) {
      auto* p = dynamic_cast<CInstPresetBase*>(c);
      if (!p || p->IsStringPreset() || std::find(mgr->m_presetList.begin(), mgr->m_presetList.end(), p) != mgr->m_presetList.end())
        continue;
      o += (first ? "" : ", ") + ParameterJson(p, root, true);
      first = false;
    }
    o += "], \"strings\": [";
    first = true;
    for (CInstPresetBase* c : mgr->m_stringParams) {
      o += (first ? "" : ", ") + ParameterJson(c, root, false);
      first = false;
    }
    o += std::string("], \"loaded\": ") + (loaded ? "true" : "false") + ", \"saved\": " + (saved ? "true" : "false") +
         ", \"loaded_names\": " + Json(loadedNames) + "}";
    // The schematic is written before the report, so a failed write reports only the failure.
    if (!writePath.empty()) {
      // The archive is built in memory first, so the target file is not touched until all its
      // contents exist. It holds the state after the program change and the load.
      qv::CMemFile out;
      SaveSchematicStream(out, &engine, root, doc.header, false);
      std::string why;
      if (!qv::ReplaceFileContents(writePath, out.data(), size_t(out.GetLength()), &why))
        throw Failure{"cannot write: " + why};
    }
    std::printf("%s\n", o.c_str());
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s\n", f.text.c_str());
    return 1;
  }
  return 0;
}

// Constructed at static initialisation with the address of Run. The range given for --program is
// that of a 32-bit int, matching the std::stoi that reads it.
qvtool::Command reg("presets",
                    "FILE [--manager PATH] [--program K] [--load IN] [--save OUT] [--current] [--order] [--names TEXT] "
                    "[--write SCHEMATIC]  run a preset manager and its text file; JSON of the parameters",
                    "#1 --manager=text --program=int:-2147483648:2147483647 --load=text --save=text --current --order --names=text --write=text", &Run);

}  // namespace
