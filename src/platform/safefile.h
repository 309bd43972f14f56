// Replacing a user's file whole or not at all. Every writer of a file the user keeps (presets,
// takes, texts, pictures, videos, settings, tool output) goes through SafeFileWriter: the new
// content is written to a temporary beside the target, every write is checked, then it is
// flushed, synced and renamed over the target. On any failure the temporary is removed, the
// old file stays byte-identical and Error() says why in the system's words.
//
// A target that exists and is not a regular file (a FIFO, a folder, a device) is refused
// before anything is opened, so nothing blocks. A symbolic link is written through: its final
// target is replaced and the link stays; but, as the kernel does, a link in a sticky folder
// that everyone may write (/tmp) is refused when owned neither by the user nor by the folder's
// owner. A replaced file keeps its permission bits (SetMode never adds group or other bits it
// did not have); a new one gets 0666 less the umask.
//
// When the folder allows no new file but the target exists and is writable (the user's file in
// someone else's folder), it is written in place: owner, mode and links stay, the old content
// goes at the first write (a failed write then leaves it damaged, and says so).
//
// A run killed outright (SIGKILL) leaves its temporary ".NAME.tmp<pid>-<n>EXT"; the next Open
// of the same target removes those whose process is gone (regular files of this user only).
#pragma once
#include <cstddef>
#include <string>

namespace qv {

class SafeFileWriter {
 public:
  SafeFileWriter() = default;
  explicit SafeFileWriter(const std::string& nativePath) { Open(nativePath); }
  // Abandons an uncommitted write (the temporary is removed, the target untouched).
  ~SafeFileWriter();
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  // Creates the temporary for `nativePath`; false (and Error()) when the target cannot be
  // replaced. Opening again abandons what an earlier Open began.
  bool Open(const std::string& nativePath);
  bool IsOpen() const { return m_fd >= 0; }
  // The temporary's descriptor, for writers that need one (seek, pwrite); -1 when not open.
  int Descriptor() const { return m_fd; }
  // The temporary's path, for libraries that write a file by name (the video writer): the
  // caller writes it, closes it, then calls CommitPath. It ends with the target's extension.
  const std::string& TempPath() const { return m_inPlace ? m_target : m_temp; }
  // The target as resolved (through symbolic links).
  const std::string& TargetPath() const { return m_target; }
  // True when the file is written in place (see above): TempPath() is the target itself, and
  // there is no temporary to remove.
  bool InPlace() const { return m_inPlace; }

  // The permission bits the file gets when committed, in place of the old file's (or the
  // default of a new one). Call after Open.
  void SetMode(unsigned mode) {
    m_mode = mode & 07777;
    m_keepMode = true;
  }

  // Appends; false once any write has failed (later writes do nothing).
  bool Write(const void* data, size_t size);
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }
  // Writes at an offset of the temporary (headers written last); false on failure.
  bool WriteAt(unsigned long long offset, const void* data, size_t size);

  // Syncs, closes and renames the temporary over the target; false (temporary removed, target
  // untouched) when anything failed now or before.
  bool Commit();
  // For a temporary the caller wrote by name and has closed: syncs and renames it.
  bool CommitPath();
  // Removes the temporary; the target stays as it was.
  void Abort();

  bool Failed() const { return !m_error.empty(); }
  // "Cannot write \"/path\": No space left on device" and the like; empty while all went well.
  const std::string& Error() const { return m_error; }
  int ErrorNumber() const { return m_errno; }
  // Error() without its "Cannot write \"/path\": " lead, for callers with a sentence of their own.
  const std::string& Reason() const { return m_reason; }

 private:
  bool Fail(const char* what, const std::string& path, int err);
  bool Finish();
  bool OpenInPlace();
  bool EmptyInPlace();
  int m_fd = -1;
  int m_slot = -1;  // the temporary's entry among the live temporaries
  std::string m_target, m_temp, m_error, m_reason;
  int m_errno = 0;
  unsigned m_mode = 0, m_oldMode = 0;
  bool m_keepMode = false, m_existed = false, m_inPlace = false, m_emptied = false;
};

// Temporaries a process ended by a signal must not leave: SafeFileWriter's are listed while
// they live; other short-lived files (a copy a tool builds from) join with
// RegisterTemporary. The list is kept where a signal handler reads it without a lock or an
// allocation, and RemoveLiveTemporaries (async-signal-safe) unlinks every listed file.
// RegisterTemporary gives the entry, or -1 when the list is full (it holds 32).
int RegisterTemporary(const std::string& nativePath);
void UnregisterTemporary(int entry);
void RemoveLiveTemporaries();

// A name beside `nativePath` that only this process uses (".NAME.tmp<pid>-<n>EXT", the form a
// SafeFileWriter's temporary takes), for a short-lived file a job makes and removes itself; and
// the sweep of such names left by processes that are gone (killed before they could remove them).
std::string OwnTemporaryName(const std::string& nativePath);
void RemoveDeadTemporariesOf(const std::string& nativePath);

// The whole of `size` bytes as the new content of `nativePath`; false with *error set (when
// given) on failure, the old file untouched.
bool ReplaceFileContents(const std::string& nativePath, const void* data, size_t size,
                         std::string* error = nullptr);

// Why `nativePath` cannot be replaced (not a regular file, a folder, a FIFO, a device), or
// empty when it can be tried: the check a writer makes before starting a long write.
std::string ReplaceTargetProblem(const std::string& nativePath);

// SIGXFSZ ignored while it lives, so a write past the file-size limit fails with EFBIG instead
// of ending the process. The disposition is process-wide; nesting is counted.
class ScopedIgnoreFileSizeSignal {
 public:
  ScopedIgnoreFileSizeSignal();
  ~ScopedIgnoreFileSizeSignal();
  ScopedIgnoreFileSizeSignal(const ScopedIgnoreFileSizeSignal&) = delete;
  ScopedIgnoreFileSizeSignal& operator=(const ScopedIgnoreFileSizeSignal&) = delete;
};

// Syncs the folder that holds `nativePath`, so a rename in it is durable.
void SyncFolderOf(const std::string& nativePath);

}  // namespace qv
