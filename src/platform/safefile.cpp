#include "platform/safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

namespace qv {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// A link the kernel would not follow for this process (protected_symlinks): one in a sticky
// folder that everyone may write, owned neither by the process's user nor by the folder's
// owner. Anyone could have planted it there, pointing at any file of ours.
bool UntrustedLink(const std::string& link, const struct stat& lst) {
  struct stat dir {};
  if (::stat(FolderOf(link).c_str(), &dir) != 0) return true;
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return shared && lst.st_uid != ::geteuid() && lst.st_uid != dir.st_uid;
}

// The final target of a chain of symbolic links (relative links resolve against the folder of
// the link); the path itself when it is no link. Gives up after 40 links, as the system does,
// and refuses (EACCES, *planted set) a link the kernel would not follow.
std::string ResolveLinks(const std::string& path, int& err, bool* planted = nullptr) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    if (UntrustedLink(p, st)) {
      err = EACCES;
      if (planted) *planted = true;
      return p;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return p;
    std::string next(buf, size_t(n));
    p = (!next.empty() && next[0] == '/') ? next : FolderOf(p) + "/" + next;
  }
  err = ELOOP;
  return p;
}

const char kPlantedLink[] = "it is a link owned by another user in a shared folder";

std::string KindText(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file";
}

std::mutex g_sigMutex;
int g_sigDepth = 0;
struct sigaction g_sigOld {};
bool g_sigSaved = false;

}  // namespace

SafeFileWriter::~SafeFileWriter() { Abort(); }

bool SafeFileWriter::Fail(const char* what, const std::string& path, int err) {
  if (m_error.empty()) {
    m_errno = err ? err : EIO;
    m_reason = std::strerror(m_errno);
    if (m_inPlace && m_emptied) m_reason += " (the file was being written in place and is incomplete)";
    m_error = std::string(what) + " \"" + path + "\": " + m_reason;
  }
  return false;
}

// The folder refuses a temporary beside the target but the file itself is writable (the user's
// file in a folder of someone else's): the file is written in place instead, keeping its
// owner, mode and links. Its old content goes at the first write; until then it stays.
bool SafeFileWriter::OpenInPlace() {
  const int fd = ::open(m_target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  m_fd = fd;
  m_inPlace = true;
  m_emptied = false;
  return true;
}

bool SafeFileWriter::EmptyInPlace() {
  if (!m_inPlace || m_emptied) return true;
  m_emptied = true;
  if (::ftruncate(m_fd, 0) != 0) return Fail("Cannot write", m_target, errno);
  return true;
}

std::string ReplaceTargetProblem(const std::string& nativePath) {
  if (nativePath.empty() || nativePath.find('\0') != std::string::npos) return "no file name";
  int err = 0;
  bool planted = false;
  const std::string target = ResolveLinks(nativePath, err, &planted);
  if (err) return "Cannot replace \"" + nativePath + "\": " + (planted ? kPlantedLink : std::strerror(err));
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return "Cannot replace \"" + nativePath + "\": " + KindText(st.st_mode);
  return std::string();
}

namespace {

// The live temporaries: an entry is free (0), being filled (1) or listed (2).
struct LiveTemporary {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
LiveTemporary g_live[32];

}  // namespace

int RegisterTemporary(const std::string& nativePath) {
  if (nativePath.empty() || nativePath.size() >= size_t(PATH_MAX)) return -1;
  for (int i = 0; i < int(std::size(g_live)); ++i) {
    int free = 0;
    if (!g_live[i].state.compare_exchange_strong(free, 1)) continue;
    std::memcpy(g_live[i].path, nativePath.c_str(), nativePath.size() + 1);
    g_live[i].state.store(2);
    return i;
  }
  return -1;
}

void UnregisterTemporary(int entry) {
  if (entry >= 0 && entry < int(std::size(g_live))) g_live[entry].state.store(0);
}

void RemoveLiveTemporaries() {
  for (LiveTemporary& t : g_live)
    if (t.state.load() == 2) ::unlink(t.path);
}

namespace {

// Removes the temporaries a writer of the same target left when its process was killed
// (SIGKILL leaves no handler a chance): names ".BASE.tmp<pid>-<n>EXT" in the target's folder
// whose process is gone. Only regular files of this user; a process that still runs, or one
// of another user (kill answers EPERM), keeps its temporary.
void RemoveDeadTemporaries(const std::string& dir, const std::string& base, const std::string& ext) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const std::string lead = "." + base + ".tmp";
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    const size_t len = std::strlen(name);
    if (len <= lead.size() + ext.size() || std::memcmp(name, lead.data(), lead.size()) != 0 ||
        std::memcmp(name + len - ext.size(), ext.data(), ext.size()) != 0)
      continue;
    // <pid>-<n>: decimal digits both, nothing else between the lead and the extension.
    const char* p = name + lead.size();
    const char* end = name + len - ext.size();
    long long pid = 0;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 10) pid = pid * 10 + (*p++ - '0');
    if (p == digits || p >= end || *p != '-' || pid <= 0 || pid > INT_MAX) continue;
    const char* serial = ++p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    if (p == serial || p != end) continue;
    if (pid_t(pid) == self) continue;  // this process's own writers
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string path = (dir == "/" ? dir : dir + "/") + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlink(path.c_str());
  }
  ::closedir(d);
}

// Numbers the temporaries this process makes, so two never share a name.
std::atomic<unsigned> g_temporarySerial{0};

// The extension of a name as given (a link's, not its target's): libraries that write by name
// (the video writer) choose the format from it, so a temporary keeps it at its end.
std::string GivenExtension(const std::string& nativePath) {
  const std::string given = nativePath.substr(nativePath.find_last_of('/') + 1);
  const size_t dot = given.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? std::string() : given.substr(dot);
}

// ".BASE.tmp<pid>-<n>EXT" beside `target`, EXT the extension of the name as given.
std::string TemporaryBeside(const std::string& target, const std::string& ext) {
  const std::string dir = FolderOf(target);
  const std::string base = target.substr(target.find_last_of('/') + 1);
  const std::string prefix = target.find('/') == std::string::npos ? std::string() : dir == "/" ? dir : dir + "/";
  return prefix + "." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(g_temporarySerial++) + ext;
}

}  // namespace

std::string OwnTemporaryName(const std::string& nativePath) {
  return TemporaryBeside(nativePath, GivenExtension(nativePath));
}

void RemoveDeadTemporariesOf(const std::string& nativePath) {
  RemoveDeadTemporaries(FolderOf(nativePath), nativePath.substr(nativePath.find_last_of('/') + 1),
                        GivenExtension(nativePath));
}

bool SafeFileWriter::Open(const std::string& nativePath) {
  Abort();
  m_error.clear();
  m_reason.clear();
  m_errno = 0;
  m_keepMode = false;
  m_existed = false;
  m_inPlace = false;
  if (nativePath.empty() || nativePath.find('\0') != std::string::npos) {
    m_target = nativePath;
    return Fail("Cannot write", nativePath, ENOENT);
  }
  int err = 0;
  bool planted = false;
  m_target = ResolveLinks(nativePath, err, &planted);
  if (planted) {
    m_errno = EACCES;
    m_reason = kPlantedLink;
    m_error = "Cannot replace \"" + nativePath + "\": " + m_reason;
    return false;
  }
  if (err) return Fail("Cannot replace", nativePath, err);
  struct stat st {};
  if (::stat(m_target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      m_errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      m_reason = KindText(st.st_mode);
      m_error = "Cannot replace \"" + nativePath + "\": " + m_reason;
      return false;
    }
    m_mode = st.st_mode & 07777;
    m_oldMode = m_mode;
    m_keepMode = true;
    m_existed = true;
  }
  // A name of our own beside the target (same folder, so the rename stays on one file
  // system); O_EXCL, so two writers never share a temporary.
  for (int attempt = 0; attempt < 100; ++attempt) {
    m_temp = TemporaryBeside(m_target, GivenExtension(nativePath));
    // Listed before it is made: a signal that ends the process as open returns (where the
    // kernel delivers it) leaves no temporary. A name of this process's id that exists already
    // is a dead process's leftover.
    m_slot = RegisterTemporary(m_temp);
    m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (m_fd >= 0) break;
    const int openErr = errno;
    UnregisterTemporary(std::exchange(m_slot, -1));
    errno = openErr;
    if (errno != EEXIST) {
      const int e = errno;
      m_temp.clear();
      if ((e == EACCES || e == EPERM) && m_existed && OpenInPlace()) return true;
      Fail("Cannot write", nativePath, e);
      if (e == EACCES || e == EPERM) {
        m_reason += m_existed ? " (the folder allows no new file beside it and the file itself is not writable)"
                              : " (the folder allows no new file)";
        m_error = "Cannot write \"" + nativePath + "\": " + m_reason;
      }
      return false;
    }
  }
  if (m_fd < 0) {
    m_temp.clear();
    return Fail("Cannot write", nativePath, EEXIST);
  }
  // A file the user may not write (read-only) is not replaced behind its back by the rename.
  if (m_existed && ::access(m_target.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
    const int e = errno;
    Abort();
    Fail("Cannot write", nativePath, e);
    m_reason += " (the file is read-only)";
    m_error = "Cannot write \"" + nativePath + "\": " + m_reason;
    return false;
  }
  // The folder takes new files: clear what killed runs of this target left beside it.
  RemoveDeadTemporaries(FolderOf(m_target), m_target.substr(m_target.find_last_of('/') + 1),
                        GivenExtension(nativePath));
  return true;
}

bool SafeFileWriter::Write(const void* data, size_t size) {
  if (m_fd < 0 || Failed() || !EmptyInPlace()) return false;
  ScopedIgnoreFileSizeSignal quiet;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(m_fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("Cannot write", m_target, n == 0 ? ENOSPC : errno);
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool SafeFileWriter::WriteAt(unsigned long long offset, const void* data, size_t size) {
  if (m_fd < 0 || Failed() || !EmptyInPlace()) return false;
  ScopedIgnoreFileSizeSignal quiet;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(m_fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("Cannot write", m_target, n == 0 ? ENOSPC : errno);
    p += n;
    size -= size_t(n);
    offset += static_cast<unsigned long long>(n);
  }
  return true;
}

bool SafeFileWriter::Finish() {
  if (m_inPlace) {
    m_inPlace = false;
    return !Failed();
  }
  if (!Failed() && m_keepMode) {
    // A replaced file never gains group or other permissions it did not have.
    const unsigned mode = m_existed ? (m_mode & ~0077u) | (m_mode & m_oldMode & 0077u) : m_mode;
    if (::chmod(m_temp.c_str(), mode) != 0) Fail("Cannot set the mode of", m_target, errno);
  }
  if (!Failed() && ::rename(m_temp.c_str(), m_target.c_str()) != 0) Fail("Cannot replace", m_target, errno);
  if (Failed()) {
    ::unlink(m_temp.c_str());
    m_temp.clear();
    UnregisterTemporary(std::exchange(m_slot, -1));
    return false;
  }
  m_temp.clear();
  UnregisterTemporary(std::exchange(m_slot, -1));
  SyncFolderOf(m_target);
  return true;
}

bool SafeFileWriter::Commit() {
  if (m_temp.empty() && !m_inPlace) return Failed() ? false : Fail("Cannot write", m_target, EBADF);
  if (m_fd >= 0) {
    EmptyInPlace();
    if (!Failed() && ::fsync(m_fd) != 0) Fail("Cannot write", m_target, errno);
    if (::close(m_fd) != 0 && !Failed()) Fail("Cannot write", m_target, errno);
    m_fd = -1;
  }
  return Finish();
}

bool SafeFileWriter::CommitPath() {
  if (m_temp.empty() && !m_inPlace) return Failed() ? false : Fail("Cannot write", m_target, EBADF);
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!Failed()) {
    const int fd = ::open(TempPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Fail("Cannot write", m_target, errno);
    } else {
      if (::fsync(fd) != 0) Fail("Cannot write", m_target, errno);
      ::close(fd);
    }
  }
  return Finish();
}

void SafeFileWriter::Abort() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
  UnregisterTemporary(std::exchange(m_slot, -1));
  m_inPlace = false;
}

bool ReplaceFileContents(const std::string& nativePath, const void* data, size_t size, std::string* error) {
  SafeFileWriter w;
  const bool ok = w.Open(nativePath) && w.Write(data, size) && w.Commit();
  if (!ok && error) *error = w.Error();
  return ok;
}

ScopedIgnoreFileSizeSignal::ScopedIgnoreFileSizeSignal() {
  std::lock_guard<std::mutex> lock(g_sigMutex);
  if (g_sigDepth++ > 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  g_sigSaved = ::sigaction(SIGXFSZ, &ignore, &g_sigOld) == 0;
}

ScopedIgnoreFileSizeSignal::~ScopedIgnoreFileSizeSignal() {
  std::lock_guard<std::mutex> lock(g_sigMutex);
  if (--g_sigDepth > 0) return;
  if (g_sigSaved) ::sigaction(SIGXFSZ, &g_sigOld, nullptr);
  g_sigSaved = false;
}

void SyncFolderOf(const std::string& nativePath) {
  const int fd = ::open(FolderOf(nativePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace qv
