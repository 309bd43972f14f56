#include "app/exeapp.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/appinfo.h"
#include "app/exedoc.h"
#include "app/exeview.h"
#include "app/mainframe.h"
#include "app/startup.h"
#include "audio/asiohost.h"
#include "catalogue/catalogue.h"
#include "components/gui/controls_dialogs.h"
#include "core/synth.h"
#include "core/bitmapstore.h"
#include "core/wavebanks.h"
#include "compiler/wavetables.h"
#include "modules/package.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/pathparse.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "editor/schematicwnd.h"
#include "modules/modsettings.h"

namespace {

CEXEApp* g_app = nullptr;

// A reset request of the ASIO driver reaches the document as its command 2011 (the audio
// host posts it to the main thread).
void OnAsioReset(CSynth* engine) {
  if (!g_app || !g_app->m_doc) return;
  if (engine && engine != g_app->m_doc->Synth()) return;
  g_app->m_doc->OnAsioResetRequest();
}

// A start-up that cannot go on: one line on standard error and, with a display, one box.
void StartupFailure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  if (!qv::MessageBoxesHeadless() && !qv::IsHeadlessDisplay())
    qv::MessageBox(text, "Quorvane", qv::MB_OK | qv::MB_ICONERROR);
}

}  // namespace

CEXEApp* TheApp() { return g_app; }

namespace {
// The switches the program knows; any other parameter is a file name.
const char* const kSwitches[] = {"nologo", "edit", "run-mode", "report"};
}  // namespace

bool CCommandLineInfoEx::IsFlag(const std::string& p) {
  std::string name;
  if (p.compare(0, 2, "--") == 0) name = p.substr(2);
  else if (p[0] == '-' || p[0] == '/') name = p.substr(1);
  else return false;
  for (const char* known : kSwitches)
    if (qv::EqualsNoCase(name, known)) return true;
  return false;
}

void CCommandLineInfoEx::ParseParam(const std::string& param, bool isFlag, bool) {
  if (isFlag) {
    std::string name = param.substr(1);
    if (!name.empty() && name[0] == '-') name.erase(0, 1);
    m_flags[name] = "TRUE";
    m_pending = name;
  } else if (!m_pending.empty()) {
    m_flags[m_pending] = param;
    m_pending.clear();
  } else {
    m_plain.push_back(param);
  }
}

std::string CCommandLineInfoEx::FlagValue(const std::string& name) const {
  auto it = m_flags.find(name);
  return it == m_flags.end() ? std::string() : it->second;
}

void CCommandLineInfoEx::Parse(int argc, char** argv) {
  bool filesOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string p = argv[i];
    // "--" ends the switches: "-- -song.tqz" opens -song.tqz.
    if (p == "--" && !filesOnly) {
      filesOnly = true;
      m_pending.clear();
      continue;
    }
    const bool flag = !filesOnly && IsFlag(p);
    // No switch of the program takes a value: a plain parameter is a file name.
    if (!flag) m_pending.clear();
    ParseParam(p, flag, i == argc - 1);
  }
}

namespace {

void PrintUsage(FILE* to, const std::string& program) {
  const char* p = program.c_str();
  std::fprintf(to,
               "usage: %s [--edit [--run-mode]] [/nologo] [--] [FILE]\n"
               "       %s --report [--] [FILE]\n"
               "       %s --help | -h | --version\n"
               "\n"
               "Runs the schematic FILE; without FILE, the schematic packed onto the program.\n"
               "  --edit        the editing view: the schematic is built and changed in the window\n"
               "  --run-mode    with --edit: the program's run-time view, editing kept\n"
               "  /nologo       no logo while the schematic loads\n"
               "  --report      print the header and module tree of FILE (or of the packed schematic);\n"
               "                nothing is run\n"
               "  --            every parameter after it is a file name (-- -song.tqz opens \"-song.tqz\")\n"
               "  -h, --help    this usage\n"
               "  --version     the program's name and version\n"
               "A switch may be written -name, --name or /name.\n"
               "\n"
               "Environment:\n"
               "  QV_CONFIG_DIR=DIR          the settings folder (user.ini); else $XDG_CONFIG_HOME/quorvane,\n"
               "                             else ~/.config/quorvane\n"
               "  QV_EDIT_SNAPSHOT=FILE      under --edit, the plain schematic written whole to FILE after\n"
               "                             every edit\n"
               "  QV_ACTION_LOG=FILE         under --edit, every editing action appended to FILE\n"
               "  QV_FACE_LOG=FILE           under --edit, the texts each component of the shown level\n"
               "                             drew last, and its open edit window's, as JSON (tests)\n"
               "  QV_HEADLESS=1              message boxes written to standard error, not shown\n"
               "  QV_PAINT_CHECK=LOG         tests: the schematic window's picture compared with a full\n"
               "                             repaint whenever it is idle, a JSON line each (docs/testing.md)\n"
               "  JACK_DEFAULT_SERVER=NAME   the JACK server to use (else \"default\"; more in the setting\n"
               "                             \"JACK Servers\")\n"
               "  PA_MIN_LATENCY_MSEC=MS     the ALSA output's latency (default 120)\n"
               "  PA_RECOMMENDED_INPUT_DEVICE=N  the ALSA input device\n"
               "  QT_QPA_PLATFORM=offscreen  run without a display\n",
               p, p, p);
}

}  // namespace

int CCommandLineInfoEx::AnswerCommandLine(int argc, char** argv) {
  std::string program = argc > 0 && argv[0] ? argv[0] : "quorvane";
  const size_t slash = program.find_last_of('/');
  if (slash != std::string::npos) program.erase(0, slash + 1);
  if (program.empty()) program = "quorvane";
  for (int i = 1; i < argc; ++i) {
    const std::string p = argv[i];
    if (p == "--") break;  // files only from here
    if (p == "--help" || p == "-h") {
      PrintUsage(stdout, program);
      return 0;
    }
    if (p == "--version") {
      std::printf("%s %s\n", qv::ProductName(), qv::ProductVersion());
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string p = argv[i];
    if (p == "--") break;
    if (p.size() < 2 || p[0] != '-' || IsFlag(p)) continue;
    // A name starting with "-" that is no switch: a file that is there is still opened as one.
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) continue;
    std::fprintf(stderr, "%s: unknown option %s (a file named so: -- %s)\n", program.c_str(), p.c_str(), p.c_str());
    PrintUsage(stderr, program);
    return 2;
  }
  return -1;
}

CEXEApp::CEXEApp() { g_app = this; }

CEXEApp::~CEXEApp() {
  ExitInstance();
  if (g_app == this) g_app = nullptr;
}

// From the program's first step: a signal that comes while the program starts (its window
// may already be shown) is kept, and the main loop takes it and leaves on the exit road.
// A closed terminal (SIGHUP) ends the program as kill does: by the exit road, after the work
// on the main thread (a save) is done, the recent files written.
// A message box open at the time closes by itself (also one shown before Run, at start-up).
void CEXEApp::CatchExitSignals() { qv::CatchExitSignals(); }

bool CEXEApp::InitInstance(int argc, char** argv, int* exitCode) {
  *exitCode = 0;
  m_cmdInfo.Parse(argc, argv);
  if (!m_cmdInfo.m_plain.empty()) m_file = m_cmdInfo.m_plain.front();
  InitSymbolLibrary();
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  // With --edit the window edits: modules keep the lists that stop what the editor removes.
  RunningModeFlags::programEdits = m_cmdInfo.HasFlag("edit");
  LoadEngineSettings();
  // A Message Box without a caption shows the application's product name: the schematic's
  // application name once loaded, else the program's own.
  CInstMsgBox::s_productName = []() -> std::string {
    CEXEApp* app = TheApp();
    if (app && app->m_doc && !app->m_doc->m_appName.empty()) return app->m_doc->m_appName;
    return qv::ProductName();
  };
  // Modules ask the window showing them for its client size.
  ViewQueries().clientSize = [](CSynth* s, int* w, int* h) {
    auto* wnd = s ? dynamic_cast<CSchematicWnd*>(s->m_pView) : nullptr;
    if (!wnd) return false;
    wnd->ClientSize(w, h);
    return true;
  };
  if (!m_file.empty()) {
    std::string why;
    if (!OpenStartFile(m_file, &why)) {
      StartupFailure("Cannot open " + m_file + ": " + why);
      *exitCode = 1;
      return false;
    }
    // Relative paths of the schematic resolve against its folder.
    char* abs = realpath(m_file.c_str(), nullptr);
    qv::SetDocumentPath(abs ? abs : m_file);
    std::free(abs);
  } else {
    // Without a file and without a packed schematic, the box says what the program expects.
    static const char kExpected[] =
        "No schematic to run: give a schematic file (quorvane [--edit [--run-mode]] [/nologo] FILE) or run a "
        "program that carries a packed schematic";
    // Under --edit the program without a packed schematic opens an empty root to build in,
    // without a box (no file given is not a bad file; a damaged package still says so);
    // otherwise the box says what the program expects.
    const bool emptyEdit = m_cmdInfo.HasFlag("edit");
    LoadAppendedPayload(std::string(), emptyEdit ? std::string() : std::string(kExpected), emptyEdit);
    if (emptyEdit && !AppStartup().packageFile && AppStartup().packageResult == kPackageInvalid) UseEmptySchematic();
    const AppStartupState& st = AppStartup();
    if (!st.packageFile) {
      const bool boxed = st.packageResult == kPackageInvalid || st.packageResult == kPackageNothingToDo;
      // A box shown headless is written to standard error already.
      if (!(boxed && qv::MessageBoxesHeadless()))
        std::fprintf(stderr, "%s\n", st.error.empty() ? kExpected : st.error.c_str());
      *exitCode = 1;
      return false;
    }
  }
  // The band-limited wave banks keep their cache files in the document's folder (the
  // program's own when it carries its schematic).
  {
    const std::string doc = qv::GetDocumentPath();
    const size_t slash = doc.find_last_of('/');
    SetWaveTableCacheFolder(slash == std::string::npos ? qv::ProgramFolder() : doc.substr(0, slash));
  }
  const AppStartupState& st = AppStartup();
  m_doc.reset(new CEXEDoc);
  SetAsioResetHandler(&OnAsioReset);
  m_doc->m_noLogo = m_cmdInfo.HasFlag("nologo");
  m_frame.reset(new CMainFrame(st.windowWidth, st.windowHeight, st.startFullScreen, st.options));
  // The editing view shows the schematic rather than the panel: its window opens at a usable
  // size (at least 640 x 480, within the screen) whatever panel size the header gives (none
  // gives 200 x 100).
  if (m_cmdInfo.HasFlag("edit") && !m_cmdInfo.HasFlag("run-mode")) m_frame->SetLeastClientSize(640, 480);
  m_frame->m_pfnExit = []() {
    if (g_app) g_app->RequestExit();
  };
  m_frame->Create();
  m_view.reset(new CEXEView(m_doc.get(), m_frame.get()));
  m_view->Create();
  m_view->m_keepEdit = m_cmdInfo.HasFlag("edit");
  m_view->m_editorView = m_view->m_keepEdit && !m_cmdInfo.HasFlag("run-mode");
  if (!m_file.empty()) {
    // A named file that fails to load is refused as the files that fail before the window:
    // one message naming it, exit status 1.
    m_doc->m_boxLoadError = false;
    m_view->m_onLoadRefused = [this](const std::string& why) {
      if (m_frame && m_frame->Wnd()) m_frame->Wnd()->Show(false);
      StartupFailure("Cannot open " + m_file + ": it is not a schematic (it cannot be read as one: " + why + ")");
      m_exitDeferred = false;
      qv::QuitMainLoop(1);
    };
  }
  m_view->m_afterLoad = [this]() {
    // Only a schematic that loaded joins the recent files.
    if (!m_file.empty() && m_doc && m_doc->m_loadError.empty()) AddToRecentFiles(qv::GetDocumentPath());
    if (m_exitDeferred) RequestExit();
  };
  m_frame->SetTitleFromPath(m_file.empty() ? GetProgramPath() : m_file);
  if (!st.startFullScreen) m_frame->Wnd()->Show(true);
  m_view->OnInitialUpdate();
  return true;
}

void CEXEApp::RequestExit() {
  if (m_view && m_view->InLoad()) {
    m_exitDeferred = true;  // the document stays until the load returns
    return;
  }
  m_exitDeferred = false;
  qv::QuitMainLoop(0);
}

int CEXEApp::Run() {
  qv::WhenExitSignalCaught([this] { RequestExit(); });  // no timer wakes the loop to look
  return qv::RunMainLoop();
}

void CEXEApp::AddToRecentFiles(const std::string& path) {
  qv::SetProfileNames(qv::kProfileRegistryKey, qv::kDefaultProfileAppName);
  std::vector<std::string> old;
  for (int i = 1; i <= kRecentFiles; ++i) {
    std::string v = qv::GetProfileString("Recent File List", "File" + std::to_string(i));
    if (!v.empty()) old.push_back(v);
  }
  std::vector<std::string> now{path};
  for (const std::string& v : old)
    if (v != path && int(now.size()) < kRecentFiles) now.push_back(v);
  if (now != old) m_recentFiles = now;  // written at exit, only when changed
}

void CEXEApp::ExitInstance() {
  // The frame goes with the view and its schematic window, then the document (which stops
  // audio and MIDI before the engine); then the process-wide bitmap store is emptied, the
  // wave tables freed and the package stream closed when the load never took it.
  m_view.reset();
  m_frame.reset();
  if (m_doc) SetAsioResetHandler(nullptr);
  m_doc.reset();
  CBitmapStore::ProcessStore().DeleteAll();
  FreeWaveTables();
  AppStartup().packageFile.reset();
  if (!m_recentFiles.empty()) {
    for (size_t i = 0; i < m_recentFiles.size(); ++i)
      qv::WriteProfileString("Recent File List", "File" + std::to_string(i + 1), m_recentFiles[i]);
    m_recentFiles.clear();
  }
}
