// qvtool edit SCHEMATIC (--do "OPS" | --do-file F) [--out OUT] [--plain]
// Loads a schematic into an engine and a schematic window (editing allowed), runs each op
// through the window's action runner (undo and redo through the window's stack), prints a
// JSON report of what each op changed and, with --out, saves the result as the program
// saves a schematic (the input's container, or plain).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/editsnapshot.h"
#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "components/code/codeedit.h"
#include "components/gui/editml.h"
#include "components/gui/multilineedit.h"
#include "core/editnotify.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/quietrelinks.h"
#include "core/syncevent.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/paneleditor.h"
#include "editor/linkrules.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/propbinding.h"
#include "platform/archive.h"
#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"
#include "platform/textfile.h"
#include "qvtool.h"
#include "runloop.h"
#include "platform/safefile.h"

namespace {

std::string Json(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

struct OpError {
  std::string text;
};

// ---- Tokens: blanks split, "TEXT" with \" and \\.
std::vector<std::string> Tokens(const std::string& line, int n) {
  std::vector<std::string> t;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      std::string s = "\x01";  // marks a quoted text
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '\\' && i < line.size()) {
          s += line[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          s += c;
        }
      }
      if (!closed) throw std::runtime_error("op " + std::to_string(n) + ": expected closing quote");
      t.push_back(s);
      continue;
    }
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    t.push_back(line.substr(i, j - i));
    i = j;
  }
  return t;
}

// Splits ops at ";" and newlines outside quotes.
std::vector<std::string> SplitOps(const std::string& text) {
  std::vector<std::string> ops;
  std::string cur;
  bool q = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (q && c == '\\' && i + 1 < text.size()) {
      cur += c;
      cur += text[++i];
      continue;
    }
    if (c == '"') q = !q;
    if (!q && (c == ';' || c == '\n')) {
      ops.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  ops.push_back(cur);
  std::vector<std::string> out;
  for (auto& o : ops)
    if (o.find_first_not_of(" \t\r") != std::string::npos) out.push_back(o);
  return out;
}

struct Editor {
  CSynth* synth;
  CSchematicWnd* wnd;
  CInstCustom* root;  // the file's root, inside the engine's top module as in the program
  int n = 0;  // op number (1-based)

  [[noreturn]] void Syntax(const std::string& what) {
    throw std::runtime_error("op " + std::to_string(n) + ": expected " + what);
  }
  [[noreturn]] void Cannot(const std::string& what) { throw OpError{"op " + std::to_string(n) + ": " + what}; }

  CInstCustom* Root() const { return root; }
  CSchematicModifier& M() { return wnd->Modifier(); }

  bool IsPathSyntax(const std::string& s) {
    if (s == "/") return true;
    if (s.empty()) return false;
    bool digit = false;
    for (char c : s) {
      if (c == '/') {
        if (!digit) return false;
        digit = false;
      } else if (c >= '0' && c <= '9') {
        digit = true;
      } else {
        return false;
      }
    }
    return digit;
  }

  CInst* Path(const std::string& s) {
    if (!IsPathSyntax(s)) Syntax("PATH");
    CInst* c = Root();
    if (s == "/") return c;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, '/')) {
      if (!c->IsModule()) Cannot("no such path " + s);
      auto& ch = static_cast<CInstCustom*>(c)->Contents().m_children;
      const long i = std::stol(part);
      if (i < 0 || size_t(i) >= ch.size()) Cannot("no such path " + s);
      c = ch[size_t(i)];
    }
    return c;
  }

  CInst* InShown(const std::string& s) {
    CInst* c = Path(s);
    if (c->GetParent() != synth->m_pCurrentModule) Cannot(s + " is not in the shown module");
    return c;
  }

  // CONN := PATH ":i" N | PATH ":o" N; answers the connector number (inputs first).
  CInst* Conn(const std::string& s, bool* isInput, int* number) {
    const size_t p = s.rfind(':');
    if (p == std::string::npos || p + 2 >= s.size() || (s[p + 1] != 'i' && s[p + 1] != 'o')) Syntax("CONN");
    int k = 0;
    if (!ParseInt(s.substr(p + 2), &k) || k < 0) Syntax("CONN");
    CInst* c = InShown(s.substr(0, p));
    *isInput = s[p + 1] == 'i';
    if (*isInput ? k >= c->GetInputCount() : k >= c->GetOutputCount()) Cannot("no such connector " + s);
    *number = *isInput ? k : c->GetInputCount() + k;
    return c;
  }

  static bool ParseInt(const std::string& s, int* v) {
    if (s.empty()) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i >= s.size()) return false;
    for (size_t j = i; j < s.size(); ++j)
      if (s[j] < '0' || s[j] > '9') return false;
    try {
      *v = std::stoi(s);
    } catch (...) {
      return false;
    }
    return true;
  }

  void Pair(const std::string& s, int* a, int* b, const char* what) {
    const size_t p = s.find(',');
    if (p == std::string::npos || !ParseInt(s.substr(0, p), a) || !ParseInt(s.substr(p + 1), b)) Syntax(what);
  }

  // A quoted text of the command line (UTF-8) as the schematic's 8-bit code page holds it.
  std::string Text(const std::vector<std::string>& t, size_t i) {
    if (i >= t.size() || t[i].empty() || t[i][0] != '\x01') Syntax("\"TEXT\"");
    return qv::Utf8ToCodePage(t[i].substr(1));
  }

  void Need(const std::vector<std::string>& t, size_t count, const char* what) {
    if (t.size() != count) Syntax(what);
  }

  void Run(ModifierAction* a) { wnd->DoAction(a); }
};

// ---- Snapshots of the tree for the report.
struct Item {
  std::string path, caption;
  int x = 0, y = 0;
};
struct Snapshot {
  std::map<CInst*, Item> items;
  std::map<CLink*, std::string> links;
  std::map<CLink*, std::string> bends;
};

std::string PathText(const std::vector<int>& p) {
  if (p.empty()) return "/";
  std::string s;
  for (size_t i = 0; i < p.size(); ++i) s += (i ? "/" : "") + std::to_string(p[i]);
  return s;
}

void Walk(CInstCustom* m, std::vector<int>& path, Snapshot& s) {
  auto& ch = m->Contents().m_children;
  std::map<CInst*, std::string> where;
  for (size_t i = 0; i < ch.size(); ++i) {
    path.push_back(int(i));
    Item it{PathText(path), ch[i]->GetCaption(), ch[i]->GetGridX(), ch[i]->GetGridY()};
    s.items[ch[i]] = it;
    where[ch[i]] = it.path;
    if (ch[i]->IsModule()) Walk(static_cast<CInstCustom*>(ch[i]), path, s);
    path.pop_back();
  }
  for (CLink* l : m->Contents().m_links) {
    if (!l->GetStart() || !l->GetEnd()) continue;
    CInst* a = l->GetStart()->GetOwner();
    CInst* b = l->GetEnd()->GetOwner();
    auto pa = where.find(a), pb = where.find(b);
    std::string sa = pa != where.end() ? pa->second : (a == m ? PathText(path) : "?");
    std::string sb = pb != where.end() ? pb->second : (b == m ? PathText(path) : "?");
    std::string bends;
    if (CBendPoints* bp = l->GetBendPoints())
      for (int i = 0; i < bp->GetCount(); ++i)
        bends += std::to_string(bp->GetX(i)) + "," + std::to_string(bp->GetY(i)) + " ";
    s.bends[l] = bends;
    s.links[l] = sa + ":o" + std::to_string(l->GetStart()->GetIndex()) + ">" + sb + ":i" +
                 std::to_string(l->GetEnd()->GetIndex());
  }
}

Snapshot Take(CInstCustom* root) {
  Snapshot s;
  std::vector<int> p;
  s.items[root] = Item{"/", root->GetCaption(), root->GetGridX(), root->GetGridY()};
  Walk(root, p, s);
  return s;
}

std::string List(const std::vector<std::string>& v) {
  std::string o = "[";
  for (size_t i = 0; i < v.size(); ++i) o += (i ? "," : "") + v[i];
  return o + "]";
}

std::string PathOf(const Snapshot& s, CInst* c) {
  auto it = s.items.find(c);
  return it == s.items.end() ? "" : it->second.path;
}

// A schematic loaded as the program loads it, in an engine with its schematic window: the
// file's root is built inside the engine's top module, so what the program inserts there
// (module connectors, Module GUI, Preset Manager) can be inserted here too. The window is the
// engine's view, as in the program: a Message Box opens (and is counted in the report) only
// where its engine has one.
struct Session {
  std::unique_ptr<CSynth> synth;
  SchematicDocument doc;
  CInstCustom* root = nullptr;
  std::unique_ptr<CSchematicWnd> wnd;

  static std::unique_ptr<Session> Open(const std::string& file) {
    auto s = std::make_unique<Session>();
    s->synth = std::make_unique<CSynth>();
    CSynth& synth = *s->synth;
    LoadRoad road;
    road.host = synth.m_pRootModule;
    road.afterRoot = [&](CSynth*, CInstCustom* placed) { s->root = placed; };
    if (!road.host) throw std::runtime_error("the engine has no top module");
    s->doc = LoadSchematicFile(file, &synth, road);
    synth.m_pCurrentModule = s->root;
    s->wnd = std::make_unique<CSchematicWnd>();
    s->wnd->Modifier().SetSynth(&synth);
    s->wnd->SetEditPermissions(true, true);
    s->wnd->SetClientSize(800, 600);
    synth.m_pView = s->wnd.get();
    InstallEditSnapshot(&synth, &s->doc.header, &s->root);
    return s;
  }
  // The schematic as the program saves it (the file's container, or plain); false with the
  // reason when the level cannot be recorded or the file not replaced (the old file stays).
  bool Save(const std::string& out, bool plain, std::string* why) {
    qv::CMemFile mem;
    try {
      SaveSchematicStream(mem, synth.get(), root, doc.header, doc.wasZip && !plain);
    } catch (const std::exception& e) {  // a level its record cannot hold
      *why = e.what();
      return false;
    }
    return qv::ReplaceFileContents(out, mem.data(), size_t(mem.GetLength()), why);
  }
  ~Session() {
    if (wnd) ReleaseUndoStack(wnd.get());
    if (synth) synth->m_pView = nullptr;
    wnd.reset();
    synth.reset();
  }
};

// With --count-triggers: the trigger deliveries to each input during the op under way.
std::map<std::pair<CInst*, int>, int>& TriggerCounts() {
  static std::map<std::pair<CInst*, int>, int> counts;
  return counts;
}
void CountTrigger(CInst* owner, int input) { ++TriggerCounts()[{owner, input}]; }

// Largest --do-file read.
constexpr size_t kMaxDoFileBytes = size_t(16) << 20;

int RunEdit(const std::vector<std::string>& args) {
  std::string file, ops, out;
  bool plain = false, haveOps = false, countTriggers = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--do" || a == "--do-file" || a == "--out") && i + 1 >= args.size()) {
      return qvtool::Misuse(a + " needs a value");
    }
    if (a == "--do") {
      ops = args[++i];
      haveOps = true;
    } else if (a == "--do-file") {
      // A regular file of bounded size only: a FIFO or a device would block or never end.
      std::string error;
      if (!qv::ReadRegularFile(args[++i], kMaxDoFileBytes, ops, &error)) {
        std::fprintf(stderr, "qvtool edit: %s\n", error.c_str());
        return 2;
      }
      haveOps = true;
    } else if (a == "--out") {
      out = args[++i];
    } else if (a == "--plain") {
      plain = true;
    } else if (a == "--count-triggers") {
      countTriggers = true;
    } else if (file.empty() && a.rfind("--", 0) != 0) {
      file = a;
    } else {
      return qvtool::Misuse("unexpected argument " + a);
    }
  }
  if (file.empty() || !haveOps) {
    return qvtool::Misuse("SCHEMATIC and --do or --do-file are needed");
  }
  // Syntax first: nothing is loaded for a malformed op list.
  std::vector<std::vector<std::string>> parsed;
  std::vector<std::string> opTexts = SplitOps(ops);
  try {
    for (size_t i = 0; i < opTexts.size(); ++i) parsed.push_back(Tokens(opTexts[i], int(i + 1)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  RunningModeFlags::exported = false;
  RunningModeFlags::exportedProgram = false;
  // The timers run on a clock that follows real time during a wait, as in eval (nothing else
  // runs the main loop here); set before the load, they outlive every session.
  qv::ScopedVirtualTimers timers;
  SyncEventQueue::Instance().StartTimer();
  std::unique_ptr<Session> session;
  struct ObserverGuard {
    ~ObserverGuard() { SetTriggerDeliveryObserver(nullptr); }
  } observerGuard;
  if (countTriggers) SetTriggerDeliveryObserver(&CountTrigger);
  try {
    session = Session::Open(file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  Editor ed{session->synth.get(), session->wnd.get(), session->root};
  std::string report = "{\"ops\":[";
  std::string error;
  int exitCode = 0;
  for (size_t k = 0; k < parsed.size(); ++k) {
    ed.n = int(k + 1);
    const std::vector<std::string>& t = parsed[k];
    CSynth& synth = *session->synth;
    CSchematicWnd& wnd = *session->wnd;
    CInstCustom* root = session->root;
    Snapshot before = Take(root);
    bool reloaded = false;
    TriggerCounts().clear();
    const size_t boxesBefore = qv::RecordedMessageBoxes().size();
    std::vector<std::string> classes;
    int replicas = 0;
    std::vector<std::string> added;
    try {
      const std::string& op = t[0];
      auto run = [&](ModifierAction* a) {
        classes.push_back(Json(a->ClassName()));
        ed.Run(a);
        replicas += LastReplicaCount();
        if (!LastActionRefusal().empty()) ed.Cannot(LastActionRefusal());
      };
      if (op == "undo" || op == "redo") {
        ed.Need(t, 1, op.c_str());
        auto list = op == "undo" ? wnd.UndoLast() : wnd.RedoLast();
        if (list.empty()) ed.Cannot(std::string("nothing to ") + op);
        for (ModifierAction* a : list) classes.push_back(Json(a->ClassName()));
        replicas = int(list.size()) - 1;
      } else if (op == "show" || op == "enter") {
        ed.Need(t, 2, "PATH");
        CInst* c = ed.Path(t[1]);
        if (op == "enter" && c->IsReference()) {  // as the window enters one
          if (!InstRef(c).IsEnterable() || !ed.M().EnterItem(InstRef(c))) ed.Cannot(t[1] + " shows no module");
        } else {
          if (!c->IsModule()) ed.Cannot(t[1] + " is not a module");
          synth.m_pCurrentModule = static_cast<CInstCustom*>(c);
          ed.M().ClearSelection();
        }
      } else if (op == "up") {
        ed.Need(t, 1, "up");
        if (synth.m_pCurrentReference && synth.m_pCurrentModule == synth.m_pReferenceModule) {
          ed.M().GoUp();  // back to the Reference's level, the Reference selected
        } else {
          CInstCustom* p = synth.m_pCurrentModule->GetParent();
          if (synth.m_pCurrentModule == root || !p) ed.Cannot("the root has no parent");
          synth.m_pCurrentModule = p;
          ed.M().ClearSelection();
        }
      } else if (op == "zoom") {
        int z = 0;
        if (t.size() != 2 || !Editor::ParseInt(t[1], &z) || z < 1) ed.Syntax("Z");
        synth.m_pCurrentModule->SetZoom(float(z));
      } else if (op == "select") {
        if (t.size() != 2) ed.Syntax("PATH[,PATH...] or none");
        ed.M().ClearSelection();
        if (t[1] != "none") {
          std::stringstream ss(t[1]);
          std::string p;
          while (std::getline(ss, p, ',')) ed.M().Select(ed.InShown(p));
        }
      } else if (op == "move") {
        int dx = 0, dy = 0;
        if (t.size() != 2) ed.Syntax("DX,DY");
        ed.Pair(t[1], &dx, &dy, "DX,DY");
        if (ed.M().Selection().empty()) ed.Cannot("empty selection");
        for (const InstRef& r : ed.M().Selection()) {
          const int nx = r.Get()->GetGridX() + dx, ny = r.Get()->GetGridY() + dy;
          if (nx < 0 || ny < 0 || nx > 255 || ny > 255) ed.Cannot("move leaves the level");
        }
        const float z = ed.M().GetZoom();
        run(new ActOffsetSelected(&ed.M(), float(dx) * z, float(dy) * z));
      } else if (op == "resize") {
        int w = 0, h = 0;
        if (t.size() != 2) ed.Syntax("W,H");
        ed.Pair(t[1], &w, &h, "W,H");
        if (ed.M().Selection().empty()) ed.Cannot("empty selection");
        CInst* c = ed.M().Selection()[0].Get();
        int l = 0, tp = 0, ow = 0, oh = 0;
        c->GetRect(l, tp, ow, oh, 1.0f);
        run(new ActResizeSelected(&ed.M(), IntRect{l, tp, ow, oh}, IntRect{l, tp, w, h}));
      } else if (op == "wait") {
        // MS of real time, as eval's --wait: the timers follow the clock (the Ticker, the
        // components' timers, the event queue's drain of what their threads post); its start is
        // told on stderr ("wait MS"), so a test can look at the program meanwhile.
        int ms = 0;
        if (t.size() != 2 || !Editor::ParseInt(t[1], &ms) || ms < 0) ed.Syntax("wait MS");
        std::fprintf(stderr, "wait %d\n", ms);
        std::fflush(stderr);
        qvtool::PassRealTime(*timers, ms);
      } else if (op == "delete") {
        ed.Need(t, 1, "delete");
        if (ed.M().Selection().empty()) ed.Cannot("empty selection");
        run(new ActDeleteSelected(&ed.M()));
      } else if (op == "add") {
        int type = 0, x = 0, y = 0;
        if (t.size() != 4 || t[2] != "at" || !Editor::ParseInt(t[1], &type)) ed.Syntax("add TYPE at P");
        ed.Pair(t[3], &x, &y, "P");
        if (x < 0 || y < 0 || x > 255 || y > 255) ed.Cannot("position leaves the level");
        if (!ed.M().IsTypeAllowed(int16_t(type))) ed.Cannot("type " + t[1] + " is not insertable here");
        const float z = ed.M().GetZoom();
        const int heightBefore = synth.m_pCurrentModule->GetSymbolHeight();
        CInst* c = synth.m_pCurrentModule->CreateChildAtPoint(int(float(x) * z), int(float(y) * z), type, z);
        if (!c) ed.Cannot("type " + t[1] + " is not insertable here");
        synth.m_pCurrentModule->LayoutConnectors();
        int rl = 0, rt = 0, rw = 0, rh = 0;  // kept inside the level, as the letter keys do
        c->GetRect(rl, rt, rw, rh, 1.0f);
        if (rl + rw > 255 || rt + rh > 255) c->MoveBy(-std::max(0, rl + rw - 255), -std::max(0, rt + rh - 255), z);
        ed.M().ClearSelection();
        ed.M().Select(c);
        auto* drop = new ActDropItems(&ed.M(), 0, 0, {InstRef(c)});
        drop->moduleHeightBefore = heightBefore;
        run(drop);
      } else if (op == "link" || op == "unlink" || op == "movelink") {
        if (t.size() != 4 || t[2] != ">") ed.Syntax("CONN > CONN");
        bool ai = false, bi = false;
        int an = 0, bn = 0;
        CInst* a = ed.Conn(t[1], &ai, &an);
        CInst* b = ed.Conn(t[3], &bi, &bn);
        if (op == "movelink") {
          if (!ai || !bi) ed.Syntax("input CONN > input CONN");
          if (a->Input(an)->GetLinkCount() == 0) ed.Cannot("no link on " + t[1]);
          run(new ActMoveLink(&ed.M(), InstRef(a), an, InstRef(b), bn));
        } else {
          if (ai || !bi) ed.Syntax("output CONN > input CONN");
          if (op == "link") {
            if (!ed.M().CanLink(InstRef(a), an, InstRef(b), bn)) ed.Cannot("link refused");
            run(new ActCreateNewLink(&ed.M(), InstRef(a), an, InstRef(b), bn, false));
          } else {
            if (!InstRef(b).FindLinkFrom(bn, InstRef(a), an)) ed.Cannot("no such link");
            run(new ActDeleteLink(&ed.M(), InstRef(a), an, InstRef(b), bn));
          }
        }
      } else if (op == "droplink" || op == "tofront") {
        if (t.size() != 2) ed.Syntax("CONN");
        bool in = false;
        int num = 0;
        CInst* c = ed.Conn(t[1], &in, &num);
        if (!in) ed.Syntax("input CONN");
        if (c->Input(num)->GetLinkCount() == 0) ed.Cannot("no link on " + t[1]);
        if (op == "droplink") run(new ActDeleteTopLink(&ed.M(), InstRef(c), num));
        else run(new ActMoveLinkPos(&ed.M(), InstRef(c), num, -1, 0));
      } else if (op == "type") {
        int ty = 0;
        if (t.size() != 3 || !Editor::ParseInt(t[2], &ty)) ed.Syntax("CONN T");
        bool in = false;
        int num = 0;
        CInst* c = ed.Conn(t[1], &in, &num);
        run(new ActChangeConnectorType(&ed.M(), InstRef(c), num, ty));
      } else if (op == "rename") {
        if (t.size() != 3) ed.Syntax("PATH \"TEXT\"");
        CInst* c = ed.InShown(t[1]);
        run(new ActRenameComponent(&ed.M(), InstRef(c), ed.Text(t, 2)));
      } else if (op == "text") {
        if (t.size() != 3) ed.Syntax("PATH \"TEXT\"");
        CInst* c = ed.InShown(t[1]);
        // A box inside a Reference's module, entered through the Reference, takes the text into
        // the Reference's copy, as when the user types in it (no change of the schematic).
        // Each kind of component ends its edit as in the window: a code component and a
        // multi-line text box tell the window (id 101) their text before the edit and the new
        // one, and the window records ActChangeCode; a Multi-line Edit takes the text as its
        // window does (sent on, no undoable edit); the other boxes record ActChangeEdit.
        auto* box = dynamic_cast<CInstEditBase*>(c);
        auto* code = dynamic_cast<CInstCodeEdit*>(c);
        auto* lines = dynamic_cast<CInstMultiLineEdit*>(c);
        if (box && box->ReferenceHolder()) {
          box->OnEditEnd(ed.Text(t, 2));
        } else if (code || lines) {
          CEditChangeNotify note;
          note.id = CEditChangeNotify::kMultiLine;
          note.component = c;
          note.oldText = code ? code->Source() : lines->Text();
          note.newText = ed.Text(t, 2);
          const size_t before = wnd.Undo().UndoList().size();
          wnd.NotifyEditChange(note);
          if (!LastActionRefusal().empty()) ed.Cannot(LastActionRefusal());
          const auto& list = wnd.Undo().UndoList();
          if (list.size() > before) {  // the same text again records nothing
            classes.push_back(Json(list[before]->ClassName()));
            replicas += LastReplicaCount();
          }
        } else if (auto* window = dynamic_cast<CInstEditML*>(c)) {
          window->SetTextFromWindow(ed.Text(t, 2));
        } else {
          std::string old;
          if (CStringArray* d = c->GetData()) {
            if (!d->empty()) old = d->front();
            delete d;
          }
          run(MakeActChangeEdit(&ed.M(), InstRef(c), old, ed.Text(t, 2)));
        }
      } else if (op == "sync") {
        int id = 0;
        if (t.size() != 3 || !Editor::ParseInt(t[2], &id)) ed.Syntax("PATH ID");
        CInst* c = ed.Path(t[1]);
        if (!c->IsModule()) ed.Cannot(t[1] + " is not a module");
        run(new ActChangeSync(&ed.M(), {InstRef(c)}, int16_t(id), true));
      } else if (op == "autogui" || op == "autoprops") {
        ed.Need(t, 2, "PATH");
        CInst* c = ed.InShown(t[1]);
        if (!c->IsModule()) ed.Cannot(t[1] + " is not a module");
        // As the window offers the button only where the toggle is allowed: a module with a
        // panel or properties panel of its own keeps it, and nothing is recorded.
        const bool props = op == "autoprops";
        if (!(props ? InstRef(c).CanToggleAutoProperties() : InstRef(c).CanToggleAutoGui()))
          ed.Cannot(std::string(props ? "the automatic properties panel" : "the automatic panel") +
                    " cannot be toggled on " + t[1]);
        ed.M().ClearSelection();
        ed.M().Select(c);
        run(new ActToggleAutoGUI(&ed.M(), InstRef(c), props));
      } else if (op == "panelarea") {
        int x = 0, y = 0, w = 0, h = 0;
        if (t.size() != 3) ed.Syntax("MOD X,Y,W,H");
        if (std::sscanf(t[2].c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) != 4) ed.Syntax("X,Y,W,H");
        CInst* c = ed.Path(t[1]);
        if (!c->IsModule()) ed.Cannot(t[1] + " is not a module");
        InstRef r(c);
        const float z = ed.M().GetZoom();
        PixelRect o = r.GetFrontPanelRect(z);
        run(new ActResizeGuiClientArea(&ed.M(), r, qv::RectF(o.x, o.y, o.w, o.h),
                                       qv::RectF(float(x) * z, float(y) * z, float(w) * z, float(h) * z)));
      } else if (op == "makemodule") {
        ed.Need(t, 1, "makemodule");
        if (ed.M().Selection().empty()) ed.Cannot("empty selection");
        auto* a = new ActmakeModule(&ed.M());
        classes.push_back(Json(a->ClassName()));
        ed.Run(a);
        replicas += LastReplicaCount();
        if (!LastActionRefusal().empty()) ed.Cannot(LastActionRefusal());  // the action is gone
        if (a->newModules.empty()) ed.Cannot("no module could be made");
        ed.M().ClearSelection();
        ed.M().Select(a->newModules[0].Get());
      } else if (op == "panelmove") {
        int dx = 0, dy = 0;
        if (t.size() != 4) ed.Syntax("MOD ITEM[,ITEM...] DX,DY");
        ed.Pair(t[3], &dx, &dy, "DX,DY");
        CInst* m = ed.Path(t[1]);
        if (!m->IsModule()) ed.Cannot(t[1] + " is not a module");
        std::vector<CInst*> items;
        std::stringstream ss(t[2]);
        std::string p;
        while (std::getline(ss, p, ',')) {
          CInst* c = ed.Path(p);
          if (c->GetParent() != m || !dynamic_cast<CInstGuiObject*>(c)) ed.Cannot(p + " is no panel item of " + t[1]);
          items.push_back(c);
        }
        const float z = ed.M().GetZoom();
        wnd.PanelEditor().SetModule(InstRef(m));  // copies are found from the panel's module
        run(new ActOffsetGuiSelection(&ed.M(), items, float(dx) * z, float(dy) * z));
      } else if (op == "bend") {
        if (t.size() < 4 || t[2] != ">") ed.Syntax("CONN > CONN [P ...]");
        bool ai = false, bi = false;
        int an = 0, bn = 0;
        CInst* a = ed.Conn(t[1], &ai, &an);
        CInst* b = ed.Conn(t[3], &bi, &bn);
        if (ai || !bi) ed.Syntax("output CONN > input CONN");
        CLink* l = InstRef(b).FindLinkFrom(bn, InstRef(a), an);
        if (!l) ed.Cannot("no such link");
        const float z = ed.M().GetZoom();
        std::vector<PixelPoint> pts;
        for (size_t i = 4; i < t.size(); ++i) {
          int x = 0, y = 0;
          ed.Pair(t[i], &x, &y, "P");
          if (x < 0 || y < 0 || x > 255 || y > 255) ed.Cannot("point leaves the level");
          pts.push_back({float(x) * z, float(y) * z});
        }
        run(new ActChangeLinkPoints(&ed.M(), l, ActChangeLinkPoints::PointsOf(l, z), pts));
      } else if (op == "band") {
        // The rubber band between two grid points: enclosed components, or touched ones.
        if (t.size() != 3 && !(t.size() == 4 && t[3] == "touch")) ed.Syntax("band P P [touch]");
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        ed.Pair(t[1], &x1, &y1, "P");
        ed.Pair(t[2], &x2, &y2, "P");
        const float z = ed.M().GetZoom();
        const float ax = float(std::min(x1, x2)) * z, ay = float(std::min(y1, y2)) * z;
        const float bx = float(std::max(x1, x2)) * z, by = float(std::max(y1, y2)) * z;
        if (t.size() == 4) ed.M().SelectTouching(ax, ay, bx, by, false);
        else ed.M().SelectEnclosed(ax, ay, bx, by, false);
      } else if (op == "nudge") {
        static const std::map<std::string, int> keys = {{"left", 0x25}, {"up", 0x26}, {"right", 0x27}, {"down", 0x28}};
        if (t.size() != 2 || !keys.count(t[1])) ed.Syntax("left|right|up|down");
        if (ed.M().Selection().empty()) ed.Cannot("empty selection");
        const size_t before = wnd.Undo().UndoList().size();
        wnd.NudgeSelection(keys.at(t[1]));
        const auto& list = wnd.Undo().UndoList();
        if (list.size() > before) {  // an edge of the level can leave nothing to move
          classes.push_back(Json(list[before]->ClassName()));
          replicas += LastReplicaCount();
        }
      } else if (op == "panelresize") {
        int pw = 0, ph = 0;
        if (t.size() != 4) ed.Syntax("MOD ITEM W,H");
        ed.Pair(t[3], &pw, &ph, "W,H");
        CInst* m = ed.Path(t[1]);
        if (!m->IsModule()) ed.Cannot(t[1] + " is not a module");
        CInst* c = ed.Path(t[2]);
        if (c->GetParent() != m || !dynamic_cast<CInstGuiObject*>(c)) ed.Cannot(t[2] + " is no panel item of " + t[1]);
        if (pw < 1 || ph < 1) ed.Cannot("size below one square");
        wnd.PanelEditor().SetModule(InstRef(m));
        run(new ActResizeGuiObject(&ed.M(), c, float(pw), float(ph)));
      } else if (op == "save") {
        // The schematic as it stands now, saved as --out saves it.
        if (t.size() != 2) ed.Syntax("save FILE");
        std::string why;
        if (!session->Save(t[1][0] == '\x01' ? t[1].substr(1) : t[1], plain, &why)) ed.Cannot("save: " + why);
      } else if (op == "load") {
        // The document closed and FILE opened in a new engine and window, as the program
        // opens a file: nothing of the old session (undo, selection, shown level) stays.
        if (t.size() != 2) ed.Syntax("load FILE");
        std::unique_ptr<Session> next;
        try {
          next = Session::Open(t[1][0] == '\x01' ? t[1].substr(1) : t[1]);
        } catch (const std::exception& e) {
          ed.Cannot(std::string("load: ") + e.what());
        }
        session = std::move(next);
        ed.synth = session->synth.get();
        ed.wnd = session->wnd.get();
        ed.root = session->root;
        reloaded = true;
      } else if (op == "copydrag") {
        // The selection dragged with Ctrl held at the release: copies stand at the offset (one
        // action), through the window's own drag from a press on the first selected item.
        int dx = 0, dy = 0;
        if (t.size() != 2) ed.Syntax("DX,DY");
        ed.Pair(t[1], &dx, &dy, "DX,DY");
        if (ed.M().Selection().empty()) ed.Cannot("empty selection");
        const float z = ed.M().GetZoom();
        const PixelRect r = ed.M().Selection()[0].GetRectAtZoom(z);
        float ox = 0, oy = 0;
        ed.M().GetViewOffset(&ox, &oy);
        const int px = int(r.x - ox + r.w / 2), py = int(r.y - oy + r.h / 2);
        const int ex = px + int(float(dx) * z), ey = py + int(float(dy) * z);
        const size_t before = wnd.Undo().UndoList().size();
        wnd.BeginMove(px, py);
        wnd.MoveStep(qv::MK_CONTROL, px, py, ex, ey);
        wnd.EndMove(ex - px, ey - py, true);
        if (!LastActionRefusal().empty()) ed.Cannot(LastActionRefusal());
        const auto& list = wnd.Undo().UndoList();
        if (list.size() <= before) ed.Cannot("nothing copied");
        classes.push_back(Json(list[before]->ClassName()));
        replicas += LastReplicaCount();
      } else {
        ed.Syntax("an op");
      }
    } catch (const OpError& e) {
      error = e.text;
      exitCode = 1;
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 2;
    }
    if (exitCode) break;
    if (reloaded) before = Snapshot();  // the old tree is gone: the report lists no change
    Snapshot after = reloaded ? Snapshot() : Take(session->root);
    std::vector<std::string> removed, moved, renamed, la, lr, bent;
    for (auto& [l, b] : after.bends)
      if (before.bends.count(l) && before.bends[l] != b) bent.push_back(Json(after.links[l]));
    for (auto& [c, it] : after.items)
      if (!before.items.count(c)) added.push_back(Json(it.path));
    for (auto& [c, it] : before.items) {
      auto a = after.items.find(c);
      if (a == after.items.end()) {
        removed.push_back(Json(it.path));
        continue;
      }
      if (a->second.x != it.x || a->second.y != it.y)
        moved.push_back("[" + Json(a->second.path) + "," + std::to_string(int8_t(a->second.x - it.x)) + "," +
                        std::to_string(int8_t(a->second.y - it.y)) + "]");
      if (a->second.caption != it.caption)
        renamed.push_back("[" + Json(a->second.path) + "," + Json(qv::CodePageToUtf8(it.caption)) + "," +
                          Json(qv::CodePageToUtf8(a->second.caption)) + "]");
    }
    for (auto& [l, text] : after.links)
      if (!before.links.count(l)) la.push_back(Json(text));
    for (auto& [l, text] : before.links)
      if (!after.links.count(l)) lr.push_back(Json(text));
    // Deterministic order (the snapshots are keyed by object).
    for (auto* v : {&added, &removed, &moved, &renamed, &la, &lr, &bent}) std::sort(v->begin(), v->end());
    // The inputs triggered during the op, each with its number of deliveries.
    std::string triggers;
    if (countTriggers) {
      const Snapshot& tree = reloaded ? Take(session->root) : after;
      std::vector<std::string> list;
      for (const auto& [key, count] : TriggerCounts()) {
        auto it = tree.items.find(key.first);
        const std::string where = it != tree.items.end() ? it->second.path : "?" + std::to_string(key.first->GetTypeId());
        list.push_back("[" + Json(where + ":i" + std::to_string(key.second)) + "," + std::to_string(count) + "]");
      }
      std::sort(list.begin(), list.end());
      triggers = ",\"triggers\":" + List(list);
    }
    std::string opText = opTexts[k];
    opText.erase(0, opText.find_first_not_of(" \t\r"));
    opText.erase(opText.find_last_not_of(" \t\r") + 1);
    report += std::string(k ? "," : "") + "{\"op\":" + Json(opText) + ",\"actions\":" + List(classes) +
              ",\"replicas\":" + std::to_string(replicas) + ",\"added\":" + List(added) + ",\"removed\":" + List(removed) +
              ",\"moved\":" + List(moved) + ",\"renamed\":" + List(renamed) + ",\"links_added\":" + List(la) +
              ",\"links_removed\":" + List(lr) + ",\"bent\":" + List(bent) + ",\"undo\":" + std::to_string(session->wnd->Undo().UndoGroups()) +
              ",\"redo\":" + std::to_string(session->wnd->Undo().RedoGroups()) +
              ",\"modified\":" + (session->wnd->Undo().IsModified() ? "true" : "false") +
              ",\"boxes\":" + std::to_string(qv::RecordedMessageBoxes().size() - boxesBefore) + triggers + "}";
  }
  // One snapshot gives the paths of the shown module and of every selected item.
  const Snapshot end = Take(session->root);
  report += "],\"shown\":" + Json(PathOf(end, session->synth->m_pCurrentModule)) + ",\"selection\":[";
  {
    bool first = true;
    for (const InstRef& r : session->wnd->Modifier().Selection()) {
      report += (first ? "" : ",") + Json(PathOf(end, r.Get()));
      first = false;
    }
  }
  report += "]";
  if (exitCode) report += ",\"error\":" + Json(error);
  report += "}";
  // Written whole before the report (the old file, maybe the input, stays on failure).
  if (exitCode == 0 && !out.empty()) {
    std::string why;
    if (!session->Save(out, plain, &why)) {
      std::fprintf(stderr, "qvtool edit: %s\n", why.c_str());
      return 1;
    }
  }
  std::printf("%s\n", report.c_str());
  return exitCode;
}

qvtool::Command reg("edit",
                    "SCHEMATIC (--do \"OPS\" | --do-file F) [--out OUT] [--plain] [--count-triggers]  run editor actions, undo\n"
                    "      and redo; --count-triggers: each op's report lists the inputs triggered and how often.\n"
                    "      OPS: ops split by ';' or new lines. PATH: / (the file's root) or child indices I/J/...;\n"
                    "      CONN: PATH:iN (input N) or PATH:oN (output N); P: X,Y in grid squares; \"TEXT\" quoted.\n"
                    "      enter PATH: a module, or a Reference (its module, the texts its own copies).\n"
                    "        undo | redo | show PATH | enter PATH | up | zoom Z | select PATH[,PATH...] | select none\n"
                    "        move DX,DY | resize W,H | delete | add TYPE at X,Y | nudge left|right|up|down\n"
                    "        band X,Y X,Y [touch] | makemodule | copydrag DX,DY | wait MS | save FILE | load FILE\n"
                    "        link CONN > CONN | unlink CONN > CONN | movelink CONN > CONN | bend CONN > CONN [X,Y ...]\n"
                    "        droplink CONN | tofront CONN | type CONN T\n"
                    "        rename PATH \"TEXT\" | text PATH \"TEXT\" | sync PATH ID | autogui PATH | autoprops PATH\n"
                    "        panelarea MOD X,Y,W,H | panelmove MOD ITEM[,ITEM...] DX,DY | panelresize MOD ITEM W,H",
                    "#1 --do=text --do-file=text --out=text --plain --count-triggers", &RunEdit);

}  // namespace
