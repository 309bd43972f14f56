/*
 * Exports a module as a plug-in file and reads the header of such a file back. RunVstPluginExport
 * gathers defaults, runs the options dialog, prepares the target, has SaveExportedPlugin write the
 * archive into memory and then joins that archive to the stub library. The header stands first in
 * the archive, so ReadExportedPluginHeader can stop after it without loading the module.
 * ExportVstPlugin is the guarded entry, which the build flag turns into a plain refusal.
 */
#include "app/export/exportplugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/export/exportdlgs.h"
#include "app/export/exportshared.h"
#include "app/export/vstplugininfo.h"
#include "app/selfextractor.h"
#include "compiler/comp.h"
#include "components/devices/exportcheck.h"
#include "core/synth.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "modules/package.h"
#include "modules/presets.h"
#include "platform/appsettings.h"
#include "platform/paths.h"

namespace exportprog {

// The order and width of the fields are the file format, with no tags between them. Read and Write
// must therefore change together, or every field after the difference is misread.
void ExportedPluginHeader::Read(qv::CArchive& ar) {
  ar >> programCount >> parameterCount;
  uniqueId = ar.ReadString();
  ar >> isInstrument >> moduleZoom >> defaultZoom;
  pluginName = ar.ReadString();
  vendorName = ar.ReadString();
  ar >> version >> reserved >> exportDay >> exportMonth >> exportYear >> fileVersion >> noWaveTableCacheFiles >>
      maxCodeSize >> linkDepthMode;
}

void ExportedPluginHeader::Write(qv::CArchive& ar) const {
  ar << programCount << parameterCount;
  ar.WriteString(uniqueId);
  ar << isInstrument << moduleZoom << defaultZoom;
  ar.WriteString(pluginName);
  ar.WriteString(vendorName);
  ar << version << reserved << exportDay << exportMonth << exportYear << fileVersion << noWaveTableCacheFiles
     << maxCodeSize << linkDepthMode;
}

bool ReadExportedPluginHeader(const std::string& path, ExportedPluginHeader* h) {
  PayloadReader reader;
  // Only a package whose trailer reads as done is searched; any other result counts as holding no
  // header.
  if (reader.ReadPayloadTrailer(path) != kPackageDone) return false;
  for (int i = 0; i < reader.GetCount(); ++i) {
    const PackageEntry& e = reader.GetEntry(i);
    if (e.m_name != "mod.vst") continue;
    std::vector<uint8_t> bytes(e.m_length);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool ok =
        std::fseek(f, long(e.m_offset), SEEK_SET) == 0 && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!ok) return false;
    // The bytes are unscrambled in place before the archive is opened on them. The memory file is
    // built over this buffer, so `bytes` has to stay alive until the archive is closed.
    UnscrambleBytes(bytes.data(), bytes.size(), kPackageScrambleTable);
    qv::CMemFile mem(bytes.data(), bytes.size());
    SchematicContainer c;
    OpenSchematicArchive(c, &mem, true, false);
    h->Read(c.Archive());
    CloseSchematicArchive(c);
    return true;
  }
  return false;
}

bool SaveExportedPlugin(CInstCustom* module, qv::CArchive& ar, const std::string& name, const std::string& vendor,
                        const std::string& id, int kind, const std::string& version, int logoKind,
                        bool noWaveTableFiles, const std::string& target) {
  CSynth* engine = module->GetSynth();
  CProgressCounter counter(engine, 0);
  CProgressDlg progress(engine);
  progress.Create("Creating VST plugin..." + (target.empty() ? std::string() : "\n" + target));
  counter.AttachWindow(&progress);
  counter.m_pfnPump = &CProgressDlg::Pump;

  if (engine) {
    // Remembered so that the next export of the same module offers this name again in place of its
    // caption.
    engine->m_pExportModule = module;
    engine->m_exportModuleName = name;
  }
  // The logo modules would come from resources 193 and 194; the program holds neither.
  (void)logoKind;

  ExportedPluginHeader h;
  // Without a preset manager both counts stay 0.
  if (auto* pm = dynamic_cast<CInstPresetManager*>(ExportedPresetManager(module))) {
    h.programCount = int16_t(pm->m_programs);
    h.parameterCount = int16_t(pm->CountParameters());
  }
  h.uniqueId = id;
  h.isInstrument = kind == 1 ? 1 : 0;
  CInstCustom* parent = module->GetParent();
  // A module inside another one records its parent's zoom; one without a parent records its own.
  h.moduleZoom = parent ? parent->GetZoom() : module->GetZoom();
  h.defaultZoom = CoreSettings().defaultZoom;
  h.pluginName = name;
  h.vendorName = vendor;
  h.version = int32_t(std::strtol(version.c_str(), nullptr, 10));
  TodayUtc(&h.exportDay, &h.exportMonth, &h.exportYear);
  h.fileVersion = kSchematicFileVersion;
  h.noWaveTableCacheFiles = noWaveTableFiles ? 1 : 0;
  h.maxCodeSize = int32_t(GetMaxCodeSize());
  h.linkDepthMode = engine ? engine->GetTriggerLimitMode() : 0;
  h.Write(ar);
  WriteModuleAndPaths(module, ar, true);

  // Cancel is looked at here, after the writing, and the flag is read before the counter and its
  // window are taken down. A cancelled run skips Finish and returns false.
  const bool cancelled = counter.m_stopped;
  if (!cancelled) counter.Finish();
  progress.Destroy();
  counter.Detach();
  return !cancelled;
}

ExportReport RunVstPluginExport(CInstCustom* module) {
  ExportReport r;
  if (!module) return r;
  ExportingFlag flag;
  qv::AppSettings& s = qv::GetAppSettings();
  // Taken before DoModal, which overwrites the setting on OK.
  const std::string rememberedFolder = s.pluginsFolder;

  CSynth* engine = module->GetSynth();
  CVSTDlg dlg;
  dlg.m_name = (engine && engine->m_pExportModule == module) ? engine->m_exportModuleName : module->GetCaption();
  dlg.m_kind = module->IsInstrumentLayout() ? 1 : 0;
  // Values from the module's info component replace the caption and layout defaults set above, and
  // the user can still change them in the dialog.
  const PluginInfoDefaults info = ReadPluginInfo(module);
  ApplyPluginInfo(info, &dlg);
  if (info.hasType) dlg.m_kind = info.instrument ? 1 : 0;
  if (info.hasId) dlg.m_id = info.id;
  if (!dlg.DoModal()) return r;
  devices::CheckDeviceLibrariesForExport(module);

  // A folder supplied by the module's info component does not replace the user's setting.
  const std::string folder = s.pluginsFolder;
  // The export goes on with the copy in `folder`. If the info component gave "/a" and the user
  // left it, the setting returns to its former value; if the user picked "/b", the two differ and
  // "/b" is kept.
  if (info.found && info.folder == s.pluginsFolder) s.pluginsFolder = rememberedFolder;

  const std::string name = SanitiseProgramName(dlg.m_name);
  if (name.empty()) return r;
  if (!PrepareTarget(r, folder, name + ".so",
                     "The application can't overwrite the " + name +
                         " plug-in file because\nit is being used by another application.\n\n"
                         "If you have the plug-in open in your VST host then\neither close the plug-in or exit the "
                         "host application\nand try again"))
    return r;

  bool completed = false;
  auto mem = WriteArchive(
      r,
      [&](qv::CArchive& ar) {
        // The dialog's check says to create the cache files, while the header stores the opposite,
        // so a ticked box (1) passes false and is written as 0.
        return SaveExportedPlugin(module, ar, name, dlg.m_vendor, dlg.m_id, dlg.m_kind, dlg.m_version, dlg.m_logo,
                                  dlg.m_waveTables != 1, r.target);
      },
      &completed);
  // An archive alone is not enough: without `completed` no plug-in is built from it.
  if (!mem || !completed) return r;
  CSelfExtractor extractor;
  extractor.Reset();
  // ReadExportedPluginHeader looks the entry up by this exact name.
  extractor.AddEntry(mem, "mod.vst");
  const ExportEnvironment& env = GetExportEnvironment();
  const std::string stub = env.pluginStubPath.empty() ? qv::InstallFolder() + "/vst.so" : env.pluginStubPath;
  r.result = extractor.Build(stub, r.file);
  ReportResult(r, r.result, "plug-in", stub, extractor.LastError());
  return r;
}

int ExportVstPlugin(CInstCustom* module) {
  if (kPluginExportRefused) return 0;
  RunVstPluginExport(module);
  return 1;
}

}  // namespace exportprog
