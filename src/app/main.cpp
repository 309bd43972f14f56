// The stand-alone run-time: quorvane [flags] [FILE]. Without FILE it runs the schematic
// packed onto its own file.
#include <cstdlib>

#include <cstring>

#include "app/exeapp.h"
#include "app/report.h"
#include "platform/mainloop.h"
#include "platform/window.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--report") == 0) return RunPackageReport();
  qv::DisableHighDpiScaling();
  qv::InitApplication(argc, argv);
  int rc = 0;
  {
    CEXEApp app;
    if (!app.InitInstance(argc, argv, &rc)) return rc;
    rc = app.Run();
    app.ExitInstance();
  }
  return rc;
}
