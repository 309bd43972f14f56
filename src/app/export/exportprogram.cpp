#include "app/export/exportprogram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "app/export/exportdlgs.h"
#include "app/export/exportshared.h"
#include "app/export/vstplugininfo.h"
#include "app/selfextractor.h"
#include "compiler/comp.h"
#include "components/devices/exportcheck.h"
#include "components/devices/media/opencvbase.h"
#include "core/customtimer.h"
#include "core/synth.h"
#include "editor/exporthooks.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "modules/instpath.h"
#include "modules/primmodule.h"
#include "platform/appsettings.h"
#include "platform/codepage.h"
#include "platform/iconfile.h"
#include "platform/keyboard.h"
#include "platform/msgbox.h"
#include "platform/pathparse.h"
#include "platform/paths.h"
#include "platform/safefile.h"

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

// Copies a file whole (mode bits too), every read and write checked: false with the
// system's reason, no partial copy left and the old copy kept, when it cannot. `fresh`: `to` is
// a name of this run's own that does not exist yet, written directly (no temporary beside it
// that a killed run could leave under a name no later run knows).
bool CopyFile(const std::string& from, const std::string& to, std::string* reason, bool fresh = false) {
  const auto fail = [reason](int err) {
    if (reason) *reason = std::strerror(err);
    return false;
  };
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno);
  struct stat st {};
  if (fstat(in, &st) != 0) {
    const int err = errno;
    close(in);
    return fail(err);
  }
  // Replaced whole: a failed copy leaves the module that was there.
  qv::SafeFileWriter out;
  int direct = -1;
  if (fresh) {
    direct = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, st.st_mode & 0777);
    if (direct < 0) {
      const int err = errno;
      close(in);
      return fail(err);
    }
  } else {
    if (!out.Open(to)) {
      close(in);
      return fail(out.ErrorNumber());
    }
    out.SetMode(st.st_mode & 0777);
  }
  const auto put = [&](const char* p, size_t n) -> int {
    if (direct < 0) return out.Write(p, n) ? 0 : out.ErrorNumber();
    while (n > 0) {
      const ssize_t w = write(direct, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w == 0 ? ENOSPC : errno;
      p += w;
      n -= size_t(w);
    }
    return 0;
  };
  int err = 0;
  char buf[65536];
  while (!err) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = errno;
      break;
    }
    err = put(buf, size_t(n));
  }
  close(in);
  if (direct >= 0) {
    if (close(direct) != 0 && !err) err = errno;
    if (err) unlink(to.c_str());
    return err ? fail(err) : true;
  }
  if (err) return fail(err);
  if (!out.Commit()) return fail(out.ErrorNumber());
  return true;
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
// `target` is the file's name (UTF-8); the program's name and the icon's path are code-page
// texts; the entry is UTF-8.
void WriteIconFiles(const std::string& target, const std::string& cpName, const std::string& cpIcon) {
  const std::string icon = qv::CodePageToUtf8(cpIcon);
  const std::string name = qv::CodePageToUtf8(cpName);
  if (icon.empty() || access(icon.c_str(), F_OK) != 0) return;
  const std::string png = target + ".png";
  std::string reason;
  if (!qv::WriteLargestIconAsPng(icon, png, &reason)) {
    std::fprintf(stderr, "export: no program icon: %s\n", reason.c_str());
    return;
  }
  const std::string desktop = target + ".desktop";
  // The entry starts the program beside itself, wherever the folder was moved or copied: the
  // launcher gives the entry's own path for %k (last, as a launcher that knows no path leaves
  // it out), the shell runs the program's file name in that folder; without it, in the folder
  // of the export. The icon can only be an absolute path (a relative one names a theme icon).
  const std::filesystem::path t(target);
  const std::string exec =
      "/bin/sh -c " + DesktopExecArgument("d=$1; if [ -n \"$3\" ]; then d=$(dirname -- \"$3\"); fi; exec \"$d/$2\"") +
      " sh " + DesktopExecArgument(t.parent_path().string()) + " " + DesktopExecArgument(t.filename().string()) + " %k";
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + DesktopValue(name) +
                            "\nExec=" + DesktopValue(exec) + "\nIcon=" + DesktopValue(png) + "\nTerminal=false\n";
  if (!qv::ReplaceFileContents(desktop, entry.data(), entry.size(), &reason))
    std::fprintf(stderr, "export: no desktop entry: %s\n", reason.c_str());
}

// The image components' OpenCV calls live in a module the program loads beside itself: a
// program that uses them gets a copy, so it still finds them when moved to another machine.
void CopyCvModule(const std::string& target) {
  const std::string from = media::CvModulePath();
  if (from.empty()) return;
  const std::string dir = std::filesystem::path(target).parent_path().string();
  const std::string to = (dir.empty() ? std::string(".") : dir) + "/" + media::kCvModuleFile;
  std::error_code ec;
  if (std::filesystem::equivalent(from, to, ec)) return;
  std::string reason;
  if (!CopyFile(from, to, &reason)) std::fprintf(stderr, "export: the OpenCV module was not copied: %s\n", reason.c_str());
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

static void WriteIndexPath(qv::CArchive& ar, CInst* component, CInstCustom* module) {
  std::vector<int32_t> path;
  if (component && instpath::GetPath(component, module, path)) {
    ar << int32_t(path.size());
    for (int32_t i : path) ar << i;
  } else {
    ar << int32_t(0);
  }
}

void WriteModuleAndPaths(CInstCustom* module, qv::CArchive& ar, bool delayCompensationPath) {
  CSynth* engine = module->GetSynth();
  const qv::AppSettings& s = qv::GetAppSettings();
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

  // The paths are built while the export switch is on (hidden sub-modules are skipped).
  WriteIndexPath(ar, ExportedPresetManager(module), module);
  if (delayCompensationPath) WriteIndexPath(ar, module->FindChildByType(453), module);
}

CInst* ExportedPresetManager(CInstCustom* module) {
  return module->m_pPresetManager ? module->m_pPresetManager : module->Contents().FindChildPresetManager();
}

bool SaveExportedProgram(CInstCustom* module, qv::CArchive& ar, const std::string& appName,
                         const std::string& appName2, const std::string& about, const std::string&,
                         int logoKind, bool noWaveTableFiles) {
  CSynth* engine = module->GetSynth();
  if (engine) {
    engine->m_pExportModule = module;
    engine->m_exportModuleName = appName;
  }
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
  TodayUtc(&h.exportDay, &h.exportMonth, &h.exportYear);
  h.linkDepthMode = engine ? engine->GetTriggerLimitMode() : 0;
  h.fileVersion = kSchematicFileVersion;
  h.Write(ar);

  WriteModuleAndPaths(module, ar, false);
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
  ApplyPluginInfo(ReadPluginInfo(module), &dlg);
  if (!dlg.DoModal()) return r;
  devices::CheckDeviceLibrariesForExport(module);

  const std::string name = SanitiseProgramName(dlg.m_name);
  if (name.empty()) return r;
  if (name == "." || name == "..") {
    Message(r, "\"" + name + "\" is not a valid program name.", qv::MB_ICONWARNING);
    return r;
  }
  if (!PrepareTarget(r, s.exeFolder, name,
                     "The application can't overwrite the " + name +
                         " exe file because\nit is currently running.\n\nPlease close it and try exporting again"))
    return r;

  CProgressCounter counter(engine, 0);
  CProgressDlg progress(engine);
  progress.Create("Creating standalone application...\n" + r.target);
  counter.AttachWindow(&progress);
  counter.m_pfnPump = &CProgressDlg::Pump;

  const bool noWaveTables = dlg.m_waveTables != 1;
  bool completed = false;
  auto mem = WriteArchive(
      r,
      [&](qv::CArchive& ar) {
        return SaveExportedProgram(module, ar, name, name, s.aboutText, s.iconPath, s.madeWithLogo, noWaveTables);
      },
      &completed);
  if (!mem || counter.m_stopped) {
    counter.Detach();
    progress.Destroy();
    return r;
  }
  counter.Finish();
  CSelfExtractor extractor;
  extractor.Reset();
  extractor.AddEntry(mem, "mod.zte");

  if (s.iconPath.empty()) s.iconPath = CEXEDlg::DefaultIconPath();

  const ExportEnvironment& env = GetExportEnvironment();
  const std::string stub = env.stubPath.empty() ? qv::InstallFolder() + "/quorvane-stub" : env.stubPath;
  // The stub's working copy has a name of this export's own: two programs exporting at once
  // would otherwise build from, and remove, each other's copy. Copies of killed runs go first.
  const std::string shared = qv::DataFolder() + "/exesrc";
  qv::CreateFolderPath(qv::DataFolder());
  qv::RemoveDeadTemporariesOf(shared);
  const std::string copy = qv::OwnTemporaryName(shared);
  unlink(copy.c_str());  // a name of this process's id that exists is a dead process's leftover
  std::string reason;
  int result = 1003;
  {
    qv::ScopedIgnoreFileSizeSignal quiet;
    // Listed while it lives: a tool ended by a signal removes it.
    const int live = qv::RegisterTemporary(copy);
    if (CopyFile(stub, copy, &reason, true)) {
      result = extractor.Build(copy, r.file);
      reason = extractor.LastError();
    }
    std::remove(copy.c_str());  // also what a cut copy left
    qv::UnregisterTemporary(live);
  }
  counter.Detach();
  progress.Destroy();
  r.result = result;

  ReportResult(r, result, "program", stub, reason);
  if (result == 1002) WriteIconFiles(r.file, name, s.iconPath);
  if (result == 1002 && (devices::DeviceFamiliesInModule(module) & 1)) CopyCvModule(r.file);
  if (result == 1002 && s.launchExeOnCompletion && env.allowLaunch) {
    qv::ProcessOptions po;
    po.searchPath = false;
    const qv::ProcessResult pr = qv::StartProcess({r.file}, po);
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
