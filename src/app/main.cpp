// The stand-alone run-time: quorvane [flags] [FILE]. Without FILE it runs the schematic
// packed onto its own file.
#include <cstdlib>

#include <cstring>
#include <string>

#include "app/exeapp.h"
#include "app/report.h"
#include "platform/mainloop.h"
#include "platform/workers.h"

// Sanitizer builds: caches that fontconfig and the desktop libraries keep for the life of
// the process are not leaks of the program.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt6Gui\nleak:libdbus\n";
}

int main(int argc, char** argv) {
  // --help, --version and a switch the program does not know are answered before anything starts.
  if (const int rc = CCommandLineInfoEx::AnswerCommandLine(argc, argv); rc >= 0) return rc;
  // --report [FILE]: the schematic FILE, else the one packed onto this program (the command
  // line read as the program reads it: "--" ends the switches).
  {
    CCommandLineInfoEx line;
    line.Parse(argc, argv);
    if (line.HasFlag("report")) return RunPackageReport(line.m_plain.empty() ? std::string() : line.m_plain.back());
  }
  CEXEApp::CatchExitSignals();
  qv::InitApplication(argc, argv);
  int rc = 0;
  {
    CEXEApp app;
    if (!app.InitInstance(argc, argv, &rc)) return qv::EndProgram(rc);
    rc = app.Run();
    app.ExitInstance();
  }
  // Workers still out (a device probe) end first, or the process ends without its destructors.
  return qv::EndProgram(rc);
}
