#include "app/exeapp.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/exedoc.h"
#include "app/exeview.h"
#include "app/mainframe.h"
#include "app/startup.h"
#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "modules/package.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/pathparse.h"

namespace {

CEXEApp* g_app = nullptr;
std::atomic<int> g_signal{0};

void OnSignal(int sig) { g_signal = sig; }

}  // namespace

CEXEApp* TheApp() { return g_app; }

bool CCommandLineInfoEx::IsFlag(const std::string& p) {
  if (p.size() < 2) return false;
  if (p[0] == '-') return true;
  return p[0] == '/' && p.find('/', 1) == std::string::npos;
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
  for (int i = 1; i < argc; ++i) {
    const std::string p = argv[i];
    const bool flag = IsFlag(p);
    // A file name is never taken as a flag's value: "--edit FILE" opens FILE.
    // The last parameter is the file when it names one (or no flag waits for a value).
    if (!flag && !m_pending.empty()) {
      struct stat sb;
      const bool isFile = i == argc - 1 && ::stat(p.c_str(), &sb) == 0;
      if (isFile || m_pending == "edit" || m_pending == "nologo") m_pending.clear();
    }
    ParseParam(p, flag, i == argc - 1);
  }
}

CEXEApp::CEXEApp() { g_app = this; }

CEXEApp::~CEXEApp() {
  ExitInstance();
  if (g_app == this) g_app = nullptr;
}

bool CEXEApp::InitInstance(int argc, char** argv, int* exitCode) {
  *exitCode = 0;
  m_cmdInfo.Parse(argc, argv);
  if (!m_cmdInfo.m_plain.empty()) m_file = m_cmdInfo.m_plain.front();
  InitSymbolLibrary();
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  LoadEngineSettings();
  if (!m_file.empty()) {
    std::string why;
    if (!OpenStartFile(m_file, &why)) {
      const std::string text = "Cannot open " + m_file + ": " + why;
      if (qv::MessageBoxesHeadless() || qv::IsHeadlessDisplay()) std::fprintf(stderr, "%s\n", text.c_str());
      else qv::MessageBox(text, "Quorvane", qv::MB_OK | qv::MB_ICONERROR);
      *exitCode = 1;
      return false;
    }
    // Relative paths of the schematic resolve against its folder.
    char* abs = realpath(m_file.c_str(), nullptr);
    qv::SetDocumentPath(abs ? abs : m_file);
    std::free(abs);
  } else {
    LoadAppendedPayload();
  }
  const AppStartupState& st = AppStartup();
  m_doc.reset(new CEXEDoc);
  m_doc->m_noLogo = m_cmdInfo.HasFlag("nologo");
  m_frame.reset(new CMainFrame(st.windowWidth, st.windowHeight, st.startFullScreen, st.options));
  m_frame->m_pfnExit = []() {
    if (g_app) g_app->RequestExit();
  };
  m_frame->Create();
  m_view.reset(new CEXEView(m_doc.get(), m_frame.get()));
  m_view->Create();
  m_view->m_keepEdit = m_cmdInfo.HasFlag("edit");
  m_view->m_afterLoad = [this]() {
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
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  qv::SetTimer(qv::kNoWindow, 0, 50, [this](qv::WindowId, qv::TimerId) {
    if (g_signal.exchange(0)) RequestExit();
  });
  return qv::RunMainLoop();
}

void CEXEApp::ExitInstance() {
  m_view.reset();
  m_frame.reset();
  m_doc.reset();
  AppStartup().packageFile.reset();
}
