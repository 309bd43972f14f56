// qvtool panel SCHEMATIC --out OUT.png [--module I,J,... | --item I,J,...] [--size WxH]
//   [--zoom Z] [--background AARRGGBB] [--mouse SCRIPT]... [--answer A]...
//   [--value I,J,...:OUT[:KIND]]... [--save FILE]
// Loads a schematic in exported-program mode (no audio), shows the target's level in a
// real (offscreen) host window at zoom Z, runs the mouse scripts as the run-mode window
// routes them, renders the panel (or the item) into a PNG and reports what happened as
// one JSON object.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "core/editnotify.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/propbinding.h"
#include "platform/archive.h"
#include "platform/codepage.h"
#include "platform/colourdialog.h"
#include "platform/draw/draw.h"
#include "platform/filedialog.h"
#include "platform/hostwindow.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/nativecontrols.h"
#include "platform/popupmenu.h"
#include "qvtool.h"
#include "jsontext.h"
#include "platform/safefile.h"

namespace {

// Loads a schematic without a visible window, renders one module's panel or one item to a PNG,
// plays scripted input against it and prints a JSON report. Run goes through fixed stages:
// arguments, queued dialog answers, load, target, first picture, scripts, value pulls, fresh
// render, comparison, files, report. PanelView acts as the engine's window, logging each repaint
// or edit request and passing repaints to callbacks that update only the kept picture. StaleRects
// compares that picture with the fresh render, so a change that no one asked to repaint shows up.
// Paths of child indices name components throughout: Resolve reads them and PathOf writes them.
std::string Json(const std::string& cp) {
  // Converted before escaping, so the loop sees UTF-8, whose bytes from 0x80 up go through
  // unchanged.
  const std::string s = qv::CodePageToUtf8(cp);
  std::string o = "\"";
  // The bytes must be unsigned: as negative chars, those from 0x80 up would pass the < 0x20 test
  // and be escaped as control characters.
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      o += '\\';
      o += char(ch);
    } else if (ch < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", ch);
      o += b;
    } else {
      o += char(ch);
    }
  }
  return o + "\"";
}

std::string Num(double v) { return qvtool::JsonNumber(v); }

// The quotes are part of the result, so callers paste it straight into JSON. Eight digits, two
// quotes and the terminator take 11 of the 16 bytes.
std::string Hex(uint32_t argb) {
  char b[16];
  std::snprintf(b, sizeof b, "\"%08X\"", argb);
  return b;
}

// The child-index path of a component from the root, outermost first ("" for the root).
std::string PathOf(CInst* c, CInstCustom* root) {
  // Climbing the parents yields the innermost index first, so the list is written out backwards.
  // For child 1 of the root's child 3, idx holds 1, 3 and the result is "3,1".
  std::vector<int> idx;
  while (c && c != static_cast<CInst*>(root)) {
    idx.push_back(c->GetListIndex());
    c = c->GetParent();
  }
  std::string s;
  for (auto it = idx.rbegin(); it != idx.rend(); ++it) s += (s.empty() ? "" : ",") + std::to_string(*it);
  return s;
}

// Reads "3,0,12" into indices from 0 to 65535. Empty text is valid and names the root. On failure,
// out may hold the indices read before the bad one, so it is to be used only after a true result.
bool ParseIndices(const std::string& text, std::vector<int>& out) {
  out.clear();
  if (text.empty()) return true;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    char* end = nullptr;
    long v = std::strtol(item.c_str(), &end, 10);
    // The test for an empty item is needed for "2,,5": strtol turns an empty string into 0 with
    // nothing left over, which would otherwise pass as index 0.
    if (item.empty() || *end || v < 0 || v > 65535) return false;
    out.push_back(int(v));
  }
  return true;
}

// A value box shown as a property stands, inside a path, for its properties panel (built on
// first use and kept), as the engine's own paths read it.
CInst* PropertyPanelOf(CInst* c) {
  // Null means there is no panel to step into, and the callers then stay on the component itself.
  if (!c || c->IsModule() || !c->IsPropertyBound()) return nullptr;
  CPropertyBinding* b = c->GetPropertyLink();
  if (b && !b->GetPanel()) {
    c->CreatePropertyLink();
    // Read again after the link is created, since the pointer fetched earlier need not be the
    // current one.
    b = c->GetPropertyLink();
  }
  if (!b || !b->GetPanel()) return nullptr;
  b->m_keepModule = 1;
  return b->GetPanel();
}

// intoPanel: a property-bound box at the end of the path answers its panel module.
CInst* Resolve(CInstCustom* root, const std::vector<int>& path, bool intoPanel = false) {
  // Walks down from the root one index at a time, going through a value box's properties panel
  // wherever the path continues below such a box. An empty path yields the root; a step into
  // something that is not a module, or past its last child, yields null.
  CInst* c = root;
  for (int i : path) {
    if (CInst* panel = PropertyPanelOf(c)) c = panel;
    auto* m = dynamic_cast<CInstCustom*>(c);
    // Only the upper bound is tested, because the paths passed in come from ParseIndices, which
    // refuses negative numbers.
    if (!m || i >= int(m->Contents().m_children.size())) return nullptr;
    c = m->Contents().m_children[i];
  }
  // The loop enters a panel only when another index follows, so a box at the very end needs this
  // extra step.
  if (intoPanel)
    if (CInst* panel = PropertyPanelOf(c)) c = panel;
  return c;
}

// The offscreen view window of the engine: records what the engine and the components ask
// of it.
class PanelView : public IEngineView {
 public:
  // The repaint callbacks start out empty, and until Run installs them requests are logged and
  // nothing is redrawn.
  PanelView(int w, int h, CInstCustom* root) : m_window(w, h, "qvtool panel"), m_root(root) {}
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst* c) override {
    invalidations.push_back("{\"item\": " + Json(PathOf(c, m_root)) + "}");
    if (repaintItem) repaintItem(c);
  }
  void RedrawItemRect(int l, int t, int r, int b) override {
    // Logged as left, top, right, bottom in level pixels, unlike the "stale" list, which holds x,
    // y, width and height in image pixels.
    invalidations.push_back("{\"rect\": [" + std::to_string(l) + ", " + std::to_string(t) + ", " + std::to_string(r) +
                            ", " + std::to_string(b) + "]}");
    if (repaintLevelRect) repaintLevelRect(l, t, r, b);
  }
  void UpdateNow() override {
    invalidations.push_back("{\"all\": true}");
    if (repaintAll) repaintAll();
  }
  // The kept picture's repaints, as the window does them (level pixels of the shown module).
  std::function<void(CInst*)> repaintItem;
  std::function<void(int, int, int, int)> repaintLevelRect;
  std::function<void()> repaintAll;
  void RedrawNavigator(bool) override {}
  void CaptureMouse() override { m_window.SetCapture(); }
  void ReleaseCapture() override { m_window.ReleaseCapture(); }
  // The coordinates go through the window's conversion in either case; the result tells whether a
  // real window stood behind it.
  bool ClientToScreen(int& x, int& y) override {
    m_window.ClientToScreen(x, y);
    return m_window.IsReal();
  }
  void TrackMouseLeave() override {}
  void NotifyOwner(int code) override { notices.push_back(code); }
  // Logs the change and reports it as taken without setting the colour here, whereas
  // SetTextFromFileDialog applies its new value before logging it.
  bool SetColourFromDialog(CInst* c, uint32_t oldBgr, uint32_t newBgr) override {
    auto argb = [](uint32_t bgr) {
      // Swaps the outer two bytes and makes the colour opaque: 0x0000FF, red in the low byte,
      // becomes 0xFFFF0000.
      return 0xFF000000u | ((bgr & 0xFFu) << 16) | (bgr & 0xFF00u) | ((bgr >> 16) & 0xFFu);
    };
    edits.push_back("{\"path\": " + Json(PathOf(c, m_root)) + ", \"id\": " + std::to_string(c->GetTypeId()) +
                    ", \"old\": " + Hex(argb(oldBgr)) + ", \"new\": " + Hex(argb(newBgr)) + "}");
    return true;
  }
  bool SetTextFromFileDialog(CInst* c, const std::string& oldPath, const std::string& newPath) override {
    if (!c) return false;
    c->ApplyPropertyValue({newPath});
    edits.push_back("{\"path\": " + Json(PathOf(c, m_root)) + ", \"id\": " + std::to_string(c->GetTypeId()) +
                    ", \"old\": " + Json(oldPath) + ", \"new\": " + Json(newPath) + "}");
    return true;
  }
  uintptr_t ChildWindowParent() override { return m_window.Id(); }
  void RepaintAll() override {
    invalidations.push_back("{\"all\": true}");
    if (repaintAll) repaintAll();
  }
  uintptr_t WindowId() const { return m_window.Id(); }
  bool NotifyEditChange(const CEditChangeNotify& n) override {
    if (!n.component) return false;
    edits.push_back("{\"path\": " + Json(PathOf(n.component, m_root)) + ", \"id\": " + std::to_string(n.id) +
                    ", \"old\": " + Json(n.oldText) + ", \"new\": " + Json(n.newText) + "}");
    return true;
  }
  // Each string is a finished JSON value, which the report joins with commas and does not escape
  // again.
  std::vector<std::string> invalidations, edits;
  std::vector<int> notices;

 private:
  qv::HostWindow m_window;
  CInstCustom* m_root;
};

// One component met in the final render and how many times the draw observer saw it.
struct DrawRecord {
  CInst* c;
  int calls;
};
// The observer lambdas capture nothing and reach their lists through these pointers. Both point at
// locals of Run, so they are meaningful only while Run is active and its observers are installed.
std::vector<DrawRecord>* g_drawn = nullptr;
std::vector<std::string>* g_redraws = nullptr;

// A menu level as the report shows it: each item with its column; sub-menus nested.
std::string MenuJson(const qv::Menu& m) {
  const std::vector<int> cols = qv::MenuColumns(m);
  std::string o = "[";
  bool first = true;
  for (size_t i = 0; i < m.Items().size(); ++i) {
    const qv::Menu::Item& it = m.Items()[i];
    // Separators are left out of the report but still count in i, which keeps cols[i] matched to
    // its item.
    if (it.separator) continue;
    o += std::string(first ? "" : ", ") + "{\"text\": " + Json(it.text) + ", \"id\": " + std::to_string(it.id) +
         ", \"checked\": " + ((it.flags & qv::Menu::kChecked) ? "true" : "false") +
         ", \"column\": " + std::to_string(cols[i]) + ", \"items\": " + (it.sub ? MenuJson(*it.sub) : "[]") + "}";
    first = false;
  }
  return o + "]";
}

// The native windows open now (edit boxes, lists, editors), in the order they opened.
std::vector<std::string> ControlsJson(uintptr_t window, CInstCustom* root) {
  std::vector<std::string> out;
  for (qv::NativeControl* c : qv::OpenNativeControls()) {
    int l = 0, t = 0, r = 0, b = 0;
    qv::NativeControlRect(c, window, l, t, r, b);
    // The owner is cast without a check, so a control's owner has to be a CInst or null; null is
    // reported as a null path.
    auto* owner = static_cast<CInst*>(c->Owner());
    out.push_back("{\"path\": " + (owner ? Json(PathOf(owner, root)) : std::string("null")) + ", \"kind\": " +
                  Json(c->Kind()) + ", \"rect\": [" + std::to_string(l) + ", " + std::to_string(t) + ", " +
                  std::to_string(r) + ", " + std::to_string(b) + "], \"text\": " + Json(c->Text()) +
                  ", \"focus\": " + (qv::NativeControlHasFocus(c) ? "true" : "false") + "}");
  }
  return out;
}

// Names are matched with their exact case. 0 means unknown, which the "key" step turns into an
// error.
int KeyByName(const std::string& name) {
  if (name == "Return") return qv::VK_RETURN;
  if (name == "Tab") return qv::VK_TAB;
  if (name == "Escape") return qv::VK_ESCAPE;
  if (name == "Up") return qv::VK_UP;
  if (name == "Down") return qv::VK_DOWN;
  if (name == "Delete") return qv::VK_DELETE;
  return 0;
}

// The rectangles (x, y, width, height) where the kept picture differs from a fresh render,
// outside the open native windows (`covered`): differing 16-pixel tiles joined into
// connected groups, each group's exact bounds.
std::vector<std::string> StaleRects(qv::Bitmap& kept, qv::Bitmap& fresh, const std::vector<qv::Rect>& covered) {
  std::vector<std::string> out;
  const int w = int(fresh.GetWidth()), h = int(fresh.GetHeight());
  // Pictures of different sizes cannot be compared pixel by pixel, and the list stays empty, as it
  // does when they are equal.
  if (int(kept.GetWidth()) != w || int(kept.GetHeight()) != h || w <= 0 || h <= 0) return out;
  qv::BitmapData a, b;
  qv::Rect all(0, 0, w, h);
  if (kept.LockBits(&all, 1, qv::PixelFormat32bppARGB, &a) != qv::Ok) return out;
  // The first bitmap is already locked here and has to be released before leaving.
  if (fresh.LockBits(&all, 1, qv::PixelFormat32bppARGB, &b) != qv::Ok) {
    kept.UnlockBits(&a);
    return out;
  }
  constexpr int T = 16;
  // Rounded up so that a partial tile at the edge counts: a width of 100 gives (100 + 15) / 16 = 7
  // tiles.
  const int tw = (w + T - 1) / T, th = (h + T - 1) / T;
  struct Box {
    // An inverted box, so the first differing pixel sets all four sides through min and max. r
    // staying at -1 marks a tile without differences.
    int l = 1 << 30, t = 1 << 30, r = -1, b = -1;
  };
  std::vector<Box> tiles(size_t(tw * th));
  for (int y = 0; y < h; ++y) {
    // Stride is in bytes, so the row address is worked out on a byte pointer before the cast to
    // pixels.
    const auto* ra = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(a.Scan0) + y * a.Stride);
    const auto* rb = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(b.Scan0) + y * b.Stride);
    for (int x = 0; x < w; ++x) {
      if (ra[x] == rb[x]) continue;
      bool hidden = false;  // under an open native window the panel is not seen
      for (const qv::Rect& c : covered) hidden = hidden || c.Contains(x, y);
      if (hidden) continue;
      // With 7 tiles per row, pixel (35, 20) lies in column 2 of row 1, which is tile 1 * 7 + 2 =
      // 9.
      Box& t = tiles[size_t((y / T) * tw + x / T)];
      t.l = std::min(t.l, x), t.t = std::min(t.t, y), t.r = std::max(t.r, x), t.b = std::max(t.b, y);
    }
  }
  kept.UnlockBits(&a);
  fresh.UnlockBits(&b);
  std::vector<int> seen(tiles.size(), 0);
  for (int i = 0; i < int(tiles.size()); ++i) {
    if (seen[size_t(i)] || tiles[size_t(i)].r < 0) continue;
    // Flood fill from this tile: g grows to the union of the exact pixel bounds of the tiles
    // reached, not of the tile edges.
    Box g;
    std::vector<int> stack{i};
    seen[size_t(i)] = 1;
    while (!stack.empty()) {
      const int k = stack.back();
      stack.pop_back();
      const Box& t = tiles[size_t(k)];
      g.l = std::min(g.l, t.l), g.t = std::min(g.t, t.t), g.r = std::max(g.r, t.r), g.b = std::max(g.b, t.b);
      const int kx = k % tw, ky = k / tw;
      // Diagonal neighbours count as connected. The offset (0, 0) is harmless, as the tile itself
      // is already marked.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = kx + dx, ny = ky + dy;
          if (nx < 0 || ny < 0 || nx >= tw || ny >= th) continue;
          const int n = ny * tw + nx;
          if (!seen[size_t(n)] && tiles[size_t(n)].r >= 0) {
            // Marked when pushed rather than when popped, so a tile with several neighbours in the
            // group enters the stack once.
            seen[size_t(n)] = 1;
            stack.push_back(n);
          }
        }
    }
    // The right and bottom bounds are inclusive, hence the + 1: columns 35 to 40 are 6 pixels
    // wide.
    out.push_back("[" + std::to_string(g.l) + ", " + std::to_string(g.t) + ", " + std::to_string(g.r - g.l + 1) + ", " +
                  std::to_string(g.b - g.t + 1) + "]");
  }
  return out;
}

// Replaces the file whole or leaves it as it was; says why on failure.
bool WriteWhole(const std::string& path, const void* data, size_t size) {
  std::string why;
  if (qv::ReplaceFileContents(path, data, size, &why)) return true;
  std::fprintf(stderr, "panel: %s\n", why.c_str());
  return false;
}

// The image is encoded in memory first, so a failed encoding does not touch the file at path.
bool WritePng(qv::Bitmap& image, const std::string& path) {
  std::vector<unsigned char> png;
  if (image.SaveToBytes("image/png", &png) != qv::Ok) {
    std::fprintf(stderr, "panel: cannot encode the image\n");
    return false;
  }
  return WriteWhole(path, png.data(), png.size());
}

// Returns nothing; callers write "return Usage(), 2" to print the message and give the exit status
// in one statement.
void Usage() { qvtool::Misuse("the arguments do not fit"); }

// Returns 0 once the report is printed, and 1 or 2 on failure, when no report is printed at all.
// The arguments are checked before loading, but scripts and value requests are parsed as they are
// carried out, so a bad step can end the call after earlier steps have run.
int Run(const std::vector<std::string>& args) {
  std::string file, out, modulePath, itemPath, save, windowOut;
  bool haveModule = false, haveItem = false;
  int width = -1, height = -1;
  float zoom = 8.0f;
  uint32_t background = 0xFFFFFFFFu;
  std::vector<std::string> scripts, answers, values;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following word whatever it looks like, even one that starts with a dash, and fails
    // only at the end of the list.
    auto next = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--out") {
      if (!next(out)) return Usage(), 2;
    } else if (a == "--module") {
      if (!next(modulePath)) return Usage(), 2;
      haveModule = true;
    } else if (a == "--item") {
      if (!next(itemPath)) return Usage(), 2;
      haveItem = true;
    } else if (a == "--size") {
      long long w = 0, h = 0;
      size_t x = 0;
      // The order of the tests matters: x is used for cutting only after the 'x' was found.
      // "640x480" gives x = 3, then 640 and 480.
      if (!next(v) || (x = v.find('x')) == std::string::npos || !qvtool::ParseInt(v.substr(0, x), 1, 16384, &w) ||
          !qvtool::ParseInt(v.substr(x + 1), 1, 16384, &h))
        return qvtool::Misuse("--size takes WxH (1 to 16384), not \"" + v + "\"");
      width = int(w);
      height = int(h);
    } else if (a == "--zoom") {
      if (!next(v)) return Usage(), 2;
      char* end = nullptr;
      zoom = std::strtof(v.c_str(), &end);
      // An empty value parses as 0 with nothing left over, so it is the zoom <= 0 test that
      // refuses it.
      if (*end || !std::isfinite(zoom) || zoom <= 0 || zoom > 1000) return Usage(), 2;
    } else if (a == "--background") {
      if (!next(v) || v.size() != 8) return Usage(), 2;
      char* end = nullptr;
      background = uint32_t(std::strtoul(v.c_str(), &end, 16));
      if (*end) return Usage(), 2;
    } else if (a == "--mouse") {
      if (!next(v)) return Usage(), 2;
      scripts.push_back(v);
    } else if (a == "--answer") {
      if (!next(v)) return Usage(), 2;
      answers.push_back(v);
    } else if (a == "--value") {
      if (!next(v)) return Usage(), 2;
      values.push_back(v);
    } else if (a == "--save") {
      if (!next(save)) return Usage(), 2;
    } else if (a == "--window") {
      if (!next(windowOut)) return Usage(), 2;
    } else if (!a.empty() && a[0] == '-') {
      return Usage(), 2;
    } else if (file.empty()) {
      file = a;
    } else {
      return Usage(), 2;
    }
  }
  if (file.empty() || out.empty() || (haveModule && haveItem)) return Usage(), 2;

  // Answers to the modal questions, in order.
  for (const std::string& ans : answers) {
    if (ans == "ok") qv::QueueMessageBoxAnswer(qv::IDOK);
    else if (ans == "cancel") {
      // It is not known yet which kind of dialog will ask, so "cancel" goes into both the message
      // box queue and the colour queue.
      qv::QueueMessageBoxAnswer(qv::IDCANCEL);
      qv::QueueColourAnswer(std::nullopt);
    } else if (ans == "yes") qv::QueueMessageBoxAnswer(qv::IDYES);
    else if (ans == "no") qv::QueueMessageBoxAnswer(qv::IDNO);
    else if (ans.rfind("file ", 0) == 0 && ans.size() > 5) qv::QueueFileAnswer(ans.substr(5));
    else if (ans == "menu cancel") qv::QueueMenuAnswer(-1);
    else if (ans.rfind("menu ", 0) == 0) {
      char* end = nullptr;
      const long n = std::strtol(ans.c_str() + 5, &end, 10);
      // The length test catches "menu " with no number, which strtol would read as a valid 0.
      if (*end || ans.size() == 5 || n < 0 || n > 1000000) return Usage(), 2;
      qv::QueueMenuAnswer(int(n));
    } else if (ans.rfind("colour ", 0) == 0 && ans.size() == 15) {
      char* end = nullptr;
      const uint32_t argb = uint32_t(std::strtoul(ans.c_str() + 7, &end, 16));
      if (*end) return Usage(), 2;
      // From AARRGGBB to the dialog's order with red in the low byte; alpha is dropped. "FF112233"
      // becomes 0x332211.
      qv::QueueColourAnswer(((argb >> 16) & 0xFFu) | (argb & 0xFF00u) | ((argb & 0xFFu) << 16));
    } else {
      return Usage(), 2;
    }
  }

  qv::SetMessageBoxesHeadless(true);
  // The four record lists are emptied so that "questions" in the report holds only what this run
  // asked.
  qv::ClearRecordedMessageBoxes();
  qv::ClearRecordedColourQuestions();
  qv::ClearRecordedFileQuestions();
  qv::ClearRecordedMenus();
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  qv::EnsureApplication();
  qv::ScopedVirtualTimers timers;
  InitSymbolLibrary();
  auto engine = std::make_unique<CSynth>();
  SchematicDocument doc;
  // As the program loads it: the file's root inside the engine's top module, whose level
  // shows the root's panel (a sub-module's repaint reaches the screen through the root's).
  CInstCustom* root = nullptr;
  try {
    LoadRoad road;
    road.host = engine->m_pRootModule;
    // The only place where root is set. If the loader does not call it, root stays null and the
    // test below ends the call.
    road.afterRoot = [&](CSynth*, CInstCustom* placed) { root = placed; };
    doc = LoadSchematicFile(file, engine.get(), road);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (!root) {
    std::fprintf(stderr, "panel: no root module\n");
    return 1;
  }
  std::vector<int> path;
  // With neither --module nor --item the text is empty, which parses to the empty path, so the
  // target is the root module.
  if (!ParseIndices(haveItem ? itemPath : modulePath, path)) {
    std::fprintf(stderr, "panel: bad path\n");
    return 1;
  }
  // For a panel, a property-bound box at the end stands for its properties module; for --item the
  // box itself is wanted.
  CInst* target = Resolve(root, path, !haveItem);
  if (!target) {
    std::fprintf(stderr, "panel: no component at path %s\n", (haveItem ? itemPath : modulePath).c_str());
    return 1;
  }
  auto* targetModule = dynamic_cast<CInstCustom*>(target);
  CInstModStart* panel = nullptr;
  if (!haveItem) {
    if (!targetModule) {
      std::fprintf(stderr, "panel: the target is not a module\n");
      return 1;
    }
    panel = dynamic_cast<CInstModStart*>(targetModule->m_pPanelComponent);
    if (!panel) {
      std::fprintf(stderr, "panel: the module has no panel\n");
      return 1;
    }
  }
  // A panel or item is placed on its parent's level, so that is the level the view shows. For the
  // root it is the engine's top module that hosts it.
  CInstCustom* shown = target->GetParent() ? target->GetParent() : root;
  // The view offset that makes image pixels the window's client pixels.
  float viewX = 0, viewY = 0;
  if (panel) {
    // The panel's top left corner in level pixels: a module at grid x 10 whose area starts at 2
    // gives 12 * 8 = 96 at zoom 8, and level pixel 96 becomes image pixel 0. For an item the
    // offset stays 0.
    viewX = (float(target->GetGridX()) + panel->m_areaX) * zoom;
    viewY = (float(target->GetGridY()) + panel->m_areaY) * zoom;
  }
  if (width < 0) {
    if (panel) {
      // The + 1 makes room for a partly covered last pixel: an area 12.3 wide at zoom 8 is 98.4
      // pixels and gets 99.
      width = int(std::trunc(panel->m_areaW * zoom)) + 1;
      height = int(std::trunc(panel->m_areaH * zoom)) + 1;
    } else {
      int l = 0, t = 0, w = 0, h = 0;
      target->GetRect(l, t, w, h, zoom);
      // The image starts at the level's origin, not at the item, so it must reach the item's right
      // edge: left 40 and width 20 give 61. The minimum of 1 covers items lying at negative
      // positions.
      width = std::max(1, l + w + 1);
      height = std::max(1, t + h + 1);
    }
    width = std::min(width, 16384);
    height = std::min(height, 16384);
  }
  PanelView view(width, height, root);
  // The engine gets a plain pointer to a local of Run; it is cleared again before the engine is
  // destroyed at the end.
  engine->m_pView = &view;
  engine->m_pCurrentModule = shown;
  shown->SetZoom(zoom);
  shown->m_viewX = viewX;
  shown->m_viewY = viewY;

  // ---- The kept picture: rendered once now, then repainted only where the engine asks, by
  // the window's road (an area of the level redrawn clipped); "stale" compares it with a
  // fresh render at the end.
  auto renderInto = [&](qv::Bitmap& bmp, const qv::Rect* clip) {
    GuiLockGuard lock(engine.get());
    qv::Graphics g(&bmp);
    if (clip) g.SetClip(*clip);
    g.Clear(qv::Color(background));
    if (panel) {
      g.SetSmoothingMode(qv::SmoothingModeHighQuality);
      g.SetTextRenderingHint(qv::TextRenderingHintAntiAlias);
      qv::RectF area(0, 0, panel->m_areaW * zoom, panel->m_areaH * zoom);
      // The clip is intersected with the panel's area by hand before being set, so a partial
      // repaint stays inside both.
      if (clip) qv::RectF::Intersect(area, area, qv::RectF(float(clip->X), float(clip->Y), float(clip->Width),
                                                            float(clip->Height)));
      g.SetClip(area);
      if (CInstOutput* o = panel->Output(0)) o->Draw(panel->NewChangeId(), &g, 0, 0, zoom, nullptr, nullptr);
    } else {
      // The item draws at its own place on the level, which is why the automatic size includes its
      // left and top offset.
      target->Draw(&g, zoom);
    }
  };
  // The load's own triggers ("After Load") go out before the first picture, as in the program.
  engine->TriggerStartInsts();
  qv::Bitmap kept(width, height, qv::PixelFormat32bppARGB);
  renderInto(kept, nullptr);
  auto repaintImageRect = [&](int l, int t, int r, int b) {
    // The window grows a rectangle by the integer part of zoom / 8 (at least 1) on each side.
    const int m = std::max(1, int(zoom * 0.125f));
    // For l = 10, r = 20 and a margin of 1 this is x = 9 and width 12.
    qv::Rect area(l - m, t - m, r - l + 2 * m, b - t + 2 * m);
    // A request wholly outside the picture leaves nothing to redraw.
    if (!qv::Rect::Intersect(area, area, qv::Rect(0, 0, width, height))) return;
    renderInto(kept, &area);
  };
  view.repaintLevelRect = [&](int l, int t, int r, int b) {
    // From level pixels to image pixels: with an offset of 96, a span from 100 to 110 becomes 4 to
    // 14.
    const int ox = int(std::lround(viewX)), oy = int(std::lround(viewY));
    repaintImageRect(l - ox, t - oy, r - ox, b - oy);
  };
  view.repaintItem = [&](CInst* c) {
    if (!c) return;
    int l = 0, t = 0, w = 0, h = 0;
    // GetRect hands back a position and a size, not four edges, so the right and bottom edges are
    // added up below.
    c->GetRect(l, t, w, h, zoom);
    const int ox = int(std::lround(viewX)), oy = int(std::lround(viewY));
    repaintImageRect(l - ox, t - oy, l - ox + w, t - oy + h);
  };
  view.repaintAll = [&] { renderInto(kept, nullptr); };

  std::vector<std::string> redraws;
  // Set before the observer is installed, as the observer writes through it without a check.
  g_redraws = &redraws;
  CInstModStart::s_redrawObserver = [](CInstModStart*, const float* a) {
    if (!a) {
      g_redraws->push_back("null");
      return;
    }
    g_redraws->push_back("[" + Num(a[0]) + ", " + Num(a[1]) + ", " + Num(a[2]) + ", " + Num(a[3]) + "]");
  };

  // ---- Mouse scripts
  std::vector<std::string> events;
  // The target between a button press that hit it and the release; while it is set, moves go out
  // as kind 4 instead of 3.
  CInst* held = nullptr;
  // The same for a press taken by a native window. Either one makes native() report a held button.
  bool nativeHeld = false;
  float lastX = 0, lastY = 0;
  // Turns an image position into the two forms the message carries. With offset 96 and zoom 8,
  // image x 4 is level pixel 100 and grid position 12.5. The message points at the local array, so
  // it is valid only during this call.
  auto send = [&](CInst* to, int kind, float px, float py) {
    int point[2] = {int(std::lround(px + viewX)), int(std::lround(py + viewY))};
    CMouseMsg m(kind, (px + viewX) / zoom, (py + viewY) / zoom, zoom);
    m.m_pPoint = point;
    GuiLockGuard lock(engine.get());
    to->OnPanelEvent(&m);
    return m.IsHandled();
  };
  auto releaseStep = [&] {
    GuiLockGuard lock(engine.get());
    // Walks a copy, so the loop holds even if DetachView changes m_dragList.
    for (CInst* c : std::vector<CInst*>(engine->m_dragList))
      if (CInstInput* in = c->Input(0)) in->DetachView(c->NewChangeId());
    engine->m_dragList.clear();
    engine->m_dragCapture = 0;
    engine->m_pCaptureHolder = nullptr;
  };
  auto hits = [&](float px, float py) {
    const float lx = (px + viewX) / zoom, ly = (py + viewY) / zoom;
    GuiLockGuard lock(engine.get());
    // The hit test wants a position relative to the target, so its own grid position is taken off.
    return target->PanelHitTest(lx - target->GetGridX(), ly - target->GetGridY());
  };
  for (const std::string& script : scripts) {
    std::stringstream ss(script);
    std::string step;
    while (std::getline(ss, step, ';')) {
      std::stringstream ws(step);
      std::string verb;
      ws >> verb;
      if (verb.empty()) continue;
      std::vector<int> kinds;
      bool handled = false;
      std::string at = "null";
      // Reads the step's two coordinates and remembers them, since "leave" starts from the last
      // position given.
      auto point = [&](float& x, float& y) {
        if (!(ws >> x >> y) || !std::isfinite(x) || !std::isfinite(y)) return false;
        at = "[" + Num(x) + ", " + Num(y) + "]";
        lastX = x;
        lastY = y;
        return true;
      };
      auto deliver = [&](CInst* to, int kind, float x, float y) {
        kinds.push_back(kind);
        // send stands on the left of || so that it runs even when an earlier event of the step was
        // already handled.
        handled = send(to, kind, x, y) || handled;
      };
      float x = 0, y = 0;
      auto down = [&](float px, float py) {
        // A press that misses the target sends nothing and leaves held unset, so the step is
        // reported with an empty "kinds" list.
        if (hits(px, py)) {
          held = target;
          deliver(target, 0, px, py);
        }
      };
      // The end of a press sends kind 2 and then 1 to the holder and afterwards clears the
      // engine's drag state. Without a holder only kind 1 goes out, to the target.
      auto up = [&](float px, float py) {
        if (held) {
          deliver(held, 2, px, py);
          deliver(held, 1, px, py);
          held = nullptr;
          releaseStep();
        } else {
          deliver(target, 1, px, py);
        }
      };
      // A pointer event over an open native window or while one holds the capture goes to
      // that window (the panel loses its capture then).
      auto native = [&](int kind, float px, float py) {
        const bool buttonHeld = held != nullptr || nativeHeld;
        // False means that no native window took the event; the step then falls through to the
        // panel.
        if (!qv::DeliverNativePointer(view.WindowId(), kind, int(std::lround(px)), int(std::lround(py)), buttonHeld))
          return false;
        qv::HostWindow::ProcessEvents();
        handled = true;
        if (kind == qv::kPointerDown) nativeHeld = true;
        if (kind == qv::kPointerUp) {
          nativeHeld = false;
          // The native window took the release, so the panel's hold ends without its kinds 2 and
          // 1, but the drag state still has to be cleared.
          if (held) {
            held = nullptr;
            releaseStep();
          }
        }
        return true;
      };
      if (verb == "down" || verb == "move" || verb == "up" || verb == "rdown" || verb == "rup" || verb == "dbl" ||
          verb == "rdbl") {
        if (!point(x, y)) {
          std::fprintf(stderr, "panel: bad mouse step \"%s\"\n", step.c_str());
          return 2;
        }
        // These three branches are empty on purpose: the call in the condition has already
        // delivered the event, and a false result moves on to the panel's branches.
        if (verb == "down" && native(qv::kPointerDown, x, y)) {
        } else if (verb == "move" && native(qv::kPointerMove, x, y)) {
        } else if (verb == "up" && native(qv::kPointerUp, x, y)) {
        } else if (verb == "down") {
          down(x, y);
          qv::HostWindow::ProcessEvents();
        } else if (verb == "move") deliver(held ? held : target, held ? 4 : 3, x, y);
        else if (verb == "up") up(x, y);
        else if (verb == "rdown") deliver(target, 5, x, y);
        else if (verb == "rup") deliver(target, 6, x, y);
        else if (verb == "rdbl") deliver(target, 8, x, y);
        else {
          // On a hit the panel receives kinds 0, 2, 1, 0, 7, 2, 1: a full click, then a second
          // press with the double click before its release. On a miss it receives 1, 7, 1.
          down(x, y);
          up(x, y);
          down(x, y);
          deliver(target, 7, x, y);
          up(x, y);
        }
      } else if (verb == "type") {
        std::string text;
        // Takes the rest of the step and removes just the one space after the verb, so further
        // spaces are typed. A semicolon cannot be typed, as it ends the step.
        std::getline(ws, text);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        at = Json(text);
        handled = qv::TypeIntoFocusedNative(qv::Utf8ToCodePage(text));
        qv::HostWindow::ProcessEvents();
      } else if (verb == "key") {
        std::string name;
        ws >> name;
        const int vk = KeyByName(name);
        if (!vk) {
          std::fprintf(stderr, "panel: bad key \"%s\"\n", step.c_str());
          return 2;
        }
        at = Json(name);
        handled = qv::KeyIntoFocusedNative(vk);
        qv::HostWindow::ProcessEvents();
      } else if (verb == "leave") {
        deliver(target, 3, lastX, lastY);
        // Undoes the offset and zoom that send applies, so the pointer lands at grid position -999
        // at any zoom: at zoom 8 and offset 96, (-8088 + 96) / 8 = -999.
        deliver(target, 3, -999 * zoom - viewX, -999 * zoom - viewY);
      } else if (verb == "wait") {
        long ms = 0;
        if (!(ws >> ms) || ms < 0 || ms > 3600000) {
          std::fprintf(stderr, "panel: bad wait \"%s\"\n", step.c_str());
          return 2;
        }
        at = std::to_string(ms);
        // The virtual timers are moved on by this amount; the step itself does not sleep.
        timers->Advance(uint64_t(ms));
      } else if (verb == "trigger") {
        std::string p;
        int in = -1;
        std::vector<int> tp;
        if (!(ws >> p >> in) || !ParseIndices(p, tp)) {
          std::fprintf(stderr, "panel: bad trigger \"%s\"\n", step.c_str());
          return 2;
        }
        // Resolved without intoPanel, so "trigger 3,1 0" fires input 0 of that component itself,
        // even if it is a property-bound box.
        CInst* c = Resolve(root, tp);
        if (!c || in < 0 || in >= c->GetInputCount()) {
          std::fprintf(stderr, "panel: no input %d at path %s\n", in, p.c_str());
          return 1;
        }
        at = Json(p);
        GuiLockGuard lock(engine.get());
        c->L2R_TriggerId(c->NewChangeId(), in);
      } else {
        std::fprintf(stderr, "panel: unknown mouse step \"%s\"\n", verb.c_str());
        return 2;
      }
      std::string k;
      for (int kind : kinds) k += (k.empty() ? "" : ", ") + std::to_string(kind);
      events.push_back("{\"do\": " + Json(verb) + ", \"at\": " + at + ", \"kinds\": [" + k +
                       "], \"handled\": " + (handled ? "true" : "false") + "}");
    }
  }
  qv::HostWindow::ProcessEvents();
  // Taken before the value pulls and the final render, so the report shows the native windows as
  // the scripts left them.
  const std::vector<std::string> controls = ControlsJson(view.WindowId(), root);

  // ---- Values
  std::vector<std::string> valueOut;
  for (const std::string& request : values) {
    // The first colon ends the path and a second one starts KIND: "3,1:0:int" splits into "3,1",
    // "0" and "int". ":0" asks for output 0 of the root.
    const size_t colon = request.find(':');
    if (colon == std::string::npos) return Usage(), 2;
    std::vector<int> vp;
    if (!ParseIndices(request.substr(0, colon), vp)) return Usage(), 2;
    std::string rest = request.substr(colon + 1), kind;
    const size_t c2 = rest.find(':');
    if (c2 != std::string::npos) {
      kind = rest.substr(c2 + 1);
      rest = rest.substr(0, c2);
    }
    char* end = nullptr;
    const long outIndex = std::strtol(rest.c_str(), &end, 10);
    CInst* c = Resolve(root, vp);
    // OUT is handed to the pull as given: some components answer pulls past their last
    // output (a bitmap's height, an envelope's settings). There KIND says what to pull.
    if (rest.empty() || *end || !c || outIndex < 0 || outIndex > 65535) {
      std::fprintf(stderr, "panel: no output %s\n", request.c_str());
      return 1;
    }
    if (outIndex >= c->GetOutputCount() && kind.empty()) {
      std::fprintf(stderr, "panel: %s is past the last output: give its KIND\n", request.c_str());
      return 1;
    }
    // The type 0 for an index past the last output is not used, because the check above lets such
    // a request through only with a KIND.
    const int type = outIndex < c->GetOutputCount() ? c->Output(int(outIndex))->GetType() : 0;
    if (kind.empty()) {
      switch (type) {
        case 2: kind = "float"; break;
        case 3: kind = "int"; break;
        case 15: kind = "bool"; break;
        case 13: kind = "colour"; break;
        case 8: kind = "area"; break;
        // Types without a case of their own are pulled as text.
        default: kind = "string"; break;
      }
    }
    GuiLockGuard lock(engine.get());
    const int id = c->NewChangeId();
    std::string v;
    if (kind == "float") v = Num(c->R2L_GetFloat(id, int(outIndex)));
    else if (kind == "int") v = std::to_string(c->R2L_GetInt(id, int(outIndex)));
    else if (kind == "bool") v = c->R2L_GetBoolean(id, int(outIndex)) ? "true" : "false";
    else if (kind == "string") v = Json(c->R2L_GetString(id, int(outIndex)));
    else if (kind == "colour") {
      const uint32_t* col = c->R2L_GetColor(id, int(outIndex));
      v = col ? Hex(*col) : "null";
    } else if (kind == "area") {
      const float* a = c->R2L_GetArea(id, int(outIndex));
      v = a ? "[" + Num(a[0]) + ", " + Num(a[1]) + ", " + Num(a[2]) + ", " + Num(a[3]) + "]" : "null";
    } else {
      return Usage(), 2;
    }
    // KIND is left out of the key, so "3,1:0:int" is reported under "3,1:0".
    std::string key = request.substr(0, colon) + ":" + rest;
    valueOut.push_back(Json(key) + ": " + v);
  }

  // ---- Last render
  qv::Bitmap image(width, height, qv::PixelFormat32bppARGB);
  std::vector<DrawRecord> drawn;
  g_drawn = &drawn;
  // Counts repeated draws of the same component in its one record, so "drawn" lists components in
  // the order they were first drawn.
  CInstOutput::s_drawObserver = [](CInst* r, int) {
    for (DrawRecord& d : *g_drawn)
      if (d.c == r) {
        ++d.calls;
        return;
      }
    g_drawn->push_back({r, 1});
  };
  // Detached before the fresh render: a repaint requested while drawing is still logged, but it
  // can no longer update the kept picture and hide a difference.
  view.repaintItem = nullptr;
  view.repaintLevelRect = nullptr;
  view.repaintAll = nullptr;
  renderInto(image, nullptr);
  CInstOutput::s_drawObserver = nullptr;
  std::vector<qv::Rect> covered;
  for (qv::NativeControl* c : qv::OpenNativeControls()) {
    int l = 0, t = 0, r = 0, b = 0;
    qv::NativeControlRect(c, view.WindowId(), l, t, r, b);
    // From edges to position and size, the form that StaleRects tests pixels against.
    covered.emplace_back(l, t, r - l, b - t);
  }
  const std::vector<std::string> stale = StaleRects(kept, image, covered);
  CInstModStart::s_redrawObserver = nullptr;
  std::vector<unsigned char> png;
  if (image.SaveToBytes("image/png", &png) != qv::Ok) {
    std::fprintf(stderr, "panel: cannot encode the image\n");
    return 1;
  }
  // The main picture is written before the kept one and the saved schematic, so a failure in a
  // later file leaves this one in place.
  if (!WriteWhole(out, png.data(), png.size())) return 1;

  if (!windowOut.empty() && !WritePng(kept, windowOut)) return 1;

  if (!save.empty()) {
    qv::CMemFile mem;
    // Saved after the scripts, so their changes are included. Only the file's root is written, not
    // the engine's top module around it, with the header and zip setting found at load.
    SaveSchematicStream(mem, engine.get(), root, doc.header, doc.wasZip);
    if (!WriteWhole(save, mem.data(), size_t(mem.GetLength()))) return 1;
  }

  // ---- Report
  std::string o = "{\"target\": " + Json(haveItem ? itemPath : modulePath);
  o += ", \"size\": [" + std::to_string(width) + ", " + std::to_string(height) + "]";
  o += ", \"zoom\": " + Num(zoom) + ", \"drawn\": [";
  for (size_t i = 0; i < drawn.size(); ++i)
    o += std::string(i ? ", " : "") + "{\"path\": " + Json(PathOf(drawn[i].c, root)) +
         ", \"type\": " + std::to_string(drawn[i].c->GetTypeId()) + ", \"calls\": " + std::to_string(drawn[i].calls) +
         "}";
  // Appends one array member from finished JSON values. It starts with a comma, so it may be used
  // only after a first member and after the "drawn" array has been closed.
  auto list = [&](const char* name, const std::vector<std::string>& v) {
    o += std::string(", \"") + name + "\": [";
    for (size_t i = 0; i < v.size(); ++i) o += (i ? ", " : "") + v[i];
    o += "]";
  };
  o += "]";
  list("events", events);
  list("redraws", redraws);
  list("invalidations", view.invalidations);
  list("stale", stale);
  std::vector<std::string> notices;
  for (int n : view.notices) notices.push_back(std::to_string(n));
  list("notices", notices);
  list("edits", view.edits);
  std::vector<std::string> questions;
  for (const qv::RecordedMessageBox& b : qv::RecordedMessageBoxes()) {
    const char* ans = b.result == qv::IDOK ? "ok" : b.result == qv::IDCANCEL ? "cancel" : b.result == qv::IDYES ? "yes"
                      : b.result == qv::IDNO ? "no" : "other";
    questions.push_back("{\"kind\": \"box\", \"text\": " + Json(b.text) + ", \"caption\": " + Json(b.caption) +
                        ", \"answer\": \"" + ans + "\"}");
  }
  for (const qv::RecordedColourQuestion& q : qv::RecordedColourQuestions()) {
    auto argb = [](uint32_t bgr) {
      return 0xFF000000u | ((bgr & 0xFFu) << 16) | (bgr & 0xFF00u) | ((bgr >> 16) & 0xFFu);
    };
    // An answer without a value stands for a cancelled dialog.
    questions.push_back("{\"kind\": \"colour\", \"initial\": " + Hex(argb(q.initial)) + ", \"answer\": " +
                        (q.answer ? Hex(argb(*q.answer)) : std::string("\"cancel\"")) + "}");
  }
  for (const qv::RecordedFileQuestion& q : qv::RecordedFileQuestions()) {
    const qv::FileDialogQuestion& f = q.question;
    questions.push_back("{\"kind\": \"file\", \"save\": " + std::string(f.save ? "true" : "false") +
                        ", \"title\": " + Json(f.title) + ", \"filter\": " + Json(f.filter) + ", \"folder\": " +
                        Json(f.folder) + ", \"name\": " + Json(f.name) + ", \"ext\": " + Json(f.ext) + "}");
  }
  for (const qv::RecordedMenu& m : qv::RecordedMenus())
    questions.push_back("{\"kind\": \"menu\", \"items\": " + MenuJson(m.menu) + "}");
  list("questions", questions);
  list("controls", controls);
  o += ", \"values\": {";
  for (size_t i = 0; i < valueOut.size(); ++i) o += (i ? ", " : "") + valueOut[i];
  o += "}}";
  std::printf("%s\n", o.c_str());
  std::fflush(stdout);
  // Detached first, so that nothing in the engine's teardown reaches the view.
  engine->m_pView = nullptr;
  engine.reset();
  return 0;
}

qvtool::Command reg("panel",
                    "SCHEMATIC --out OUT.png [--module PATH | --item PATH] [--size WxH] [--zoom Z] [--background "
                    "AARRGGBB] [--mouse SCRIPT]... [--answer A]... [--value PATH:OUT[:KIND]]... [--save FILE] [--window KEPT.png]  "
                    "render a front panel and run mouse scripts on it",
                    "#1 --out=text! --module=text --item=text --size=text --zoom=num --background=text --mouse=text --answer=text --value=text --save=text --window=text", &Run);

}  // namespace
