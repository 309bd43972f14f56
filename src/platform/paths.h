// The program's own file, known folders, and starting programs or the desktop's handlers.
//
// Paths here are native (slash-separated, UTF-8 file names as the system gives them).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// ---- The program ----

// Full path of the running program's file (/proc/self/exe, any length); empty on failure.
std::string ProgramPath();
// Folder holding the program's file (no trailing slash).
std::string ProgramFolder();

// ---- Known folders ----

// Shell folder numbers the program names, with the platform's values.
enum ShellFolder : int {
  kFolderDesktop = 0x0000,
  kFolderPrograms = 0x0002,
  kFolderPersonal = 0x0005,  // the user's documents
  kFolderStartup = 0x0007,
  kFolderMyMusic = 0x000d,
  kFolderMyVideo = 0x000e,
  kFolderDesktopDirectory = 0x0010,
  kFolderFonts = 0x0014,
  kFolderTemplates = 0x0015,
  kFolderAppData = 0x001a,
  kFolderLocalAppData = 0x001c,
  kFolderInternetCache = 0x0020,
  kFolderCommonAppData = 0x0023,
  kFolderWindows = 0x0024,
  kFolderSystem = 0x0025,
  kFolderProgramFiles = 0x0026,
  kFolderMyPictures = 0x0027,
  kFolderProfile = 0x0028,
  kFolderProgramFilesX86 = 0x002a,
  kFolderCommonDocuments = 0x002e,
  kFolderFlagCreate = 0x8000,  // flag bits above 0xff are ignored
};

// The folder of a shell folder number, mapped to the XDG folders (documents, music, ...
// from user-dirs.dirs; application data to $XDG_DATA_HOME; the profile to $HOME). Created
// when missing if `create`. Empty for numbers without a counterpart.
std::string SpecialFolder(int shellFolder, bool create = true);
std::string DocumentsFolder();  // kFolderPersonal
std::string AppDataFolder();    // kFolderAppData
// The program's own data folder ($XDG_DATA_HOME/quorvane), created when missing.
std::string DataFolder();
// The install folder: the machine-wide "Install Folder" setting of the product's key when
// set, else the program's own folder.
std::string InstallFolder();
// A folder for temporary files ($TMPDIR or /tmp).
std::string TempFolder();

// Free space of the disk holding a folder, in bytes (all free bytes, not only the
// caller's share). False when the folder cannot be examined.
bool FreeDiskSpace(const std::string& folder, uint64_t* freeBytes);

// ---- Processes ----

struct ProcessOptions {
  std::string workDir;       // empty: the caller's current folder
  bool wait = false;         // wait for the program to end
  bool searchPath = true;    // a program name without a slash is looked up in PATH
  bool quiet = true;         // no input; output and errors dropped (else inherited)
  // No input; output and errors both go to one pipe whose read end (close-on-exec) is
  // ProcessResult::outputFd, which the caller reads and closes. Takes precedence over quiet.
  bool pipeOutput = false;
};
struct ProcessResult {
  bool started = false;
  pid_t pid = -1;
  int outputFd = -1;  // with pipeOutput: the pipe's read end (-1 when not started)
  int exitCode = -1;  // when waited for: the exit status, or 128 + signal number
  std::string error;  // why it did not start
};
// Starts argv[0] with the arguments argv[1...] directly (no shell: nothing in the
// arguments is interpreted). A program not waited for is reaped in the background.
ProcessResult StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Splits a command line the way the platform's programs split theirs: spaces separate
// arguments, double quotes group, backslashes escape quotes only before a quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Opens a document (path) or URL (with a scheme, e.g. "https://...") with the desktop's
// handler. Text is code-page bytes. Headless (no display or QV_HEADLESS) the request is
// recorded and nothing is opened. From another thread the request goes to the main thread.
// False for an empty target or when the desktop refuses.
bool OpenWithDesktop(const std::string& target);
// Requests recorded while headless, in order (tests).
std::vector<std::string> RecordedDesktopOpens();
void ClearRecordedDesktopOpens();

}  // namespace qv
