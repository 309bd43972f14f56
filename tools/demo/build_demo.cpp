// Builds the demo schematic with the engine's own objects and save path, and writes it as
// a schematic container. The build packs it onto the program (quorvane-demo).
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/schematicdoc.h"
#include "compiler/lang/dspcode.h"
#include "components/gui/colours.h"
#include "components/gui/editcontrol.h"
#include "components/gui/popuplist.h"
#include "catalogue/catalogue.h"
#include "core/link.h"
#include "modules/borders.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/presets.h"
#include "modules/selector.h"
#include "modules/wireless.h"
#include "core/optionselector.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

namespace {

CInst* Add(CInstCustom* m, int type, int x, int y, const char* caption) {
  CInst* c = m->CreateChildByType(m->m_pSynth, m, type, x, y);
  if (!c) {
    std::fprintf(stderr, "demo: type %d could not be created\n", type);
    std::exit(1);
  }
  c->SetCaption(caption);
  m->Contents().AddComponent(c);
  return c;
}

// Rewrites a component's own record: saved, changed by the callback, loaded back.
void Rewrite(CInst* c, const std::function<void(std::vector<uint8_t>&)>& change) {
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    c->SaveProperties(ar);
  }
  std::vector<uint8_t> bytes = f.bytes();
  change(bytes);
  qv::CMemFile g(bytes.data(), bytes.size());
  qv::CArchive ar(&g, qv::CArchive::load);
  c->LoadProperties(ar, 115);
}

// Number boxes (Float, Int) and the ASIO Out's input count end their record with the value.
template <typename T>
void SetLastField(CInst* c, T value) {
  Rewrite(c, [&](std::vector<uint8_t>& b) {
    if (b.size() >= sizeof(T)) std::memcpy(b.data() + b.size() - sizeof(T), &value, sizeof(T));
  });
}

void Link(CInstCustom* m, CInst* from, int out, CInst* to, int in) {
  if (!m->AddLink(from, to, out, in)) {
    std::fprintf(stderr, "demo: link %d.%d -> %d.%d refused\n", from->GetTypeId(), out, to->GetTypeId(), in);
    std::exit(1);
  }
}

// A code component of the DSP language with a given source and one input and one output
// for links to find: its record as the editor writes it (the program compiles it at load).
CInst* AddCode(CInstCustom* m, int x, int y, const std::string& source, int inputs, int outputs) {
  CInst* c = Add(m, 154, x, y, "");
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    ar << uint8_t(0) << source << 16.0f << 8.0f << uint8_t(inputs) << uint8_t(outputs) << CompileDspCode(source)
       << uint8_t(1) << uint8_t(0);
  }
  std::vector<uint8_t> bytes = f.bytes();
  qv::CMemFile g(bytes.data(), bytes.size());
  qv::CArchive ar(&g, qv::CArchive::load);
  c->LoadProperties(ar, 115);
  return c;
}

// The voice: MIDI notes (PC keyboard or the first MIDI input) -> MIDI to Poly -> sawtooth ->
// low-pass biquad -> x ADSR -> Poly to Mono -> x 0.25 -> ASIO Out and Direct Sound Out,
// channels 1 and 2, through a Code component that passes the signal on. The program ticks the
// first device of whichever output can play. Beside it, a Signal Analyser on a poly code
// section (a rising ramp).
CInstOptionSelector* AddVoice(CInstCustom* root) {
  const int y = 46;
  CInst* keys = Add(root, 144, 2, y, "Keys");
  if (auto* sel = dynamic_cast<CInstOptionSelector*>(keys)) sel->m_selectedFlags = {1, 1};
  CInst* voices = Add(root, 13, 16, y, "Voices");
  CInst* saw = Add(root, 27, 26, y, "Saw");
  CInst* cutoff = Add(root, 11, 26, y + 10, "cutoff");
  CInst* res = Add(root, 11, 26, y + 14, "res");
  SetLastField<float>(cutoff, 0.12f);
  SetLastField<float>(res, 0.6f);
  CInst* filter = Add(root, 47, 38, y, "Filter");
  CInst* a = Add(root, 29, 38, y + 10, "A");
  CInst* d = Add(root, 29, 38, y + 14, "D");
  CInst* sus = Add(root, 11, 38, y + 18, "S");
  CInst* r = Add(root, 29, 38, y + 22, "R");
  SetLastField<int32_t>(a, 200);
  SetLastField<int32_t>(d, 6000);
  SetLastField<float>(sus, 0.5f);
  SetLastField<int32_t>(r, 9000);
  CInst* env = Add(root, 28, 50, y + 10, "Envelope");
  CInst* shaped = Add(root, 20, 60, y, "");
  CInst* mono = Add(root, 8, 68, y, "");
  CInst* level = Add(root, 11, 68, y + 8, "level");
  SetLastField<float>(level, 0.25f);
  CInst* out = Add(root, 20, 78, y, "");
  CInst* asio = Add(root, 160, 88, y, "");
  if (asio->GetInputCount() < 2) SetLastField<int32_t>(asio, 2);
  CInst* ds = Add(root, 169, 88, y + 14, "");
  CInst* code = AddCode(root, 84, y + 30, "monoin x;\r\nmonoout y;\r\ny = x;", 1, 1);
  CInst* ramp = AddCode(root, 4, y + 30, "polyout o;\r\nfloat p=0;\r\np = p + 0.01;\r\no = p;", 0, 1);
  CInst* analyser = Add(root, 145, 30, y + 30, "Analyser");
  Link(root, ramp, 1, analyser, 0);
  Link(root, keys, 0, voices, 0);
  Link(root, voices, 0, saw, 0);
  Link(root, saw, 0, filter, 0);
  Link(root, cutoff, 0, filter, 1);
  Link(root, res, 0, filter, 2);
  Link(root, a, 0, env, 0);
  Link(root, d, 0, env, 1);
  Link(root, sus, 0, env, 2);
  Link(root, r, 0, env, 3);
  Link(root, filter, 0, shaped, 0);
  Link(root, env, 0, shaped, 1);
  Link(root, shaped, 0, mono, 0);
  Link(root, mono, 0, out, 0);
  Link(root, level, 0, out, 1);
  Link(root, out, 0, code, 0);
  for (int ch = 0; ch < 2; ++ch) {
    Link(root, code, 1, asio, ch);
    Link(root, code, 1, ds, ch);
  }
  return dynamic_cast<CInstOptionSelector*>(asio);
}

// A short tune for the demo's offline render: format 0, 480 ticks a quarter at 120 bpm.
bool WriteTune(const char* path) {
  std::vector<uint8_t> t;
  auto delta = [&](uint32_t v) {
    uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = 0x80 | (v & 0x7F);
    while (n) t.push_back(buf[--n]);
  };
  const int notes[] = {48, 55, 60, 64, 67, 72, 67, 64, 60, 55, 52, 48, 36};
  uint32_t gap = 0;
  for (int n : notes) {
    const bool last = n == 36;
    delta(gap);
    t.insert(t.end(), {0x90, uint8_t(n), 100});
    delta(last ? 960 : 200);
    t.insert(t.end(), {0x80, uint8_t(n), 0});
    gap = 40;
  }
  delta(0);
  t.insert(t.end(), {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  const uint32_t len = uint32_t(t.size());
  f.insert(f.end(), {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
  f.insert(f.end(), t.begin(), t.end());
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: build_demo OUTPUT [TUNE.mid [RENDER-COPY]]\n");
    return 2;
  }
  if (argc >= 3 && !WriteTune(argv[2])) {
    std::fprintf(stderr, "demo: cannot write %s\n", argv[2]);
    return 1;
  }
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  root->SetCaption("Quorvane demo");
  // A module that adds its two inputs: two Float inputs linked to one Float output.
  CInst* a = Add(root.get(), 3, 2, 2, "a");
  CInst* b = Add(root.get(), 3, 2, 6, "b");
  auto* adder = static_cast<CInstCustom*>(Add(root.get(), 1, 12, 3, "Adder"));
  CInst* sum = Add(root.get(), 5, 24, 4, "sum");
  CInst* x = Add(adder, 3, 2, 2, "x");
  CInst* y = Add(adder, 3, 2, 6, "y");
  CInst* s = Add(adder, 5, 14, 4, "x + y");
  adder->AddLink(x, s, 0, 0);
  adder->AddLink(y, s, 0, 0);
  adder->LayoutConnectors();
  CLink* l1 = root->AddLink(a, adder, 0, 0);
  root->AddLink(b, adder, 0, 1);
  CLink* l3 = root->AddLink(adder, sum, 0, 0);
  if (!l1 || !l3) {
    std::fprintf(stderr, "demo: links could not be made\n");
    return 1;
  }
  l1->EnsureBendPoints()->Append(8, 3);
  l3->EnsureBendPoints()->Append(20, 5);
  l3->EnsureBendPoints()->Append(22, 5);
  // A front panel on the adder module: its symbol shows the panel area.
  auto* mgui = dynamic_cast<CInstModStart*>(Add(adder, 16, 8, 8, "MGUI"));
  if (mgui) {
    adder->SetPanelSize(22, 12);
    mgui->SetArea(1, 1, 16, 10, true);
    // The panel: a rounded background over the whole view, the sum as text, and a hot spot
    // in the top-left corner (Mouse Area) with a click (LDown) and a knob dragged sideways
    // (X Drag Accumulate, 2 per grid square between 0 and 10) that moves a disc.
    auto link = [&](CInst* from, int out, CInst* to, int in) {
      if (!adder->AddLink(from, to, out, in)) {
        std::fprintf(stderr, "demo: panel link %d.%d -> %d.%d refused\n", from->GetTypeId(), out, to->GetTypeId(), in);
        std::exit(1);
      }
    };
    CInst* viewArea = Add(adder, 420, 30, 2, "");
    CInst* viewSize = Add(adder, 421, 30, 8, "");
    CInst* corner = Add(adder, 425, 38, 2, "");
    CInst* perSquare = Add(adder, 424, 38, 8, "");
    auto* back = static_cast<CInstColour*>(Add(adder, 403, 46, 2, "back"));
    auto* ink = static_cast<CInstColour*>(Add(adder, 403, 46, 8, "ink"));
    back->m_colour = 0xFFDCE6F0u;
    ink->m_colour = 0xFF203040u;
    CInst* panelBack = Add(adder, 53, 56, 2, "");
    CInst* text = Add(adder, 96, 64, 2, "");
    CInst* area = Add(adder, 65, 72, 2, "");
    CInst* click = Add(adder, 89, 80, 2, "");
    CInst* knob = Add(adder, 110, 80, 10, "knob");
    CInst* move = Add(adder, 84, 88, 2, "");
    CInst* disc = Add(adder, 220, 96, 2, "");
    link(mgui, 0, viewArea, 0);
    link(mgui, 0, viewSize, 0);
    link(viewArea, 0, corner, 0);
    link(viewSize, 0, perSquare, 0);
    link(mgui, 0, panelBack, 0);
    link(viewArea, 0, panelBack, 1);
    link(back, 0, panelBack, 2);
    link(panelBack, 0, text, 0);
    link(viewArea, 0, text, 1);
    link(ink, 0, text, 2);
    link(x, 0, text, 3);
    link(text, 0, area, 0);
    link(corner, 0, area, 1);
    link(area, 0, click, 0);
    link(area, 0, knob, 0);
    link(viewSize, 1, knob, 2);
    link(perSquare, 0, knob, 3);
    link(text, 0, move, 0);
    link(knob, 0, move, 1);
    link(move, 0, disc, 0);
    link(corner, 0, disc, 1);
    link(ink, 0, disc, 2);
    // The panel takes its view from the root's panel (through the root's To Child MGUIs).
    CInst* fromParent = Add(adder, 188, 2, 12, "");
    link(fromParent, 0, mgui, 0);
  }
  // A wireless pair: input a is sent as "Level" to the Receiver module's output.
  auto* level = static_cast<CInstWirelessOut*>(Add(root.get(), 401, 2, 14, "Level"));
  level->SetInputType(0, 2);
  root->AddLink(a, level, 0, 0);
  auto* receiver = static_cast<CInstCustom*>(Add(root.get(), 1, 12, 16, "Receiver"));
  CInst* heard = Add(receiver, 402, 2, 2, "Level");
  static_cast<CInstWirelessIn*>(heard)->SetOutputType(0, 2);
  CInst* levelOut = Add(receiver, 5, 12, 2, "level");
  receiver->AddLink(heard, levelOut, 0, 0);
  receiver->LayoutConnectors();
  level->Rebind();
  // A Selector choosing a or b by the index input.
  auto* selector = static_cast<CInstNSelIn*>(Add(root.get(), 137, 12, 24, "Selector"));
  CInst* index = Add(root.get(), 91, 2, 24, "index");
  root->AddLink(index, selector, 0, 0);
  for (int i = 1; i <= 2; ++i) {
    selector->GetInputToLink(i);
    root->AddLink(i == 1 ? a : b, selector, 0, i);
    selector->AdoptInputType(i);
  }
  root->AddLink(selector, Add(root.get(), 5, 24, 26, "selected"), 0, 0);
  // A preset manager of two programs with one parameter.
  auto* manager = static_cast<CInstPresetManager*>(Add(root.get(), 190, 2, 34, "Presets"));
  manager->m_programs = 2;
  manager->m_names = {"Quiet", "Loud"};
  auto* gain = static_cast<CInstPreset*>(Add(root.get(), 189, 14, 34, "Gain"));
  gain->L2R_SetNProgs(2, 0);
  gain->m_values = {0.25f, 0.75f};
  gain->m_value = 0.25f;
  root->AddLink(manager, gain, 0, 0);
  // The root's own front panel: the program shows it (GUI components fill it).
  auto* rootGui = dynamic_cast<CInstModStart*>(Add(root.get(), 16, 2, 12, "Panel"));
  if (rootGui) {
    root->SetPanelSize(42, 28);
    rootGui->SetArea(0, 0, 40, 26, true);
    // The sub-modules' panels (the adder's) are drawn inside it.
    CInst* children = Add(root.get(), 187, 2, 20, "");
    root->AddLink(rootGui, children, 0, 0);
  }
  // A module of ready-made controls with its own panel: an Edit Control, a Popup List and a
  // Drop List opened by a click on a Mouse Area that shows the chosen text.
  auto* controls = static_cast<CInstCustom*>(Add(root.get(), 1, 24, 12, "Controls"));
  auto* cgui = dynamic_cast<CInstModStart*>(Add(controls, 16, 2, 2, "MGUI"));
  if (cgui) {
    controls->SetPanelSize(18, 14);
    cgui->SetArea(1, 1, 16, 12, true);
    auto link = [&](CInst* from, int out, CInst* to, int in) {
      if (!controls->AddLink(from, to, out, in)) {
        std::fprintf(stderr, "demo: controls link %d.%d -> %d.%d refused\n", from->GetTypeId(), out, to->GetTypeId(),
                     in);
        std::exit(1);
      }
    };
    auto number = [&](float v, int x, int y) {
      CInst* c = Add(controls, 11, x, y, "");
      char b[32];
      std::snprintf(b, sizeof b, "%g", double(v));
      c->ApplyPropertyValue({b});
      return c;
    };
    auto text = [&](const char* t, int x, int y) {
      CInst* c = Add(controls, 88, x, y, "");
      c->ApplyPropertyValue({t});
      return c;
    };
    CInst* left = number(1, 2, 10);
    CInst* width = number(14, 2, 14);
    CInst* height = number(2.5f, 2, 18);
    CInst* rows[3] = {number(1, 2, 22), number(4.5f, 2, 26), number(8, 2, 30)};
    CInst* areas[3];
    for (int i = 0; i < 3; ++i) {
      areas[i] = Add(controls, 54, 14, 10 + 8 * i, "");
      link(left, 0, areas[i], 0);
      link(rows[i], 0, areas[i], 1);
      link(width, 0, areas[i], 2);
      link(height, 0, areas[i], 3);
    }
    CInst* viewArea = Add(controls, 420, 14, 40, "");
    auto* back = static_cast<CInstColour*>(Add(controls, 403, 14, 46, "back"));
    auto* ink = static_cast<CInstColour*>(Add(controls, 403, 14, 52, "ink"));
    back->m_colour = 0xFFF0EEE0u;
    ink->m_colour = 0xFF203040u;
    CInst* panelBack = Add(controls, 53, 24, 2, "");
    CInst* edit = Add(controls, 193, 34, 2, "edit");
    CInst* popup = Add(controls, 194, 44, 2, "popup");
    CInst* shown = Add(controls, 96, 54, 2, "");
    CInst* hot = Add(controls, 65, 64, 2, "");
    CInst* click = Add(controls, 89, 72, 2, "");
    CInst* drop = Add(controls, 237, 82, 2, "drop");
    link(cgui, 0, viewArea, 0);
    link(cgui, 0, panelBack, 0);
    link(viewArea, 0, panelBack, 1);
    link(back, 0, panelBack, 2);
    link(panelBack, 0, edit, 0);
    link(areas[0], 0, edit, 1);
    link(ink, 0, edit, 3);
    link(edit, 0, popup, 0);
    link(areas[1], 0, popup, 1);
    link(ink, 0, popup, 3);
    link(text("one,two,three,four,five,six,seven,eight,nine,ten", 24, 20), 0, popup, 5);
    link(popup, 0, shown, 0);
    link(areas[2], 0, shown, 1);
    link(ink, 0, shown, 2);
    link(drop, 0, shown, 3);
    link(shown, 0, hot, 0);
    link(areas[2], 0, hot, 1);
    link(hot, 0, click, 0);
    link(cgui, 0, drop, 0);
    link(left, 0, drop, 1);
    link(rows[2], 0, drop, 2);
    link(text("Red,Green,Blue,<<,Navy,Sky,>>,White", 72, 20), 0, drop, 3);
    link(click, 2, drop, 4);
    static_cast<CInstGuiEdit*>(edit)->m_current = "Hello";
    static_cast<CInstGuiPopupList*>(popup)->m_current = "three";
  }
  controls->LayoutConnectors();
  CInstOptionSelector* asio = AddVoice(root.get());
  root->LayoutConnectors();

  ExportedAppHeader h;
  if (CInstModStart* shown = rootGui ? rootGui : mgui) {
    // As the export writes it: the panel's size at the zoom of the module's parent.
    h.windowWidth = int32_t(shown->m_areaW * root->GetZoom());
    h.windowHeight = int32_t(shown->m_areaH * root->GetZoom());
    h.moduleZoom = root->GetZoom();
  }
  // The run-time menus and context menu; Esc quits.
  h.options = OPT_ESC_QUITS;
  h.appName = h.appNameCopy = "Quorvane demo";
  h.aboutText = "A module that adds two numbers and a saw voice played from the PC keyboard, built by the demo builder.";
  h.loadStepCount = 9;
  h.linkDepthMode = 1;
  auto save = [&](const char* path) {
    qv::CMemFile out;
    SaveSchematicStream(out, nullptr, root.get(), h, true);
    std::FILE* f = std::fopen(path, "wb");
    const bool ok = f && std::fwrite(out.data(), 1, size_t(out.GetLength()), f) == out.GetLength();
    if (f && std::fclose(f) != 0) return false;
    if (!ok) std::fprintf(stderr, "demo: cannot write %s\n", path);
    return ok;
  };
  if (!save(argv[1])) return 1;
  // The offline render's copy: its ASIO Out plays on driver 0 (the render's "Offline").
  if (argc == 4) {
    if (!asio) return 1;
    asio->m_selection = 0;
    if (!save(argv[3])) return 1;
  }
  return 0;
}
