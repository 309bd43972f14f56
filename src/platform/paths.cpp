/*
 * Locates the program and the user's folders, starts child processes, splits command lines and
 * opens targets through the desktop. Folder lookups combine environment variables, the
 * user-dirs.dirs file and fixed system paths. A started child is either waited for or left to a
 * detached thread that collects its exit status. OpenWithDesktop records targets in g_opens,
 * guarded by g_openMu, when headless; otherwise it continues on the main thread, where it calls
 * Qt.
 */
#include "platform/paths.h"

#include <QDesktopServices>
#include <QDir>
#include <QString>
#include <QUrl>

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/settings.h"

extern char** environ;

namespace qv {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The user's home, as the settings store finds it; empty without one (HOME unset and no passwd
// entry): the user's folders are then unknown, never a shared folder such as "/" or /tmp.
std::string Home() { return UserHomeFolder(); }

// $XDG_xxx_HOME when absolute, else $HOME + fallback; empty without either.
std::string XdgHome(const char* var, const char* fallback) {
  std::string v = Env(var);
  if (!v.empty() && v[0] == '/') return v;
  const std::string home = Home();
  return home.empty() ? std::string() : home + fallback;
}

// Creates level by level: "/a/b" makes "/a", then "/a/b". EEXIST is no failure, so existing levels
// are passed over; any other error stops the walk and returns false.
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  size_t i = 1;
  for (;;) {
    size_t j = path.find('/', i);
    std::string cur = path.substr(0, j);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (j == std::string::npos) return true;
    i = j + 1;
  }
}

// A user folder of user-dirs.dirs (XDG_DOCUMENTS_DIR="$HOME/Documents"), else $HOME/<fallback>.
std::string UserDir(const char* key, const char* fallback) {
  if (Home().empty()) return {};
  // If the file can't be opened, the loop below does not run and the fallback is used.
  std::ifstream f(XdgHome("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
  std::string line, prefix = std::string(key) + "=";
  while (std::getline(f, line)) {
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos || line.compare(a, prefix.size(), prefix) != 0) continue;
    std::string v = line.substr(a + prefix.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home /home/u, the value "$HOME/Sounds/" becomes /home/u/Sounds once the trailing slash
    // is gone. A value that is still not absolute is skipped and the search goes on.
    if (v.rfind("$HOME", 0) == 0) v = Home() + v.substr(5);
    if (v.empty() || v[0] != '/') continue;
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    return v;
  }
  return Home() + "/" + fallback;
}

bool Headless() {
  std::string h = Env("QV_HEADLESS");
  if (!h.empty() && h != "0") return true;
  return IsHeadlessDisplay();
}

std::mutex g_openMu;
std::vector<std::string> g_opens;

// A child nobody waits for stays in the process table as a zombie after it ends. The thread blocks
// in waitpid for this one pid, so children that others wait for are not affected.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

// ---- The program ----

std::string ProgramPath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink neither terminates the text nor reports cutting it, so only a result shorter than
    // the buffer is surely complete.
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    if (buf.size() >= (1u << 20)) return {};
    buf.resize(buf.size() * 2);  // the path filled the buffer: it may be longer
  }
}

std::string ProgramFolder() {
  std::string p = ProgramPath();
  size_t s = p.rfind('/');
  if (s == std::string::npos) return {};
  // A program directly under the root, such as "/prog", has the folder "/" and not an empty text.
  return s == 0 ? "/" : p.substr(0, s);
}

// ---- Known folders ----

std::string SpecialFolder(int shellFolder, bool create) {
  std::string f;
  // Only the low byte selects the folder, so an id with flags in its higher bits still finds its
  // case.
  switch (shellFolder & 0xff) {
    case kFolderDesktop:
    case kFolderDesktopDirectory: f = UserDir("XDG_DESKTOP_DIR", "Desktop"); break;
    case kFolderPersonal:
    case kFolderCommonDocuments: f = UserDir("XDG_DOCUMENTS_DIR", "Documents"); break;
    case kFolderMyMusic: f = UserDir("XDG_MUSIC_DIR", "Music"); break;
    case kFolderMyVideo: f = UserDir("XDG_VIDEOS_DIR", "Videos"); break;
    case kFolderMyPictures: f = UserDir("XDG_PICTURES_DIR", "Pictures"); break;
    case kFolderTemplates: f = UserDir("XDG_TEMPLATES_DIR", "Templates"); break;
    case kFolderAppData:
    case kFolderLocalAppData: f = XdgHome("XDG_DATA_HOME", "/.local/share"); break;
    case kFolderInternetCache: f = XdgHome("XDG_CACHE_HOME", "/.cache"); break;
    case kFolderFonts: f = XdgHome("XDG_DATA_HOME", "/.local/share") + "/fonts"; break;
    case kFolderPrograms: f = XdgHome("XDG_DATA_HOME", "/.local/share") + "/applications"; break;
    case kFolderStartup: f = XdgHome("XDG_CONFIG_HOME", "/.config") + "/autostart"; break;
    case kFolderProfile: f = Home(); break;
    case kFolderCommonAppData: {
      std::string dirs = Env("XDG_DATA_DIRS");
      // Takes the first entry of the list; without a colon, find gives npos and substr returns the
      // whole text.
      f = dirs.substr(0, dirs.find(':'));
      if (f.empty() || f[0] != '/') f = "/usr/local/share";
      return f;  // system folders are never created
    }
    case kFolderProgramFiles:
    case kFolderProgramFilesX86: return "/opt";
    case kFolderWindows: return "/usr";
    case kFolderSystem: return "/usr/lib";
    default: return {};
  }
  // The outcome of MakeFolders is not passed on: a returned path does not prove that the folder
  // exists.
  if (create && !f.empty()) MakeFolders(f);
  return f;
}

std::string DocumentsFolder() { return SpecialFolder(kFolderPersonal); }
std::string AppDataFolder() { return SpecialFolder(kFolderAppData); }

std::string DataFolder() {
  const std::string data = XdgHome("XDG_DATA_HOME", "/.local/share");
  if (data.empty()) {
    // No home: a private folder of this run (mode 0700), never a shared one.
    static const std::string own = [] {
      // Runs once per process, as the initialiser of a static, so later calls get the same folder,
      // or the same empty text if it could not be made. mkdtemp writes the final name over the
      // X's, hence the writable t.data().
      std::string t = TempFolder() + "/quorvane-XXXXXX";
      return ::mkdtemp(t.data()) ? t : std::string();
    }();
    return own;
  }
  std::string f = data + "/quorvane";
  MakeFolders(f);
  return f;
}

std::string InstallFolder() {
  // A folder stored in the settings wins over the one the program runs from.
  std::string f = MachineProductKey().ReadString("Install Folder", "", 4096);
  return f.empty() ? ProgramFolder() : f;
}

std::string TempFolder() {
  std::string t = Env("TMPDIR");
  return (!t.empty() && t[0] == '/') ? t : "/tmp";
}

bool FreeDiskSpace(const std::string& folder, uint64_t* freeBytes) {
  struct statvfs v;
  // On failure *freeBytes keeps its old value, so callers must test the result first.
  if (folder.empty() || statvfs(folder.c_str(), &v) != 0) return false;
  *freeBytes = uint64_t(v.f_bfree) * uint64_t(v.f_frsize);
  return true;
}

// ---- Processes ----

ProcessResult StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult r;
  if (argv.empty() || argv[0].empty()) {
    r.error = "no program given";
    return r;
  }
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which outlive the spawn call. posix_spawn takes
  // non-const pointers but does not change the texts.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps both ends out of children that other threads may start at the same moment.
  // The copies made by dup2 for the child's 1 and 2 do not carry the flag.
  if (options.pipeOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // pipeOutput takes precedence over quiet. Both output streams go into the one pipe, and the
  // input is empty, so the child can't read this process's input.
  if (options.pipeOutput) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 2);
  } else if (options.quiet) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // Actions run in the order they were added, so descriptor 1 is already /dev/null when it is
    // copied to 2.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.workDir.c_str());
  // Has to follow the dup2 actions, or the pipe's write end could be closed before it is copied.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // the child gets none of our files
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  // The child starts with default signal handling whatever this process blocked.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &all);
  // Without these flags the two signal sets above would be ignored.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // A bare name like "ls" is looked up in PATH; a name with a slash, like "./ls", is taken as it
  // is.
  bool path = options.searchPath && argv[0].find('/') == std::string::npos;
  pid_t pid;
  int rc = path ? posix_spawnp(&pid, argv[0].c_str(), &fa, &at, args.data(), environ)
                : posix_spawn(&pid, argv[0].c_str(), &fa, &at, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  // While this process kept a write end open, a reader of the pipe would never see its end.
  if (options.pipeOutput) close(pipeFds[1]);  // the child holds the write end now
  if (rc != 0) {
    if (options.pipeOutput) close(pipeFds[0]);
    // posix_spawn returns the error number itself and need not set errno.
    r.error = std::strerror(rc);
    return r;
  }
  r.started = true;
  r.pid = pid;
  // The read end now belongs to the caller, who has to close it.
  if (options.pipeOutput) r.outputFd = pipeFds[0];
  if (!options.wait) {
    ReapLater(pid);
    return r;
  }
  int st = 0;
  pid_t w;
  while ((w = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
  }
  // A normal end gives the exit status; a signal gives 128 plus its number, so a kill by signal 9
  // reads 137.
  if (w == pid) r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  // A program that could not be run at all (missing, not executable) exits with 127.
  return r;
}

// Blanks and tabs separate arguments outside quotes. A pair of quotes by itself gives an empty
// argument, and an unclosed quote runs to the end of the text.
std::vector<std::string> SplitCommandLine(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = s.size();
  for (;;) {
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
      if (s[i] == '\\') {
        size_t b = 0;
        while (i < n && s[i] == '\\') { ++b; ++i; }
        // Backslashes are special just before a quote, where each pair becomes one. Three and a
        // quote give one backslash and a literal quote; with an even count the quote is left for
        // the next round, which opens or closes quoting. Elsewhere, as in C:\dir, they are kept as
        // they stand.
        if (i < n && s[i] == '"') {
          arg.append(b / 2, '\\');
          if (b % 2) { arg += '"'; ++i; }
        } else {
          arg.append(b, '\\');
        }
        continue;
      }
      if (s[i] == '"') {
        if (quoted && i + 1 < n && s[i + 1] == '"') {  // "" inside quotes is one quote
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += s[i++];
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// ---- Desktop ----

bool OpenWithDesktop(const std::string& target) {
  if (target.empty()) return false;
  // Tested before the thread check, so a headless run records the target at once on the calling
  // thread and needs no main loop.
  if (Headless()) {
    std::lock_guard<std::mutex> l(g_openMu);
    g_opens.push_back(target);
    return true;
  }
  if (!IsMainThread()) {
    // The target is captured by value because the caller's string may be gone when the main thread
    // runs this. The true returned here means queued, not opened.
    PostToMainThread([target] { OpenWithDesktop(target); });
    return true;
  }
  if (!EnsureApplication()) return false;
  // fromStdString expects UTF-8, so the code page text has to be converted first.
  QString t = QString::fromStdString(CodePageToUtf8(target));
  QUrl url;
  // "C:\a.pdf" has its colon at 1 and a plain name gives -1, so both are opened as local files,
  // relative ones from the current folder; "https:" has it at 5.
  int colon = t.indexOf(QLatin1Char(':'));
  // "x:" alone is a drive-like prefix, not a scheme; a scheme has two letters or more.
  if (colon > 1 && QUrl(t).isValid() && !QUrl(t).scheme().isEmpty()) url = QUrl(t);
  else url = QUrl::fromLocalFile(QDir::current().absoluteFilePath(t));
  return QDesktopServices::openUrl(url);
}

std::vector<std::string> RecordedDesktopOpens() {
  std::lock_guard<std::mutex> l(g_openMu);
  return g_opens;
}

void ClearRecordedDesktopOpens() {
  std::lock_guard<std::mutex> l(g_openMu);
  g_opens.clear();
}

}  // namespace qv
