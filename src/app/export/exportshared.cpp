/*
 * Takes an export from the chosen folder to its closing message. PrepareTarget settles where the
 * result goes and fills r.target and r.file, WriteArchive then collects the module's bytes in
 * memory, and ReportResult words the outcome of the package writer. The target is kept twice:
 * r.target is code-page text for messages, r.file is the UTF-8 name that system calls need.
 * Failures go through Message, so the report keeps the text the user was shown.
 */
#include "app/export/exportshared.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/export/exportdlgs.h"
#include "core/customtimer.h"
#include "modules/container.h"
#include "platform/appsettings.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "platform/pathparse.h"

namespace exportprog {

// The exchange sets the flag and fetches its old value in one step. A flag made while another
// lives saves true, so its end leaves the export marked as running and only the outermost one
// clears it.
ExportingFlag::ExportingFlag() : saved(CInstCustomTimer::s_exportInProgress.exchange(true)) {}
ExportingFlag::~ExportingFlag() { CInstCustomTimer::s_exportInProgress = saved; }

void Message(ExportReport& r, const std::string& text, unsigned flags) {
  r.messages.push_back(text);
  qv::MessageBox(text, "Quorvane", flags);
}

bool PrepareTarget(ExportReport& r, const std::string& folder, const std::string& fileName,
                   const std::string& cantOverwrite) {
  if (folder.empty() || folder[0] != '/') {
    Message(r, "The export folder \"" + folder + "\" is not an absolute folder.\nChoose a folder and try exporting again.",
            qv::MB_ICONWARNING);
    return false;
  }
  // The folder and name are code-page texts (the dialog's); the file system names them in UTF-8.
  const std::string nativeFolder = qv::CodePageToUtf8(folder);
  // Cleared first, so a failure that sets no errno shows as 0 and is worded as EACCES below
  // instead of with a stale reason.
  errno = 0;
  const bool made = qv::CreateFolderPath(nativeFolder);
  const int err = errno;
  std::error_code ec;
  // A failed creation is forgiven when the folder is there after all; the error_code form answers
  // false instead of throwing.
  if (!made && !std::filesystem::is_directory(nativeFolder, ec)) {
    Message(r, "Cannot create folder " + folder + ": " + std::strerror(err ? err : EACCES), qv::MB_ICONWARNING);
    return false;
  }
  r.target = ProgramTargetPath(folder, fileName);
  if (r.target.empty()) return false;
  r.file = qv::CodePageToUtf8(r.target);
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing here and is stopped by the
  // open below.
  if (::lstat(r.file.c_str(), &st) != 0) {
    const int why = errno;
    if (why == ENOENT) return true;
    // The target cannot even be looked at (a name too long, a folder on the way not
    // searchable): the system's reason, not that of a program in use.
    Message(r, "Cannot export to " + r.target + ": " + std::strerror(why), qv::MB_ICONWARNING);
    return false;
  }
  // What stands in the target's place is checked without opening anything that could block:
  // only a regular file is replaced, and only one this user can read.
  if (::stat(r.file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    const char* kind = S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a FIFO" : "not a regular file";
    Message(r, "Cannot export to " + r.target + ": it is " + std::string(kind) + ", not a file the export can replace.",
            qv::MB_ICONWARNING);
    return false;
  }
  // O_NONBLOCK keeps the open from waiting should a FIFO have taken the name since the check
  // above.
  const int fd = ::open(r.file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    Message(r, cantOverwrite, qv::MB_ICONWARNING);
    return false;
  }
  ::close(fd);
  qv::AppSettings& s = qv::GetAppSettings();
  if (!s.warnOverwrites) return true;
  COverwriteFileDlg ow(r.target);
  const bool ok = ow.DoModal();
  // The choice not to be asked again is kept whichever way the question was answered.
  if (ow.m_dontWarn > 0) s.warnOverwrites = false;
  return ok;
}

// The writer's own answer goes to *completed alone: a writer that returns false still yields the
// memory file.
std::shared_ptr<qv::CMemFile> WriteArchive(ExportReport& r, const std::function<bool(qv::CArchive&)>& writer,
                                           bool* completed) {
  auto mem = std::make_shared<qv::CMemFile>(100000);
  *completed = false;
  try {
    if (qv::GetAppSettings().fileCompression) {
      SchematicContainer c;
      c.m_alwaysZip = true;
      OpenSchematicArchive(c, mem.get(), false, false);
      *completed = writer(c.Archive());
      CloseSchematicArchive(c);
    } else {
      qv::CArchive ar(mem.get(), qv::CArchive::store);
      *completed = writer(ar);
      // Flushed inside the try, so an exception from it also ends in the message below.
      ar.Flush();
    }
  } catch (const std::exception& e) {
    Message(r, "The file " + r.target + " was not written:\n" + e.what(), qv::MB_ICONWARNING);
    return nullptr;
  }
  // Writing leaves the position at the end; whoever reads the file next starts at its first byte.
  mem->SeekToBegin();
  return mem;
}

namespace {
const char* ReasonOf(int result) {
  switch (result) {
    case 1004: return "there was nothing to write";
    case 1005: return "the file could not be written";
    case 1006: return "a package file could not be read";
    default: return "unknown error";
  }
}
}  // namespace

void ReportResult(ExportReport& r, int result, const std::string& what, const std::string& stub,
                  const std::string& copyReason) {
  if (result == 1002) return;
  if (result == 1004) {
    Message(r, "NOTHING_TO_DO", qv::MB_OK);
  } else if (result == 1003) {
    // The stub's path is a UTF-8 file name while r.target is code-page text, so it is converted
    // before the two are joined.
    Message(r, "The " + what + " " + r.target + " was not written: the run-time file " + qv::Utf8ToCodePage(stub) +
                   " could not be copied" + (copyReason.empty() ? std::string(".") : " (" + copyReason + ")."),
            qv::MB_ICONWARNING);
  } else {
    Message(r, "The " + what + " " + r.target + " was not written: " + ReasonOf(result) +
                   (copyReason.empty() ? std::string(".") : " (" + copyReason + ")."),
            qv::MB_ICONWARNING);
  }
}

void TodayUtc(int16_t* day, int16_t* month, int16_t* year) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // tm counts months from 0 and years from 1900: tm_mon 11 and tm_year 100 become 12 and 2000.
  gmtime_r(&now, &utc);
  *day = int16_t(utc.tm_mday);
  *month = int16_t(utc.tm_mon + 1);
  *year = int16_t(utc.tm_year + 1900);
}

}  // namespace exportprog
