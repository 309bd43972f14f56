// qvtool view SCHEMATIC --out OUT.png [--zoom Z] [--factor F] [--scroll X,Y] [--size WxH]
//                       [--module I,J,...|/] [--edit] [--navigator NAV.png [--navigator-size WxH]]
// Loads a schematic as the program does (no audio start) and renders the schematic
// window's picture with the window's own Render: the top view at the Zoom menu's factor F,
// or the module at a child-index path from the root ("/": the root itself). --edit draws with the exported flags
// off (grid, frame, every component and link). --navigator also draws the navigator strip
// (default the window's width x 100) attached to the window's editing engine.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/exedoc.h"
#include "app/startup.h"
#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "editor/navigator.h"
#include "editor/schematicwnd.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "platform/draw/graphics.h"
#include "platform/runmode.h"
#include "qvtool.h"
#include "jsontext.h"
#include "platform/safefile.h"

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "qvtool view: %s\n", why.c_str());
  return 1;
}

// Quotes a string for JSON. Quotes and backslashes get a backslash; control bytes below 0x20 are
// dropped, not escaped, so a caption with a line break comes out joined. Other bytes pass as they
// are.
std::string Str(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    if (c < 0x20) continue;
    o += char(c);
  }
  return o + "\"";
}

// Splits at the first sep and takes the pair only when both numbers use up their whole part.
// "800x600" gives p = 3, n1 = 3, n2 = 3 and passes; "800x600px" leaves n2 at 3 against 5 and
// fails. An empty part makes stof throw, which also ends as false, and isfinite turns away "inf"
// and "nan". On false, a and b may already have been written.
bool ParsePair(const std::string& s, char sep, float* a, float* b) {
  const size_t p = s.find(sep);
  if (p == std::string::npos) return false;
  try {
    size_t n1 = 0, n2 = 0;
    *a = std::stof(s.substr(0, p), &n1);
    *b = std::stof(s.substr(p + 1), &n2);
    return n1 == p && n2 == s.size() - p - 1 && std::isfinite(*a) && std::isfinite(*b);
  } catch (...) {
    return false;
  }
}

// Encodes in memory first, so a failed encoding returns before the output file is touched.
bool WritePng(qv::Bitmap& bmp, const std::string& out, std::string* why) {
  std::vector<unsigned char> png;
  if (bmp.SaveToBytes("image/png", &png) != qv::Ok) {
    *why = "cannot encode the picture";
    return false;
  }
  return qv::ReplaceFileContents(out, png.data(), png.size(), why);
}

// The whole command line is checked before anything is loaded, so a misuse ends early. After that,
// any failure goes through Fail and gives exit code 1.
int Run(const std::vector<std::string>& args) {
  std::string file, out, modulePath, navOut;
  // Minus one marks an option that was not given; the real size is worked out after the load, when
  // the start window's size is known. navH carries its default of 100 itself.
  float zoom = -1, factor = 1, sx = 0, sy = 0, w = -1, h = -1, navW = -1, navH = 100;
  bool scroll = false, edit = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument as the option's value and moves i past it, so the loop does not
    // read it again as an option or file name.
    auto next = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--out") {
      if (!next(&out)) return qvtool::Misuse("--out needs a file");
    } else if (a == "--zoom" || a == "--factor") {
      if (!next(&v)) return qvtool::Misuse(a + " needs a number");
      try {
        const float f = std::stof(v);
        // Written as !(f > 0) so that NaN, which fails every comparison, is refused together with
        // zero and negative numbers.
        if (!(f > 0) || !std::isfinite(f)) return qvtool::Misuse("bad " + a + " " + v);
        (a == "--zoom" ? zoom : factor) = f;
      } catch (...) {
        return qvtool::Misuse("bad " + a + " " + v);
      }
    } else if (a == "--scroll") {
      if (!next(&v) || !ParsePair(v, ',', &sx, &sy)) return qvtool::Misuse("--scroll needs X,Y");
      scroll = true;
    } else if (a == "--size") {
      // The limits are tested on the floats, before the casts to int further down, so those casts
      // can't overflow. Fractions are cut off there: 640.5 becomes 640.
      if (!next(&v) || !ParsePair(v, 'x', &w, &h) || w < 1 || h < 1 || w > 16384 || h > 16384)
        return qvtool::Misuse("--size needs WxH (1 to 16384)");
    } else if (a == "--module") {
      if (!next(&modulePath)) return qvtool::Misuse("--module needs I,J,...");
    } else if (a == "--navigator") {
      if (!next(&navOut)) return qvtool::Misuse("--navigator needs a file");
    } else if (a == "--navigator-size") {
      if (!next(&v) || !ParsePair(v, 'x', &navW, &navH) || navW < 1 || navH < 1 || navW > 16384 || navH > 16384)
        return qvtool::Misuse("--navigator-size needs WxH (1 to 16384)");
    } else if (a == "--edit") {
      edit = true;
    } else if (file.empty() && a.rfind("--", 0) != 0) {
      file = a;
    } else {
      return qvtool::Misuse("unexpected argument " + a);
    }
  }
  if (file.empty() || out.empty()) return qvtool::Misuse("SCHEMATIC and --out are needed");
  InitSymbolLibrary();
  std::string why;
  // Success leaves the opened file in the AppStartup() state, from which the load below and the
  // default window size are taken.
  if (!OpenStartFile(file, &why)) return Fail("cannot open " + file + ": " + why);
  AppStartupState& st = AppStartup();
  if (!st.packageFile) return Fail("no schematic in " + file);
  // The edit picture is loaded as `quorvane --edit` loads: links keep their bend points.
  RunningModeFlags::programEdits = edit;
  CEXEDoc doc;
  try {
    // The load starts at the first byte, wherever the opening left the read position.
    st.packageFile->SeekToBegin();
    SchematicContainer c;
    OpenSchematicArchive(c, st.packageFile.get(), true, false);
    // Package entries are export records (code components carry no source texts).
    doc.Synth()->m_exportOmitCodeSource = st.fromPackage ? 1 : 0;
    // The flag above must be set before this call, which reads the components; it returns to 0
    // straight after, so it holds for this load alone.
    doc.LoadExportedApplication(c.Archive());
    doc.Synth()->m_exportOmitCodeSource = 0;
    CloseSchematicArchive(c);
  } catch (const std::exception& e) {
    return Fail(std::string("The schematic could not be loaded: ") + e.what());
  }
  // Released only after the archive that reads from it has been closed.
  st.packageFile.reset();
  CSynth* s = doc.Synth();
  doc.ApplyZoom(factor);
  if (edit) {
    // Cleared after the load and the zoom, so both still ran with the flags as the opening left
    // them; only the drawing sees them off.
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
  }
  std::string shown = "top";
  if (!modulePath.empty()) {
    CInstCustom* m = doc.m_pRootModule;
    // Walks down one child index per level. For "2,0", pos goes 0, 2, 4 and stops past the length
    // of 3. For "/", pos starts at 2, past the length of 1, so the loop is skipped and m stays the
    // root. The test is <= so that a trailing comma, as in "2,", leaves an empty last part, which
    // stoi refuses.
    size_t pos = modulePath == "/" ? modulePath.size() + 1 : 0;  // "/": the file's root itself
    while (m && pos <= modulePath.size()) {
      size_t e = modulePath.find(',', pos);
      if (e == std::string::npos) e = modulePath.size();
      int idx = -1;
      try {
        idx = std::stoi(modulePath.substr(pos, e - pos));
      } catch (...) {
        return Fail("bad --module " + modulePath);
      }
      auto& ch = m->Contents().m_children;
      // IsModule must be tested before the static_cast below, which checks nothing itself.
      if (idx < 0 || size_t(idx) >= ch.size() || !ch[size_t(idx)]->IsModule())
        return Fail("no module at " + modulePath);
      m = static_cast<CInstCustom*>(ch[size_t(idx)]);
      pos = e + 1;
    }
    if (!m) return Fail("no module at " + modulePath);
    // Without --module the current module stays the one the load chose, and the report calls it
    // "top".
    s->m_pCurrentModule = m;
    shown = modulePath;
  }
  CInstCustom* cur = s->m_pCurrentModule;
  // Zoom and scroll are stored in the module shown, so they are set after --module has chosen it.
  if (zoom > 0 && cur) cur->SetZoom(zoom);
  if (scroll && cur) {
    cur->m_viewX = sx;
    cur->m_viewY = sy;
  }
  // --size is taken as it stands, while the start window's size is scaled: a width of 400 at
  // factor 1.5 gives 600.
  int width = w > 0 ? int(w) : int(float(st.windowWidth) * factor);
  int height = h > 0 ? int(h) : int(float(st.windowHeight) * factor);
  // A small factor can round down to nothing: 400 at 0.001 gives 0, which is raised to 1 so the
  // bitmap has a size.
  width = std::max(1, width);
  height = std::max(1, height);
  CSchematicWnd wnd;
  wnd.Modifier().SetSynth(s);
  if (edit) wnd.SetEditPermissions(true, true);
  wnd.SetClientSize(width, height);
  qv::Bitmap bmp(width, height, qv::PixelFormat32bppPARGB);
  {
    // The inner block ends the Graphics before the bitmap it draws on is encoded.
    qv::Graphics g(&bmp);
    wnd.Render(&g, nullptr);
  }
  std::string navJson;
  if (!navOut.empty()) {
    NavigatorStrip strip;
    strip.SetClientSize(navW > 0 ? int(navW) : width, int(navH));
    strip.AttachModifier(&wnd.Modifier());
    std::string why2;
    // The strip is written before the main picture, so a failure here returns with no main picture
    // written.
    if (!WritePng(*strip.StripBitmap(), navOut, &why2)) return Fail(why2);
    std::string names;
    for (CInstCustom* m : strip.Path()) {
      if (!names.empty()) names += ", ";
      // The root has no parent and is listed as "Top" in place of its caption.
      names += Str(m->GetParent() ? m->GetCaption() : std::string("Top"));
    }
    navJson = ", \"navigator\": {\"out\": " + Str(navOut) + ", \"path\": [" + names +
              "], \"selected\": " + std::to_string(strip.SelectedIndex()) + ", \"cell\": [" +
              std::to_string(strip.CellWidth()) + ", " + std::to_string(strip.CellHeight()) +
              "], \"visible\": " + std::to_string(strip.VisibleCells()) + "}";
    // The window's modifier outlives the strip, so the strip lets go of it before it is destroyed
    // at the end of this block.
    strip.AttachModifier(nullptr);
  }
  why.clear();
  if (!WritePng(bmp, out, &why)) return Fail(why);
  // With no current module the report falls back to scroll 0,0 and zoom 8.
  float vx = cur ? cur->m_viewX : 0, vy = cur ? cur->m_viewY : 0;
  std::printf("{\"out\": %s, \"width\": %d, \"height\": %d, \"mode\": \"%s\", \"module\": %s, \"zoom\": %s, "
              "\"scroll\": [%s, %s]%s}\n",
              Str(out).c_str(), width, height, edit ? "edit" : "run", Str(shown).c_str(),
              qvtool::JsonNumber(cur ? cur->GetZoom() : 8.0f, 6).c_str(), qvtool::JsonNumber(vx, 6).c_str(),
              qvtool::JsonNumber(vy, 6).c_str(), navJson.c_str());
  return 0;
}

qvtool::Command reg("view",
                    "SCHEMATIC --out OUT.png [--zoom Z] [--factor F] [--scroll X,Y] [--size WxH] [--module I,J,...|/] "
                    "[--edit] [--navigator NAV.png [--navigator-size WxH]]  render the schematic window's picture "
                    "(and the navigator strip)",
                    "#1 --out=text! --zoom=num --factor=num --scroll=text --size=text --module=text --navigator=text --navigator-size=text --edit", &Run);

}  // namespace
