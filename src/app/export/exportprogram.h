// Export of a module as a stand-alone Linux program: the run-time stub ("quorvane-stub" in
// the install folder) with the module's archive appended as the package entry "mod.zte".
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/exeheader.h"
#include "platform/archive.h"

class CInstCustom;

namespace exportprog {

// What an export did (for tools and tests).
struct ExportReport {
  int result = 0;            // 1002 written; 1003 stub/copy failed; 1004 nothing to do; 1005 write error; 0 not run
  std::string target;         // code-page text, as messages and dialogs show it
  std::string file;           // the target's name in the file system (UTF-8)
  std::vector<std::string> messages;
};

// Options a caller (qvtool, tests) may change; the program uses the defaults.
struct ExportEnvironment {
  std::string stubPath;                 // empty: "<install folder>/quorvane-stub"
  std::string pluginStubPath;           // empty: "<install folder>/vst.so"
  bool allowLaunch = true;              // false: never start the target
  std::function<bool()> modifierDown;   // Shift or Ctrl held (empty: asked of the keyboard)
};
ExportEnvironment& GetExportEnvironment();

// The whole export: options dialog, device-library check, overwrite question, progress
// dialog, archive, package, launch. Answers the report.
ExportReport ExportStandaloneProgram(CInstCustom* module);

// Writes header, bitmap store, module record and preset-manager path into a storing archive.
bool SaveExportedProgram(CInstCustom* module, qv::CArchive& ar, const std::string& appName,
                         const std::string& appName2, const std::string& about, const std::string& iconPath,
                         int logoKind, bool noWaveTableFiles);

// The name with every character of "/:*?\"<>|" removed (backslashes stay).
std::string SanitiseProgramName(const std::string& name);
// "<folder>/<name>" with the name as one path component; empty when the name is empty,
// "." or "..", or the folder is empty or relative. Texts in, text out: the file's name is
// qv::CodePageToUtf8 of it.
std::string ProgramTargetPath(const std::string& folder, const std::string& name);

}  // namespace exportprog
