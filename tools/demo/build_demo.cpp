// Builds the demo schematic with the engine's own objects and save path, and writes it as
// a schematic container. The build packs it onto the program (quorvane-demo).
#include <cstdio>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "core/link.h"
#include "modules/borders.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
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
  }
  // The root's own front panel: the program shows it (GUI components fill it).
  auto* rootGui = dynamic_cast<CInstModStart*>(Add(root.get(), 16, 2, 12, "Panel"));
  if (rootGui) {
    root->SetPanelSize(42, 28);
    rootGui->SetArea(0, 0, 40, 26, true);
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
