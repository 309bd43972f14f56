// Builds the demo schematic with the engine's own objects and save path, and writes it as
// a schematic container. The build packs it onto the program (quorvane-demo).
#include <cstdio>

#include "app/schematicdoc.h"
#include "components/gui/colours.h"
#include "catalogue/catalogue.h"
#include "core/link.h"
#include "modules/borders.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/presets.h"
#include "modules/selector.h"
#include "modules/wireless.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: build_demo OUTPUT\n");
    return 2;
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
  h.aboutText = "A module that adds two numbers, built by the demo builder.";
  h.loadStepCount = 9;
  h.linkDepthMode = 1;
  qv::CMemFile out;
  SaveSchematicStream(out, nullptr, root.get(), h, true);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, size_t(out.GetLength()), f) != out.GetLength()) {
    std::fprintf(stderr, "demo: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fclose(f);
  return 0;
}
