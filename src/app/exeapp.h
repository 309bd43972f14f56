// The application object: the command line, start-up (document, frame and view), the
// exit road and shut-down in order.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

class CEXEDoc;
class CMainFrame;
class CEXEView;

// Flags of the command line: a parameter is a flag only when it names a switch the program
// knows ("nologo", "edit", "run-mode", "report"; ASCII case ignored) after "-", "--" or "/";
// any other parameter is a file name (/demo.zte, -song.tqz), and after "--" every one is. A
// flag stores "TRUE" under its name as given; no known switch takes a value.
class CCommandLineInfoEx {
 public:
  void ParseParam(const std::string& param, bool isFlag, bool isLast);
  bool HasFlag(const std::string& name) const { return m_flags.count(name) != 0; }
  std::string FlagValue(const std::string& name) const;
  static bool IsFlag(const std::string& param);
  // Parses argv[1..]; the first plain parameter is the file.
  void Parse(int argc, char** argv);
  // Before anything starts: "--help" or "-h" prints the usage on standard output (0),
  // "--version" the version (0); a parameter before "--" that starts with "-", is no switch
  // the program knows and names no file prints the reason and the usage on standard error
  // (2). -1: none of these, the program goes on.
  static int AnswerCommandLine(int argc, char** argv);
  std::map<std::string, std::string> m_flags;
  std::string m_pending;
  std::vector<std::string> m_plain;  // parameters no flag took
};

class CEXEApp {
 public:
  CEXEApp();
  ~CEXEApp();
  // Start-up; false when the program must end (status in exitCode).
  static void CatchExitSignals();
  bool InitInstance(int argc, char** argv, int* exitCode);
  int Run();
  void ExitInstance();
  // The exit road: deferred while the load pumps events.
  void RequestExit();

  // The class library's recent-file list (4 entries): FILE joins it at the top.
  static constexpr int kRecentFiles = 4;
  void AddToRecentFiles(const std::string& path);
  std::vector<std::string> m_recentFiles;  // the list to write at exit; empty when unchanged

  CCommandLineInfoEx m_cmdInfo;
  std::string m_file;
  std::unique_ptr<CEXEDoc> m_doc;
  std::unique_ptr<CMainFrame> m_frame;
  std::unique_ptr<CEXEView> m_view;
  bool m_exitDeferred = false;
};

CEXEApp* TheApp();
