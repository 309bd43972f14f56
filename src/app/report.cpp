// quorvane --report: reads the package appended to the program's own file, loads it into an
// engine in the exported-program mode and prints what it carries (the header fields, the
// module tree and the engine's file folder) without opening a window.
#include "app/report.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/appinfo.h"
#include "app/schematicdoc.h"
#include "app/startup.h"
#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/package.h"
#include "platform/codepage.h"

namespace {

// The index printed is the child's position in its module's list (the list index a component
// keeps is 16 bits and wraps past 32,767).
void PrintTree(CInst* c, int index, int depth) {
  std::printf("%*s[%d] %s (type %d) at (%d, %d) \"%s\"\n", depth * 2, "", index,
              TypeNameOf(c->GetTypeId()).c_str(), c->GetTypeId(), c->GetGridX(), c->GetGridY(),
              qv::CodePageToUtf8(c->GetCaption()).c_str());
  if (c->IsModule()) {
    auto* m = static_cast<CInstCustom*>(c);
    const std::vector<CInst*>& kids = m->Contents().m_children;
    for (size_t k = 0; k < kids.size(); ++k) PrintTree(kids[k], int(k), depth + 1);
    if (!m->Contents().m_links.empty())
      std::printf("%*s%zu link(s)\n", depth * 2 + 2, "", m->Contents().m_links.size());
  }
}

}  // namespace

int RunPackageReport(const std::string& file) {
  std::printf("%s %s\n", qv::ProductName(), qv::ProductVersion());
  std::printf("program file: %s\n", GetProgramPath().c_str());
  InitSymbolLibrary();
  LoadEngineSettings();
  if (!file.empty()) {
    std::printf("schematic file: %s\n", file.c_str());
    std::string why;
    if (!OpenStartFile(file, &why)) {
      std::fprintf(stderr, "Cannot open %s: %s\n", file.c_str(), why.c_str());
      return 1;
    }
  } else {
    LoadAppendedPayload();
  }
  const AppStartupState& st = AppStartup();
  std::printf("window: %d x %d\n", st.windowWidth, st.windowHeight);
  if (!st.packageFile) {
    std::printf("no schematic in %s\n", file.empty() ? "this program file" : "that file");
    // A package whose schematic cannot be read is a failure, not an empty program.
    if (!st.error.empty()) {
      std::fprintf(stderr, "%s\n", st.error.c_str());
      return 1;
    }
    return 0;
  }
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  CSynth engine;
  // The document path, made absolute as the program makes it: file components resolve against
  // its folder (a bare file name's folder is the one the command runs in).
  engine.m_filePath = GetProgramPath();
  if (!file.empty()) {
    char* abs = realpath(file.c_str(), nullptr);
    engine.m_filePath = abs ? abs : file;
    std::free(abs);
  }
  try {
    engine.m_exportOmitCodeSource = st.fromPackage ? 1 : 0;  // package entries are export records
    SchematicDocument doc = LoadSchematicStream(*st.packageFile, &engine);
    engine.m_exportOmitCodeSource = 0;
    doc.header.ForEachField([](const char* name, const auto& v) {
      using T = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<T, std::string>) std::printf("  %s: \"%s\"\n", name, qv::CodePageToUtf8(v).c_str());
      else if constexpr (std::is_same_v<T, double>) std::printf("  %s: %g\n", name, v);
      else std::printf("  %s: %lld\n", name, static_cast<long long>(v));
    });
    std::printf("container: %s\n", doc.wasZip ? "zip" : "plain");
    PrintTree(engine.GetRootInst(), engine.GetRootInst()->GetListIndex(), 0);
    std::printf("file folder: %s\n", engine.GetFileFolder().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "The schematic could not be loaded: %s\n", e.what());
    return 1;
  }
  return 0;
}
