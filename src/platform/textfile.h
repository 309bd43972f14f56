// Text files named by a path text from a schematic (opening the named file is the job of
// the component that names it). The 8-bit text becomes a UTF-8 name and '\' becomes '/';
// nothing is expanded (no shell, "~", variables or globs) and relative names are relative
// to the working directory. Only regular files are read or written: a FIFO, a device or a
// directory "cannot be opened" (such a file would block or never end).
#pragma once
#include <cstddef>
#include <string>

#include "platform/safefile.h"

namespace qv {

// The native name (UTF-8, "/") of a code-page path text; empty when that name is longer
// than the file system takes (PATH_MAX): a path is never cut into another file's name.
std::string TextFileNativePath(const std::string& codePagePath);

// The native name of a path text a schematic holds (code page, "\\" or "/"), a relative one
// joined to `nativeFolder` (a native name, taken as it is) with its "." and ".." levels
// removed. The text is converted once, here, and the folder never: a folder outside the code
// page ("日本 é") keeps its name. Empty when the text is empty, ".." climbs above a relative
// folder's first level, or the name is longer than the file system takes (PATH_MAX).
std::string SchematicNativePath(const std::string& codePageText, const std::string& nativeFolder);

// The one opener of files that schematics name (text components, preset text files): a
// descriptor in blocking mode for a regular file, -1 for anything else (missing, directory,
// FIFO, device: the check never blocks). The caller closes it.
int OpenRegularFileForReading(const std::string& nativePath);

// The whole of a regular file of at most `maxBytes` bytes, read without blocking on a special
// file. False, with *error set (when given) to one message, for a missing file, a FIFO, a
// folder or a device, a file above the bound (checked before reading, and again while
// reading, for files that grow or whose size the system does not know) or a read error.
bool ReadRegularFile(const std::string& nativePath, size_t maxBytes, std::string& out,
                     std::string* error = nullptr);
// Why `nativePath` cannot be read as a regular file of at most `maxBytes` bytes (missing, not
// a regular file, too large), or empty when it can: for readers that open the file by name
// through a library.
std::string RegularFileProblem(const std::string& nativePath, unsigned long long maxBytes);

class TextFileReader {
 public:
  // Longest line read; a longer one ends the reading.
  static constexpr size_t kMaxLine = size_t(16) << 20;
  TextFileReader() = default;
  ~TextFileReader();
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;
  bool Open(const std::string& codePagePath);
  // The next line without its line end ("\n", "\r\n", or a trailing "\r" at the end of the
  // file); false at the end of the file, on a read error or when a line passes kMaxLine.
  bool ReadLine(std::string& line);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

 private:
  bool Fill();
  int m_fd = -1;
  std::string m_buf;
  size_t m_pos = 0;
  bool m_end = false;
};

// Writes a text file whole or not at all: the lines go to a temporary beside the file, which
// Close renames over it once every write has succeeded (see SafeFileWriter).
class TextFileWriter {
 public:
  TextFileWriter() = default;
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;
  // Starts the new content of the file; false when it cannot be replaced (a folder, a FIFO,
  // a device, a folder that cannot be written).
  bool Open(const std::string& codePagePath);
  // Writes the text and "\r\n".
  void WriteLine(const std::string& text);
  // Flushes and replaces the file; false (the old file untouched) when any write failed.
  // Without Close the old file stays as it was.
  bool Close();
  const std::string& Error() const { return m_file.Error(); }

 private:
  bool Flush();
  SafeFileWriter m_file;
  std::string m_buf;
};

}  // namespace qv
