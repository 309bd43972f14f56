#include "app/export/exportprogram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "app/export/exportdlgs.h"
#include "app/selfextractor.h"
#include "compiler/comp.h"
#include "components/devices/exportcheck.h"
#include "core/customtimer.h"
#include "core/synth.h"
#include "editor/exporthooks.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "modules/instpath.h"
#include "modules/primmodule.h"
#include "platform/appsettings.h"
#include "platform/iconfile.h"
#include "platform/keyboard.h"
#include "platform/msgbox.h"
#include "platform/pathparse.h"
#include "platform/paths.h"

namespace exportprog {

ExportEnvironment& GetExportEnvironment() {
  static ExportEnvironment env;
  return env;
}

namespace {

bool ModifierDown() {
  const ExportEnvironment& env = GetExportEnvironment();
  if (env.modifierDown) return env.modifierDown();
  return qv::IsKeyDown(qv::VK_SHIFT) || qv::IsKeyDown(qv::VK_CONTROL);
}

// Restores the process-wide exporting flag on every way out.
struct ExportingFlag {
  bool saved;
  ExportingFlag() : saved(CInstCustomTimer::s_exportInProgress.exchange(true)) {}
  ~ExportingFlag() { CInstCustomTimer::s_exportInProgress = saved; }
};

std::string Message(ExportReport& r, const std::string& text, unsigned flags = qv::MB_OK) {
  r.messages.push_back(text);
  qv::MessageBox(text, "Quorvane", flags);
  return text;
}

bool CopyFile(const std::string& from, const std::string& to, std::string* reason) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec && reason) *reason = ec.message();
  return !ec;
}

const char* ReasonOf(int result) {
  switch (result) {
    case 1003: return "the run-time program could not be copied";
    case 1004: return "there was nothing to write";
    case 1005: return "the program file could not be written";
    case 1006: return "a package file could not be read";
    default: return "unknown error";
  }
}

// A value of a desktop entry: backslashes doubled, line ends as escapes.
std::string DesktopValue(const std::string& v) {
  std::string o;
  for (char c : v) {
    if (c == '\\') o += "\\\\";
    else if (c == '\n') o += "\\n";
    else o += c;
  }
  return o;
}

// An Exec argument: quoted, with the characters special inside quotes escaped.
std::string DesktopExecArgument(const std::string& path) {
  std::string o = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') o += '\\';
    if (c == '%') o += '%';
    o += c;
  }
  return o + "\"";
}

// The ELF program has no icon resource: "<target>.png" (the ICO's largest image) and a
// desktop entry "<target>.desktop" beside it. A bad icon file gives neither (one stderr line).
void WriteIconFiles(const std::string& target, const std::string& name, const std::string& icon) {
  if (icon.empty() || access(icon.c_str(), F_OK) != 0) return;
  const std::string png = target + ".png";
  std::string reason;
  if (!qv::WriteLargestIconAsPng(icon, png, &reason)) {
    std::fprintf(stderr, "export: no program icon: %s\n", reason.c_str());
    return;
  }
  const std::string desktop = target + ".desktop";
  if (FILE* f = std::fopen(desktop.c_str(), "w")) {
    std::fprintf(f, "[Desktop Entry]\nType=Application\nName=%s\nExec=%s\nIcon=%s\nTerminal=false\n",
                 DesktopValue(name).c_str(), DesktopValue(DesktopExecArgument(target)).c_str(),
                 DesktopValue(png).c_str());
    std::fclose(f);
  }
}

}  // namespace

std::string SanitiseProgramName(const std::string& name) {
  std::string out;
  for (char c : name)
    if (!std::strchr("/:*?\"<>|", c) || c == '\0') out += c;
  return out;
}

std::string ProgramTargetPath(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  if (folder.empty() || folder[0] != '/') return {};
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f == "/" ? "/" + name : f + "/" + name;
}

bool SaveExportedProgram(CInstCustom* module, qv::CArchive& ar, const std::string& appName,
                         const std::string& appName2, const std::string& about, const std::string&,
                         int logoKind, bool noWaveTableFiles) {
  CSynth* engine = module->GetSynth();
  if (engine) {
    engine->m_pExportModule = module;
    engine->m_exportModuleName = appName;
  }
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The logo modules would come from resources 193 and 194; the program holds neither.
  (void)logoKind;

  const qv::AppSettings& s = qv::GetAppSettings();
  CInstCustom* parent = module->GetParent();
  const float zoom = parent ? parent->GetZoom() : module->GetZoom();
  ExportedAppHeader h;
  h.windowWidth = int32_t(module->GetFrontPanelWidth() * zoom);
  h.windowHeight = int32_t(module->GetFrontPanelHeight() * zoom);
  h.startFullScreen = s.startExeFullScreen ? 1 : 0;
  h.options = (s.showDeviceMenus ? 0 : OPT_NO_MENU_BAR) | (s.showContextMenu ? 0 : OPT_NO_CONTEXT_MENU) |
              (s.startDefaultAudio ? OPT_START_DEFAULT_AUDIO : 0) | (s.escQuits ? OPT_ESC_QUITS : 0);
  h.moduleZoom = zoom;
  h.defaultZoom = CoreSettings().defaultZoom;
  h.appName = appName;
  h.appNameCopy = appName2;
  h.reserved9 = 1;
  h.aboutText = about;
  ModuleStatistics st;
  module->Contents().CountItems(st, true, true, false, false);
  h.loadStepCount = st.modules + st.components;
  h.debugFlag = ModifierDown() ? 1 : 0;
  h.showSplash = 0;
  h.noWaveTableCacheFiles = noWaveTableFiles ? 1 : 0;
  h.maxCodeSize = int32_t(GetMaxCodeSize());
  h.exportDay = int16_t(utc.tm_mday);
  h.exportMonth = int16_t(utc.tm_mon + 1);
  h.exportYear = int16_t(utc.tm_year + 1900);
  h.linkDepthMode = engine ? engine->GetTriggerLimitMode() : 0;
  h.fileVersion = kSchematicFileVersion;
  h.Write(ar);

  // The engine's export switches and bitmap snapshot, undone on every way out.
  struct ExportSwitches {
    CSynth* e;
    ~ExportSwitches() {
      if (!e) return;
      e->m_exportOmitCodeSource = 0;
      e->m_exportSave = 0;
      e->m_exportSaveCompiledCode = 0;
      e->m_bitmapStore.RestoreSnapshot();
    }
  } switches{engine};
  if (engine) {
    engine->m_bitmapStore.SnapshotAndPurge();
    engine->m_bitmapStore.Save(ar);
    engine->m_exportSaveCompiledCode = s.saveSseWithPlugin ? 1 : 0;
    engine->m_exportSave = 1;
    engine->m_exportOmitCodeSource = 1;
  } else {
    ar << int32_t(0);
  }
  module->SaveBin(ar);

  CInst* pm = module->m_pPresetManager ? module->m_pPresetManager : module->Contents().FindChildPresetManager();
  std::vector<int32_t> path;
  if (pm && instpath::GetPath(pm, module, path)) {
    ar << int32_t(path.size());
    for (int32_t i : path) ar << i;
  } else {
    ar << int32_t(0);
  }
  return true;
}

ExportReport ExportStandaloneProgram(CInstCustom* module) {
  ExportReport r;
  if (!module) return r;
  ExportingFlag flag;
  CSynth* engine = module->GetSynth();
  qv::AppSettings& s = qv::GetAppSettings();

  CEXEDlg dlg;
  dlg.m_name = (engine && engine->m_pExportModule == module) ? engine->m_exportModuleName : module->GetCaption();
  if (!dlg.DoModal()) return r;
  devices::CheckDeviceLibrariesForExport(module);

  const std::string name = SanitiseProgramName(dlg.m_name);
  if (name.empty()) return r;
  if (name == "." || name == "..") {
    Message(r, "\"" + name + "\" is not a valid program name.", qv::MB_ICONWARNING);
    return r;
  }
  const std::string folder = s.exeFolder;
  if (folder.empty() || folder[0] != '/') {
    Message(r, "The export folder \"" + folder + "\" is not an absolute folder.\nChoose a folder for the program and try exporting again.",
            qv::MB_ICONWARNING);
    return r;
  }
  errno = 0;
  const bool made = qv::CreateFolderPath(folder);
  const int err = errno;
  std::error_code ec;
  if (!made && !std::filesystem::is_directory(folder, ec)) {
    Message(r, "Cannot create folder " + folder + ": " + std::strerror(err ? err : EACCES), qv::MB_ICONWARNING);
    return r;
  }
  r.target = ProgramTargetPath(folder, name);

  if (access(r.target.c_str(), F_OK) == 0) {
    FILE* f = std::fopen(r.target.c_str(), "rb");
    if (!f) {
      Message(r, "The application can't overwrite the " + name +
                     " exe file because\nit is currently running.\n\nPlease close it and try exporting again",
              qv::MB_ICONWARNING);
      return r;
    }
    std::fclose(f);
    if (s.warnOverwrites) {
      COverwriteFileDlg ow(r.target);
      const bool ok = ow.DoModal();
      if (ow.m_dontWarn > 0) s.warnOverwrites = false;
      if (!ok) return r;
    }
  }

  CProgressCounter counter(engine, 0);
  CProgressDlg progress(engine);
  progress.Create("Creating standalone application...\n" + r.target);
  counter.AttachWindow(&progress);

  auto mem = std::make_shared<qv::CMemFile>(100000);
  const bool noWaveTables = dlg.m_waveTables != 1;
  try {
    if (s.fileCompression) {
      SchematicContainer c;
      c.m_alwaysZip = true;
      OpenSchematicArchive(c, mem.get(), false, false);
      SaveExportedProgram(module, c.Archive(), name, name, s.aboutText, s.iconPath, s.madeWithLogo, noWaveTables);
      CloseSchematicArchive(c);
    } else {
      qv::CArchive ar(mem.get(), qv::CArchive::store);
      SaveExportedProgram(module, ar, name, name, s.aboutText, s.iconPath, s.madeWithLogo, noWaveTables);
      ar.Flush();
    }
  } catch (const std::exception& e) {
    counter.Detach();
    progress.Destroy();
    Message(r, "The program " + r.target + " was not written:\n" + e.what(), qv::MB_ICONWARNING);
    return r;
  }
  if (counter.m_stopped) {
    counter.Detach();
    progress.Destroy();
    return r;
  }
  counter.Finish();
  mem->SeekToBegin();
  CSelfExtractor extractor;
  extractor.Reset();
  extractor.AddEntry(mem, "mod.zte");

  if (s.iconPath.empty()) s.iconPath = CEXEDlg::DefaultIconPath();

  const ExportEnvironment& env = GetExportEnvironment();
  const std::string stub = env.stubPath.empty() ? qv::InstallFolder() + "/quorvane-stub" : env.stubPath;
  const std::string copy = qv::DataFolder() + "/exesrc";
  qv::CreateFolderPath(qv::DataFolder());
  std::string reason;
  int result = 1003;
  if (CopyFile(stub, copy, &reason)) {
    result = extractor.Build(copy, r.target);
    std::remove(copy.c_str());
  }
  counter.Detach();
  progress.Destroy();
  r.result = result;

  if (result == 1004) {
    Message(r, "NOTHING_TO_DO");
  } else if (result == 1003 && !reason.empty()) {
    Message(r, "The program " + r.target + " was not written: the run-time program " + stub +
                   " could not be copied (" + reason + ").", qv::MB_ICONWARNING);
  } else if (result != 1002) {
    Message(r, std::string("The program ") + r.target + " was not written: " + ReasonOf(result) + ".",
            qv::MB_ICONWARNING);
  } else {
    WriteIconFiles(r.target, name, s.iconPath);
  }
  if (result == 1002 && s.launchExeOnCompletion && env.allowLaunch) {
    qv::ProcessOptions po;
    po.searchPath = false;
    const qv::ProcessResult pr = qv::StartProcess({r.target}, po);
    if (!pr.started) Message(r, "The program " + r.target + " could not be started: " + pr.error, qv::MB_ICONWARNING);
  }
  return r;
}

namespace {
struct Registrar {
  Registrar() {
    GetEditorExportHooks().exportProgram = [](CInstCustom* m) { return ExportStandaloneProgram(m).result == 1002; };
  }
} g_registrar;
}  // namespace

}  // namespace exportprog
