// The editor at size: each scenario built at N items in a real (offscreen) schematic window
// and timed in CPU seconds of this process (the level's making and its first picture are not
// counted, unless the first picture is the scenario), beside Pd's load of the same shapes in
// the same run (scale_peer.py; bench/setup_peers.sh installs Pd):
//   band     a rubber band over N captioned modules, then one arrow key (zoom 2)
//   step     of it, the band's last step (over all N, with its paint)
//   arrow    of it, the arrow key with its paint
//   chain    delete + undo + redo of a linked chain of N Floats, all selected
//   make     Make Module of N Floats, each linked to a Float outside
//   copies   an insert (F) into one of N synchronised copies of a module
//   panel    the picture of a front panel that is a View chain of N items (each filling
//            the area of the View before it)
//   select   the first paint of a level of N Selectors (with what it asks to be drawn again)
//   dump     `qvtool dump` of a file with N links on one output (CPU of the child)
//   refuse   the end of a Ctrl-drag copy of N Floats among N, all selected, until the
//            refusal's box is up (65,535 components at most in a level: refused from 32,768
//            on; below that until the copies stand), the window's repaint after not counted
//   nudges   1,000 arrow keys, each moving one of N Floats, each painted (zoom 2)
//   undos    of it, their 1,000 undo keys (Ctrl+Z), each painted
//   redos    of it, their 1,000 redo keys (Ctrl+Y), each painted
// Prints per N the CPU seconds, the 10,000 / 1,000 ratio and Pd's figures. A larger N runs
// only when the smaller one, grown as N squared, stays within the budget (default 120 s).
// Usage: bench_editor_scale [--budget S] [--only a,b,...] [N ...]   (default N: 1000 10000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/linkrules.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "platform/draw/draw.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"
#include "platform/window.h"

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A window editing a level of its own engine, as the program shows one.
struct Scene {
  explicit Scene(float zoom) {
    w.Modifier().SetSynth(&s);
    root = s.m_pRootModule;
    s.m_pCurrentModule = root;
    root->SetZoom(zoom);
    root->m_viewX = root->m_viewY = 0;
    w.SetClientSize(800, 600);
  }
  ~Scene() {
    s.m_pView = nullptr;
    ReleaseUndoStack(&w);
    w.Destroy();
  }
  void Show() {
    w.Create(nullptr);
    s.m_pView = &w;
  }
  void Paint() {
    w.OnPaint(qv::Rect(0, 0, 800, 600));
    Settle();
  }
  // What waits for the loop: posted calls and timers (areas asked for during a picture).
  void Settle() {
    qv::RunPostedCalls();
    timers->Advance(50);
    qv::RunPostedCalls();
  }
  CInst* Add(int type, int gx, int gy, CInstCustom* in = nullptr) {
    CInstCustom* m = in ? in : root;
    const float z = m->GetZoom() > 0 ? m->GetZoom() : 8.0f;
    return m->CreateChildAtPoint(int(gx * z), int(gy * z), type, z);
  }
  qv::ScopedVirtualTimers timers;
  CSynth s;
  CSchematicWnd w;
  CInstCustom* root = nullptr;
};

// A scenario that did not do what it says is told on stderr (its figure would mean nothing).
void Check(bool ok, const char* what, int n) {
  if (!ok) std::fprintf(stderr, "bench check failed at N = %d: %s\n", n, what);
}

size_t Children(CInstCustom* m) { return m->Contents().m_children.size(); }

double Timed(const std::function<void()>& f) {
  const double t0 = CpuSeconds();
  f();
  return CpuSeconds() - t0;
}

double g_bandStep = 0, g_arrowKey = 0;

double Band(int n) {
  Scene sc(2.0f);
  for (int i = 0; i < n; ++i) {
    auto* m = new CInstCustom(&sc.s, sc.root, GetModuleSymbol(), 4 + (i % 100) * 2, 4 + (i / 100) % 120 * 2);
    m->SetCaption("module " + std::to_string(i));
    sc.root->Contents().AddComponent(m);
  }
  sc.root->LayoutConnectors();
  sc.Show();
  sc.Paint();
  CInst* first = sc.root->Contents().m_children.front();
  const int x0 = first->GetGridX();
  double step = 0, key = 0;
  const double t = Timed([&] {
    sc.w.OnLButtonDown(qv::MK_LBUTTON, 2, 2);
    sc.w.OnMouseMove(qv::MK_LBUTTON, 400, 300);
    step = Timed([&] { sc.w.OnMouseMove(qv::MK_LBUTTON, 799, 599); });
    sc.w.OnLButtonUp(0, 799, 599);
    key = Timed([&] {
      sc.w.OnKeyDown(qv::VK_RIGHT, 1, 0);
      sc.w.OnKeyUp(qv::VK_RIGHT, 1, 0);
      sc.Paint();
    });
  });
  Check(sc.w.Modifier().Selection().size() == size_t(n), "the band selects every module", n);
  Check(first->GetGridX() != x0, "the arrow key moves the selection", n);
  // QV_BENCH_PICTURE=PREFIX: the window's picture after the key, as PREFIX-N.png (to compare
  // the picture across changes of the drawing).
  if (const char* prefix = std::getenv("QV_BENCH_PICTURE")) {
    qv::Bitmap b(800, 600, qv::PixelFormat32bppARGB);
    {
      qv::Graphics g(&b);
      sc.w.Render(&g, nullptr);
    }
    std::vector<unsigned char> png;
    if (b.SaveToBytes("image/png", &png) == qv::Ok) {
      if (FILE* f = std::fopen((std::string(prefix) + "-" + std::to_string(n) + ".png").c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
      }
    }
  }
  g_bandStep = step;
  g_arrowKey = key;
  return t;
}

// Parts of the band scenario: its last step (the band grown over every module, with its
// paint) and the arrow key with its paint.
double BandStep(int n) { return Band(n) < 0 ? -1 : g_bandStep; }
double ArrowKey(int n) { return Band(n) < 0 ? -1 : g_arrowKey; }

double Chain(int n) {
  Scene sc(2.0f);
  std::vector<CInst*> items;
  for (int i = 0; i < n; ++i) items.push_back(sc.Add(11, 2 + (i % 40) * 6, 2 + (i / 40) % 120 * 2));
  for (int i = 0; i + 1 < n; ++i)
    CreateLinkBetween(InstRef(items[size_t(i)]), items[size_t(i)]->GetInputCount(), InstRef(items[size_t(i + 1)]), 0,
                      false, -1, -1);
  sc.Show();
  sc.Paint();
  for (CInst* c : items) sc.w.Modifier().Select(InstRef(c), true);
  size_t deleted = 0, back = 0;
  const double t = Timed([&] {
    sc.w.DoAction(new ActDeleteSelected(&sc.w.Modifier()));
    deleted = Children(sc.root);
    sc.w.UndoLast();
    back = Children(sc.root);
    sc.w.RedoLast();
    sc.Paint();
  });
  Check(deleted == 0 && back == size_t(n) && Children(sc.root) == 0, "delete, undo and redo act on the chain", n);
  return t;
}

double Make(int n) {
  Scene sc(2.0f);
  std::vector<CInst*> inside;
  for (int i = 0; i < n; ++i) {
    CInst* out = sc.Add(11, 2 + (i % 20) * 6, 2 + (i / 20) % 120 * 2);
    CInst* in = sc.Add(11, 130 + (i % 20) * 6, 2 + (i / 20) % 120 * 2);
    CreateLinkBetween(InstRef(out), out->GetInputCount(), InstRef(in), 0, false, -1, -1);
    inside.push_back(in);
  }
  sc.Show();
  sc.Paint();
  for (CInst* c : inside) sc.w.Modifier().Select(InstRef(c), true);
  const double t = Timed([&] {
    sc.w.DoAction(new ActmakeModule(&sc.w.Modifier()));
    sc.Paint();
  });
  Check(Children(sc.root) == size_t(n) + 1, "Make Module makes one module of the selection", n);
  return t;
}

double Copies(int n) {
  Scene sc(2.0f);
  std::vector<CInstCustom*> copies;
  for (int i = 0; i < n; ++i) {
    auto* m = new CInstCustom(&sc.s, sc.root, GetModuleSymbol(), 4 + (i % 100) * 2, 4 + (i / 100) % 120 * 2);
    sc.root->Contents().AddComponent(m);
    m->SetZoom(8.0f);
    CInst* a = m->CreateChildAtPoint(16, 16, 11, 8.0f);
    CInst* b = m->CreateChildAtPoint(160, 16, 11, 8.0f);
    CreateLinkBetween(InstRef(a), a->GetInputCount(), InstRef(b), 0, false, -1, -1);
    m->m_syncId = 3;
    copies.push_back(m);
  }
  sc.s.m_pCurrentModule = copies[0];
  sc.Show();
  sc.Paint();
  const double t = Timed([&] {
    sc.w.InsertComponentAt(11, 300, 200);
    sc.Paint();
  });
  Check(Children(copies.front()) == 3 && Children(copies.back()) == 3, "the insert reaches every copy", n);
  return t;
}

double Panel(int n) {
  Scene sc(8.0f);
  auto* m = static_cast<CInstCustom*>(sc.root->CreateChildByType(&sc.s, sc.root, 1, 4, 4));
  sc.root->Contents().AddComponent(m);
  auto* gui = dynamic_cast<CInstModStart*>(m->CreateChildByType(&sc.s, m, 16, 2, 2));
  if (!gui) return -1;
  m->Contents().AddComponent(gui);
  gui->m_symbolWidth = 100;
  gui->m_symbolHeight = 80;
  gui->SetArea(0, 0, 90, 70, false);
  CInst* before = gui;
  CInst* lastArea = nullptr;
  for (int i = 0; i < n; ++i) {
    CInst* item = m->CreateChildByType(&sc.s, m, 218, 20 + (i % 100) * 2, 10 + (i / 100) % 120 * 2);
    CInst* area = m->CreateChildByType(&sc.s, m, 420, 10 + (i % 100) * 2, 10 + (i / 100) % 120 * 2);
    m->Contents().AddComponent(item);
    m->Contents().AddComponent(area);
    m->AddLink(before, item, 0, 0);
    m->AddLink(before, area, 0, 0);
    m->AddLink(area, item, 0, 1);
    before = item;
    lastArea = area;
  }
  m->LayoutConnectors();
  qv::Bitmap bmp(800, 600, qv::PixelFormat32bppPARGB);
  qv::Graphics g(&bmp);
  const double t = Timed([&] { gui->DrawOnSymbol(0, 0, &g, 8.0f, nullptr, nullptr, false); });
  const float* a = lastArea ? lastArea->R2L_GetArea(lastArea->NewChangeId(), 0) : nullptr;
  Check(a && a[2] > 80 && a[3] > 60, "the last item's View Area reaches the panel", n);
  return t;
}

double Selectors(int n) {
  Scene sc(2.0f);
  for (int i = 0; i < n; ++i) sc.Add(137, 2 + (i % 120) * 2, 2 + (i / 120) % 80 * 3);
  sc.root->LayoutConnectors();
  sc.Show();
  return Timed([&] { sc.Paint(); });
}

double Dump(int n) {
  char path[] = "/tmp/qv_scale_fanout_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  const std::string make = std::string("/usr/bin/python3 '") + QV_BENCH_DIR + "/scale_peer.py' fanout " +
                           std::to_string(n) + " " + path;
  double cpu = -1;
  if (std::system(make.c_str()) == 0) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
      execl(QV_QVTOOL, QV_QVTOOL, "dump", path, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid > 0 && wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  }
  unlink(path);
  return cpu;
}

double Refuse(int n) {
  Scene sc(2.0f);
  std::vector<InstRef> items;
  for (int i = 0; i < n; ++i) {
    CInst* c = sc.root->CreateChildByType(&sc.s, sc.root, 11, 2 + (i % 100) * 2, 2 + (i / 100) % 120 * 2);
    sc.root->Contents().AddComponent(c);
    items.push_back(InstRef(c));
  }
  sc.Show();
  sc.Paint();
  sc.w.Modifier().Selection() = items;
  CInst* first = items.front().Get();
  const int px = first->GetGridX() * 2 + 2, py = first->GetGridY() * 2 + 2;
  // The drag itself is not counted: its end, until the refusal's box is up (or the copies
  // stand); the release then paints the window (the drag moved the selection there).
  sc.w.OnLButtonDown(qv::MK_LBUTTON, px, py);
  sc.w.OnMouseMove(qv::MK_LBUTTON | qv::MK_CONTROL, px + 20, py + 20);
  const double t = Timed([&] { sc.w.EndMove(20, 20, true); });
  sc.w.OnLButtonUp(qv::MK_CONTROL, px + 20, py + 20);
  const bool refused = 2 * size_t(n) > kMaxModuleChildren;
  Check(refused ? Children(sc.root) == size_t(n) && !LastActionRefusal().empty() : Children(sc.root) == 2 * size_t(n),
        refused ? "the copy is refused, nothing made" : "the copy is made", n);
  return t;
}

double g_undoKeys = 0, g_redoKeys = 0;

// 1,000 one-item nudges among N Floats, then their undo keys, then their redo keys, each key
// painted as the window paints it (the area it asked for; a whole repaint asks for all).
double Nudges(int n) {
  Scene sc(2.0f);
  std::vector<CInst*> items;
  for (int i = 0; i < n; ++i) items.push_back(sc.Add(11, 2 + (i % 40) * 6, 2 + (i / 40) % 120 * 2));
  sc.Show();
  sc.Paint();
  auto key = [&](int vk, bool ctrl) {
    if (ctrl) qv::RecordKeyEvent(qv::VK_CONTROL, true);
    sc.w.OnKeyDown(vk, 1, 0);
    sc.w.OnKeyUp(vk, 1, 0);
    if (ctrl) qv::RecordKeyEvent(qv::VK_CONTROL, false);
    const qv::Rect area = sc.w.m_keyArea;
    sc.w.OnPaint(area.Width > 0 && area.Height > 0 ? area : qv::Rect(0, 0, 800, 600));
    sc.Settle();
  };
  const int keys = 1000;
  const int x0 = items[0]->GetGridX();
  const double edits = Timed([&] {
    for (int i = 0; i < keys; ++i) {
      sc.w.Modifier().ClearSelection();
      sc.w.Modifier().Select(InstRef(items[size_t(i % n)]), true);
      key(i % 2 ? qv::VK_DOWN : qv::VK_RIGHT, false);
    }
  });
  sc.w.Modifier().ClearSelection();
  g_undoKeys = Timed([&] {
    for (int i = 0; i < keys; ++i) key('Z', true);
  });
  Check(items[0]->GetGridX() == x0, "the undo keys take the nudges back", n);
  g_redoKeys = Timed([&] {
    for (int i = 0; i < keys; ++i) key('Y', true);
  });
  Check(items[0]->GetGridX() == x0 + 1, "the redo keys do them again", n);
  return edits;
}
double Undos(int n) { return Nudges(n) < 0 ? -1 : g_undoKeys; }
double Redos(int n) { return Nudges(n) < 0 ? -1 : g_redoKeys; }

struct Scenario {
  const char* name;
  const char* pdShape;
  const char* what;
  double (*run)(int);
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QV_HEADLESS", "1", 0);
  double budget = 120;
  std::string only;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--budget") && i + 1 < argc) budget = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = std::string(",") + argv[++i] + ",";
    else sizes.push_back(std::max(1, std::atoi(argv[i])));
  }
  if (sizes.empty()) sizes = {1000, 10000};
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  RunningModeFlags::exported = false;
  RunningModeFlags::exportedProgram = false;

  const Scenario scenarios[] = {
      {"band", "band", "band select + arrow key over N modules", Band},
      {"step", "band", "  of which one band step", BandStep},
      {"arrow", "band", "  of which the arrow key", ArrowKey},
      {"chain", "chain", "delete + undo + redo of a linked chain of N", Chain},
      {"make", "makemodule", "Make Module crossed by N links", Make},
      {"copies", "copies", "insert into one of N synchronised copies", Copies},
      {"panel", "viewchain", "View chain panel of N items", Panel},
      {"select", "selectors", "first paint of N Selectors", Selectors},
      {"dump", "fanout", "qvtool dump of N links on one output", Dump},
      {"refuse", "-", "Ctrl-drag copy of N among N (refused > 32767)", Refuse},
      {"nudges", "-", "1,000 one-item arrow keys among N", Nudges},
      {"undos", "-", "  their 1,000 undo keys", Undos},
      {"redos", "-", "  their 1,000 redo keys", Redos},
  };

  // Pd's loads, same shapes, same sizes, same run.
  std::map<std::string, std::map<int, std::string>> pd;
  {
    std::string cmd = std::string("/usr/bin/python3 '") + QV_BENCH_DIR + "/scale_peer.py' pd --budget " +
                      std::to_string(budget);
    for (int n : sizes) cmd += " " + std::to_string(n);
    if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string tag, shape, seconds;
        int n = 0;
        if (in >> tag >> shape >> n >> seconds && tag == "pd") pd[shape][n] = seconds;
        else std::fputs(line, stdout);
      }
      pclose(p);
    }
  }

  std::printf("%-46s", "CPU seconds");
  for (int n : sizes) std::printf(" %10d", n);
  std::printf("   ratio   Pd load");
  for (int n : sizes) std::printf(" %8d", n);
  std::printf("\n");
  for (const Scenario& k : scenarios) {
    if (!only.empty() && only.find(std::string(",") + k.name + ",") == std::string::npos) continue;
    std::printf("%-46s", k.what);
    std::fflush(stdout);
    std::vector<double> t;
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (i > 0 && t.back() >= 0) {
        const double grown = t.back() * double(sizes[i]) / sizes[i - 1] * double(sizes[i]) / sizes[i - 1];
        if (grown > budget) {
          std::printf(" %10s", "(skipped)");
          t.push_back(-1);
          continue;
        }
      }
      t.push_back(k.run(sizes[i]));
      if (t.back() < 0) std::printf(" %10s", "failed");
      else std::printf(" %10.3f", t.back());
      std::fflush(stdout);
    }
    if (t.size() >= 2 && t.front() > 0 && t.back() >= 0) std::printf("  %6.1f", t.back() / t.front());
    else std::printf("  %6s", "-");
    std::printf("  ");
    for (int n : sizes) {
      auto s = pd.find(k.pdShape);
      const std::string v = s != pd.end() && s->second.count(n) ? s->second[n] : "-";
      std::printf(" %8s", v.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
