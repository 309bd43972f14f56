// Builds the built-in property-panel modules of the GUI components with the engine's own
// objects and save path and writes them as a C++ source of module blobs (registered with
// the module resources at start-up). The committed src/components/gui/module_blobs.cpp is
// this program's output; a test regenerates it and compares.
//   184 "EditControl": the owner's value as text is set into an Edit Control over the panel;
//       what is typed there is the module's text output.
//   185 "ColourControl": the owner's colour passes through; the panel shows it as a swatch.
//   187 "CheckBox": the panel shows the owner's boolean as a white box (black when true); a
//       left click sends the opposite of the owner's value back (the owner's own triggers
//       are stopped before the Not, so they never come back as a click).
// Usage: gen_module_blobs OUTPUT.cpp
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "components/gui/colours.h"
#include "core/synth.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/primmodule.h"
#include "modules/propbinding.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

namespace {

CInst* Add(CInstCustom* m, int type, int x, int y, const char* caption) {
  CInst* c = m->CreateChildByType(nullptr, m, type, x, y);
  if (!c) {
    std::fprintf(stderr, "gen_module_blobs: type %d could not be created\n", type);
    std::exit(1);
  }
  c->SetCaption(caption);
  m->Contents().AddComponent(c);
  return c;
}

void Link(CInstCustom* m, CInst* from, int out, CInst* to, int in) {
  if (!m->AddLink(from, to, out, in)) {
    std::fprintf(stderr, "gen_module_blobs: link %d.%d -> %d.%d refused\n", from->GetTypeId(), out, to->GetTypeId(),
                 in);
    std::exit(1);
  }
}

std::vector<uint8_t> Record(CInstCustom* m) {
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    m->SaveBin(ar);
  }
  return f.bytes();
}

std::vector<uint8_t> ColourControl() {
  std::unique_ptr<CInstCustom> m(new CInstCustom(nullptr, nullptr, GetModuleSymbol(), 0, 0));
  m->SetCaption("ColourControl");
  CInst* in = Add(m.get(), 80, 2, 2, "Colour");
  CInst* out = Add(m.get(), 81, 20, 2, "Colour");
  auto* gui = dynamic_cast<CInstModStart*>(Add(m.get(), 16, 2, 8, "MGUI"));
  CInst* area = Add(m.get(), 420, 10, 8, "");
  CInst* swatch = Add(m.get(), 53, 16, 8, "");
  Link(m.get(), in, 0, out, 0);
  Link(m.get(), gui, 0, area, 0);
  Link(m.get(), gui, 0, swatch, 0);
  Link(m.get(), area, 0, swatch, 1);
  Link(m.get(), in, 0, swatch, 2);
  if (gui) {
    m->SetPanelSize(8, 5);
    gui->SetArea(1, 1, 6, 3, true);
  }
  m->LayoutConnectors();
  return MakeModuleBlob(Record(m.get()), GetFileVersion());
}

std::vector<uint8_t> EditControl() {
  std::unique_ptr<CInstCustom> m(new CInstCustom(nullptr, nullptr, GetModuleSymbol(), 0, 0));
  m->SetCaption("EditControl");
  CInst* in = Add(m.get(), 2, 2, 2, "Text");
  CInst* out = Add(m.get(), 4, 30, 2, "Text");
  auto* gui = dynamic_cast<CInstModStart*>(Add(m.get(), 16, 2, 8, "MGUI"));
  CInst* area = Add(m.get(), 420, 10, 8, "");
  CInst* edit = Add(m.get(), 193, 18, 8, "");
  Link(m.get(), gui, 0, area, 0);
  Link(m.get(), gui, 0, edit, 0);
  Link(m.get(), area, 0, edit, 1);
  Link(m.get(), in, 0, edit, 5);
  Link(m.get(), edit, 1, out, 0);
  if (gui) {
    m->SetPanelSize(14, 5);
    gui->SetArea(1, 1, 12, 3, true);
  }
  m->LayoutConnectors();
  return MakeModuleBlob(Record(m.get()), GetFileVersion());
}

CInst* Constant(CInstCustom* m, int type, int x, int y, const char* text) {
  auto* box = dynamic_cast<CInstEditBase*>(Add(m, type, x, y, ""));
  if (!box) {
    std::fprintf(stderr, "gen_module_blobs: type %d is no value box\n", type);
    std::exit(1);
  }
  box->m_text = text;
  box->SendValue();
  return box;
}

CInst* ColourBox(CInstCustom* m, int x, int y, uint32_t argb) {
  auto* c = dynamic_cast<CInstColour*>(Add(m, 403, x, y, ""));
  if (!c) {
    std::fprintf(stderr, "gen_module_blobs: the colour box could not be created\n");
    std::exit(1);
  }
  c->m_colour = argb;
  return c;
}

std::vector<uint8_t> CheckBox() {
  std::unique_ptr<CInstCustom> m(new CInstCustom(nullptr, nullptr, GetModuleSymbol(), 0, 0));
  m->SetCaption("CheckBox");
  CInst* in = Add(m.get(), 138, 2, 2, "Value");
  CInst* out = Add(m.get(), 139, 30, 2, "Value");
  CInst* stop = Add(m.get(), 563, 8, 2, "");
  CInst* flip = Add(m.get(), 256, 16, 2, "");
  auto* gui = dynamic_cast<CInstModStart*>(Add(m.get(), 16, 2, 10, "MGUI"));
  CInst* area = Add(m.get(), 420, 10, 10, "");
  CInst* white = ColourBox(m.get(), 10, 16, 0xFFFFFFFFu);
  CInst* black = ColourBox(m.get(), 10, 22, 0xFF000000u);
  CInst* back = Add(m.get(), 218, 18, 10, "");
  CInst* opaque = Constant(m.get(), 118, 2, 28, "255");
  CInst* alpha = Add(m.get(), 101, 10, 28, "");
  CInst* argb = Add(m.get(), 64, 18, 28, "");
  CInst* mark = Add(m.get(), 218, 26, 16, "");
  CInst* pen = Add(m.get(), 214, 18, 22, "");
  CInst* frame = Add(m.get(), 219, 26, 22, "");
  CInst* mouse = Add(m.get(), 65, 18, 34, "");
  CInst* click = Add(m.get(), 89, 26, 34, "");
  CInst* redraw = Add(m.get(), 132, 34, 34, "");
  // The value: the owner's boolean; a click pulls its opposite.
  Link(m.get(), in, 0, stop, 0);
  Link(m.get(), stop, 0, flip, 0);
  Link(m.get(), flip, 0, out, 0);
  // Drawing, in link order: background, the mark when true, the frame on top.
  Link(m.get(), gui, 0, area, 0);
  Link(m.get(), gui, 0, back, 0);
  Link(m.get(), area, 0, back, 1);
  Link(m.get(), white, 0, back, 2);
  Link(m.get(), opaque, 0, alpha, 1);
  Link(m.get(), stop, 0, alpha, 2);
  Link(m.get(), alpha, 0, argb, 0);
  Link(m.get(), gui, 0, mark, 0);
  Link(m.get(), area, 0, mark, 1);
  Link(m.get(), argb, 0, mark, 2);
  Link(m.get(), black, 0, pen, 0);
  Link(m.get(), gui, 0, frame, 0);
  Link(m.get(), area, 0, frame, 1);
  Link(m.get(), pen, 0, frame, 2);
  // The click: the trigger reaches the owner through the Not, then redraws the panel; a new
  // value from the owner redraws it too.
  Link(m.get(), gui, 0, mouse, 0);
  Link(m.get(), area, 0, mouse, 1);
  Link(m.get(), mouse, 0, click, 0);
  Link(m.get(), click, 2, flip, 0);
  Link(m.get(), gui, 0, redraw, 0);
  Link(m.get(), click, 2, redraw, 1);
  Link(m.get(), in, 0, redraw, 1);
  // The borders are general ones fixed to Boolean (there is no Boolean module border type).
  in->CInst::SetOutputType(0, ConnType::Boolean);
  out->CInst::SetInputType(0, ConnType::Boolean);
  if (gui) {
    m->SetPanelSize(9, 5);
    gui->SetArea(1, 1, 3, 3, true);
  }
  m->LayoutConnectors();
  return MakeModuleBlob(Record(m.get()), GetFileVersion());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_module_blobs OUTPUT.cpp\n");
    return 2;
  }
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  struct Blob {
    int id;
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Blob> blobs = {{184, "kEditControl", EditControl()}, {185, "kColourControl", ColourControl()},
                                   {187, "kCheckBox", CheckBox()}};
  std::string s =
      "// Generated by tools/modblobs (gen_module_blobs): the built-in property-panel modules of the GUI\n"
      "// components, written through the engine's save path. Do not edit; regenerate.\n"
      "#include <cstdint>\n#include <iterator>\n#include <vector>\n\n#include \"modules/primmodule.h\"\n\nnamespace {\n\n";
  for (const Blob& b : blobs) {
    s += "const uint8_t " + std::string(b.name) + "[] = {";
    for (size_t i = 0; i < b.bytes.size(); ++i) {
      if (i % 16 == 0) s += "\n   ";
      s += " " + std::to_string(b.bytes[i]) + ",";
    }
    s += "\n};\n\n";
  }
  s += "struct Registrar {\n  Registrar() {\n";
  for (const Blob& b : blobs)
    s += "    RegisterModuleResource(" + std::to_string(b.id) + ", std::vector<uint8_t>(std::begin(" + b.name +
         "), std::end(" + b.name + ")));\n";
  s += "  }\n};\nconst Registrar kRegistrar;\n\n}  // namespace\n";
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
    std::fprintf(stderr, "gen_module_blobs: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fclose(f);
  return 0;
}
