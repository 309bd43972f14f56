/*
 * Turns path texts into native names and reads or writes the files behind them. Reading goes
 * through OpenRegular, which checks the opened descriptor, and then either takes the whole file
 * under a size bound or hands out lines from a buffer that Fill tops up. Writing collects lines in
 * a buffer and passes them to a SafeFileWriter, whose Commit at Close puts the new content in
 * place. A name that cannot be converted becomes an empty string, which the openers for reading
 * refuse.
 */
#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/codepage.h"

namespace qv {

std::string TextFileNativePath(const std::string& cp) {
  std::string s = CodePageToUtf8(cp);
  // Done after the conversion: in UTF-8 the byte 0x5C is always a real backslash, whereas in a
  // double-byte code page it can be the second half of a letter.
  for (char& c : s)
    if (c == '\\') c = '/';
  // PATH_MAX counts the terminator, so a name of exactly that many bytes is already too long.
  if (s.size() >= size_t(PATH_MAX)) return {};
  return s;
}

std::string SchematicNativePath(const std::string& cp, const std::string& nativeFolder) {
  std::string rel = TextFileNativePath(cp);
  if (rel.empty()) return {};
  // A rooted text, or one with a drive ("C:"), is not joined.
  const bool drive = rel.size() >= 2 && rel[1] == ':';
  // These names go back as they are, with any "." and ".." levels still in them.
  if (rel[0] == '/' || drive || nativeFolder.empty()) return rel;
  std::string joined = nativeFolder;
  if (joined.back() != '/') joined += '/';
  joined += rel;
  // "." and ".." levels go; the folder's own prefix ("/" or "C:") stays.
  const bool rooted = joined[0] == '/';
  // The levels kept so far: folder "/a/b" with "../c.txt" pushes a and b, drops b at "..", then
  // pushes c.txt, giving "/a/c.txt".
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= joined.size()) {
    size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string part = joined.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // Above the root of a rooted path ".." has no effect, as in the file system; folder "x" with
      // "../../c" runs out of levels and fails.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) return {};
    } else {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty() || out.size() >= size_t(PATH_MAX)) return {};
  return out;
}

namespace {

// Opens the path without following it into a blocking special file; -1 unless it is a
// regular file.
int OpenRegular(const std::string& native, int flags) {
  // c_str() would end at an embedded zero byte and so open a different, shorter name.
  if (native.empty() || native.find('\0') != std::string::npos) return -1;
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = ::open(native.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  // Checked on the descriptor, not the name, so the answer holds for the very file that is read
  // even if the name is changed meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Regular files never block; reads and writes go on in blocking mode.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int OpenRegularFileForReading(const std::string& native) { return OpenRegular(native, O_RDONLY); }

std::string RegularFileProblem(const std::string& native, unsigned long long maxBytes) {
  if (native.empty() || native.find('\0') != std::string::npos) return "no file name";
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return "Cannot open \"" + native + "\": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "Cannot open \"" + native + "\": it is a folder";
  if (S_ISFIFO(st.st_mode)) return "Cannot open \"" + native + "\": it is a FIFO";
  if (!S_ISREG(st.st_mode)) return "Cannot open \"" + native + "\": it is not a regular file";
  if (static_cast<unsigned long long>(st.st_size) > maxBytes)
    return "Cannot open \"" + native + "\": it is larger than " + std::to_string(maxBytes) + " bytes";
  return std::string();
}

bool ReadRegularFile(const std::string& native, size_t maxBytes, std::string& out, std::string* error) {
  out.clear();
  // Asked first for its exact message; the file can still change before the open, which therefore
  // checks again by itself.
  std::string problem = RegularFileProblem(native, maxBytes);
  const int fd = problem.empty() ? OpenRegularFileForReading(native) : -1;
  if (fd < 0) {
    if (problem.empty()) problem = "Cannot open \"" + native + "\": it is not a regular file";
    if (error) *error = problem;
    return false;
  }
  struct stat st {};
  // Only saves reallocations. The loop does not rely on this size, since files such as those in
  // /proc report 0 and still have content.
  if (::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) <= maxBytes) out.reserve(size_t(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = "Cannot read \"" + native + "\": " + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    // Tested before appending, so out never grows past maxBytes; a file of exactly maxBytes
    // passes.
    if (out.size() + size_t(n) > maxBytes) {
      problem = "Cannot open \"" + native + "\": it is larger than " + std::to_string(maxBytes) + " bytes";
      break;
    }
    out.append(chunk, size_t(n));
  }
  ::close(fd);
  if (problem.empty()) return true;
  out.clear();
  out.shrink_to_fit();
  if (error) *error = problem;
  return false;
}

TextFileReader::~TextFileReader() { Close(); }

bool TextFileReader::Open(const std::string& cp) {
  Close();
  m_fd = OpenRegularFileForReading(TextFileNativePath(cp));
  m_buf.clear();
  m_pos = 0;
  m_end = false;
  return m_fd >= 0;
}

void TextFileReader::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool TextFileReader::Fill() {
  if (m_fd < 0 || m_end) return false;
  // Drops the lines already handed out, so the buffer keeps just the unfinished line and the chunk
  // that is added to it.
  if (m_pos > 0) {
    m_buf.erase(0, m_pos);
    m_pos = 0;
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_end = true;
      return false;
    }
    m_buf.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

bool TextFileReader::ReadLine(std::string& line) {
  if (m_fd < 0) return false;
  for (;;) {
    size_t nl = m_buf.find('\n', m_pos);
    if (nl != std::string::npos) {
      // m_pos stays put, so each further call meets the same line and fails again.
      if (nl - m_pos > kMaxLine) return false;
      line.assign(m_buf, m_pos, nl - m_pos);
      m_pos = nl + 1;
      // Takes off one "\r" only: "a\r\r\n" yields "a\r".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (m_buf.size() - m_pos > kMaxLine) return false;
    if (!Fill()) {
      // Nothing is left when the file ends in a line feed, so no extra empty line follows the last
      // one.
      if (m_pos >= m_buf.size()) return false;
      line.assign(m_buf, m_pos, std::string::npos);
      m_pos = m_buf.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
  }
}

bool TextFileWriter::Open(const std::string& cp) {
  m_buf.clear();
  return m_file.Open(TextFileNativePath(cp));
}

void TextFileWriter::WriteLine(const std::string& text) {
  if (!m_file.IsOpen()) return;
  m_buf += text;
  m_buf += "\r\n";
  // Collects about 64 KB per write; what remains below that waits for Close.
  if (m_buf.size() >= 65536) Flush();
}

// Empties the buffer even after a failure. Both callers ignore the result, so Close can report a
// failed write only through Commit.
bool TextFileWriter::Flush() {
  const bool ok = m_file.Write(m_buf);
  m_buf.clear();
  return ok;
}

bool TextFileWriter::Close() {
  if (!m_file.IsOpen()) return false;
  Flush();
  return m_file.Commit();
}

}  // namespace qv
