// The app tests' schematic round trip in memory: a root module saved as a plain schematic
// stream with a header, and such bytes loaded into a document as the program loads its
// schematic.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/exedoc.h"
#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/symbol.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "platform/archive.h"

inline std::vector<uint8_t> SchematicBytes(CInstCustom* root, const ExportedAppHeader& header) {
  qv::CMemFile out;
  SaveSchematicStream(out, nullptr, root, header, false);
  std::vector<uint8_t> b(size_t(out.GetLength()));
  out.SeekToBegin();
  out.Read(b.data(), b.size());
  return b;
}

inline void Load(CEXEDoc& doc, const std::vector<uint8_t>& bytes) {
  qv::CMemFile f;
  f.Write(bytes.data(), bytes.size());
  f.SeekToBegin();
  SchematicContainer c;
  OpenSchematicArchive(c, &f, true, false);
  doc.LoadExportedApplication(c.Archive());
  CloseSchematicArchive(c);
}

// A root module holding one empty module captioned "Child", as schematic bytes.
inline std::vector<uint8_t> ChildModuleSchematic() {
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* m = new CInstCustom(nullptr, root.get(), GetModuleSymbol(), 5, 5);
  m->SetCaption("Child");
  root->Contents().AddComponent(m);
  ExportedAppHeader h;
  return SchematicBytes(root.get(), h);
}
