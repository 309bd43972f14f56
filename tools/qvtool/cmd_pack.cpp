// qvtool pack --runtime PROGRAM --out FILE [--export] SCHEMATIC...
// Writes a copy of PROGRAM with the schematics appended as a package (the export's
// package writer); each entry is named after its file, with ".zte" in place of another
// extension (the program runs no other entry). The program reads every package entry
// as an export record, so each schematic is loaded and saved as the export writer saves it
// (hidden sub-modules left out, code components without their source texts, compiled code for
// the other processor kind when "Save SSE with plugin" is set); a schematic that does not load
// is refused with the reason and nothing is written. --export, which once asked for this, is
// taken and changes nothing.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/schematicdoc.h"
#include "app/selfextractor.h"
#include "app/startup.h"
#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "platform/appsettings.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"
#include "qvtool.h"

namespace {

// The schematic loaded and saved as an export entry.
std::shared_ptr<qv::CMemFile> ExportForm(const std::string& path) {
  qv::SetMessageBoxesHeadless(true);
  qv::ScopedVirtualTimers timers;
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  InitSymbolLibrary();
  auto engine = std::make_unique<CSynth>();
  SchematicDocument doc = LoadSchematicFile(path, engine.get());
  auto mem = std::make_shared<qv::CMemFile>();
  engine->m_exportSaveCompiledCode = qv::GetAppSettings().saveSseWithPlugin ? 1 : 0;
  engine->m_exportSave = 1;
  engine->m_exportOmitCodeSource = 1;
  SaveSchematicStream(*mem, engine.get(), engine->m_pRootModule, doc.header, true);
  engine->m_exportOmitCodeSource = 0;
  engine->m_exportSave = 0;
  engine->m_exportSaveCompiledCode = 0;
  mem->SeekToBegin();
  return mem;
}

// The entry's name: the program runs only entries whose names end in ".zte" (case-sensitive),
// so a file named otherwise keeps its stem with ".zte" in place of its extension, and a name
// that is only an extension (".tqz") becomes the export's own "mod.zte".
std::string EntryName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (IsSchematicEntryName(name)) return name;
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return (name.empty() ? std::string("mod") : name) + ".zte";
}

int Run(const std::vector<std::string>& args) {
  std::string runtime, out;
  std::vector<std::string> inputs;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--export") continue;  // the only form there is
    else if (args[i] == "--runtime" && i + 1 < args.size()) runtime = args[++i];
    else if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
    else inputs.push_back(args[i]);
  }
  if (runtime.empty() || out.empty() || inputs.empty()) {
    std::fprintf(stderr,
                 "usage: qvtool pack --runtime PROGRAM --out FILE [--export] SCHEMATIC...\n"
                 "  each schematic is saved as an export record, the form the program reads from its\n"
                 "  package (--export is taken for older scripts and changes nothing)\n");
    return 2;
  }
  // The program the package is appended to is checked first: a missing one is named, and
  // nothing is read or written for it.
  {
    struct stat st {};
    if (::stat(runtime.c_str(), &st) != 0) {
      std::fprintf(stderr, "qvtool pack: cannot read the runtime %s: %s\n", runtime.c_str(), std::strerror(errno));
      return 1;
    }
    if (!S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "qvtool pack: the runtime %s is not a regular file\n", runtime.c_str());
      return 1;
    }
  }
  CSelfExtractor x;
  for (const auto& in : inputs) {
    std::shared_ptr<qv::CMemFile> mem;
    try {
      // The program's start road first: a FIFO, a device, a folder or a file that is no
      // schematic (a sparse 3 GB file) is refused without being read.
      AppStartupState st;
      std::string why;
      if (!OpenSchematicFile(in, &st, &why)) {
        std::fprintf(stderr, "cannot read %s: %s\n", in.c_str(), why.c_str());
        return 1;
      }
    } catch (const qv::CArchiveException& e) {
      std::fprintf(stderr, "cannot read %s: %s\n", in.c_str(), e.what());
      return 1;
    }
    try {
      mem = ExportForm(in);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cannot load %s: %s\n", in.c_str(), e.what());
      return 1;
    }
    const std::string name = EntryName(in);
    if (!x.AddEntry(mem, name)) {
      std::fprintf(stderr, "cannot add %s: at most %d entries, names of at most %u bytes\n", in.c_str(),
                   kPackageMaxEntries, kPackageMaxNameLength);
      return 1;
    }
  }
  const int r = x.Build(runtime, out);
  if (r != kPackageDone) {
    if (!x.LastError().empty())
      std::fprintf(stderr, "packing failed (result %d): %s\n", r, x.LastError().c_str());
    else
      std::fprintf(stderr, "packing failed (result %d)\n", r);
    return 1;
  }
  return 0;
}

qvtool::Command reg("pack",
                    "--runtime PROGRAM --out FILE [--export] SCHEMATIC...  append schematics as a package "
                    "of export entries (--export changes nothing)",
                    "#1- --runtime=text! --out=text! --export", &Run);

}  // namespace
